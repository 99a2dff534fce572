/*
 * Widgets that several settings apps build the same way on both displays: a status view per
 * display (icon and text), a submenu per display with the callback on the front copy only, a
 * two-option dialog per display. Every call needs the GUI lock, as the modules' own calls do.
 */
#pragma once

#include <cstdint>

#include "dialog.h"
#include "image.h"
#include "settings_frame.h"
#include "status_view.h"
#include "submenu.h"

/* Dialog option colours of the settings apps. */
#define SETTINGS_COLOR_NEUTRAL (Color{255, 255, 255, 255})
#define SETTINGS_COLOR_DESTRUCTIVE (Color{0x18, 0x00, 0xED, 255})
#define SETTINGS_COLOR_INSTALL (Color{0x5E, 0xC5, 0x22, 255})

#define SETTINGS_SPINNER_FRONT "/ext/apps_assets/shared/animations/spinner_front_8x8.anim"
#define SETTINGS_SPINNER_BACK "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"

typedef struct {
    StatusView* views[2]; /* front, back */
} SettingsStatusPair;

/* Both views in the frame's windows; a NULL back text repeats the front one. */
void settings_status_pair_alloc(SettingsStatusPair* pair, SettingsFrame* frame, const char* front_icon,
    const char* back_icon, const char* front_text, const char* back_text);
void settings_status_pair_free(SettingsStatusPair* pair);

typedef struct {
    Submenu* menus[2]; /* front (with the callback), back */
} SettingsSubmenuPair;

void settings_submenu_pair_alloc(SettingsSubmenuPair* pair, SettingsFrame* frame);
void settings_submenu_pair_add(SettingsSubmenuPair* pair, const char* label, uint32_t index,
    SubmenuItemCallback callback, void* context);
void settings_submenu_pair_select(SettingsSubmenuPair* pair, uint32_t index);
void settings_submenu_pair_free(SettingsSubmenuPair* pair);

typedef struct {
    Dialog* dialogs[2]; /* front (with the callback), back */
} SettingsDialogPair;

/* A NULL back text repeats the front one. The front dialog gets the colours and the callback. */
void settings_dialog_pair_alloc(SettingsDialogPair* pair, Widget* front_parent, Widget* back_parent,
    const char* front_text, const char* back_text, const char* option0, const char* option1, Color color0,
    Color color1, DialogCallback callback, void* context);
void settings_dialog_pair_free(SettingsDialogPair* pair);

typedef struct {
    FlexLayout* front_layout; /* a row: the icon, then the front dialog */
    Image* front_icon;
    SettingsDialogPair dialogs;
} SettingsIconDialogPair;

/* A dialog pair (as settings_dialog_pair_alloc) whose front dialog stands in a row beside an icon,
 * the row's content placed along it by `align`. */
void settings_icon_dialog_pair_alloc(SettingsIconDialogPair* pair, SettingsFrame* frame, FlexLayoutAlign align,
    const char* front_icon, const char* front_text, const char* back_text, const char* option0, const char* option1,
    Color color0, Color color1, DialogCallback callback, void* context);
/* Frees it all and clears the pair. */
void settings_icon_dialog_pair_free(SettingsIconDialogPair* pair);

/* A confirmation in the frame's windows: `action` (option 0, in `action_color`) or "Cancel"
 * (option 1), where `cancel_first` puts the cursor on Cancel on both displays. These two take the
 * GUI lock themselves. */
void settings_confirm_alloc(SettingsDialogPair* pair, SettingsFrame* frame, const char* front_text,
    const char* back_text, const char* action, Color action_color, bool cancel_first, DialogCallback callback,
    void* context);
void settings_confirm_free(SettingsDialogPair* pair, SettingsFrame* frame);
