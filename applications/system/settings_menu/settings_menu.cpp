/* The settings menu: Start (title cards) and Main (the menu of settings apps). */
#include "settings_menu.h"

#include <atomic>

#include "desktop.h"
#include "gui.h"
#include "menu.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/record.h"
#include "mivo/core/string.h"
#include "mivo/core/thread.h"
#include "modules/flex_layout.h"
#include "modules/title_card.h"
#include "anim_title_card.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "settings_helpers/settings_app_descriptor.h"

namespace {

constexpr uint32_t kEventAboutToExit = 0;
constexpr uint32_t kEventGoOn = 1;
constexpr uint32_t kSceneStart = 0;
constexpr uint32_t kSceneMain = 1;
constexpr uint32_t kBackgroundFirstMs = 1000;
constexpr uint32_t kBackgroundPeriodMs = 5000;
/* A GUI-side put waits this long for room before the event is dropped. */
constexpr uint32_t kGuiPutTimeoutMs = 100;

#define NAV_IMAGE "/ext/apps_assets/settings/images/settings_back_12x12.image"
#define FRONT_ICON "/ext/apps_assets/settings/animations/settings_front_13x13.anim"
#define BACK_ICON "/ext/apps_assets/settings/images/settings_back_18x18.image"

struct SettingsApp {
    MivoString* launching_subapp; /* NULL: none */
    std::span<const VarloInternalApplication> rows;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* event_queue;
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    /* Start scene */
    AnimTitleCard* front_card;
    TitleCard* back_card;
    MivoEventLoopTimer* background_timer;
    bool entered_before;
    /* Main scene */
    Menu* front_menu;
    Menu* back_menu;
    std::atomic<uint32_t> chosen_row;
};

bool post(SettingsApp* app, uint32_t event) {
    return mivo_message_queue_put(app->event_queue, &event, kGuiPutTimeoutMs) == MivoStatusOk;
}

bool on_gui_input(const InputEvent* event, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mivo_message_queue_put(app->input_queue, event, kGuiPutTimeoutMs);
    return true;
}

bool on_start_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    post(static_cast<SettingsApp*>(context), kEventGoOn);
    return true;
}

void on_background(void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(app->front_card);
    gui_unlock(app->gui);
    mivo_event_loop_timer_start(app->background_timer, kBackgroundPeriodMs);
}

void start_enter(void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_start_input, app);
    app->front_card = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_icon(app->front_card, FRONT_ICON);
    anim_title_card_set_title(app->front_card, "SETTINGS");
    anim_title_card_run_icon_anim(app->front_card, app->entered_before ? "steady" : "enter");
    app->back_card = title_card_alloc(app->back_scene_window);
    title_card_set_icon(app->back_card, BACK_ICON);
    title_card_set_title(app->back_card, "SETTINGS");
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    gui_unlock(app->gui);
    app->entered_before = true;
    app->background_timer = mivo_event_loop_timer_alloc(app->event_loop, on_background, MivoEventLoopTimerTypeOnce, app);
    mivo_event_loop_timer_start(app->background_timer, kBackgroundFirstMs);
}

bool start_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    if(event->type == SceneManagerEventTypeBack) return true; /* left with the mode switch */
    if(event->event == kEventGoOn) {
        scene_manager_next_scene(app->scene_manager, kSceneMain);
        return true;
    }
    if(event->event == kEventAboutToExit) {
        gui_lock(app->gui);
        anim_title_card_run_icon_anim(app->front_card, "exit");
        gui_unlock(app->gui);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    mivo_event_loop_timer_free(app->background_timer);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_start_input);
    anim_title_card_free(app->front_card);
    title_card_free(app->back_card);
    gui_unlock(app->gui);
}

/* GUI thread: the row is the item's index. */
void on_item(uint32_t index, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    app->chosen_row = index;
    post(app, kEventGoOn);
}

