/* The apps menu: Start (title cards) and Main (the menu of foreground apps). */
#include "apps_menu.h"

#include <atomic>
#include <cstdio>
#include <iterator>

#include "anim_title_card.h"
#include "desktop.h"
#include "gui.h"
#include "menu.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "modules/flex_layout.h"
#include "modules/title_card.h"
#include "nav_bar.h"
#include "scene_manager.h"

namespace {

#define TAG "AppsMenu"
#define ASSETS "/ext/apps_assets/apps_menu/"
#define NAV_IMAGE "/ext/apps_assets/shared/images/apps_menu_back_12x12.image"

constexpr uint32_t kEventLaunchMain = 0;
constexpr uint32_t kEventAboutToExit = 1;
constexpr uint32_t kEventSceneEventsStart = 2;
constexpr uint32_t kSceneStart = 0;
constexpr uint32_t kSceneMain = 1;
constexpr uint32_t kBackgroundFirstMs = 1000;
constexpr uint32_t kBackgroundPeriodMs = 5000;
/* A GUI-side put waits this long for room before the event is dropped. */
constexpr uint32_t kGuiPutTimeoutMs = 100;

/* The app each menu item starts, by item index; NULL: a placeholder. */
const char* const apps_menu_entries[] = {"clock", nullptr};

struct AppsMenu {
    const char* launching_application; /* the launch argument, or NULL */
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* event_queue;
    Desktop* desktop;
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    AppsMenuSettings settings;
    /* Start scene */
    AnimTitleCard* front_card;
    TitleCard* back_card;
    MivoEventLoopTimer* background_timer;
    bool entered_before;
    /* Main scene */
    Menu* front_menu;
    Menu* back_menu;
    std::atomic<uint32_t> chosen_item;
};

void post(AppsMenu* app, uint32_t event) {
    if(mivo_message_queue_put(app->event_queue, &event, kGuiPutTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Event queue full, event %lu dropped", (unsigned long)event);
    }
}

bool on_gui_input(const InputEvent* event, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(mivo_message_queue_put(app->input_queue, event, kGuiPutTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Input queue full, Back dropped");
    }
    return true;
}

bool on_start_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    post(static_cast<AppsMenu*>(context), kEventLaunchMain);
    return true;
}

void on_background(void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(app->front_card);
    gui_unlock(app->gui);
    mivo_event_loop_timer_start(app->background_timer, kBackgroundPeriodMs);
}

void start_enter(void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_start_input, app);
    app->front_card = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_icon(app->front_card, ASSETS "animations/apps_menu_front_13x13.anim");
    anim_title_card_set_title(app->front_card, "APPS");
    anim_title_card_run_icon_anim(app->front_card, app->entered_before ? "steady" : "enter");
    app->back_card = title_card_alloc(app->back_scene_window);
    title_card_set_icon(app->back_card, ASSETS "images/apps_menu_back_18x18.image");
    title_card_set_title(app->back_card, "APPS");
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    gui_unlock(app->gui);
    app->entered_before = true;
    app->background_timer = mivo_event_loop_timer_alloc(app->event_loop, on_background, MivoEventLoopTimerTypeOnce, app);
    mivo_event_loop_timer_start(app->background_timer, kBackgroundFirstMs);
}

bool start_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    if(event->type == SceneManagerEventTypeBack) return true; /* left with the mode switch */
    if(event->event == kEventLaunchMain) {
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
    auto* app = static_cast<AppsMenu*>(context);
    mivo_event_loop_timer_free(app->background_timer);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_start_input);
    anim_title_card_free(app->front_card);
    title_card_free(app->back_card);
    gui_unlock(app->gui);
}

/* GUI thread: store and post. */
void on_item(uint32_t index, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    app->chosen_item = index;
    post(app, kEventSceneEventsStart);
}

