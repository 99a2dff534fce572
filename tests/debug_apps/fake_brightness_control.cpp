/* The brightness control's override requests, answered by the test record of the fixture: they
 * land in its queue for the test to read, and no display service is driven. */
#include "brightness_control_i.h"
#include "mivo/core/check.h"

namespace {

void post(BrightnessControl* control, const BrightnessControlMessage& message) {
    mivo_check(mivo_message_queue_put(control->queue, &message, 0) == MivoStatusOk);
}

} // namespace

void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module,
    int percentage) {
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetOverride;
    message.override.enabled = true;
    message.override.module = module;
    message.override.value = uint8_t((percentage < 0 ? 0 : percentage > 100 ? 100 : percentage) / 10);
    post(control, message);
}

void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module) {
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetOverride;
    message.override.enabled = false;
    message.override.module = module;
    post(control, message);
}
