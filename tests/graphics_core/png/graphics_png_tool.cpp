/*
 * graphics-png: draws the test scenes and saves them as PNGs, scaled up, to look at them.
 * Usage: graphics-png OUTPUT_DIR [SCALE]
 */
#include "graphics_fixture.h"
#include "graphics_png.h"
#include "scenes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if(argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [SCALE]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // At the default of 8 the scenes become 576x128 and 1280x640 pixels. Text that is not a number
    // gives 0 from atoi, which save takes as 1.
    uint32_t scale = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 8;
    gfx_test::start();
    gfx_test::Display* front = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    scenes::build_front(front->disp);
    gfx_test::Display* back = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    // LVGL calls that take no display act on the default one, so this comes before the second
    // scene is built.
    lv_display_set_default(back->disp);
    scenes::build_back(back->disp);
    gfx_test::refresh(front);
    gfx_test::refresh(back);
    // The back scene is not written when the front one fails.
    bool ok = graphics_png::save_display(dir + "/front_scene.png", front->disp, scale) &&
              graphics_png::save_display(dir + "/back_scene.png", back->disp, scale);
    gfx_test::stop();
    if(!ok) std::fprintf(stderr, "could not write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
