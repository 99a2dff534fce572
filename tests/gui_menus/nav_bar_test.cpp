/* The navigation bar: header or breadcrumbs, and the texts it keeps. */
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/graphics.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "nav_bar.h"

namespace gui_test {
namespace {

using NavBarTest = ModulesTest;

// Kept as a literal of its own because a hex escape takes in every hex digit after it: an "A"
// written directly behind it would become part of the escape.
#define HAIR "\xE2\x80\x8A"

/* The bar's children in their order: image, header label, breadcrumbs label. */
lv_obj_t* header_label(NavBar* bar) {
    return lv_obj_get_child(nav_bar_get_base(bar), 1);
}
lv_obj_t* breadcrumbs(NavBar* bar) {
    return lv_obj_get_child(nav_bar_get_base(bar), 2);
}
// Looks at the object's own flag, not at whether a parent is hidden.
bool shown(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

TEST_F(NavBarTest, LocationsShowAsBreadcrumbsWithTheLastInWhiteAndTheHeaderOtherwise) {
    locked([&] {
        NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
        nav_bar_set_header_text(bar, "Settings");
        EXPECT_TRUE(shown(header_label(bar)));
        EXPECT_FALSE(shown(breadcrumbs(bar)));
        EXPECT_STREQ(lv_label_get_text(header_label(bar)), "Settings");

        /* Names built in a buffer the caller reuses: the bar keeps its own copies. */
        char name[8];
        strcpy(name, "A");
        nav_bar_push_location(bar, name);
        EXPECT_STREQ(lv_label_get_text(breadcrumbs(bar)), ">" HAIR "#FFFFFF A #");
        strcpy(name, "B");
        nav_bar_push_location(bar, name);
        // Overwriting the buffer after the push would spoil the text if the bar had kept the
        // pointer. Seven letters and the terminator fill its 8 bytes exactly.
        strcpy(name, "zzzzzzz");
        EXPECT_STREQ(lv_label_get_text(breadcrumbs(bar)), ">" HAIR "A" HAIR ">" HAIR "#FFFFFF B #");
        EXPECT_TRUE(shown(breadcrumbs(bar)));
        EXPECT_FALSE(shown(header_label(bar)));
        // Without recolouring the label would print the "#FFFFFF" marks as text.
        EXPECT_TRUE(lv_label_get_recolor(breadcrumbs(bar)));

        nav_bar_push_location(bar, "C");
        nav_bar_pop_location(bar);
        EXPECT_STREQ(lv_label_get_text(breadcrumbs(bar)), ">" HAIR "A" HAIR ">" HAIR "#FFFFFF B #")
            << "popping C rebuilds from the kept copies";
        // Dropping the locations brings the header back, with no need to set its text again.
        nav_bar_reset_location(bar);
        EXPECT_FALSE(shown(breadcrumbs(bar)));
        EXPECT_TRUE(shown(header_label(bar)));
        // A null header clears the text and is no misuse, unlike a null location.
        nav_bar_set_header_text(bar, nullptr);
        EXPECT_STREQ(lv_label_get_text(header_label(bar)), "");

        lv_obj_t* image = lv_obj_get_child(nav_bar_get_base(bar), 0);
        EXPECT_FALSE(shown(image));
        nav_bar_set_header_image(bar, "/ext/header.image");
        EXPECT_TRUE(shown(image));
        // Null both hides the image and clears its source, so no path stays behind in it.
        nav_bar_set_header_image(bar, nullptr);
        EXPECT_FALSE(shown(image));
        EXPECT_EQ(lv_image_get_src(image), nullptr);
        // Leaves a location in the bar, so that freeing it has a kept copy to deal with.
        nav_bar_push_location(bar, "kept until the bar goes");
        nav_bar_free(bar);
    });
}

TEST_F(NavBarTest, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A new bar has no location, so there is nothing to pop.
    MIVO_EXPECT_CRASH(locked([&] { nav_bar_pop_location(nav_bar_alloc(root(GuiDisplayIdBack))); }), "CRASH");
    MIVO_EXPECT_CRASH(locked([&] { nav_bar_push_location(nav_bar_alloc(root(GuiDisplayIdBack)), nullptr); }), "CRASH");
}

} // namespace
} // namespace gui_test
