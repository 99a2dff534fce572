/* The cover of an app change on the front display: a black fade over everything while the old app
 * leaves, and the mask animation that uncovers the new one. */
#include "desktop_i.h"

#include "graphics/anim.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"

namespace {

/* A plain guard: the overlay's changes are the only GUI work here, and no loader request is made
 * while it is held. */
class GuiLock {
public:
    explicit GuiLock(Gui* gui) : gui_(gui) { gui_lock(gui_); }
    ~GuiLock() { gui_unlock(gui_); }
    GuiLock(const GuiLock&) = delete;
    GuiLock& operator=(const GuiLock&) = delete;

private:
    Gui* gui_;
};

/* The mask uncovers the new app once, then steps aside. */
void on_mask_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    (void)context;
    if(info.flags & AnimFileFrameFlagFinished) widget_set_visible(anim_player_get_base(player), false);
}

void set_fade_opacity(void* widget, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<Widget*>(widget), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

} // namespace

void desktop_overlay_init(DesktopOverlay* overlay, Gui* gui) {
    mivo_check(overlay && gui);
    overlay->gui = gui;
    GuiLock lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(root);
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 255});
    widget_set_visible(overlay->fade_out_widget, false);
    overlay->mask_anim = anim_player_alloc(root);
    Widget* mask = anim_player_get_base(overlay->mask_anim);
    widget_set_visible(mask, false);
    overlay->mask_loaded = anim_player_set_source(overlay->mask_anim, DESKTOP_MASK_PATH);
    if(overlay->mask_loaded) {
        anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, "default");
        anim_player_set_frame_callback(overlay->mask_anim, on_mask_frame, nullptr);
        anim_player_pause(overlay->mask_anim);
        widget_set_blend_mode(mask, WidgetBlendModeMultiply);
    }
    overlay->show_requested = false;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mivo_check(type <= DesktopOverlayTransitionTypeNone);
    if(type != DesktopOverlayTransitionTypeNone) {
        GuiLock lock(overlay->gui);
        widget_set_visible(overlay->fade_out_widget, true);
        set_fade_opacity(overlay->fade_out_widget, 0);
        lv_anim_t fade;
        lv_anim_init(&fade);
        lv_anim_set_var(&fade, overlay->fade_out_widget);
        lv_anim_set_exec_cb(&fade, set_fade_opacity);
        lv_anim_set_values(&fade, 0, 255);
        lv_anim_set_duration(&fade, DESKTOP_FADE_MS);
        lv_anim_set_path_cb(&fade, lv_anim_path_ease_in_out);
        lv_anim_start(&fade);
    }
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mivo_check(type <= DesktopOverlayTransitionTypeNone);
    {
        GuiLock lock(overlay->gui);
        lv_anim_delete(overlay->fade_out_widget, set_fade_opacity);
        widget_set_visible(overlay->fade_out_widget, false);
        /* Only a mask that loaded, with the section asked for: nothing else is left on top. */
        const char* section = type == DesktopOverlayTransitionTypeUp ? "right_to_left" : "left_to_right";
        if(type != DesktopOverlayTransitionTypeNone && overlay->mask_loaded &&
            anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
            widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
            anim_player_start(overlay->mask_anim);
        }
    }
    overlay->show_requested = false;
}
