/* About: a menu of three pages; each page pushes its title on the navigation bar and pops it on
 * Back. The page texts are built on the app thread before the GUI lock is taken. */
#include "about.h"

#include <atomic>

#include "device_name.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "modules/flex_layout.h"
#include "modules/image.h"
#include "modules/label.h"
#include "modules/status_view.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "submenu.h"

namespace {

// Runs a settings app built from four scenes: a menu and the pages it opens. Choosing a menu item
// posts a custom event, which the menu scene turns into a scene change and a pushed title; Back on
// a page pops that title and returns to the menu. Enter callbacks build the widgets and exit
// callbacks free them, with the pointers kept in per-scene data in between. The scene callbacks
// take the GUI lock themselves, so scene changes are requested with the lock released.
#define IMAGES "/ext/apps_assets/about/images/"
#define FONT_5 "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define FONT_7 "/ext/apps_assets/shared/fonts/zolt_regular_7.font"

// Scene numbers follow the order of kScenes; a new scene needs its number and its table entry at
// the same position.
constexpr uint32_t kSceneMain = 0;
constexpr uint32_t kSceneGeneral = 1;
constexpr uint32_t kSceneFirmware = 2;
constexpr uint32_t kSceneCompliance = 3;
// Event numbers double as menu item numbers and start at 1, one above the item's position in the
// titles array of main_enter.
constexpr uint32_t kEventGeneral = 1;
constexpr uint32_t kEventFirmware = 2;
constexpr uint32_t kEventComplianceInfo = 3;

const SettingsFrameConfig kConfig = {ABOUT_APP_ID, 4, 4, nullptr, "ABOUT DEVICE", true};

// Must have as many entries as AboutSceneCompliance::images: compliance_enter fills one slot per
// mark, and compliance_exit frees every slot.
const char* const kMarks[] = {
    IMAGES "about_fcc_back_24x24.image",
    IMAGES "about_ce_back_24x24.image",
    IMAGES "about_uk_back_24x24.image",
    IMAGES "about_dispose_back_24x24.image",
    IMAGES "about_rohs_back_24x24.image",
};

typedef struct {
    Submenu* front_menu;
    Submenu* back_menu;
} AboutSceneMain;

typedef struct {
    Label* front_label;
    Label* back_label;
} AboutScenePage;

typedef struct {
    StatusView* front_status_view;
    FlexLayout* info_flex;
    Label* compliance_info_label;
    Label* compliance_message_label;
    FlexLayout* images_flex;
    Image* images[5];
} AboutSceneCompliance;

typedef struct {
    SettingsFrame frame;
    // Number of the item chosen last, 1 to 3. It lives here and not in the menu's scene data
    // because the menus are freed whenever a page opens.
    std::atomic<uint32_t> menu_index;
} About;

// The cast is unchecked: T must be the type whose size the scene's entry in the Scene table gives.
template <typename T>
T* data_of(About* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, scene));
}

/* Main */

void on_item(uint32_t index, void* context) {
    // Only passes the item number on as a custom event; main_event does the scene change.
    settings_frame_post_custom_event(&static_cast<About*>(context)->frame, index);
}

