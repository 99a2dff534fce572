/* The input test's counters. */
#include <cstdio>

#include "input_test.h"

void input_test_model_reset(InputTestAppModel* model) {
    *model = {0, 0, 0, -1};
}

// Up and Down share one signed counter, so three Ups and five Downs give -2.
void input_test_model_apply(InputTestAppModel* model, InputKey key) {
    switch(key) {
    case InputKeyUp:
        model->encoder++;
        break;
    case InputKeyDown:
        model->encoder--;
        break;
    case InputKeyOk:
        model->ok++;
        break;
    case InputKeyStart:
        model->start++;
        break;
    case InputKeyBack:
        // Also forgets the switch position: the text shows "--" until the switch is moved again.
        input_test_model_reset(model);
        break;
    case InputKeyZolt:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        // The switch reports its position as a key, so the latest one simply replaces the one
        // before.
        model->switch_pos = key;
        break;
    default:
        break;
    }
}

std::string input_test_model_text(const InputTestAppModel& model) {
    const char* position = model.switch_pos < 0 ? "--" : input_get_key_name(InputKey(model.switch_pos));
    // With the longest numbers the fixed part takes 64 characters, which leaves 63 for the key
    // name; snprintf cuts off anything beyond that.
    char text[128];
    snprintf(text, sizeof(text), "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s", (unsigned long)model.ok,
        (unsigned long)model.start, (long)model.encoder, position);
    return text;
}
