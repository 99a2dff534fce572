/* The two display themes: which class gets which look, screens against layers, and the fonts
 * they take from the registry. One table per display, of the looks that tell the rows apart. */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "font_registry_i.h"
#include "graphics/graphics.h"
#include "heap_leak_check.h"
#include "lv_storage_fs.h"
#include "mivo/core/record.h"
#include "mivo_osal.h"
#include "storage_fixture.h"
#include "zolt_theme.h"

namespace {

using storage_test::StorageTest;

// Builds both displays with their themes once per test and asks the library which style values an
// object ends up with. A test calls start() first, with or without font files on the card, then
// makes objects of classes that exist only by name, since the name is what the themes go by. The
// table tests hand rows of Look to check(), which creates, queries and deletes one object per row.
// Library calls on objects are made inside run() with the library lock held.
constexpr int32_t kColor = -1; /* the row's value is a colour (0xRRGGBB) */

struct Look {
    const char* class_name;
    lv_state_t state;
    lv_part_t part;
    lv_style_prop_t prop;
    // Wide enough for colours and for negative lengths such as -3; check() narrows it to the type
    // that kind selects.
    int64_t value;
    int32_t kind = 0;
};

class ThemeTest : public StorageTest {
protected:
    // Each test calls this before anything else. Without fonts the card has no font files, and the
    // themes have to be created all the same.
    void start(bool with_fonts) {
        if(with_fonts) {
            for(const auto& entry : std::filesystem::directory_iterator(TEST_CARD_FONTS)) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                put_host_file("/ext/apps_assets/shared/fonts/" + entry.path().filename().string(), bytes.str());
            }
        }
        /* The library, its displays and the font registry stay for the rest of the boot, as the
         * GUI service keeps them on the device. */
        mivo_test::LastingSetUp set_up;
        run([this] {
            // The order matters: the hooks come before lv_init(), which already needs the OS
            // layer; the file driver comes before the registry that reads through it; and the
            // registry's record exists before the themes, which fetch their fonts while they are
            // created.
            lv_os_set_hooks(mivo_osal_hooks());
            lv_init();
            lv_storage_driver_init();
            mivo_record_create(FONT_REGISTRY_RECORD, font_registry_alloc(storage));
            lv_lock();
            front = lv_display_create(72, 16);
            back = lv_display_create(160, 80);
            lv_display_set_theme(front, zolt_theme_front_create(front));
            lv_display_set_theme(back, zolt_theme_back_create(back));
            lv_unlock();
        });
    }

    /* The objects a test made are its own; the displays live on for the rest of the boot. */
    void TearDown() override {
        // front is still null when start() did not get as far as creating the displays. Otherwise
        // the objects have to go now: they point to classes in classes_, which dies with the
        // fixture, while their screens live on.
        if(front != nullptr) {
            run([this] {
                lv_lock();
                lv_obj_clean(lv_display_get_screen_active(front));
                lv_obj_clean(lv_display_get_screen_active(back));
                lv_unlock();
            });
        }
        StorageTest::TearDown();
    }

    /* An object of a class of that name (derived from base) on the display's active screen. */
    lv_obj_t* make(lv_display_t* disp, const char* name, const lv_obj_class_t* base = &lv_obj_class) {
        // Objects keep a pointer to their class, and a derived class keeps one to its base. A
        // deque does not move its elements on push_back, so those pointers stay valid; a vector
        // could move them. Classes are kept even after their objects are deleted.
        classes_.push_back(lv_obj_class_t{});
        lv_obj_class_t& c = classes_.back();
        c.base_class = base;
        c.name = name;
        c.instance_size = sizeof(lv_obj_t);
        lv_obj_t* obj = lv_obj_class_create_obj(&c, lv_display_get_screen_active(disp));
        // The theme is applied during this call, so the class name must be set before it. The
        // caller holds the library lock.
        lv_obj_class_init_obj(obj);
        return obj;
    }

    void check(lv_display_t* disp, const std::vector<Look>& looks) {
        run([&] {
            lv_lock();
            for(const Look& look : looks) {
                SCOPED_TRACE(std::string(look.class_name) + " prop " + std::to_string(look.prop) + " state " +
                             std::to_string(look.state));
                // A fresh object for each row keeps the state set for one row from showing in the
                // next.
                lv_obj_t* obj = make(disp, look.class_name);
                if(look.state != LV_STATE_DEFAULT) lv_obj_add_state(obj, look.state);
                // The value comes back as the style holds it, not worked out to pixels. A width of
                // LV_PCT(60) is therefore compared in its encoded form, whatever the size of the
                // parent.
                lv_style_value_t v = lv_obj_get_style_prop(obj, look.part, look.prop);
                if(look.kind == kColor) {
                    // The style value is a union, so a colour has to be read through its colour
                    // member; lv_color_to_int() turns it into the 0xRRGGBB form of the table.
                    EXPECT_EQ(lv_color_to_int(v.color), uint32_t(look.value));
                } else {
                    EXPECT_EQ(v.num, int32_t(look.value));
                }
                lv_obj_delete(obj);
            }
            lv_unlock();
        });
    }

    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;

private:
    std::deque<lv_obj_class_t> classes_;
};

