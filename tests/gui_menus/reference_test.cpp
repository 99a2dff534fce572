/* Reference pictures of the list modules, the navigation bar and the dialog on both displays, in
 * the themes' look (the fixture's card has no font files: the built-in font stands in). A frame
 * that differs is written to the build tree as NAME_actual.png for review. */
#include <gtest/gtest.h>

#include "dialog.h"
#include "graphics/graphics.h"
#include "menu.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "nav_bar.h"
#include "reference.h"
#include "submenu.h"
#include "var_item_list.h"

namespace gui_test {
namespace {

// Each test builds its module under the lock, lets expect_reference draw and compare, and frees
// the module before the next display's turn.
class ReferenceTest : public ModulesTest {
protected:
    /* An 8 x 8 orange diamond, transparent around it, as an ".image" file (ARGB8888), for menu
     * icons. */
    void put_icon() {
        std::string file = {0x19, 0x10, 0, 0, 8, 0, 8, 0, 32, 0, 0, 0};
        for(int y = 0; y < 8; y++) {
            for(int x = 0; x < 8; x++) {
                // The middle of 8 pixels lies between two of them, at 3.5, so the distances are
                // doubled to stay whole. In the top row x = 3 gives 1 + 7 = 8 and is inside, while
                // x = 2 gives 3 + 7 = 10 and is outside.
                bool inside = std::abs(2 * x - 7) + std::abs(2 * y - 7) <= 8;
                // The bytes run blue, green, red, alpha. The transparent pixel is built by count,
                // since a literal of zeros would end at its first one.
                file += inside ? std::string{0x00, char(0x80), char(0xFF), char(0xFF)} : std::string(4, '\0');
            }
        }
        put_host_file(kIcon, file);
    }

    void expect_reference(GuiDisplayId display, const std::string& name) {
        // Stepped outside the lock so that the GUI can draw the module just built; the comparison
        // then holds the lock, so the buffer does not change under it.
        mivo_test::advance(40);
        locked([&] {
            lv_display_t* disp = lv_obj_get_display(root(display));
            EXPECT_TRUE(graphics_png::matches_reference(lv_display_get_buf_active(disp), MENU_REFERENCE_DIR,
                MENU_OUTPUT_DIR, name));
        });
    }

    static constexpr const char* kIcon = "/ext/icon.image";
};

// Completes the picture's name, such as "menu_front", so each display has its own reference.
const char* suffix(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? "_front" : "_back";
}

TEST_F(ReferenceTest, Menu) {
    // Written once, before the first menu names the path; both displays use the same file.
    put_icon();
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        Menu* menu = nullptr;
        locked([&] {
            menu = menu_alloc(root(display));
            menu_add_item(menu, "Sound", "On", kIcon, 0, nullptr, nullptr);
            menu_add_item(menu, "Light", "", kIcon, 1, nullptr, nullptr);
            menu_add_item(menu, "About", nullptr, kIcon, 2, nullptr, nullptr);
            // The second entry is selected, so the picture has entries without the focus on both
            // sides of the focused one.
            menu_set_selected_item_index(menu, 1);
        });
        // Called between the locked blocks because it steps the time and takes the lock itself.
        expect_reference(display, std::string("menu") + suffix(display));
        locked([&] { menu_free(menu); });
    }
    /* The decoded icon stays in the library's image cache, which outlives the test. */
    locked([&] { lv_image_cache_drop(kIcon); });
}

TEST_F(ReferenceTest, Submenu) {
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        Submenu* submenu = nullptr;
        locked([&] {
            submenu = submenu_alloc(root(display));
            for(uint32_t i = 0; i < 5; i++) {
                const char* names[] = {"Wi-Fi", "Sound", "Display", "Time", "Reset"};
                submenu_add_item(submenu, names[i], i, nullptr, nullptr);
            }
            // Selecting the second entry makes the picture differ from that of a new submenu,
            // which would focus the first.
            submenu_set_selected_item_index(submenu, 1);
        });
        expect_reference(display, std::string("submenu") + suffix(display));
        locked([&] { submenu_free(submenu); });
    }
}

TEST_F(ReferenceTest, VarItemListWhileEditing) {
    const char* modes[] = {"Auto", "Manual"};
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        VarItemList* list = nullptr;
        locked([&] {
            list = var_item_list_alloc(root(display));
            VarItem* level = var_item_list_add_spinbox(list, "Level", "%", 0, 100, 10, nullptr, nullptr);
            // The values are set before the keys below, so the picture shows them as set and not
            // as changed by editing.
            var_item_set_value(level, 100);
            VarItem* time = var_item_list_add_timebox(list, "Work", 5, 120, 5, nullptr, nullptr);
            var_item_set_value(time, 90);
            var_item_list_add_selector(list, "Mode", nullptr, modes, 2, nullptr, nullptr);
            var_item_list_add_switch(list, "Sound", nullptr, nullptr);
            /* The second entry focused and edited. */
            key(var_item_list_get_base(list), InputKeyUp);
            // Up has to come first: Ok acts on the focused entry, so the other way round "Level"
            // would be edited.
            key(var_item_list_get_base(list), InputKeyOk);
        });
        expect_reference(display, std::string("var_item_list") + suffix(display));
        locked([&] { var_item_list_free(list); });
    }
}

TEST_F(ReferenceTest, NavBar) {
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        NavBar* bar = nullptr;
        locked([&] {
            bar = nav_bar_alloc(root(display));
            // Two locations put both looks in the picture: "Settings" plain and "Sound", the last,
            // in white.
            nav_bar_push_location(bar, "Settings");
            nav_bar_push_location(bar, "Sound");
        });
        expect_reference(display, std::string("nav_bar") + suffix(display));
        locked([&] { nav_bar_free(bar); });
    }
}

TEST_F(ReferenceTest, Dialog) {
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        Dialog* dialog = nullptr;
        locked([&] {
            dialog = dialog_alloc(root(display));
            // The front display is 72 pixels wide against the back's 160, so it gets a shorter
            // question.
            dialog_set_text(dialog, display == GuiDisplayIdBack ? "Forget network?" : "Forget?");
            dialog_set_text_sub(dialog, "Home");
            dialog_set_options(dialog, "Keep", "Forget");
            // Blue comes first in Color, so the second option's colour is red. It shows because
            // that option is selected next; an option without the focus does not wear its colour.
            dialog_set_option_colors(dialog, Color{255, 255, 255, 255}, Color{0, 0, 255, 255});
            dialog_select_option(dialog, 1);
        });
        expect_reference(display, std::string("dialog") + suffix(display));
        locked([&] { dialog_free(dialog); });
    }
}

} // namespace
} // namespace gui_test