void main_enter(void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    gui_lock(app->gui);
    app->front_menu = menu_alloc(app->front_scene_window);
    menu_add_item(app->front_menu, "Clock", "", ASSETS "images/clock_front_8x8.image", 0, on_item, app);
    menu_add_item(app->front_menu, "Coming soon...", "", ASSETS "images/soon_front_8x6.image", 1, on_item, app);
    app->back_menu = menu_alloc(app->back_scene_window);
    menu_add_item(app->back_menu, "Clock", "", ASSETS "images/clock_back_11x11.image", 0, nullptr, nullptr);
    menu_add_item(app->back_menu, "More apps coming soon...", "", ASSETS "images/soon_back_11x11.image", 1, nullptr,
        nullptr);
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    gui_unlock(app->gui);
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    if(event->type != SceneManagerEventTypeCustom || event->event != kEventSceneEventsStart) return false;
    const uint32_t index = app->chosen_item;
    if(index >= std::size(apps_menu_entries)) return false;
    const char* entry = apps_menu_entries[index];
    if(entry != nullptr) {
        snprintf(app->settings.active_application, sizeof(app->settings.active_application), "%s", entry);
        apps_menu_settings_save(&app->settings);
        desktop_replace_current_app(app->desktop, entry, nullptr);
    }
    return true;
}

void main_exit(void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    gui_lock(app->gui);
    menu_free(app->front_menu);
    menu_free(app->back_menu);
    gui_unlock(app->gui);
}

const Scene kStart = {start_enter, start_exit, start_event, 0};
const Scene kMain = {main_enter, main_exit, main_event, 0};
const Scene* const kScenes[] = {&kStart, &kMain};

void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    InputEvent event;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk) {
        scene_manager_handle_back_event(app->scene_manager);
    }
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    uint32_t code = 0;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        scene_manager_handle_custom_event(app->scene_manager, code);
    }
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* app = static_cast<AppsMenu*>(context);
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

void run_menu(AppsMenu* app) {
    app->event_loop = mivo_event_loop_alloc();
    app->input_queue = mivo_message_queue_alloc(1, sizeof(InputEvent));
    app->event_queue = mivo_message_queue_alloc(1, sizeof(uint32_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, MivoEventLoopEventIn, on_input_queue, app);
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, MivoEventLoopEventIn, on_event_queue, app);
    MivoThread* thread = mivo_thread_get_current();
    mivo_thread_set_signal_callback(thread, on_signal, app);
    app->scene_manager = scene_manager_alloc(kScenes, 2, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    nav_bar_set_header_image(app->back_nav_bar, NAV_IMAGE);
    nav_bar_set_header_text(app->back_nav_bar, "APPS");
    widget_set_height(nav_bar_get_base(app->back_nav_bar), 14);
    widget_set_padding(nav_bar_get_base(app->back_nav_bar), 1, 0, 0, 0);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    scene_manager_next_scene(app->scene_manager, kSceneStart);
    if(app->launching_application) scene_manager_next_scene(app->scene_manager, kSceneMain);
    mivo_event_loop_run(app->event_loop);

    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_gui_input);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    mivo_thread_set_signal_callback(thread, nullptr, nullptr);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    mivo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    mivo_message_queue_free(app->input_queue);
    mivo_message_queue_free(app->event_queue);
    mivo_event_loop_free(app->event_loop);
}

} // namespace

int32_t apps_menu_app(void* args) {
    auto* app = new AppsMenu{};
    app->launching_application = static_cast<const char*>(args);
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    apps_menu_settings_load(&app->settings);
    if(app->launching_application != nullptr) {
        /* An app coming back: it is no longer the one to resume. */
        app->settings.active_application[0] = '\0';
        apps_menu_settings_save(&app->settings);
        run_menu(app);
    } else if(app->settings.active_application[0] != '\0') {
        desktop_replace_current_app(app->desktop, app->settings.active_application, "-s");
    } else {
        run_menu(app);
    }
    mivo_record_close(DESKTOP_RECORD);
    delete app;
    return 0;
}
