/* The mirror card: a white flex column of the header row, the display mirror and the footer row. */
#include "mirror_card.h"

#include "display_mirror.h"
#include "font_registry.h"
#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "module_class_i.h"

#define MIRROR_CARD_FONT_5 "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define MIRROR_CARD_FONT_7 "/ext/apps_assets/shared/fonts/zolt_regular_7.font"

// The widget must stay the first member, since the card and its lv_obj_t are cast to each other.
// The images, labels and mirror are child objects that LVGL deletes with the card; the registry
// and the two fonts are what the destructor has to give back.
struct MirrorCard {
    Widget widget;
    lv_obj_t* header_left_image;
    lv_obj_t* header_right_image;
    lv_obj_t* header_label;
    DisplayMirror* display_mirror;
    lv_obj_t* footer_primary_label;
    lv_obj_t* footer_secondary_label;
    FontRegistry* font_registry;
    const lv_font_t* font_zolt_regular_5;
    const lv_font_t* font_zolt_regular_7;
};

namespace {

/* A content-sized flex row. */
lv_obj_t* row(lv_obj_t* parent, lv_flex_align_t main, lv_flex_align_t cross, lv_flex_align_t track, int32_t gap) {
    lv_obj_t* r = widget_alloc(parent);
    lv_obj_set_size(r, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_layout(r, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(r, LV_FLEX_FLOW_ROW);
    // The cross alignment decides how parts of different height line up: the header centres them,
    // the footer sets them on a common bottom edge.
    lv_obj_set_flex_align(r, main, cross, track);
    lv_obj_set_style_pad_column(r, gap, LV_PART_MAIN);
    return r;
}

lv_obj_t* black_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* l = lv_label_create(parent);
    // A new LVGL label shows a placeholder text, so it is emptied until a setter supplies the real
    // one.
    lv_label_set_text(l, "");
    lv_obj_set_style_text_font(l, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(l, lv_color_black(), LV_PART_MAIN);
    // This is the same local property that the show setters overwrite, so a label starts out
    // visible.
    lv_obj_set_style_text_opa(l, LV_OPA_COVER, LV_PART_MAIN);
    return l;
}

// The fonts are loaded first because the labels take them on creation. The flex column then places
// its children in creation order, so header, mirror and footer must be created in that sequence.
void mirror_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    card->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    card->font_zolt_regular_5 = font_registry_load_font(card->font_registry, MIRROR_CARD_FONT_5);
    card->font_zolt_regular_7 = font_registry_load_font(card->font_registry, MIRROR_CARD_FONT_7);

    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 8, LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 4, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);

    lv_obj_t* header = row(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 4);
    // The bottom padding adds to the column's gap: 1 + 8 leaves 9 px between the header's contents
    // and the mirror.
    lv_obj_set_style_pad_top(header, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(header, 1, LV_PART_MAIN);
    card->header_left_image = lv_image_create(header);
    lv_image_set_src(card->header_left_image, MIRROR_CARD_HEADER_LEFT_IMAGE);
    card->header_label = black_label(header, card->font_zolt_regular_5);
    // Together with the row's gap of 4 this puts 5 px between the left image and the text, against
    // 4 px between the text and the right image.
    lv_obj_set_style_pad_left(card->header_label, 1, LV_PART_MAIN);
    card->header_right_image = lv_image_create(header);
    lv_image_set_src(card->header_right_image, MIRROR_CARD_HEADER_RIGHT_IMAGE);

    card->display_mirror = display_mirror_alloc(obj);
    Widget* mirror = display_mirror_get_base(card->display_mirror);
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // The size follows the content, so the padding makes the mirror 2 px wider and higher than
    // what it shows, and its black background appears as a 1 px edge.
    lv_obj_set_style_pad_all(mirror, 1, LV_PART_MAIN);
    lv_obj_set_style_radius(mirror, 3, LV_PART_MAIN);
    // Without clipping, the square corners of the content could cover the rounded ones of the
    // background.
    lv_obj_set_style_clip_corner(mirror, true, LV_PART_MAIN);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, LV_PART_MAIN);

    lv_obj_t* footer = row(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, 2);
    // A translation moves the footer after the layout is worked out, so nothing else shifts: the
    // gap below the mirror becomes 8 - 2 = 6 px.
    lv_obj_set_style_translate_y(footer, -2, LV_PART_MAIN);
    card->footer_primary_label = black_label(footer, card->font_zolt_regular_7);
    card->footer_secondary_label = black_label(footer, card->font_zolt_regular_5);
}

// The labels are already deleted when this runs, so no object still draws with the fonts. The
// record is closed last because unloading needs the registry.
void mirror_card_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    font_registry_unload_font(card->font_registry, card->font_zolt_regular_5);
    font_registry_unload_font(card->font_registry, card->font_zolt_regular_7);
    mivo_record_close(FONT_REGISTRY_RECORD);
}

const lv_obj_class_t mirror_card_class =
    module_class("widget-mirror-card", &widget_lvgl_class, sizeof(MirrorCard), LV_PCT(100), LV_PCT(100),
                 mirror_card_constructor, mirror_card_destructor);

// Opacity is used rather than the hidden flag because LVGL drops hidden objects from a flex
// layout, while transparent ones keep their place.
lv_opa_t shown(bool show) {
    return show ? LV_OPA_COVER : LV_OPA_TRANSP;
}

} // namespace

MirrorCard* mirror_card_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<MirrorCard*>(module_create(&mirror_card_class, parent));
}

void mirror_card_free(MirrorCard* mirror_card) {
    mivo_check(mirror_card != nullptr);
    lv_obj_delete(&mirror_card->widget);
}

Widget* mirror_card_get_base(MirrorCard* mirror_card) {
    mivo_check(mirror_card != nullptr);
    return &mirror_card->widget;
}

// Each part needs the opacity property of its own kind, text or image; the row itself is not
// touched, so a part added to the header must be switched here too.
void mirror_card_set_show_header(MirrorCard* mirror_card, bool show) {
    mivo_check(mirror_card != nullptr);
    lv_obj_set_style_text_opa(mirror_card->header_label, shown(show), LV_PART_MAIN);
    lv_obj_set_style_image_opa(mirror_card->header_left_image, shown(show), LV_PART_MAIN);
    lv_obj_set_style_image_opa(mirror_card->header_right_image, shown(show), LV_PART_MAIN);
}

// The texts are kept while invisible and can be changed in that state; showing the footer again
// reveals the latest ones.
void mirror_card_set_show_footer(MirrorCard* mirror_card, bool show) {
    mivo_check(mirror_card != nullptr);
    lv_obj_set_style_text_opa(mirror_card->footer_primary_label, shown(show), LV_PART_MAIN);
    lv_obj_set_style_text_opa(mirror_card->footer_secondary_label, shown(show), LV_PART_MAIN);
}

void mirror_card_set_header_text(MirrorCard* mirror_card, const char* text) {
    mivo_check(mirror_card != nullptr);
    mivo_check(text != nullptr);
    // LVGL copies the text, so the caller's buffer may go afterwards. The row is sized by its
    // content, so a longer text widens the header, which stays centred on the card.
    lv_label_set_text(mirror_card->header_label, text);
}

void mirror_card_set_footer_primary_text(MirrorCard* mirror_card, const char* text) {
    mivo_check(mirror_card != nullptr);
    mivo_check(text != nullptr);
    lv_label_set_text(mirror_card->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* mirror_card, const char* text) {
    mivo_check(mirror_card != nullptr);
    mivo_check(text != nullptr);
    lv_label_set_text(mirror_card->footer_secondary_label, text);
}
