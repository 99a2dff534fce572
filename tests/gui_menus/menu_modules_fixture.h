/* The GUI fixture with what the module tests share: the Main roots, keys offered straight to a
 * widget, and the frames of both displays. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui_fixture.h"

namespace gui_test {

class ModulesTest : public GuiTest {
protected:
    /* The Main layer's root on a display. */
    Widget* root(GuiDisplayId display);
    /* A key offered to the widget's input as the GUI would; call with the lock held. */
    static bool key(Widget* widget, InputKey key, InputType type = InputTypeShort);
    /* Lets the GUI draw (`ms` of stepped time), then the display's frame. */
    std::vector<uint8_t> frame(GuiDisplayId display, uint32_t ms = 40);
};

/* The grey of a back pixel / the blue, green, red of a front pixel. */
uint8_t back_at(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y);
uint32_t front_at(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y); /* 0xRRGGBB */

/* Calls of a module callback: "<index>" or "<index>:<value>" entries. */
struct CallLog {
    std::vector<std::string> calls;
};

} // namespace gui_test
