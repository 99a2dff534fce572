/* The diagnostic app "Input Test" (app id "input_test"): counts Ok and Start presses and encoder
 * steps and shows the switch position; the desktop keeps it in front whatever the switch does. */
#pragma once

#include <cstdint>
#include <string>

#include "input.h"

typedef struct {
    uint32_t ok;
    uint32_t start;
    int32_t encoder;
    int32_t switch_pos; /* an InputKey of the switch, or -1 before the first move */
} InputTestAppModel;

int32_t input_test_app(void* arg);

/* The model after a Short press of `key`. */
void input_test_model_apply(InputTestAppModel* model, InputKey key);
void input_test_model_reset(InputTestAppModel* model);
/* The back display's content text. */
std::string input_test_model_text(const InputTestAppModel& model);
