/*
 * Finds the root widgets, offers keys to a widget and copies what a display shows, so that the
 * tests can read pixels after the lock is released. Time is stepped before the lock is taken, and
 * the copy is made under it.
 */
#include "menu_modules_fixture.h"

#include "mivo_test.h"

namespace gui_test {

Widget* ModulesTest::root(GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

bool ModulesTest::key(Widget* widget, InputKey key, InputType type) {
    InputEvent event = {key, type, 0, 1};
    return widget_input(widget, &event);
}

std::vector<uint8_t> ModulesTest::frame(GuiDisplayId display, uint32_t ms) {
    if(ms > 0) mivo_test::advance(ms);
    std::vector<uint8_t> out;
    locked([&] {
        const uint8_t* buf = gui_display_get_frame_buffer(gui, display);
        size_t size = display == GuiDisplayIdFront ? GUI_FRONT_FRAME_SIZE : 160u * 80u;
        out.assign(buf, buf + size);
    });
    return out;
}

uint8_t back_at(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    return frame.at(y * 160u + x);
}

uint32_t front_at(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    // Three bytes a pixel, blue first, in rows of 72: pixel (1, 1) starts at byte 219 and its red
    // is byte 221. A place beyond the frame's end throws.
    size_t i = (y * 72u + x) * 3u;
    return uint32_t(frame.at(i + 2)) << 16 | uint32_t(frame.at(i + 1)) << 8 | frame.at(i);
}

} // namespace gui_test
