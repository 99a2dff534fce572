/*
 * Runs the shell command "power": the first word picks a row of a table, and that row's function
 * gets the rest of the words. Settings and reboots turn a word into a checked value and pass it to
 * the power service; the information commands take one copy of the service's figures and print it
 * as "key: value" lines. The service record is opened only after a known word was found and closed
 * when the function returns, so no function may keep the pointer. A word that fits nothing ends in
 * a usage text.
 */
#include "power_cli.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/cli_args.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "power.h"
#include "toolbox/property/property.h"

namespace {

constexpr uint32_t kOffFirstDelayMs = 100;
constexpr uint32_t kOffRetryMs = 1000;
constexpr int kMaxChargeCurrentMa = 1500;
constexpr int kMaxPdVoltageMv = 20000;

// The list is written by hand beside kSubCommands: a new row there needs its line here.
void print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tinfo\t - power information\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\tboot\t - reboot to DFU bootloader\r\n");
    printf("\tch\t - charge on/off\r\n");
    printf("\tch_current\t - charge current limit\r\n");
    printf("\tpd_info\t - USB PD info\r\n");
    printf("\tpd_set\t - Request USB PD profile\r\n");
}

// Lines of plain text need no closing, so `last` is unused. Keys shorter than 30 characters are
// padded to line up; longer ones are printed whole.
void print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

/* Properties "key: value", the key's parts joined by ".". */
class Properties {
public:
    Properties() : key_(mivo_string_alloc()), value_(mivo_string_alloc()) {
        // Filled by position, so the order must match PropertyValueContext. The context only
        // borrows the strings; the destructor frees them.
        context_ = {key_, value_, print_property, '.', false, nullptr};
    }
    ~Properties() {
        mivo_string_free(key_);
        mivo_string_free(value_);
    }
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;
    PropertyValueContext* operator->() { return &context_; }
    PropertyValueContext* get() { return &context_; }

private:
    MivoString* key_;
    MivoString* value_;
    PropertyValueContext context_;
};

struct FaultBit {
    uint8_t byte;
    uint8_t bit;
    const char* name;
};

// `byte` indexes debug.charger_fault, and bit 0 is the lowest. With the fault bytes 40, 00 in hex
// the VBUS_OVP line shows 1, as (0x40 >> 6) & 1, and the others show 0.
constexpr FaultBit kFaultBits[] = {
    {0, 7, "IBAT_REG"}, {0, 6, "VBUS_OVP"}, {0, 5, "VBAT_OVP"}, {0, 4, "IBUS_OCP"}, {0, 3, "IBAT_OCP"},
    {0, 2, "CONV_OCP"}, {0, 1, "VAC2_OVP"}, {0, 0, "VAC1_OVP"}, {1, 7, "VSYS_SHORT"}, {1, 6, "VSYS_OVP"},
    {1, 5, "OTG_OVP"}, {1, 4, "OTG_UVP"}, {1, 2, "THERM_SHUT"},
};

const char* state_text(const PowerInfo& info) {
    if(!info.is_charging) return "discharging";
    return info.is_full_charged ? "charged" : "charging";
}

void print_info(Power* power) {
    PowerInfo info;
    // One copy for all lines, so they belong together even if the service updates its figures
    // while this prints.
    power_get_info(power, &info);
    Properties out;
    property_value_out(out.get(), nullptr, 1, "state", state_text(info));
    // The number says how many key parts follow, here "BAT.level"; a null format goes with a value
    // that is a plain string. The casts make each argument the type its format expects.
    property_value_out(out.get(), "%u%%", 2, "BAT", "level", unsigned(info.charge));
    property_value_out(out.get(), "%.0f mV", 2, "BAT", "voltage", double(info.voltage_battery));
    property_value_out(out.get(), "%d mA", 2, "BAT", "current", int(info.current_battery));
    float celsius;
    if(power_get_temperature_battery_celsius(info.temperature_battery, &celsius)) {
        property_value_out(out.get(), "%.1fC", 2, "BAT", "NTC", double(celsius));
    } else {
        property_value_out(out.get(), nullptr, 2, "BAT", "NTC", "unknown");
    }
    property_value_out(out.get(), "%.0f mV", 2, "USB", "voltage", double(info.voltage_usb));
    property_value_out(out.get(), "%u mA", 2, "USB", "current", unsigned(info.current_usb));
    property_value_out(out.get(), "%u mA", 2, "USB", "current_limit", unsigned(info.charge_ilim_usb));
    property_value_out(out.get(), "%u", 2, "charger", "present", unsigned(info.charger_present));
    property_value_out(out.get(), "%u", 2, "charger", "enabled", unsigned(info.charge_enabled));
    property_value_out(out.get(), "%u mA", 2, "charger", "current_limit", unsigned(info.charge_ilim_battery));
    property_value_out(out.get(), "%.1fC", 2, "charger", "temperature", double(info.temperature_charger));
    const uint8_t* s = info.debug.charger_status;
    property_value_out(out.get(), "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", s[0], s[1], s[2], s[3],
        s[4]);
    const uint8_t* f = info.debug.charger_fault;
    property_value_out(out.get(), "%02X, %02X", 2, "charger", "fault_raw", f[0], f[1]);
    for(const FaultBit& bit : kFaultBits) {
        out->last = &bit == &kFaultBits[std::size(kFaultBits) - 1];
        property_value_out(out.get(), "%u", 3, "charger", "fault", bit.name, unsigned((f[bit.byte] >> bit.bit) & 1));
    }
}