constexpr lv_state_t D = LV_STATE_DEFAULT;
constexpr lv_state_t F = LV_STATE_FOCUSED;
constexpr lv_state_t E = LV_STATE_EDITED;
constexpr lv_part_t M = LV_PART_MAIN;
constexpr lv_part_t SB = LV_PART_SCROLLBAR;

// Rows that differ only in state show what focus or editing changes: "menu-arrow" is transparent
// by default and opaque when focused. The last row has a class name of no known widget; although
// it derives from the plain object, it gets black text, not the 0xAAAAAA of "obj".
TEST_F(ThemeTest, BackThemeLooks) {
    start(true);
    check(back, {
        {"obj", D, M, LV_STYLE_TEXT_COLOR, 0xAAAAAA, kColor},
        {"obj", D, SB, LV_STYLE_WIDTH, 3},
        {"widget-label", D, M, LV_STYLE_TEXT_COLOR, 0xFFFFFF, kColor},
        {"widget-menu", D, M, LV_STYLE_PAD_RIGHT, 8},
        {"menu-item", D, M, LV_STYLE_BG_OPA, LV_OPA_TRANSP},
        {"menu-item", F, M, LV_STYLE_BG_COLOR, 0xFFFFFF, kColor},
        {"menu-item", F, M, LV_STYLE_TEXT_COLOR, 0x000000, kColor},
        {"menu-item", D, M, LV_STYLE_RADIUS, 4},
        {"menu-icon", D, M, LV_STYLE_IMAGE_RECOLOR_OPA, LV_OPA_COVER},
        {"menu-arrow", D, M, LV_STYLE_TEXT_OPA, LV_OPA_TRANSP},
        {"menu-arrow", F, M, LV_STYLE_TEXT_OPA, LV_OPA_COVER},
        {"submenu-cursor", D, M, LV_STYLE_MARGIN_RIGHT, -3},
        {"var-item-editor", D, M, LV_STYLE_MARGIN_TOP, -2},
        {"var-item-editor", E, M, LV_STYLE_BG_OPA, LV_OPA_COVER},
        {"widget-dialog", D, M, LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN},
        {"dialog-text-sub", D, M, LV_STYLE_MAX_WIDTH, LV_PCT(60)},
        {"dialog-cursor", F, M, LV_STYLE_PAD_LEFT, 3},
        {"dialog-cursor", D, M, LV_STYLE_PAD_LEFT, 0},
        {"widget-qr_code", D, M, LV_STYLE_PAD_TOP, 4},
        {"widget-progress-bar", D, M, LV_STYLE_BG_OPA, 51},
        {"title-card-container", D, M, LV_STYLE_PAD_COLUMN, 6},
        {"wifi-info-arrow", D, M, LV_STYLE_WIDTH, 0},
        {"some-app-class", D, M, LV_STYLE_TEXT_COLOR, 0x000000, kColor},
    });
}

// The same class names give other values here: "obj" text is 0x666666, against 0xAAAAAA on the
// back. Still icons are hidden through the image opacity and animated ones through the opacity of
// the whole object, so each kind has its own pair of rows.
TEST_F(ThemeTest, FrontThemeLooks) {
    start(true);
    check(front, {
        {"obj", D, M, LV_STYLE_TEXT_COLOR, 0x666666, kColor},
        {"widget", D, SB, LV_STYLE_BG_OPA, LV_OPA_TRANSP},
        {"widget-menu", D, M, LV_STYLE_TEXT_COLOR, 0x000000, kColor},
        {"menu-item", D, M, LV_STYLE_MARGIN_TOP, -1},
        {"menu-item", F, M, LV_STYLE_TEXT_COLOR, 0xFFFFFF, kColor},
        {"menu-icon", D, M, LV_STYLE_IMAGE_OPA, LV_OPA_TRANSP},
        {"menu-icon", F, M, LV_STYLE_IMAGE_OPA, LV_OPA_COVER},
        {"menu-icon", F, M, LV_STYLE_MARGIN_RIGHT, 2},
        {"menu-icon-animated", D, M, LV_STYLE_OPA, LV_OPA_TRANSP},
        {"menu-icon-animated", F, M, LV_STYLE_OPA, LV_OPA_COVER},
        {"menu-sublabel", D, M, LV_STYLE_MAX_WIDTH, 26},
        {"widget-submenu", D, M, LV_STYLE_PAD_ROW, 1},
        {"var-item-cursor", E, M, LV_STYLE_TEXT_COLOR, 0x666666, kColor},
        {"var-item-editor", D, M, LV_STYLE_PAD_LEFT, 2},
        {"widget-dialog", D, M, LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_SPACE_BETWEEN},
        {"dialog-text", D, M, LV_STYLE_TEXT_LINE_SPACE, -2},
        {"widget-progress-bar", D, M, LV_STYLE_BG_COLOR, 0x333333, kColor},
        {"widget-progress-bar-fill", D, M, LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_HOR},
        {"widget-progress-bar-fill", D, M, LV_STYLE_BG_GRAD_COLOR, 0x16A34A, kColor},
        {"widget-qr_code", D, M, LV_STYLE_PAD_TOP, 0},
    });
}

