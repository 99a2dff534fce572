/*
 * Lays out an icon and a title in a row with a hidden wave over it, and bobs the row from the
 * wave's own frames instead of a separate timer. The constructor loads the wave paused; running it
 * shows it and plays one pass, and each frame step reaches background_frame, which shifts icon and
 * title together. The finishing frame hides and pauses the wave again. The icon's playback is
 * started separately and does not depend on the wave.
 */
#include "anim_title_card.h"

#include <iterator>

#include "graphics/flex.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

#define TAG "AnimTitleCard"

struct AnimTitleCard {
    lv_obj_t obj;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
};

namespace {

/* Vertical offsets of icon and title, by the wave's frame index. */
constexpr int8_t card_offset_animation[30] = {
    0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,
};

void background_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    // A failed step leaves icon and title at their last offset and does not end the run.
    if(info.flags & AnimFileFrameFlagError) return;
    // Frame 6 moves both 2 pixels down and frame 12 puts them back at 0; an index past the 30
    // entries also gives 0, so a longer wave stays inside the table.
    const int32_t offset = info.index < std::size(card_offset_animation) ? card_offset_animation[info.index] : 0;
    lv_obj_set_style_translate_y(card->title_label, offset, 0);
    lv_obj_set_style_translate_y(anim_player_get_base(card->icon_anim), offset, 0);
    if(info.flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
    }
}

// The zero sizes fall back to those of lv_label_class; the class adds only an identity of its own.
const lv_obj_class_t title_label_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "anim-title-card-label",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<AnimTitleCard*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Icon before title, as the row places children in creation order. Both must exist before the
    // callback is set, since background_frame uses them.
    card->icon_anim = anim_player_alloc(obj);
    card->title_label = lv_obj_class_create_obj(&title_label_class, obj);
    lv_obj_class_init_obj(card->title_label);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), 0);
    lv_label_set_text(card->title_label, "");
    card->background_anim = anim_player_alloc(obj);
    Widget* background = anim_player_get_base(card->background_anim);
    // Outside the layout the wave takes no room in the row; created last, it is drawn over icon
    // and title.
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    anim_player_set_frame_callback(card->background_anim, background_frame, card);
    if(anim_player_set_source(card->background_anim, ANIM_TITLE_CARD_WAVE_PATH)) anim_player_pause(card->background_anim);
}

const lv_obj_class_t anim_title_card_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimTitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // namespace

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    mivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_title_card_class, parent);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimTitleCard*>(obj);
}

void anim_title_card_free(AnimTitleCard* card) {
    mivo_check(card);
    // Takes the label and both players' widgets along as children, so neither player is freed
    // separately.
    lv_obj_delete(&card->obj);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    mivo_check(card);
    return &card->obj;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    mivo_check(card && path);
    anim_player_set_source(card->icon_anim, path);
    // Setting the same path again reloads nothing, but this still stops an icon that is playing.
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    mivo_check(card && text);
    lv_label_set_text(card->title_label, text);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    mivo_check(card);
    widget_set_visible(anim_player_get_base(card->background_anim), true);
    // Replaces the endless loop that loading set up: a single pass is what brings the finished
    // flag, on which background_frame hides the wave.
    if(!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default")) {
        MIVO_LOG_E(TAG, "failed to reset icon animation");
    }
    anim_player_start(card->background_anim);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    mivo_check(card && section);
    if(!anim_player_set_section(card->icon_anim, AnimFilePlayFlagNone, section)) {
        MIVO_LOG_E(TAG, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}
