/*
 * Builds the same module once per display in the frame's two scene windows and keeps the copies in
 * a two-slot array, slot 0 for the front and slot 1 for the back. Calls that change a submenu pair
 * go to both copies so the displays stay in step, while callbacks are attached to the front copy
 * alone. The free functions walk the same slots and clear them. Except for the two confirm
 * functions, which wrap the dialog pair in the GUI lock, nothing here locks, so callers must
 * already hold it.
 */
#include "settings_widgets.h"

#include "mivo/core/check.h"

void settings_status_pair_alloc(SettingsStatusPair* pair, SettingsFrame* frame, const char* front_icon,
    const char* back_icon, const char* front_text, const char* back_text) {
    mivo_check(pair && frame);
    pair->views[0] = status_view_alloc(frame->front_scene_window);
    pair->views[1] = status_view_alloc(frame->back_scene_window);
    // Each icon is optional by itself: a NULL one leaves that view without a call to set it, so
    // one display can show text only.
    if(front_icon) status_view_set_icon(pair->views[0], front_icon);
    if(back_icon) status_view_set_icon(pair->views[1], back_icon);
    status_view_set_primary_text(pair->views[0], front_text);
    status_view_set_primary_text(pair->views[1], back_text ? back_text : front_text);
}

void settings_status_pair_free(SettingsStatusPair* pair) {
    mivo_check(pair);
    // The loop variable is a reference to the slot, so setting it to null changes the pair itself.
    // Empty slots are skipped and a second free does nothing.
    for(auto*& view : pair->views) {
        if(view) status_view_free(view);
        view = nullptr;
    }
}

void settings_submenu_pair_alloc(SettingsSubmenuPair* pair, SettingsFrame* frame) {
    mivo_check(pair && frame);
    pair->menus[0] = submenu_alloc(frame->front_scene_window);
    pair->menus[1] = submenu_alloc(frame->back_scene_window);
}

void settings_submenu_pair_add(SettingsSubmenuPair* pair, const char* label, uint32_t index,
    SubmenuItemCallback callback, void* context) {
    mivo_check(pair);
    submenu_add_item(pair->menus[0], label, index, callback, context);
    // The back copy gets the same label and index but no callback, so a chosen item is reported
    // once, not once per display.
    submenu_add_item(pair->menus[1], label, index, nullptr, nullptr);
}

void settings_submenu_pair_select(SettingsSubmenuPair* pair, uint32_t index) {
    // Both menus take the same index, which works because every add gives both copies an item with
    // that index.
    mivo_check(pair);
    submenu_set_selected_item_index(pair->menus[0], index);
    submenu_set_selected_item_index(pair->menus[1], index);
}

void settings_submenu_pair_free(SettingsSubmenuPair* pair) {
    mivo_check(pair);
    for(auto*& menu : pair->menus) {
        if(menu) submenu_free(menu);
        menu = nullptr;
    }
}

void settings_dialog_pair_alloc(SettingsDialogPair* pair, Widget* front_parent, Widget* back_parent,
    const char* front_text, const char* back_text, const char* option0, const char* option1, Color color0,
    Color color1, DialogCallback callback, void* context) {
    mivo_check(pair && front_parent && back_parent);
    pair->dialogs[0] = dialog_alloc(front_parent);
    pair->dialogs[1] = dialog_alloc(back_parent);
    dialog_set_text(pair->dialogs[0], front_text);
    dialog_set_text(pair->dialogs[1], back_text ? back_text : front_text);
    for(Dialog* dialog : pair->dialogs) dialog_set_options(dialog, option0, option1);
    // Only the front dialog is coloured and reports the choice; the back one mirrors the text and
    // options.
    dialog_set_option_colors(pair->dialogs[0], color0, color1);
    dialog_set_callback(pair->dialogs[0], callback, context);
}

void settings_dialog_pair_free(SettingsDialogPair* pair) {
    mivo_check(pair);
    for(auto*& dialog : pair->dialogs) {
        if(dialog) dialog_free(dialog);
        dialog = nullptr;
    }
}

void settings_icon_dialog_pair_alloc(SettingsIconDialogPair* pair, SettingsFrame* frame, FlexLayoutAlign align,
    const char* front_icon, const char* front_text, const char* back_text, const char* option0, const char* option1,
    Color color0, Color color1, DialogCallback callback, void* context) {
    mivo_check(pair && frame);
    pair->front_layout = flex_layout_alloc(frame->front_scene_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(pair->front_layout);
    widget_set_width(row, LV_PCT(100));
    widget_set_height(row, LV_PCT(100));
    flex_layout_set_spacing(pair->front_layout, 2);
    flex_layout_set_align(pair->front_layout, align, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    pair->front_icon = image_alloc(row);
    image_set_source(pair->front_icon, front_icon);
    // The row is the front dialog's parent, so it must exist by now, and the icon made before it
    // comes first in the row.
    settings_dialog_pair_alloc(&pair->dialogs, row, frame->back_scene_window, front_text, back_text, option0, option1,
        color0, color1, callback, context);
    // The dialog is the only child given a grow factor, so it takes the width left over by the
    // icon and the spacing of 2.
    flex_layout_set_child_widget_grow(pair->front_layout, dialog_get_base(pair->dialogs.dialogs[0]), 1);
}

void settings_icon_dialog_pair_free(SettingsIconDialogPair* pair) {
    mivo_check(pair);
    // The front dialog and the icon live inside the row, so they are freed before the layout that
    // holds them.
    settings_dialog_pair_free(&pair->dialogs);
    image_free(pair->front_icon);
    flex_layout_free(pair->front_layout);
    *pair = SettingsIconDialogPair{};
}

void settings_confirm_alloc(SettingsDialogPair* pair, SettingsFrame* frame, const char* front_text,
    const char* back_text, const char* action, Color action_color, bool cancel_first, DialogCallback callback,
    void* context) {
    mivo_check(frame);
    gui_lock(frame->gui);
    settings_dialog_pair_alloc(pair, frame->front_scene_window, frame->back_scene_window, front_text, back_text, action,
        "Cancel", action_color, SETTINGS_COLOR_NEUTRAL, callback, context);
    if(cancel_first) {
        // Option 1 is "Cancel". Selecting it on both dialogs keeps the two cursors on the same
        // option, and doing so before the unlock means the action is never shown selected first.
        for(Dialog* dialog : pair->dialogs) dialog_select_option(dialog, 1);
    }
    gui_unlock(frame->gui);
}

void settings_confirm_free(SettingsDialogPair* pair, SettingsFrame* frame) {
    mivo_check(frame);
    gui_lock(frame->gui);
    settings_dialog_pair_free(pair);
    gui_unlock(frame->gui);
}