void main_enter(void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    gui_lock(app->gui);
    app->front_menu = menu_alloc(app->front_scene_window);
    app->back_menu = menu_alloc(app->back_scene_window);
    gui_unlock(app->gui);
    uint32_t position = 0;
    uint32_t selected = 0;
    for(size_t row = 0; row < app->rows.size(); row++) {
        settings_app_descriptor_reset(descriptor);
        /* The entry only describes itself; widgets are made here, outside the lock it needs not. */
        app->rows[row].app(descriptor);
        if(!descriptor->display_in_menu) continue;
        const char* extra = mivo_string_empty(descriptor->menu_extra) ? "" : mivo_string_get_cstr(descriptor->menu_extra);
        gui_lock(app->gui);
        menu_add_item(app->front_menu, mivo_string_get_cstr(descriptor->front_title), extra,
            mivo_string_get_cstr(descriptor->front_icon), uint32_t(row), on_item, app);
        menu_add_item(app->back_menu, mivo_string_get_cstr(descriptor->back_title), extra,
            mivo_string_get_cstr(descriptor->back_icon), uint32_t(row), nullptr, nullptr);
        gui_unlock(app->gui);
        if(app->launching_subapp && mivo_string_equal_str(app->launching_subapp, app->rows[row].appid)) {
            selected = position;
        }
        position++;
    }
    settings_app_descriptor_free(descriptor);
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    if(position > 0) {
        menu_set_selected_item_index(app->front_menu, selected);
        menu_set_selected_item_index(app->back_menu, selected);
    }
    gui_unlock(app->gui);
    if(app->launching_subapp) {
        mivo_string_free(app->launching_subapp);
        app->launching_subapp = nullptr;
    }
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    if(event->type == SceneManagerEventTypeCustom && event->event == kEventGoOn) {
        uint32_t row = app->chosen_row;
        if(row < app->rows.size()) desktop_replace_current_app(app->desktop, app->rows[row].name, nullptr);
        return true;
    }
    return false; /* Back: to Start */
}

void main_exit(void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    gui_lock(app->gui);
    menu_free(app->front_menu);
    menu_free(app->back_menu);
    gui_unlock(app->gui);
}

const Scene kStart = {start_enter, start_exit, start_event, 0};
const Scene kMain = {main_enter, main_exit, main_event, 0};
const Scene* const kScenes[] = {&kStart, &kMain};

void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    InputEvent event;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk) {
        scene_manager_handle_back_event(app->scene_manager);
    }
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    uint32_t code = 0;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        scene_manager_handle_custom_event(app->scene_manager, code);
    }
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* app = static_cast<SettingsApp*>(context);
    if(signal == MivoSignalExit) {
        mivo_event_loop_stop(app->event_loop);
        return true;
    }
    if(signal == MivoSignalAboutToExit) {
        post(app, kEventAboutToExit);
        return true;
    }
    return false;
}

} // namespace

int32_t settings_menu_run(const char* args, std::span<const VarloInternalApplication> rows) {
    auto* app = new SettingsApp{};
    app->rows = rows;
    app->launching_subapp = args ? mivo_string_alloc_set_str(args) : nullptr;
    app->event_loop = mivo_event_loop_alloc();
    app->input_queue = mivo_message_queue_alloc(8, sizeof(InputEvent));
    app->event_queue = mivo_message_queue_alloc(8, sizeof(uint32_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, MivoEventLoopEventIn, on_input_queue, app);
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, MivoEventLoopEventIn, on_event_queue, app);
    MivoThread* thread = mivo_thread_get_current();
    mivo_thread_set_signal_callback(thread, on_signal, app);
    app->scene_manager = scene_manager_alloc(kScenes, 2, app);
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    nav_bar_set_header_image(app->back_nav_bar, NAV_IMAGE);
    nav_bar_set_header_text(app->back_nav_bar, "SETTINGS");
    widget_set_height(nav_bar_get_base(app->back_nav_bar), 16);
    widget_set_padding(nav_bar_get_base(app->back_nav_bar), 1, 0, 0, 2);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    scene_manager_next_scene(app->scene_manager, kSceneStart);
    if(app->launching_subapp) scene_manager_next_scene(app->scene_manager, kSceneMain);
    mivo_event_loop_run(app->event_loop);

    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_gui_input);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    mivo_thread_set_signal_callback(thread, nullptr, nullptr);
    mivo_record_close(GUI_RECORD);
    mivo_record_close(DESKTOP_RECORD);
    mivo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    mivo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    mivo_message_queue_free(app->input_queue);
    mivo_message_queue_free(app->event_queue);
    mivo_event_loop_free(app->event_loop);
    if(app->launching_subapp) mivo_string_free(app->launching_subapp);
    delete app;
    return 0;
}