void print_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    Properties out;
    property_value_out(out.get(), "%u", 2, "PD", "cc_line", unsigned(info.cc_line));
    property_value_out(out.get(), "%u mA", 2, "PD", "passive_current_limit", unsigned(info.passive_mode_current));
    property_value_out(out.get(), "%u mV", 2, "PD", "voltage", unsigned(info.voltage_set));
    property_value_out(out.get(), "%u mA", 2, "PD", "current", unsigned(info.current_max));
    property_value_out(out.get(), "%u", 2, "PD", "mode_id", unsigned(info.cap_id));
    property_value_out(out.get(), "%u", 2, "PD", "capabilities_number", unsigned(info.cap_number));
    for(uint8_t i = 0; i < info.cap_number && i < POWER_USB_PD_MAX_CAPS; i++) {
        const PowerUsbPdCap& cap = info.cap[i];
        char key[16];
        // The key carries the capability's own index, not the loop's. "cap_" with ten digits and
        // the end mark takes 15 of the 16 bytes.
        snprintf(key, sizeof(key), "cap_%u", unsigned(cap.index));
        out->last = i + 1 == info.cap_number;
        if(cap.is_fixed) {
            property_value_out(out.get(), "FIX %u mV %u mA", 2, "PD", key, unsigned(cap.voltage_min),
                unsigned(cap.current_max));
        } else {
            property_value_out(out.get(), "PPS %u-%u mV %u mA", 2, "PD", key, unsigned(cap.voltage_min),
                unsigned(cap.voltage_max), unsigned(cap.current_max));
        }
    }
}

/* Keeps asking until the cable is gone and the device goes off; Ctrl-C or a closed shell ends
 * the wait. */
void power_off_when_unplugged(PipeSide* pipe, Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    mivo_delay_ms(kOffFirstDelayMs);
    // A key pressed during the pause is seen only after one more power_off call, so Ctrl-C can
    // come too late if the cable was pulled in that second.
    while(!power_off(power)) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
        mivo_delay_ms(kOffRetryMs);
    }
}

bool word_is(const MivoString* word, const char* text) {
    return mivo_string_equal_str(word, text);
}

void reboot(Power* power, MivoString* args) {
    MivoString* mode = mivo_string_alloc();
    bool has = args_read_string_and_trim(args, mode);
    // No word means a normal reboot, unlike boot, which insists on a target.
    if(!has || word_is(mode, "sw")) {
        power_reboot(power, PowerRebootNormal);
    } else if(word_is(mode, "hw")) {
        power_reboot(power, PowerRebootHardware);
    } else if(word_is(mode, "u5")) {
        power_reboot(power, PowerRebootNormalU5);
    } else if(word_is(mode, "917")) {
        power_reboot(power, PowerRebootNormal917);
    } else {
        cli_print_usage("power reboot", "<sw|hw|u5|917>", mivo_string_get_cstr(mode));
    }
    mivo_string_free(mode);
}

