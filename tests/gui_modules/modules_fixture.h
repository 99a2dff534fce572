/* The UI modules on a running GUI (tests/gui's fixture): roots, frames after a refresh, pixels,
 * fonts and pictures on the test card. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "font_registry.h"
#include "gui_fixture.h"
#include "toolbox/color/color.h"

namespace modules_test {

/* One frame of a display as the GUI rendered it. */
struct Frame {
    GuiDisplayId display;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> bytes; /* front: blue, green, red a pixel; back: one grey byte */

    /* Front: 0xRRGGBB; back: the grey byte. */
    uint32_t at(uint32_t x, uint32_t y) const;
    /* Rows of a rectangle: '#' where the pixel is not black, '.' where it is. */
    std::vector<std::string> rows(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
};

class ModulesTest : public gui_test::GuiTest {
protected:
    /* Empties the library's image cache, which outlives the test's images. */
    void TearDown() override;
    /* The Main layer's root on a display (call with the lock held). */
    Widget* root(GuiDisplayId display);
    /* Lets the GUI run for `ms` of stepped time (both displays refresh every 16 ms). */
    void settle(uint32_t ms = 40);
    Frame frame(GuiDisplayId display);

    /* Puts a font the build made for the card (such as "zolt_regular_7") at `card_path`. A
     * font loaded from the card stays in the registry's cache after its last release, as on the
     * device: the test may end with it there. */
    void put_card_font(const std::string& name, const std::string& card_path);
    /* An ".image" file of `w` x `h` pixels of 0xRRGGBB, RGB888, at `card_path`. */
    void put_card_image(const std::string& card_path, uint32_t w, uint32_t h, uint32_t rgb);

    /* References to the font at `path` in the registry; -1 when it is not cached. */
    long font_references(const std::string& path);
    /* Position of the font in the registry's cache (load order), -1 when not cached. */
    long font_cache_index(const std::string& path);

    FontRegistry* registry();
};

constexpr Color rgb(uint32_t hex, uint8_t alpha = 0xFF) {
    return Color{uint8_t(hex), uint8_t(hex >> 8), uint8_t(hex >> 16), alpha};
}

} // namespace modules_test