TEST_F(ThemeTest, ScreensAreOpaqueLayersStaySeeThroughAndListsSnapOnlyInFront) {
    start(true);
    run([this] {
        lv_lock();
        for(lv_display_t* disp : {front, back}) {
            EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_screen_active(disp), LV_PART_MAIN), LV_OPA_COVER);
            for(lv_obj_t* layer : {lv_display_get_layer_top(disp), lv_display_get_layer_sys(disp),
                    lv_display_get_layer_bottom(disp)}) {
                // The layers were created together with the display, before its theme was set, so
                // the theme is applied to them explicitly. It must leave them transparent: an
                // opaque top or system layer would cover the screen beneath.
                lv_theme_apply(layer);
                EXPECT_EQ(lv_obj_get_style_bg_opa(layer, LV_PART_MAIN), LV_OPA_TRANSP);
            }
        }
        for(const char* name : {"widget-menu", "widget-submenu", "widget-var-item-list"}) {
            EXPECT_EQ(lv_obj_get_scroll_snap_y(make(front, name)), LV_SCROLL_SNAP_CENTER) << name;
            EXPECT_EQ(lv_obj_get_scroll_snap_y(make(back, name)), LV_SCROLL_SNAP_NONE) << name;
        }
        /* The class itself counts, not what it derives from. */
        lv_obj_t* menu = make(back, "widget-menu");
        lv_obj_t* derived = make(back, "widget-anim-menu", lv_obj_get_class(menu));
        // "widget-menu" itself has a right padding of 8 on this display, as the back table shows.
        // The derived class gets 0, so a new menu class needs its own entry in the theme to look
        // like a menu.
        EXPECT_EQ(lv_obj_get_style_pad_right(derived, LV_PART_MAIN), 0);
        lv_unlock();
    });
}

// A failed load yields the built-in font, so a pointer that differs from it proves that a file
// from the card was used. The last check makes sure that normal and large did not end up as the
// same font.
TEST_F(ThemeTest, FontsComeFromTheCardAndFallBackToTheBuiltInFont) {
    start(true);
    lv_theme_t* th_front = lv_display_get_theme(front);
    lv_theme_t* th_back = lv_display_get_theme(back);
    EXPECT_EQ(th_front->font_normal, &lv_font_zolt_regular_5);
    EXPECT_NE(th_front->font_large, &lv_font_zolt_regular_5);
    EXPECT_EQ(th_back->font_small, &lv_font_zolt_regular_5);
    EXPECT_NE(th_back->font_normal, &lv_font_zolt_regular_5);
    EXPECT_NE(th_back->font_large, &lv_font_zolt_regular_5);
    EXPECT_NE(th_back->font_normal, th_back->font_large);
}

TEST_F(ThemeTest, AMissingFontFileLeavesTheBuiltInFontInItsStyle) {
    start(false);
    run([this] {
        lv_lock();
        EXPECT_EQ(lv_obj_get_style_text_font(make(back, "obj"), LV_PART_MAIN), &lv_font_zolt_regular_5);
        EXPECT_EQ(lv_obj_get_style_text_font(make(back, "dialog-text"), LV_PART_MAIN), &lv_font_zolt_regular_5);
        lv_unlock();
    });
    // The log shows that the theme did ask for the file, so the built-in font above is a fallback
    // and not simply the theme's choice. Only the end of the path is matched, which leaves the
    // directory open.
    EXPECT_NE(boot_log().find("zolt_regular_9.font\" failed to load, using default"), std::string::npos);
}

} // namespace