void boot(Power* power, MivoString* args) {
    MivoString* target = mivo_string_alloc();
    bool has = args_read_string_and_trim(args, target);
    if(has && word_is(target, "u5")) {
        power_reboot(power, PowerRebootDfuU5);
    } else if(has && word_is(target, "917")) {
        power_reboot(power, PowerRebootDfu917);
    } else {
        // A missing target ends here too, since there is no default processor for the bootloader;
        // null then stands in for the word.
        cli_print_usage("power boot", "<u5|917>", has ? mivo_string_get_cstr(target) : nullptr);
    }
    mivo_string_free(target);
}

/* The first word as a whole decimal number within [low, high]. `word` gets the word either way,
 * for the usage line. */
bool read_number(MivoString* args, int low, int high, int* value, MivoString* word) {
    if(!args_read_string_and_trim(args, word)) return false;
    size_t length = mivo_string_size(word);
    // Nine digits reach at most 999999999, which fits an int, so the loop below cannot overflow.
    // Leading zeros count: the ten-digit 0000000001 is refused.
    if(length == 0 || length > 9) return false;
    int number = 0;
    for(size_t i = 0; i < length; i++) {
        char c = mivo_string_get_char(word, i);
        if(c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    // The value is already written when the range test fails, so only the result says whether it
    // may be used.
    return number >= low && number <= high;
}

/* Runs `apply` with a number in range, else prints the usage of `command`. */
template <class Apply>
void with_number(MivoString* args, const char* command, const char* usage, int low, int high, Apply apply) {
    MivoString* word = mivo_string_alloc();
    int value = 0;
    if(read_number(args, low, high, &value, word)) {
        // `apply` runs before this returns, so the lambdas may capture the caller's variables by
        // reference. Words after the number stay in args unread.
        apply(value);
    } else {
        cli_print_usage(command, usage, mivo_string_empty(word) ? nullptr : mivo_string_get_cstr(word));
    }
    mivo_string_free(word);
}

void charge(Power* power, MivoString* args) {
    with_number(args, "power ch", "<1|0>", 0, 1, [&](int value) { power_charge_enable(power, value == 1); });
}

void charge_current(Power* power, MivoString* args) {
    // Zero is refused: to stop charging there is "power ch 0". The upper bound also keeps the
    // value within the 16 bits the charger write casts to.
    with_number(args, "power ch_current", "<ma>", 1, kMaxChargeCurrentMa,
        [&](int value) { power_set_charge_current(power, uint32_t(value)); });
}

void pd_set(Power* power, MivoString* args) {
    // The value is in mV: 9 V is entered as 9000, and the range ends at 20 V.
    with_number(args, "power pd_set", "<mv>", 1, kMaxPdVoltageMv,
        [&](int value) { power_set_pd_mode(power, uint32_t(value)); });
}

// One signature for all rows, so a row ignores what it does not need. The lambdas capture nothing,
// which is what lets them be plain function pointers in a constant table.
struct SubCommand {
    const char* name;
    void (*run)(PipeSide* pipe, Power* power, MivoString* args);
};

constexpr SubCommand kSubCommands[] = {
    {"info", [](PipeSide*, Power* power, MivoString*) { print_info(power); }},
    {"off", [](PipeSide* pipe, Power* power, MivoString*) { power_off_when_unplugged(pipe, power); }},
    {"reboot", [](PipeSide*, Power* power, MivoString* args) { reboot(power, args); }},
    {"boot", [](PipeSide*, Power* power, MivoString* args) { boot(power, args); }},
    {"ch", [](PipeSide*, Power* power, MivoString* args) { charge(power, args); }},
    {"ch_current", [](PipeSide*, Power* power, MivoString* args) { charge_current(power, args); }},
    {"pd_info", [](PipeSide*, Power* power, MivoString*) { print_pd_info(power); }},
    {"pd_set", [](PipeSide*, Power* power, MivoString* args) { pd_set(power, args); }},
};

} // namespace

void power_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    MivoString* word = mivo_string_alloc();
    const SubCommand* chosen = nullptr;
    if(args_read_string_and_trim(args, word)) {
        for(const SubCommand& sub : kSubCommands) {
            if(word_is(word, sub.name)) chosen = &sub;
        }
    }
    // `chosen` points into the constant table, not into the word, so the word can go first.
    mivo_string_free(word);
    if(!chosen) {
        print_usage();
        return;
    }
    auto* power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    chosen->run(pipe, power, args);
    mivo_record_close(RECORD_POWER);
}
