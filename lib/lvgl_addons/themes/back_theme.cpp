/* The back panel's theme: grey text on black, inverted focus, menus with rounded entries. */
#include <cstdlib>
#include <iterator>

#include "font_registry.h"
#include "graphics/flex.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "zolt_theme_i.h"

namespace {

// Builds the back display's theme from a table of styles and a table that assigns them to widget
// classes by name. zolt_theme_back_create allocates the theme, loads the fonts, lets init_styles
// fill the styles and finally hands the class rows to zolt_theme_init. These values index the
// theme's styles array and appear in the rows, so both sides must use the names; End takes index 0
// and no row refers to it as a style. The base fonts must be set before init_styles, which reads
// the normal one, and the theme must outlive the widgets that use its styles.
enum : uint8_t {
    End = 0,
    Screen, Normal, Focused, Disabled, Inverted, Transparent, Scrollbar, Menu, MenuItem, MenuIcon,
    MenuArrow, SubmenuItem, SubmenuCursor, VarItem, VarItemEditor, Dialog, DialogTextMain,
    DialogTextSub, DialogOption, DialogCursor, TitleCardLabel, TitleCardContainer, QrCodeCard,
    ProgressBar, ProgressBarFill, StyleCount,
};
// The count includes index 0, so the 25 styles need room for 26; a style too many fails the build
// instead of writing past the array.
static_assert(StyleCount <= ZOLT_THEME_MAX_STYLES);

// Short names keep each class on one table line. A selector of 0 in the rows means the main part
// in its default state.
constexpr lv_style_selector_t Sb = LV_PART_SCROLLBAR;
constexpr lv_style_selector_t Ind = LV_PART_INDICATOR;
constexpr lv_style_selector_t F = LV_STATE_FOCUSED;
constexpr lv_style_selector_t Ed = LV_STATE_EDITED;
constexpr lv_style_selector_t Dis = LV_STATE_DISABLED;

// Each row gives a class name, its styles with their selectors, and a flag that is false
// throughout this table. The order inside a row matters where two styles set the same property for
// the same selector: in "dialog-text" both Normal and DialogTextMain set the font. A state
// selector lets one style replace another for a while, as Inverted does on focus. Rows with an
// empty list assign no style.
const ZoltThemeClassRow kRows[] = {
    {"obj", {{Normal, 0}, {Scrollbar, Sb}}, false},
    {"bar", {{Normal, 0}, {Focused, Ind}}, false},
    {"widget", {{Normal, 0}, {Scrollbar, Sb}}, false},
    {"widget-label", {{Focused, 0}, {Scrollbar, Sb}}, false},
    {"widget-menu", {{Menu, 0}, {Scrollbar, Sb}}, false},
    {"menu-item", {{Normal, 0}, {Inverted, F}, {MenuItem, 0}}, false},
    {"menu-icon", {{MenuIcon, 0}, {Inverted, F}}, false},
    {"menu-icon-animated", {}, false},
    {"menu-sublabel", {{Transparent, 0}, {Inverted, F}}, false},
    {"menu-arrow", {{MenuArrow, 0}, {Transparent, 0}, {Inverted, F}}, false},
    {"widget-submenu", {{Menu, 0}, {Scrollbar, Sb}}, false},
    {"submenu-item", {{Normal, 0}, {Inverted, F}, {SubmenuItem, 0}}, false},
    {"submenu-cursor", {{SubmenuCursor, 0}}, false},
    {"widget-var-item-list", {{Menu, 0}, {Scrollbar, Sb}}, false},
    {"var-item", {{Normal, 0}, {Inverted, F}, {VarItem, 0}}, false},
    {"var-item-editor", {{VarItem, 0}, {VarItemEditor, 0}, {Inverted, Ed}}, false},
    {"var-item-cursor", {{SubmenuCursor, 0}}, false},
    {"var-item-arrow", {{Normal, Dis}, {MenuArrow, 0}, {MenuArrow, Dis}}, false},
    {"widget-dialog", {{Dialog, 0}}, false},
    {"dialog-text", {{Normal, 0}, {Focused, 0}, {DialogTextMain, 0}}, false},
    {"dialog-text-sub", {{Normal, 0}, {DialogTextSub, 0}}, false},
    {"dialog-option", {{Normal, 0}, {Inverted, F}, {SubmenuItem, 0}, {DialogOption, 0}}, false},
    {"dialog-cursor", {{SubmenuCursor, 0}, {Inverted, F}, {DialogCursor, F}}, false},
    {"widget-progress-bar", {{ProgressBar, 0}}, false},
    {"widget-progress-bar-fill", {{ProgressBarFill, 0}}, false},
    {"title-card-label", {{TitleCardLabel, 0}}, false},
    {"title-card-container", {{TitleCardContainer, 0}}, false},
    {"widget-anim-title-card", {}, false},
    {"widget-qr_code", {{QrCodeCard, 0}}, false},
    {"widget-countdown", {{Focused, 0}, {Scrollbar, Sb}}, false},
    {"theme-picker-arrow", {{SubmenuCursor, 0}}, false},
    {"wifi-info-arrow", {{SubmenuCursor, 0}}, false},
};

/* Padding left and right 3, top 2, bottom 1, radius 4: the shape of every list entry. */
void entry_shape(lv_style_t* s) {
    lv_style_set_pad_left(s, 3);
    lv_style_set_pad_right(s, 3);
    lv_style_set_pad_top(s, 2);
    lv_style_set_pad_bottom(s, 1);
    lv_style_set_radius(s, 4);
}

// Needs font_normal in the theme's base. The two further fonts are kept only as pointers inside
// the styles, so they must stay loaded as long as the theme is used.
void init_styles(my_theme_t* t, FontRegistry* fonts) {
    lv_style_t* s = t->styles;
    // Initialising empties a style, so it has to come before the setters.
    for(lv_style_t& style : t->styles) lv_style_init(&style);
    const lv_font_t* normal = t->base.font_normal;
    const lv_font_t* regular_7 = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_regular_7"));
    const lv_font_t* regular_14 = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_regular_14"));

    // The library's default background is transparent, so the colour would not show without this
    // opacity.
    lv_style_set_bg_opa(&s[Screen], LV_OPA_COVER);
    lv_style_set_bg_color(&s[Screen], lv_color_black());

    lv_style_set_text_opa(&s[Normal], LV_OPA_COVER);
    lv_style_set_text_color(&s[Normal], lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&s[Normal], normal);

    // No font is set here, so an object that has this style without Normal takes its font from its
    // parent.
    lv_style_set_text_opa(&s[Focused], LV_OPA_COVER);
    lv_style_set_text_color(&s[Focused], lv_color_white());

    lv_style_set_text_opa(&s[Disabled], LV_OPA_COVER);
    lv_style_set_text_color(&s[Disabled], lv_color_hex(0x444444));

    lv_style_set_bg_opa(&s[Inverted], LV_OPA_COVER);
    lv_style_set_text_opa(&s[Inverted], LV_OPA_COVER);
    lv_style_set_bg_color(&s[Inverted], lv_color_white());
    lv_style_set_text_color(&s[Inverted], lv_color_black());
    // This sets the tint but not its strength. In "menu-icon" the strength comes from MenuIcon, so
    // focus turns the grey icon black on the white background.
    lv_style_set_image_recolor(&s[Inverted], lv_color_black());

    // Hides background and text while the object keeps its place in the layout. In "menu-sublabel"
    // Inverted raises both opacities again on focus.
    lv_style_set_bg_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_text_opa(&s[Transparent], LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s[Scrollbar], LV_OPA_COVER);
    lv_style_set_bg_color(&s[Scrollbar], lv_color_white());
    lv_style_set_width(&s[Scrollbar], 3);

    lv_style_set_pad_left(&s[Menu], 2);
    lv_style_set_pad_top(&s[Menu], 2);
    lv_style_set_pad_row(&s[Menu], 2);
    // The wider right side keeps entries clear of the scrollbar: 8 less its width of 3 leaves 5
    // free.
    lv_style_set_pad_right(&s[Menu], 8);

    entry_shape(&s[MenuItem]);
    // Only the alignment is set, not a layout, so this works on items that already use flex.
    lv_style_set_flex_cross_place(&s[MenuItem], LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s[MenuIcon], 6);
    // The same grey as Normal's text. Full recolour opacity replaces the image's own colours, so
    // icon and label match.
    lv_style_set_image_recolor(&s[MenuIcon], lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s[MenuIcon], LV_OPA_COVER);

    lv_style_set_pad_left(&s[MenuArrow], 1);
    lv_style_set_text_font(&s[MenuArrow], normal);

    entry_shape(&s[SubmenuItem]);
    lv_style_set_pad_column(&s[SubmenuItem], 3);

    // Takes the cursor out of the row without hiding it by a flag: width 0, margin -3 and the
    // item's column gap of 3 add up to 0, so the text starts where it would without a cursor.
    lv_style_set_width(&s[SubmenuCursor], 0);
    lv_style_set_margin_right(&s[SubmenuCursor], -3);

    entry_shape(&s[VarItem]);
    lv_style_set_pad_column(&s[VarItem], 3);

    lv_style_set_pad_column(&s[VarItemEditor], 4);
    // These margins cancel the padding from entry_shape (3 left and right, 2 top, 1 bottom), so
    // the editor's inverted background reaches the edges of its entry. A change to that padding
    // must be repeated here.
    lv_style_set_margin_left(&s[VarItemEditor], -3);
    lv_style_set_margin_right(&s[VarItemEditor], -3);
    lv_style_set_margin_top(&s[VarItemEditor], -2);
    lv_style_set_margin_bottom(&s[VarItemEditor], -1);

    lv_style_set_layout(&s[Dialog], LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s[Dialog], LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s[Dialog], 2);
    lv_style_set_pad_top(&s[Dialog], 2);
    lv_style_set_pad_row(&s[Dialog], 2);
    lv_style_set_pad_right(&s[Dialog], 2);

    // In the dialog's column this text takes the height left over, which pushes what follows to
    // the bottom. DialogTextSub has grow 0 and keeps its own height.
    lv_style_set_flex_grow(&s[DialogTextMain], 1);
    lv_style_set_text_font(&s[DialogTextMain], regular_7);
    lv_style_set_margin_bottom(&s[DialogTextMain], 2);

    lv_style_set_flex_grow(&s[DialogTextSub], 0);
    lv_style_set_max_width(&s[DialogTextSub], LV_PCT(60));
    lv_style_set_text_font(&s[DialogTextSub], regular_7);

    lv_style_set_width(&s[DialogOption], LV_PCT(100));

    // Undoes SubmenuCursor on focus: the width follows the content again and the negative margin
    // goes back to 0, so the cursor appears beside the focused option.
    lv_style_set_width(&s[DialogCursor], LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s[DialogCursor], 0);
    lv_style_set_pad_left(&s[DialogCursor], 3);

    lv_style_set_text_color(&s[TitleCardLabel], lv_color_white());
    lv_style_set_text_font(&s[TitleCardLabel], regular_14);

    lv_style_set_layout(&s[TitleCardContainer], LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s[TitleCardContainer], LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&s[TitleCardContainer], LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&s[TitleCardContainer], 6);

    lv_style_set_radius(&s[QrCodeCard], 4);
    lv_style_set_pad_all(&s[QrCodeCard], 4);
    lv_style_set_bg_opa(&s[QrCodeCard], LV_OPA_COVER);
    lv_style_set_bg_color(&s[QrCodeCard], lv_color_white());

    // 51 of 255 is 20 percent, a faint track behind the fully opaque fill. The radius of 3 is the
    // same in both, so their corners line up.
    lv_style_set_bg_opa(&s[ProgressBar], 51);
    lv_style_set_radius(&s[ProgressBar], 3);

    lv_style_set_bg_opa(&s[ProgressBarFill], LV_OPA_COVER);
    lv_style_set_bg_color(&s[ProgressBarFill], lv_color_white());
    lv_style_set_radius(&s[ProgressBarFill], 3);
}

} // namespace

lv_theme_t* zolt_theme_back_create(lv_display_t* display) {
    // Zeroed memory gives the fields that are not set below a defined start; running out of memory
    // stops the system at the check.
    auto* theme = static_cast<my_theme_t*>(calloc(1, sizeof(my_theme_t)));
    mivo_check(theme != nullptr);
    // The record is left open, as the styles go on pointing at fonts obtained through it.
    auto* fonts = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    theme->base.font_small = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_regular_5"));
    theme->base.font_normal = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_regular_9"));
    theme->base.font_large = font_registry_load_font(fonts, ZOLT_FONT_PATH("zolt_bold_10"));
    init_styles(theme, fonts);
    theme->screen_style = Screen;
    theme->scrollbar_style = Scrollbar;
    // Comes last, when fonts, styles and the two style indexes are complete. The row count is
    // taken from the table, so a new row needs no other change.
    zolt_theme_init(theme, display, kRows, uint32_t(std::size(kRows)));
    return &theme->base;
}
