/*
 * Wraps the brightness service for the settings screens: reads take a fresh snapshot of the
 * service's state, and writes go straight to the service. Nothing is cached, so changes made
 * elsewhere show up on the next read.
 */
#include "brightness_settings.h"

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"

struct BrightnessModel {
    BrightnessControl* control;
};

namespace {

BrightnessControlState read_state(BrightnessModel* model) {
    BrightnessControlState state = {};
    mivo_state_get(brightness_control_get_state(model->control), &state);
    return state;
}

} // namespace

BrightnessModel* brightness_model_alloc(void) {
    auto* model = new BrightnessModel{};
    model->control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    return model;
}

void brightness_model_free(BrightnessModel* model) {
    mivo_check(model);
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
    delete model;
}

BrightnessMode brightness_model_get_mode(BrightnessModel* model) {
    mivo_check(model);
    // Two-way mapping: whatever is not Auto counts as Manual.
    return read_state(model).mode == BrightnessControlBrightnessModeAuto ? BrightnessModeAuto : BrightnessModeManual;
}

uint8_t brightness_model_get(BrightnessModel* model) {
    mivo_check(model);
    return read_state(model).brightness_setting;
}

void brightness_model_set(BrightnessModel* model, uint8_t value) {
    mivo_check(model);
    // The value is passed on as given; no range is applied here.
    brightness_control_set_manual_brightness(model->control, value);
}

void brightness_model_set_auto_mode(BrightnessModel* model) {
    mivo_check(model);
    brightness_control_set_auto_brightness(model->control);
}

void brightness_model_format(BrightnessModel* model, MivoString* out) {
    mivo_check(model && out);
    // One snapshot serves both mode and value, so the text cannot mix two states. Manual at 40
    // gives "40%"; Auto hides the number.
    BrightnessControlState state = read_state(model);
    if(state.mode == BrightnessControlBrightnessModeAuto) {
        mivo_string_set_str(out, "Auto");
    } else {
        mivo_string_printf(out, "%hhu%%", state.brightness_setting);
    }
}
