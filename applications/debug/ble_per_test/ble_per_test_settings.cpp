/*
 * Describes the settings of the BLE test as a table of rows, builds the list from it and turns the
 * chosen values into shell commands. Each row ties a label and its choices to one byte of
 * BlePerCliSettings through a member pointer. Templates over the row index create one add function
 * and one change callback per row; the callbacks write straight into the caller's settings, which
 * must therefore outlive the list's use of them. ble_per_test_commands later reads the same bytes.
 */
#include <cstdio>
#include <iterator>
#include <utility>

#include "ble_per_test_i.h"
#include "mivo/core/log.h"

// In field order: Burst, Tx, channel 0 (2402 MHz), 2Mbps, 32 bytes of PRBS9, no hopping, Max
// Power.
const BlePerCliSettings kBlePerDefaultSettings = {0, 0, 0, 1, 32, 0, 0, 127};

namespace {

const VarItemKeyValue kModeWork[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
const VarItemKeyValue kMode[] = {{"Tx", 0}, {"Rx", 1}};
const VarItemKeyValue kHopping[] = {{"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
const VarItemKeyValue kPayloadType[] = {{"PRBS9", 0}, {"11110000", 1}, {"10101010", 2}, {"PRBS15", 3},
    {"11111111", 4}, {"00000000", 5}, {"00001111", 6}, {"01010101", 7}};
const VarItemKeyValue kRate[] = {{"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};

constexpr size_t kChannelCount = 40;
constexpr size_t kPowerCount = 11;

/* "2402" to "2480" MHz for channels 0 to 39; "1dBm" to "10dBm", then "Max Power" 127. */
struct Tables {
    // The key pointers in `channel` and `power` point into these text arrays, so a copied Tables
    // would still refer to the original's text.
    char channel_text[kChannelCount][8];
    VarItemKeyValue channel[kChannelCount];
    char power_text[kPowerCount][12];
    VarItemKeyValue power[kPowerCount];
    Tables() {
        for(size_t i = 0; i < kChannelCount; i++) {
            // Channels are 2 MHz apart: channel 39 gives 2402 + 78 = 2480.
            snprintf(channel_text[i], sizeof(channel_text[i]), "%u", unsigned(2402 + 2 * i));
            channel[i] = {channel_text[i], int32_t(i)};
        }
        // Stops one short of the end: indices 0 to 9 become 1 to 10 dBm, and the last slot is
        // filled separately below.
        for(size_t i = 0; i + 1 < kPowerCount; i++) {
            snprintf(power_text[i], sizeof(power_text[i]), "%udBm", unsigned(i + 1));
            power[i] = {power_text[i], int32_t(i + 1)};
        }
        snprintf(power_text[kPowerCount - 1], sizeof(power_text[kPowerCount - 1]), "Max Power");
        power[kPowerCount - 1] = {power_text[kPowerCount - 1], 127};
    }
};

const Tables& tables() {
    // Built on first use and kept until the program ends, because the rows and the list items hold
    // pointers into it.
    static const Tables kTables;
    return kTables;
}

/* A row: its label, the name in its log lines, its choices (NULL: a number from 1 to 255) and the
 * byte it sets; most selectors log the value in a second line. */
struct Row {
    const char* label;
    const char* log_name;
    const VarItemKeyValue* choices;
    size_t count;
    uint8_t BlePerCliSettings::*field;
    bool log_value;
};

constexpr size_t kRowCount = 8;

const Row* rows() {
    static const Row kRows[] = {
        {"Mode Work", "Mode work", kModeWork, std::size(kModeWork), &BlePerCliSettings::mode_work, true},
        {"Mode", "Mode", kMode, std::size(kMode), &BlePerCliSettings::mode, false},
        {"Hopping", "Hopping", kHopping, std::size(kHopping), &BlePerCliSettings::hopping, true},
        {"Channel", "Channel", tables().channel, kChannelCount, &BlePerCliSettings::channel, true},
        {"Power", "Power", tables().power, kPowerCount, &BlePerCliSettings::tx_power, true},
        {"Payload Length", "Payload length", nullptr, 0, &BlePerCliSettings::payload_len, false},
        {"Payload Type", "Payload type", kPayloadType, std::size(kPayloadType), &BlePerCliSettings::payload_type, true},
        {"Rate", "Rate", kRate, std::size(kRate), &BlePerCliSettings::rate, true},
    };
    // kRowCount sets how many rows are added, so a row added to the table without raising it fails
    // to compile.
    static_assert(std::size(kRows) == kRowCount);
    return kRows;
}

template <size_t Index>
void on_row(VarItem* item, void* context) {
    // The callback's context is the settings, which leaves no room for the row; the template index
    // supplies it instead.
    const Row& row = rows()[Index];
    BlePerCliSettings* settings = static_cast<BlePerCliSettings*>(context);
    if(row.choices == nullptr) {
        settings->*row.field = uint8_t(var_item_get_value(item));
        MIVO_LOG_I(BLE_PER_TEST_TAG, "%s set: %ld", row.log_name, long(var_item_get_value(item)));
        return;
    }
    // A selector's value is the position in its choices, not the value to send: for Power,
    // position 10 stands for 127.
    const VarItemKeyValue& c = row.choices[var_item_get_value(item)];
    settings->*row.field = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "%s set: %s", row.log_name, c.key);
    if(row.log_value) MIVO_LOG_I(BLE_PER_TEST_TAG, "%s value: %ld", row.log_name, long(c.value));
}

/* The row, showing the value the settings hold. */
template <size_t Index>
void add_row(VarItemList* list, BlePerCliSettings* settings) {
    const Row& row = rows()[Index];
    if(row.choices == nullptr) {
        VarItem* item = var_item_list_add_spinbox(list, row.label, nullptr, 1, 255, 1, on_row<Index>, settings);
        var_item_set_value(item, settings->*row.field);
        return;
    }
    VarItem* item = var_item_list_add_selector_key_value(list, row.label, nullptr, row.choices, uint32_t(row.count),
        on_row<Index>, settings);
    // Selects by value rather than by position, so a stored tx_power of 127 shows "Max Power".
    var_item_set_value_key_value(item, row.choices, settings->*row.field);
}

template <size_t... Index>
void add_rows(VarItemList* list, BlePerCliSettings* settings, std::index_sequence<Index...>) {
    (add_row<Index>(list, settings), ...);
}

} // namespace

void ble_per_test_add_rows(VarItemList* list, BlePerCliSettings* settings) {
    // Expands to add_row<0> up to add_row<7>, called in that order, which is the order of the rows
    // on screen.
    add_rows(list, settings, std::make_index_sequence<kRowCount>());
}

// One "name value" line per setting, then the line that starts the test. With the defaults the
// block begins "channel 0", "phy_rate 1", "payload_len 32" and ends "tx_power 127", "tx". The
// "mode" line carries mode_work, while the Tx or Rx choice in `mode` only picks the last line.
std::string ble_per_test_commands(const BlePerCliSettings* s) {
    const struct {
        const char* name;
        int value;
    } lines[] = {{"channel", s->channel}, {"phy_rate", s->rate}, {"payload_len", s->payload_len},
        {"payload_type", s->payload_type}, {"mode", s->mode_work}, {"hopping", s->hopping}, {"tx_power", s->tx_power}};
    std::string block;
    // The longest line, "payload_type 255" with its line end, takes 18 characters and the
    // terminator.
    char line[32];
    for(const auto& l : lines) {
        snprintf(line, sizeof(line), "%s %d\r\n", l.name, l.value);
        block += line;
    }
    block += s->mode == 1 ? "rx\r\n" : "tx\r\n";
    return block;
}
