#include <cstdio>
#include <iterator>
#include <string>

#include "mivo/core/log.h"
#include "wifi_per_test_i.h"

const WifiPerCliSettings kWifiPerDefaultSettings = {"burst", 0, 1, "6", 127};

namespace {

const char* const kModeWork[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
const VarItemKeyValue kMode[] = {{"Tx", 0}, {"Rx", 1}};
const VarItemKeyValue kChannel[] = {{"2412", 1}, {"2417", 2}, {"2422", 3}, {"2427", 4}, {"2432", 5}, {"2437", 6},
    {"2442", 7}, {"2447", 8}, {"2452", 9}, {"2457", 10}, {"2462", 11}, {"2467", 12}, {"2472", 13}, {"2484", 14}};
const char* const kRate[] = {"1", "2", "5.5", "11", "6", "9", "12", "18", "24", "36", "48", "54", "MCS0", "MCS1",
    "MCS2", "MCS3", "MCS4", "MCS5", "MCS6", "MCS7", "MCS7_SG", "802.11b_1", "802.11b_5.5", "802.11g", "802.11n"};

constexpr size_t kPowerCount = 18;

/* "2dBm" to "18dBm", then "Max Power" 127. */
struct PowerTable {
    char text[kPowerCount][12];
    VarItemKeyValue choices[kPowerCount];
    PowerTable() {
        for(size_t i = 0; i + 1 < kPowerCount; i++) {
            snprintf(text[i], sizeof(text[i]), "%udBm", unsigned(i + 2));
            choices[i] = {text[i], int32_t(i + 2)};
        }
        snprintf(text[kPowerCount - 1], sizeof(text[kPowerCount - 1]), "Max Power");
        choices[kPowerCount - 1] = {text[kPowerCount - 1], 127};
    }
};

const PowerTable& power_table() {
    static const PowerTable kTable;
    return kTable;
}

WifiPerCliSettings* settings_of(void* context) {
    return static_cast<WifiPerCliSettings*>(context);
}

void on_mode_work(VarItem* item, void* context) {
    settings_of(context)->mode_work = kModeWork[var_item_get_value(item)];
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Mode work set: %s", settings_of(context)->mode_work);
}

void on_mode(VarItem* item, void* context) {
    const VarItemKeyValue& c = kMode[var_item_get_value(item)];
    settings_of(context)->mode = uint8_t(c.value);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Mode set: %s", c.key);
}

void on_channel(VarItem* item, void* context) {
    const VarItemKeyValue& c = kChannel[var_item_get_value(item)];
    settings_of(context)->channel = uint8_t(c.value);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Channel set: %s", c.key);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Channel value: %ld", long(c.value));
}

void on_power(VarItem* item, void* context) {
    const VarItemKeyValue& c = power_table().choices[var_item_get_value(item)];
    settings_of(context)->tx_power = uint8_t(c.value);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Power set: %s", c.key);
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Power value: %ld", long(c.value));
}

void on_rate(VarItem* item, void* context) {
    settings_of(context)->rate = kRate[var_item_get_value(item)];
    MIVO_LOG_I(WIFI_PER_TEST_TAG, "Rate set: %s", settings_of(context)->rate);
}

int32_t index_of(const char* const* texts, size_t count, const char* text) {
    for(size_t i = 0; i < count; i++) {
        if(std::string(texts[i]) == text) return int32_t(i);
    }
    return 0;
}

} // namespace

void wifi_per_test_add_rows(VarItemList* list, WifiPerCliSettings* s) {
    VarItem* item = var_item_list_add_selector(list, "Mode Work", nullptr, kModeWork, std::size(kModeWork), on_mode_work, s);
    var_item_set_value(item, index_of(kModeWork, std::size(kModeWork), s->mode_work));
    item = var_item_list_add_selector_key_value(list, "Mode", nullptr, kMode, std::size(kMode), on_mode, s);
    var_item_set_value_key_value(item, kMode, s->mode);
    item = var_item_list_add_selector_key_value(list, "Channel", nullptr, kChannel, std::size(kChannel), on_channel, s);
    var_item_set_value_key_value(item, kChannel, s->channel);
    item = var_item_list_add_selector_key_value(
        list, "Power", nullptr, power_table().choices, kPowerCount, on_power, s);
    var_item_set_value_key_value(item, power_table().choices, s->tx_power);
    item = var_item_list_add_selector(list, "Rate", nullptr, kRate, std::size(kRate), on_rate, s);
    var_item_set_value(item, index_of(kRate, std::size(kRate), s->rate));
}

std::string wifi_per_test_commands(const WifiPerCliSettings* s) {
    char block[160];
    if(s->mode == 1) {
        snprintf(block, sizeof(block), "%s %d\r\n%s %s\r\n%s %d\r\n%s %s\r\n%s 1000\r\n", "set_power", s->tx_power,
            "set_rate", s->rate, "set_channel", s->channel, "set_mode", s->mode_work, "rx");
    } else {
        snprintf(block, sizeof(block), "%s %d\r\n%s %s\r\n%s %d\r\n%s %s\r\n%s\r\n", "set_power", s->tx_power,
            "set_rate", s->rate, "set_channel", s->channel, "set_mode", s->mode_work, "tx_start");
    }
    return block;
}
