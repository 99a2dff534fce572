/* The front matrix's theme: dim grey text that lights up white on focus, lists that keep their
 * focused entry in the middle, green progress. */
#include <cstdlib>
#include <iterator>

#include "font_registry.h"
#include "graphics/flex.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "zolt_theme_i.h"

namespace {

// Builds the front display's theme in the same steps as its back counterpart, but with its own
// style numbers, which must not be mixed with that theme's. zolt_theme_front_create sets the
// fonts, init_styles fills the styles array at these indexes, and zolt_theme_init receives the
// rows that tie the styles to class names. Focus is shown by brighter text or by making hidden
// parts opaque, not by inverting the background. Index 0 is End, which no row uses as a style.
enum : uint8_t {
    End = 0,
    Screen, Normal, Focused, Disabled, Transparent, TransparentAll, Scrollbar, MenuItem, MenuIcon,
    MenuIconAnimated, MenuSublabel, MenuArrow, Submenu, SubmenuItem, SubmenuCursor, Dialog,
    DialogText, VarItem, VarItemEditor, MarginRight, TitleCard, ProgressBar, ProgressBarFill,
    StyleCount,
};
// Index 0 counts too, so the 23 styles need 24 places.
static_assert(StyleCount <= ZOLT_THEME_MAX_STYLES);

constexpr lv_style_selector_t Sb = LV_PART_SCROLLBAR;
constexpr lv_style_selector_t Ind = LV_PART_INDICATOR;
constexpr lv_style_selector_t F = LV_STATE_FOCUSED;
constexpr lv_style_selector_t Ed = LV_STATE_EDITED;
constexpr lv_style_selector_t Dis = LV_STATE_DISABLED;

// The last field is true for the menu, the submenu and the variable item list, and false for the
// rest. Many rows hide a part in its default state and show it under F: "menu-icon" is Transparent
// until MenuIcon makes its image opaque on focus. MarginRight is listed for both states there, so
// the icon's spacing does not change with focus. Ed does the same job for entries being edited.
const ZoltThemeClassRow kRows[] = {
    {"obj", {{Normal, 0}, {Scrollbar, Sb}}, false},
    {"bar", {{Normal, 0}, {Focused, Ind}}, false},
    {"widget", {{Normal, 0}}, false},
    {"widget-label", {{Focused, 0}}, false},
    {"widget-menu", {}, true},
    {"menu-item", {{Normal, 0}, {MenuItem, 0}, {Focused, F}}, false},
    {"menu-icon", {{MenuIcon, F}, {Transparent, 0}, {MarginRight, 0}, {MarginRight, F}}, false},
    {"menu-icon-animated", {{MenuIconAnimated, F}, {TransparentAll, 0}, {MarginRight, 0}, {MarginRight, F}}, false},
    {"menu-sublabel", {{MenuSublabel, 0}, {Transparent, 0}, {Focused, F}}, false},
    {"menu-arrow", {{MenuArrow, 0}, {Transparent, 0}, {Focused, F}}, false},
    {"widget-submenu", {{Normal, 0}, {Submenu, 0}, {Scrollbar, Sb}}, true},
    {"submenu-item", {{SubmenuItem, 0}, {Focused, F}}, false},
    {"submenu-cursor", {{Transparent, 0}, {Focused, F}, {SubmenuCursor, 0}}, false},
    {"widget-var-item-list", {{Normal, 0}, {Scrollbar, Sb}}, true},
    {"var-item", {{VarItem, 0}, {Normal, 0}, {Focused, F}}, false},
    {"var-item-editor", {{Normal, 0}, {Focused, Ed}, {VarItemEditor, 0}}, false},
    {"widget-dialog", {{Normal, 0}, {Dialog, 0}}, false},
    {"dialog-text", {{Focused, 0}, {DialogText, 0}}, false},
    {"dialog-text-sub", {{Normal, 0}, {DialogText, 0}}, false},
    {"dialog-option", {{Normal, 0}, {Focused, F}}, false},
    {"dialog-cursor", {{Transparent, 0}, {Focused, F}, {SubmenuCursor, 0}}, false},
    {"widget-progress-bar", {{ProgressBar, 0}}, false},
    {"widget-progress-bar-fill", {{ProgressBarFill, 0}}, false},
    {"var-item-cursor", {{Transparent, 0}, {Normal, Ed}, {Focused, F}, {SubmenuCursor, 0}}, false},
    {"var-item-arrow", {{Normal, Dis}}, false},
    {"title-card-label", {}, false},
    {"title-card-container", {}, false},
    {"widget-anim-title-card", {{TitleCard, 0}}, false},
    {"widget-qr_code", {}, false},
    {"widget-countdown", {{Focused, 0}, {Scrollbar, Sb}}, false},
    {"theme-picker-arrow", {{SubmenuCursor, 0}}, false},
    {"wifi-info-arrow", {{SubmenuCursor, 0}}, false},
};

// Reads font_normal and font_large from the theme's base, so both must be set before the call.
void init_styles(my_theme_t* t) {
    lv_style_t* s = t->styles;
    // Has to come before the setters, because it empties each style.
    for(lv_style_t& style : t->styles) lv_style_init(&style);
    const lv_font_t* normal = t->base.font_normal;

    lv_style_set_bg_opa(&s[Screen], LV_OPA_COVER);
    lv_style_set_bg_color(&s[Screen], lv_color_black());

    lv_style_set_text_opa(&s[Normal], LV_OPA_COVER);
    // 0x66 is 102 of 255, or 40 percent brightness, which leaves a clear step up to the white of
    // Focused.
    lv_style_set_text_color(&s[Normal], lv_color_hex(0x666666));
    lv_style_set_text_font(&s[Normal], normal);

    lv_style_set_text_opa(&s[Focused], LV_OPA_COVER);
    lv_style_set_text_color(&s[Focused], lv_color_white());

    lv_style_set_text_opa(&s[Disabled], 127);
    lv_style_set_image_opa(&s[Disabled], 127);

    // Background, text and image are hidden one by one, so a style that shows a part again must
    // raise the matching opacity. Focused does so for text and MenuIcon for images.
    lv_style_set_bg_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_text_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_image_opa(&s[Transparent], LV_OPA_TRANSP);

    // Works on the opacity of the whole object, children included. MenuIconAnimated therefore has
    // to restore this same property; raising the image opacity alone would leave the icon
    // invisible.
    lv_style_set_opa(&s[TransparentAll], LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s[Scrollbar], LV_OPA_COVER);
    lv_style_set_bg_color(&s[Scrollbar], lv_color_white());
    // With width 0 no scrollbar is seen, although its colour and opacity are set.
    lv_style_set_width(&s[Scrollbar], 0);

    lv_style_set_margin_top(&s[MenuItem], -1);
    lv_style_set_image_opa(&s[MenuIcon], LV_OPA_COVER);
    lv_style_set_opa(&s[MenuIconAnimated], LV_OPA_COVER);
    // Caps the sublabel at 26 pixels so that a long value leaves room for the menu entry's name.
    lv_style_set_max_width(&s[MenuSublabel], 26);

    lv_style_set_pad_left(&s[MenuArrow], 1);
    lv_style_set_text_font(&s[MenuArrow], normal);

    lv_style_set_pad_row(&s[Submenu], 1);
    // Together with the row gap of 1 above, a top margin of -2 gives -1 between entries:
    // neighbours overlap by one pixel line, which packs more of them onto the display.
    lv_style_set_margin_top(&s[SubmenuItem], -2);

    lv_style_set_pad_left(&s[SubmenuCursor], 1);
    lv_style_set_pad_right(&s[SubmenuCursor], 1);
    lv_style_set_text_font(&s[SubmenuCursor], normal);

    lv_style_set_layout(&s[Dialog], LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s[Dialog], LV_FLEX_FLOW_ROW);
    // Text goes to one end of the row and the options to the other, both centred vertically.
    lv_style_set_flex_main_place(&s[Dialog], LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s[Dialog], LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s[Dialog], LV_FLEX_ALIGN_CENTER);

    lv_style_set_pad_top(&s[DialogText], 0);
    lv_style_set_pad_bottom(&s[DialogText], 0);
    // The text keeps 60 percent of the width, leaving 40 percent for the options next to it.
    lv_style_set_width(&s[DialogText], LV_PCT(60));
    // Negative line spacing draws wrapped lines closer together, so more text fits into the
    // height.
    lv_style_set_text_line_space(&s[DialogText], -2);

    lv_style_set_margin_top(&s[VarItem], -2);
    lv_style_set_text_line_space(&s[VarItem], -2);

    lv_style_set_pad_column(&s[VarItemEditor], 1);
    lv_style_set_pad_bottom(&s[VarItemEditor], 1);
    lv_style_set_pad_right(&s[VarItemEditor], 1);
    lv_style_set_pad_left(&s[VarItemEditor], 2);

    lv_style_set_margin_right(&s[MarginRight], 2);

    lv_style_set_pad_column(&s[TitleCard], 2);
    // The title card is the one style here that uses the large font.
    lv_style_set_text_font(&s[TitleCard], t->base.font_large);

    lv_style_set_bg_opa(&s[ProgressBar], LV_OPA_COVER);
    // 0x33 is 51 of 255, a 20 percent grey that keeps the unfilled track visible on black.
    lv_style_set_bg_color(&s[ProgressBar], lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s[ProgressBarFill], LV_OPA_COVER);
    lv_style_set_bg_color(&s[ProgressBarFill], lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s[ProgressBarFill], lv_color_hex(0x16A34A));
    // Without a direction the gradient colour is ignored. Horizontal runs from the dark green at
    // the left edge of the fill to the bright green at its right edge.
    lv_style_set_bg_grad_dir(&s[ProgressBarFill], LV_GRAD_DIR_HOR);
}

} // namespace

lv_theme_t* zolt_theme_front_create(lv_display_t* display) {
    auto* theme = static_cast<my_theme_t*>(calloc(1, sizeof(my_theme_t)));
    mivo_check(theme != nullptr);
    auto* fonts = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    // Small and normal are the same font, linked into the program, so just the large one is loaded
    // through the registry.
    theme->base.font_small = &lv_font_zolt_regular_5;
    theme->base.font_normal = &lv_font_zolt_regular_5;
    theme->base.font_large = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_regular_7"));
    init_styles(theme);
    theme->screen_style = Screen;
    theme->scrollbar_style = Scrollbar;
    // Runs after the styles and their indexes are set; the count follows the table's size.
    zolt_theme_init(theme, display, kRows, uint32_t(std::size(kRows)));
    return &theme->base;
}
