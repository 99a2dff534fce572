#include <cstdio>
#include <iterator>

#include "ble_per_test_i.h"
#include "mivo/core/log.h"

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
    char channel_text[kChannelCount][8];
    VarItemKeyValue channel[kChannelCount];
    char power_text[kPowerCount][12];
    VarItemKeyValue power[kPowerCount];
    Tables() {
        for(size_t i = 0; i < kChannelCount; i++) {
            snprintf(channel_text[i], sizeof(channel_text[i]), "%u", unsigned(2402 + 2 * i));
            channel[i] = {channel_text[i], int32_t(i)};
        }
        for(size_t i = 0; i + 1 < kPowerCount; i++) {
            snprintf(power_text[i], sizeof(power_text[i]), "%udBm", unsigned(i + 1));
            power[i] = {power_text[i], int32_t(i + 1)};
        }
        snprintf(power_text[kPowerCount - 1], sizeof(power_text[kPowerCount - 1]), "Max Power");
        power[kPowerCount - 1] = {power_text[kPowerCount - 1], 127};
    }
};

const Tables& tables() {
    static const Tables kTables;
    return kTables;
}

const VarItemKeyValue& choice(VarItem* item, const VarItemKeyValue* choices) {
    return choices[var_item_get_value(item)];
}

BlePerCliSettings* settings_of(void* context) {
    return static_cast<BlePerCliSettings*>(context);
}

void on_mode_work(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, kModeWork);
    settings_of(context)->mode_work = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Mode work set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Mode work value: %ld", long(c.value));
}

void on_mode(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, kMode);
    settings_of(context)->mode = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Mode set: %s", c.key);
}

void on_hopping(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, kHopping);
    settings_of(context)->hopping = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Hopping set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Hopping value: %ld", long(c.value));
}

void on_channel(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, tables().channel);
    settings_of(context)->channel = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Channel set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Channel value: %ld", long(c.value));
}

void on_power(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, tables().power);
    settings_of(context)->tx_power = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Power set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Power value: %ld", long(c.value));
}

void on_payload_length(VarItem* item, void* context) {
    settings_of(context)->payload_len = uint8_t(var_item_get_value(item));
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Payload length set: %ld", long(var_item_get_value(item)));
}

void on_payload_type(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, kPayloadType);
    settings_of(context)->payload_type = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Payload type set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Payload type value: %ld", long(c.value));
}

void on_rate(VarItem* item, void* context) {
    const VarItemKeyValue& c = choice(item, kRate);
    settings_of(context)->rate = uint8_t(c.value);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Rate set: %s", c.key);
    MIVO_LOG_I(BLE_PER_TEST_TAG, "Rate value: %ld", long(c.value));
}

/* A selector showing the choice whose value the settings hold. */
void add_selector(VarItemList* list, const char* label, const VarItemKeyValue* choices, size_t count, uint8_t value,
    VarItemChangeCallback callback, BlePerCliSettings* settings) {
    VarItem* item = var_item_list_add_selector_key_value(list, label, nullptr, choices, uint32_t(count), callback, settings);
    var_item_set_value_key_value(item, choices, value);
}

} // namespace

void ble_per_test_add_rows(VarItemList* list, BlePerCliSettings* settings) {
    add_selector(list, "Mode Work", kModeWork, std::size(kModeWork), settings->mode_work, on_mode_work, settings);
    add_selector(list, "Mode", kMode, std::size(kMode), settings->mode, on_mode, settings);
    add_selector(list, "Hopping", kHopping, std::size(kHopping), settings->hopping, on_hopping, settings);
    add_selector(list, "Channel", tables().channel, kChannelCount, settings->channel, on_channel, settings);
    add_selector(list, "Power", tables().power, kPowerCount, settings->tx_power, on_power, settings);
    VarItem* length = var_item_list_add_spinbox(list, "Payload Length", nullptr, 1, 255, 1, on_payload_length, settings);
    var_item_set_value(length, settings->payload_len);
    add_selector(list, "Payload Type", kPayloadType, std::size(kPayloadType), settings->payload_type, on_payload_type,
        settings);
    add_selector(list, "Rate", kRate, std::size(kRate), settings->rate, on_rate, settings);
}

std::string ble_per_test_commands(const BlePerCliSettings* s) {
    const struct {
        const char* name;
        int value;
    } lines[] = {{"channel", s->channel}, {"phy_rate", s->rate}, {"payload_len", s->payload_len},
        {"payload_type", s->payload_type}, {"mode", s->mode_work}, {"hopping", s->hopping}, {"tx_power", s->tx_power}};
    std::string block;
    char line[32];
    for(const auto& l : lines) {
        snprintf(line, sizeof(line), "%s %d\r\n", l.name, l.value);
        block += line;
    }
    block += s->mode == 1 ? "rx\r\n" : "tx\r\n";
    return block;
}
