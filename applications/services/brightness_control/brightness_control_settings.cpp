/*
 * Describes the settings record to the setting provider: a struct with two members, each tied by
 * its offset to a field of BrightnessControlSettings.
 */
#include <cstddef>

#include "brightness_control_i.h"

namespace {

// Listed in the order of the mode enum, so "auto" stands for 0 and "manual" for 1.
const char* const kModeNames[] = {"auto", "manual"};
const uint8_t kModeDefault = BrightnessControlBrightnessModeAuto;
const SettingProviderEnumInterface kMode = {kModeNames, 2, sizeof(BrightnessControlBrightnessMode), &kModeDefault};

bool brightness_valid(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= 100;
}
const SettingProviderIntInterface kBrightness = {brightness_valid, 50};

const SettingProviderSetting kMembers[] = {
    {"mode", &kMode, nullptr, offsetof(BrightnessControlSettings, mode), SettingProviderSettingTypeEnum},
    {"brightness", &kBrightness, nullptr, offsetof(BrightnessControlSettings, brightness), SettingProviderSettingTypeInt},
};
// The 2 must match the number of entries in kMembers.
const SettingProviderStructInterface kRecord = {nullptr, kMembers, 2};

} // namespace

const SettingProviderSetting brightness_control_settings_setting = {nullptr, &kRecord, nullptr, 0,
    SettingProviderSettingTypeStruct};
