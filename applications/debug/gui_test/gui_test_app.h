/* The diagnostic app "Gui Test" (app id "gui_test"): one entry of each kind of the list of
 * editable values on the front display, every change logged. */
#pragma once

#include <cstdint>

int32_t gui_test_app(void* arg);
