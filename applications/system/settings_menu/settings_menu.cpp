/* The settings menu: Start (title cards) and Main (the menu of settings apps). */
#include "settings_menu.h"

#include "desktop.h"
#include "menu_frame.h"
#include "mivo/core/record.h"
#include "mivo/core/string.h"
#include "settings_helpers/settings_app_descriptor.h"

namespace {

// Shared by the two frame callbacks for one run of the menu; settings_menu_run owns it and frees
// it.
struct SettingsApp {
    MivoString* launching_subapp; /* NULL: none */
    std::span<const VarloInternalApplication> rows;
    Desktop* desktop;
};

/* The menu item of a row is the row's index. */
void fill(MenuFrame* frame, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    uint32_t position = 0;
    uint32_t selected = 0;
    // Two counters run here: `row` counts the table and `position` counts the lines shown. If row
    // 1 of three is hidden, row 2 becomes the line at position 1 but keeps item number 2.
    for(size_t row = 0; row < app->rows.size(); row++) {
        settings_app_descriptor_reset(descriptor);
        /* The entry only describes itself; widgets are made here, outside the lock it needs not. */
        app->rows[row].app(descriptor);
        if(!descriptor->display_in_menu) continue;
        const char* extra = mivo_string_empty(descriptor->menu_extra) ? "" : mivo_string_get_cstr(descriptor->menu_extra);
        gui_lock(frame->gui);
        // Only the front item carries the callback that reports a choice. The back menu gets the
        // same lines in the same order, so one position fits both.
        menu_add_item(frame->front_menu, mivo_string_get_cstr(descriptor->front_title), extra,
            mivo_string_get_cstr(descriptor->front_icon), uint32_t(row), menu_frame_on_item, frame);
        menu_add_item(frame->back_menu, mivo_string_get_cstr(descriptor->back_title), extra,
            mivo_string_get_cstr(descriptor->back_icon), uint32_t(row), nullptr, nullptr);
        gui_unlock(frame->gui);
        if(app->launching_subapp && mivo_string_equal_str(app->launching_subapp, app->rows[row].appid)) {
            // If the returning app is hidden or not in the table, `selected` stays 0 and the
            // cursor starts on the first line.
            selected = position;
        }
        position++;
    }
    settings_app_descriptor_free(descriptor);
    // With no line shown there is no index to select.
    if(position > 0) {
        gui_lock(frame->gui);
        menu_set_selected_item_index(frame->front_menu, selected);
        menu_set_selected_item_index(frame->back_menu, selected);
        gui_unlock(frame->gui);
    }
    /* The cursor goes to the returning app once only. */
    if(app->launching_subapp) {
        mivo_string_free(app->launching_subapp);
        app->launching_subapp = nullptr;
    }
}

// `row` is the item number given in fill(), so it indexes the table directly, whatever rows were
// hidden. The bound check drops a number outside the table.
void chosen(MenuFrame* frame, uint32_t row, void* context) {
    (void)frame;
    auto* app = static_cast<SettingsApp*>(context);
    if(row < app->rows.size()) desktop_replace_current_app(app->desktop, app->rows[row].name, nullptr);
}

const MenuFrameConfig kFrame = {
    .tag = "SettingsMenu",
    .title = "SETTINGS",
    .front_icon = "/ext/apps_assets/settings/animations/settings_front_13x13.anim",
    .back_icon = "/ext/apps_assets/settings/images/settings_back_18x18.image",
    .nav_image = "/ext/apps_assets/settings/images/settings_back_12x12.image",
    .queue_depth = 8,
    .nav_height = 16,
    .nav_padding_bottom = 2,
    .back_spacing = 0,
    .fill = fill,
    .chosen = chosen,
};

} // namespace

int32_t settings_menu_run(const char* args, std::span<const VarloInternalApplication> rows) {
    auto* app = new SettingsApp{};
    app->rows = rows;
    app->launching_subapp = args ? mivo_string_alloc_set_str(args) : nullptr;
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    // `app` and the desktop record must last until this returns, since fill() and chosen() use
    // both.
    menu_frame_run(&kFrame, args != nullptr, app);
    mivo_record_close(DESKTOP_RECORD);
    // Still set only if fill() never ran, as it frees the string and clears the pointer.
    if(app->launching_subapp) mivo_string_free(app->launching_subapp);
    delete app;
    return 0;
}
