/*
 * Steps the clock, copies frame buffers, puts fonts and images on the card and looks into the font
 * registry on behalf of the module tests. A test usually changes widgets under locked(), calls
 * settle() so that the display refreshes, and then takes a frame(), which is a copy and stays
 * unchanged afterwards. Frame hides the displays' different pixel formats behind at() and rows().
 * The registry queries work under the registry's own mutex.
 */
#include "modules_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "font_registry_i.h"
#include "graphics/image_cache.h"
#include "heap_leak_check.h"
#include "image_writer.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo_test.h"

namespace modules_test {

// The back display has one grey byte per pixel, returned as it is (0 to 255). The front has three,
// stored blue, green, red, and they are put together as 0xRRGGBB. The coordinates are not checked.
uint32_t Frame::at(uint32_t x, uint32_t y) const {
    if(display == GuiDisplayIdBack) return bytes[size_t(y) * width + x];
    const uint8_t* px = &bytes[(size_t(y) * width + x) * 3];
    return uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
}

// The window must lie inside the frame, as at() does not check it. Any value other than 0 becomes
// a '#'.
std::vector<std::string> Frame::rows(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    std::vector<std::string> out;
    for(uint32_t row = y; row < y + h; row++) {
        std::string line;
        for(uint32_t col = x; col < x + w; col++) line += at(col, row) != 0 ? '#' : '.';
        out.push_back(line);
    }
    return out;
}

void ModulesTest::TearDown() {
    // Drops every cached image while the GUI still exists, so it has to come before the base
    // teardown. `gui` is null if there is no GUI to lock.
    if(gui != nullptr) locked([] { lv_image_cache_drop(nullptr); });
    GuiTest::TearDown();
}

Widget* ModulesTest::root(GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

void ModulesTest::settle(uint32_t ms) {
    mivo_test::advance(ms);
}

Frame ModulesTest::frame(GuiDisplayId display) {
    Frame f{display, display == GuiDisplayIdFront ? 72u : 160u, display == GuiDisplayIdFront ? 16u : 80u, {}};
    const size_t size = display == GuiDisplayIdFront ? size_t(72 * 16 * 3) : size_t(160 * 80);
    locked([&] {
        const uint8_t* buf = gui_display_get_frame_buffer(gui, display);
        // Copied under the lock, so that a refresh cannot change the buffer halfway through.
        f.bytes.assign(buf, buf + size);
    });
    return f;
}

void ModulesTest::put_card_font(const std::string& name, const std::string& card_path) {
    std::ifstream in(std::string(TEST_CARD_FONTS) + "/" + name + ".font", std::ios::binary);
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    put_host_file(card_path, bytes.str());
    mivo_test::allow_heap_growth("fonts read from the card stay in the font registry's cache");
}

void ModulesTest::put_card_image(const std::string& card_path, uint32_t w, uint32_t h, uint32_t rgb) {
    imagegen::Picture picture;
    picture.w = w;
    picture.h = h;
    for(uint32_t i = 0; i < w * h; i++) {
        // One opaque RGBA pixel is appended per step, taken from 0xRRGGBB, so the picture is a
        // single flat colour.
        picture.rgba.insert(picture.rgba.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0xFF});
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(imagegen::encode(picture, *imagegen::find_format("RGB888"), false, &bytes, &error)) << error;
    put_host_file(card_path, std::string(bytes.begin(), bytes.end()));
}

FontRegistry* ModulesTest::registry() {
    FontRegistry* registry = nullptr;
    run([&] {
        registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
        // The record is closed at once to balance the open, yet callers go on using the pointer,
        // so they depend on the registry staying alive.
        mivo_record_close(FONT_REGISTRY_RECORD);
    });
    return registry;
}

// Returns -1 if the font is not loaded, which differs from 0, a loaded font without references.
long ModulesTest::font_references(const std::string& path) {
    FontRegistry* r = registry();
    long found = -1;
    run([&] {
        mivo_mutex_acquire(r->mutex, MivoWaitForever);
        for(size_t i = 0; i < r->loaded_count; i++) {
            if(path == r->loaded_fonts[i].key) found = long(r->loaded_fonts[i].references);
        }
        mivo_mutex_release(r->mutex);
    });
    return found;
}

// The place in the list of loaded fonts, or -1 if the path is not there. It is only a snapshot:
// the mutex is released before the caller sees it.
long ModulesTest::font_cache_index(const std::string& path) {
    FontRegistry* r = registry();
    long found = -1;
    run([&] {
        mivo_mutex_acquire(r->mutex, MivoWaitForever);
        for(size_t i = 0; i < r->loaded_count; i++) {
            if(path == r->loaded_fonts[i].key) found = long(i);
        }
        mivo_mutex_release(r->mutex);
    });
    return found;
}

} // namespace modules_test