void main_enter(void* context) {
    auto* app = static_cast<About*>(context);
    auto* data = data_of<AboutSceneMain>(app, kSceneMain);
    const char* const titles[] = {"General", "Firmware", "Compliance Info"};
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(uint32_t i = 0; i < 3; i++) {
        // Position plus one gives the event number: "Compliance Info" at position 2 posts 3, which
        // is kEventComplianceInfo. Reordering the titles means reordering the events.
        submenu_add_item(data->front_menu, titles[i], i + 1, on_item, app);
        // The back menu mirrors the front one without a callback, so one choice posts one event.
        submenu_add_item(data->back_menu, titles[i], i + 1, nullptr, nullptr);
    }
    // Coming back from Firmware, menu_index is 2 and both menus select that item again instead of
    // the first.
    submenu_set_selected_item_index(data->front_menu, app->menu_index);
    submenu_set_selected_item_index(data->back_menu, app->menu_index);
    gui_unlock(app->frame.gui);
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<About*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Kept before the scene changes, since leaving the menu frees the widgets that knew the
    // selection.
    app->menu_index = event->event;
    const struct {
        uint32_t event;
        uint32_t scene;
        const char* location;
    } pages[] = {
        {kEventGeneral, kSceneGeneral, "GENERAL"},
        {kEventFirmware, kSceneFirmware, "FIRMWARE"},
        {kEventComplianceInfo, kSceneCompliance, "COMPLIANCE INFO"},
    };
    for(const auto& page : pages) {
        if(event->event != page.event) continue;
        scene_manager_next_scene(app->frame.scene_manager, page.scene);
        gui_lock(app->frame.gui);
        // Every title pushed here is popped by page_event, which all three pages share; a page
        // with its own handler would have to pop it too.
        nav_bar_push_location(app->frame.back_nav_bar, page.location);
        gui_unlock(app->frame.gui);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    auto* app = static_cast<About*>(context);
    auto* data = data_of<AboutSceneMain>(app, kSceneMain);
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    gui_unlock(app->frame.gui);
}

/* General and Firmware: the same two labels over a text */

void show_text(About* app, AboutScenePage* data, const char* text) {
    // Called without the GUI lock, which is taken here for the whole build. Both screens get the
    // same text, in a smaller font on the front.
    gui_lock(app->frame.gui);
    // The scroll bar mode is set on the frame's window, which outlives the scene, so page_exit has
    // to undo it.
    widget_set_scrollbar_mode(app->frame.front_scene_window, WidgetScrollBarModeActive);
    data->front_label = label_alloc(app->frame.front_scene_window);
    label_set_font(data->front_label, FONT_5);
    label_set_line_spacing(data->front_label, -2);
    label_set_inline_text_color_formatting(data->front_label, true);
    label_set_text(data->front_label, text);
    widget_set_scrollbar_mode(app->frame.back_scene_window, WidgetScrollBarModeActive);
    data->back_label = label_alloc(app->frame.back_scene_window);
    widget_set_padding(label_get_base(data->back_label), 2, 0, 0, 0);
    label_set_font(data->back_label, FONT_7);
    label_set_inline_text_color_formatting(data->back_label, true);
    label_set_text(data->back_label, text);
    gui_unlock(app->frame.gui);
}

void page_exit(About* app, uint32_t scene) {
    auto* data = data_of<AboutScenePage>(app, scene);
    gui_lock(app->frame.gui);
    label_free(data->front_label);
    label_free(data->back_label);
    // Without this reset the next scene shown in these windows would inherit the page's scroll
    // bars.
    widget_set_scrollbar_mode(app->frame.front_scene_window, WidgetScrollBarModeOff);
    widget_set_scrollbar_mode(app->frame.back_scene_window, WidgetScrollBarModeOff);
    gui_unlock(app->frame.gui);
}

// Handles Back alone; other events are left unhandled with false. The title is popped under the
// lock, which is released before the scene change.
bool page_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<About*>(context);
    if(event->type != SceneManagerEventTypeBack) return false;
    gui_lock(app->frame.gui);
    nav_bar_pop_location(app->frame.back_nav_bar);
    gui_unlock(app->frame.gui);
    return scene_manager_previous_scene(app->frame.scene_manager);
}

void general_enter(void* context) {
    auto* app = static_cast<About*>(context);
    MivoString* name = mivo_string_alloc();
    auto* device_name = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
    device_name_get(device_name, name);
    // The name is already in the app's own string, so its record can be closed at once. The SlInfo
    // record stays open until the text is built, because about_general_text reads through its
    // pointer.
    mivo_record_close(DEVICE_NAME_RECORD);
    auto* sl_info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
    MivoString* text = mivo_string_alloc();
    about_general_text(mivo_string_get_cstr(name), sl_info, text);
    mivo_record_close(SL_INFO_RECORD);
    show_text(app, data_of<AboutScenePage>(app, kSceneGeneral), mivo_string_get_cstr(text));
    mivo_string_free(text);
    mivo_string_free(name);
}

void general_exit(void* context) {
    page_exit(static_cast<About*>(context), kSceneGeneral);
}

void firmware_enter(void* context) {
    auto* app = static_cast<About*>(context);
    MivoString* text = mivo_string_alloc();
    // Version and tick count are read once on entry, so the text stands still while the page is
    // open; entering again builds it anew.
    about_firmware_text(version_get(), mivo_get_tick64(), mivo_kernel_get_tick_frequency(), text);
    show_text(app, data_of<AboutScenePage>(app, kSceneFirmware), mivo_string_get_cstr(text));
    mivo_string_free(text);
}

void firmware_exit(void* context) {
    page_exit(static_cast<About*>(context), kSceneFirmware);
}

/* Compliance */

Label* coloured_label(Widget* parent, const char* text) {
    // The caller holds the GUI lock and later frees the label.
    Label* label = label_alloc(parent);
    label_set_font(label, FONT_7);
    label_set_inline_text_color_formatting(label, true);
    label_set_text(label, text);
    return label;
}

// The front screen only points to the back one, which holds a scrolling column: the info text, the
// row of marks and the message, in the order they are created.
void compliance_enter(void* context) {
    auto* app = static_cast<About*>(context);
    auto* data = data_of<AboutSceneCompliance>(app, kSceneCompliance);
    MivoString* info = mivo_string_alloc();
    MivoString* message = mivo_string_alloc();
    about_compliance_info_text(info);
    about_compliance_message_text(message);
    gui_lock(app->frame.gui);
    data->front_status_view = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(data->front_status_view, "/ext/apps_assets/settings/images/info_front_8x8.image");
    status_view_set_primary_text(data->front_status_view, "Look at back\nscreen");
    data->info_flex = flex_layout_alloc(app->frame.back_scene_window, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(data->info_flex);
    flex_layout_set_spacing(data->info_flex, 3);
    widget_set_padding(column, 2, 0, 0, 0);
    // Here the scroll bar belongs to the scene's own column, so it goes away with it and
    // compliance_exit has no window mode to reset.
    widget_set_scrollbar_mode(column, WidgetScrollBarModeActive);
    data->compliance_info_label = coloured_label(column, mivo_string_get_cstr(info));
    data->images_flex = flex_layout_alloc(column, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->images_flex);
    widget_set_height_content(row);
    for(size_t i = 0; i < std::size(kMarks); i++) {
        data->images[i] = image_alloc(row);
        image_set_source(data->images[i], kMarks[i]);
        /* Each mark as high as its picture: the row takes its height from them. */
        widget_set_height_content(image_get_base(data->images[i]));
        // An equal grow factor of 1 shares the row's spare width evenly among the marks.
        flex_layout_set_child_widget_grow(data->images_flex, image_get_base(data->images[i]), 1);
    }
    data->compliance_message_label = coloured_label(column, mivo_string_get_cstr(message));
    gui_unlock(app->frame.gui);
    mivo_string_free(message);
    mivo_string_free(info);
}

// Frees children before their containers: labels and images first, then the row, then the column
// that holds it.
void compliance_exit(void* context) {
    auto* app = static_cast<About*>(context);
    auto* data = data_of<AboutSceneCompliance>(app, kSceneCompliance);
    gui_lock(app->frame.gui);
    status_view_free(data->front_status_view);
    label_free(data->compliance_info_label);
    label_free(data->compliance_message_label);
    for(Image* image : data->images) image_free(image);
    flex_layout_free(data->images_flex);
    flex_layout_free(data->info_flex);
    gui_unlock(app->frame.gui);
}

// Each size must match the type the scene's callbacks pass to data_of. General and Firmware share
// a data type and event handler but need separate exits, as page_exit must be told whose data to
// free.
const Scene kMain = {main_enter, main_exit, main_event, sizeof(AboutSceneMain)};
const Scene kGeneral = {general_enter, general_exit, page_event, sizeof(AboutScenePage)};
const Scene kFirmware = {firmware_enter, firmware_exit, page_event, sizeof(AboutScenePage)};
const Scene kCompliance = {compliance_enter, compliance_exit, page_event, sizeof(AboutSceneCompliance)};
const Scene* const kScenes[] = {&kMain, &kGeneral, &kFirmware, &kCompliance};

} // namespace

// Works in two ways. With an argument it only fills in the descriptor's titles and icons and
// returns, without creating any app state; with null it runs the app until the frame's loop ends.
int32_t about_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "About");
        mivo_string_set_str(descriptor->back_title, "About");
        mivo_string_set_str(descriptor->front_icon, IMAGES "info_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, IMAGES "info_back_11x11.image");
        return 0;
    }
    auto* app = new About{};
    // Set before the menu scene is entered, because main_enter reads it; zero would match no item.
    app->menu_index = kEventGeneral;
    settings_frame_alloc(&app->frame, &kConfig, kScenes, 4, app);
    scene_manager_next_scene(app->frame.scene_manager, kSceneMain);
    settings_frame_run(&app->frame);
    // The frame is a member of app and its scenes hold app as their context, so it is torn down
    // before app is deleted.
    settings_frame_free(&app->frame);
    delete app;
    return 0;
}
