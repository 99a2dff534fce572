/* Account settings: the link PIN flow and unlinking, driven by the MQTT service's events.
 *
 * The MQTT thread must never wait on this app: the app thread makes blocking requests to it
 * (status, session, unlink), so every post from the MQTT, timer and Wi-Fi threads is bounded and
 * drops (logged) rather than waiting for room. */
#include "account_settings.h"

#include <cstring>

#include "account_model.h"
#include "brightness_control.h"
#include "countdown.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"
#include "modules/module_class_i.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_widgets.h"
#include "status_lights.h"
#include "wifi.h"

#define TAG "AccountSettings"
#define IMAGES "/ext/apps_assets/account_settings/images/"

namespace {

// Numbers below AppEventSceneEventsStart mean the same in all scenes; those from it upwards belong
// to the scene that is showing. A new app-wide event has to go before AppEventSceneEventsStart,
// which moves the scene numbers up with it.
typedef enum : uint32_t {
    AppEventAboutToExit = 0,
    AppEventAccountStateChange = 1,
    AppEventAccountLinkPin = 2,
    AppEventAccountLinkPinTimeout = 3,
    AppEventAccountLinkDone = 4,
    AppEventAccountUnlinked = 5,
    AppEventWifiDisconnected = 6,
    AppEventSceneEventsStart = 7,
} AppEvent;

// Most of these share the value 7, which works because each is compared only in its own scene's
// handler. Two events of one scene must differ, as Unlink (7) and Cancel (8) do.
constexpr uint32_t kSceneEventMenuGetCode = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventRequestPin = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventConfirm = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventMenuUnlink = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventUnlink = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventCancel = AppEventSceneEventsStart + 1;
constexpr uint32_t kSceneEventOpenWifiSettings = AppEventSceneEventsStart;

// One queue record. The PIN travels inside it by value because the model's pointer is valid only
// during the callback. `link` has meaning only with AppEventAccountLinkPin.
typedef struct {
    uint32_t event;
    union {
        struct {
            // Four characters and the terminator; AccountSettings::link_pin has the same size, and
            // on_event_queue copies by that size.
            char pin[5];
            int64_t valid_untill;
        } link;
    };
} AccountSettingsEvent;

void on_event_queue(MivoEventLoopObject object, void* context);

// The record size given here has to stay that of AccountSettingsEvent, since on_event_queue takes
// whole records of that type from the queue.
const SettingsFrameConfig kConfig = {ACCOUNT_SETTINGS_APP_ID, 4, 4, nullptr, "ACCOUNT", true,
    sizeof(AccountSettingsEvent), on_event_queue};

// The order is that of the rows in kScenes, which are found by these values: a new scene needs its
// row at the same place and its pointer in kScenePointers.
typedef enum : uint32_t {
    SceneIdConnecting = 0,
    SceneIdNotLinkedMenu,
    SceneIdLinkPin,
    SceneIdLinkedInfo,
    SceneIdLinkedMenu,
    SceneIdUnlink,
    SceneIdError,
    SceneIdCount,
} AccountSceneId;

/* The views' classes, front then back. */
const lv_obj_class_t link_pin_view_classes[2] = {
    module_view_class("widget-link-pin-view-front", LV_PCT(100), LV_PCT(100)),
    module_view_class("widget-link-pin-view-back", LV_PCT(100), LV_PCT(100)),
};
const lv_obj_class_t account_info_view_classes[2] = {
    module_view_class("widget-account-info-view-front", LV_PCT(100), LV_PCT(100)),
    module_view_class("widget-account-info-view-back", LV_PCT(95), LV_PCT(50)),
};

/* One display's copy of the PIN screen. */
typedef struct {
    Widget* base;
    Label* code_label;
    // Only views[0] is used, as a LinkPinView already stands for a single display.
    SettingsStatusPair spinner; /* shown while no PIN is there */
    Label* hint;
    Countdown* code_timer;
} LinkPinView;

// Data of both Connecting and Error, which lets status_exit free either one.
typedef struct {
    SettingsStatusPair statuses;
} SceneStatus;

// Data of both NotLinkedMenu and LinkedMenu, freed by menu_exit.
typedef struct {
    SettingsSubmenuPair menus;
} SceneMenu;

typedef struct {
    LinkPinView views[2];
} SceneLinkPin;

/* One display's copy of the linked screen. */
typedef struct {
    Widget* base;
    Label* label;
} AccountInfoView;

typedef struct {
    AccountInfoView views[2];
} SceneLinkedInfo;

typedef struct {
    SettingsDialogPair dialogs;
} SceneUnlink;

// The app's whole state, passed as context to the scenes and to the callbacks of the GUI, model
// and Wi-Fi. Other threads only post through `frame`; the PIN fields are written and read on the
// app thread, so they need no lock.
typedef struct {
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    AccountModel* model;
    MivoState* wifi_state;
    MivoStateSub* wifi_state_sub;
    // The latest PIN received, kept here because a scene's custom event carries only a number.
    // link_pin_event reads it when that number arrives.
    char link_pin[5];
    time_t pin_valid_untill;
} AccountSettings;

// The cast is unchecked: T must be the type whose size stands in the row of `id` in kScenes.
template <typename T>
T* data(AccountSettings* app, AccountSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

/* ---- Posting, from any thread, bounded ---- */

void post(AccountSettings* app, uint32_t event) {
    AccountSettingsEvent record = {};
    record.event = event;
    settings_frame_post_event_record(&app->frame, &record);
}

/* MQTT or timer thread. */
void on_model_event(AccountModelEvent event, const char* pin, time_t valid_until, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    // Zeroed in full, so the PIN is terminated and events without one carry no leftover bytes.
    AccountSettingsEvent record = {};
    switch(event) {
    case AccountModelEventStateChange: record.event = AppEventAccountStateChange; break;
    case AccountModelEventPinGot:
        mivo_check(pin != nullptr);
        record.event = AppEventAccountLinkPin;
        // Copies at most four characters, so the fifth byte stays zero: "4829" fills bytes 0 to 3
        // and byte 4 ends the string.
        strncpy(record.link.pin, pin, sizeof(record.link.pin) - 1);
        record.link.valid_untill = int64_t(valid_until);
        break;
    case AccountModelEventPinTimeout: record.event = AppEventAccountLinkPinTimeout; break;
    case AccountModelEventLinkDone: record.event = AppEventAccountLinkDone; break;
    case AccountModelEventUnlinked: record.event = AppEventAccountUnlinked; break;
    }
    settings_frame_post_event_record(&app->frame, &record);
}

/* Wi-Fi thread, under the state's lock. */
void on_wifi_state(const void* value, void* context) {
    // Only a lost connection matters to the scenes; the other Wi-Fi states are passed over without
    // a post.
    if(static_cast<const WifiInfo*>(value)->state == WifiStateDisconnected) {
        post(static_cast<AccountSettings*>(context), AppEventWifiDisconnected);
    }
}

// Runs on the app thread and hands the queued records to the scene manager. This is where events
// from the other threads join the app's own, so the scene handlers need no locking against each
// other.
void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    AccountSettingsEvent record;
    // Takes records until the queue is empty, without waiting, so several posts behind one wake-up
    // are all handled in order.
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &record, 0) == MivoStatusOk) {
        // Stored before the event is passed on, since the LinkPin scene reads the PIN from `app`
        // while handling it.
        if(record.event == AppEventAccountLinkPin) {
            memcpy(app->link_pin, record.link.pin, sizeof(app->link_pin));
            app->link_pin[sizeof(app->link_pin) - 1] = '\0';
            app->pin_valid_untill = time_t(record.link.valid_untill);
        }
        scene_manager_handle_custom_event(app->frame.scene_manager, record.event);
    }
}

void back_to_menu(AccountSettings* app) {
    settings_frame_return_to_menu(&app->frame);
}

// Puts the Wi-Fi settings app in this one's place. The scenes call it when the connection is lost
// or the user asks for it from the error page.
void open_wifi_settings(AccountSettings* app) {
    desktop_replace_current_app(app->frame.desktop, "wifi_settings", nullptr);
}

// Short presses of OK or Start count as confirmation. The input callbacks return false for
// anything else, leaving it to be handled elsewhere.
bool ok_or_start(const InputEvent* event) {
    return event->type == InputTypeShort && (event->key == InputKeyOk || event->key == InputKeyStart);
}

GuiLayer* main_layer(AccountSettings* app) {
    return gui_get_layer(app->frame.gui, GuiLayerIdMain);
}

// The index of a menu entry is the scene event itself, so the entry's number given to
// settings_submenu_pair_add comes back unchanged in the scene's handler.
void menu_item(uint32_t index, void* context) {
    post(static_cast<AccountSettings*>(context), index);
}

/* The e-mail as its first letter, "..." and the part from the at sign; empty without one. */
void short_email(AccountSettings* app, MivoString* out) {
    MivoString* email = mivo_string_alloc();
    account_model_get_email(app->model, email);
    const char* text = mivo_string_get_cstr(email);
    const char* at = strchr(text, '@');
    if(text[0] == '\0' || at == nullptr) {
        mivo_string_reset(out);
    } else {
        mivo_string_printf(out, "%c...%s", text[0], at);
    }
    mivo_string_free(email);
}

/* ---- Connecting ---- */

void connecting_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    gui_lock(app->frame.gui);
    settings_status_pair_alloc(&data<SceneStatus>(app, SceneIdConnecting)->statuses, &app->frame,
        SETTINGS_SPINNER_FRONT, SETTINGS_SPINNER_BACK, "Connecting...", nullptr);
    gui_unlock(app->frame.gui);
    /* The link may have come up before this scene began to listen. */
    post(app, AppEventAccountStateChange);
}

// While the service is not connected, a state change is consumed and the scene stays, waiting for
// the next one.
bool connecting_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Goes to the settings menu rather than back a scene, because Connecting may have replaced
        // a scene that was opened from others, such as the unlink dialog above LinkedMenu.
        back_to_menu(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == AppEventAccountStateChange) {
        const AccountModelState state = account_model_get_state(app->model);
        if(state == AccountModelStateConnectedNotLinked) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotLinkedMenu);
        } else if(state == AccountModelStateConnectedLinked) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdLinkedInfo);
        }
        return true;
    }
    // Without Wi-Fi the wait would have no end, so the user is taken to where it can be set up.
    if(event->event == AppEventWifiDisconnected) {
        open_wifi_settings(app);
        return true;
    }
    return false;
}

// Shared exit of the scenes with SceneStatus data. Takes the GUI lock itself.
void status_exit(AccountSettings* app, AccountSceneId id) {
    gui_lock(app->frame.gui);
    settings_status_pair_free(&data<SceneStatus>(app, id)->statuses);
    gui_unlock(app->frame.gui);
}

void connecting_exit(void* context) {
    status_exit(static_cast<AccountSettings*>(context), SceneIdConnecting);
}

/* ---- NotLinkedMenu ---- */

void not_linked_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneMenu>(app, SceneIdNotLinkedMenu);
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Get pairing code", kSceneEventMenuGetCode, menu_item, app);
    gui_unlock(app->frame.gui);
}

// State changes are not followed here, so the menu may be out of date when an entry is chosen; the
// choice is therefore checked against the service at that moment.
bool not_linked_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    SceneManager* scenes = app->frame.scene_manager;
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case kSceneEventMenuGetCode:
        // The session is asked first: an account that has been linked meanwhile goes to its page
        // and needs no code. A lost connection leads back to Connecting, and only a connected,
        // unlinked device goes on to ask for a PIN.
        if(account_model_is_linked(app->model)) {
            scene_manager_replace_current_scene(scenes, SceneIdLinkedInfo);
        } else if(account_model_get_state(app->model) == AccountModelStateNotConnected) {
            scene_manager_replace_current_scene(scenes, SceneIdConnecting);
        } else {
            // Entered as a next scene, unlike the two replacements above, so this menu stays
            // beneath the PIN screen.
            scene_manager_next_scene(scenes, SceneIdLinkPin);
        }
        return true;
    // The pairing was completed while the menu was showing; Connecting then finds the linked state
    // and moves on.
    case AppEventAccountLinkDone: scene_manager_replace_current_scene(scenes, SceneIdConnecting); return true;
    case AppEventWifiDisconnected: open_wifi_settings(app); return true;
    default: return false;
    }
}

// Shared exit of the scenes with SceneMenu data. Takes the GUI lock itself.
void menu_exit(AccountSettings* app, AccountSceneId id) {
    gui_lock(app->frame.gui);
    settings_submenu_pair_free(&data<SceneMenu>(app, id)->menus);
    gui_unlock(app->frame.gui);
}

void not_linked_exit(void* context) {
    menu_exit(static_cast<AccountSettings*>(context), SceneIdNotLinkedMenu);
}

/* ---- LinkPin ---- */

bool link_pin_input(const InputEvent* event, void* context) {
    if(!ok_or_start(event)) return false;
    post(static_cast<AccountSettings*>(context), kSceneEventRequestPin);
    return true;
}

/* GUI thread: the countdown reached zero. */
void on_countdown_end(void* context) {
    post(static_cast<AccountSettings*>(context), kSceneEventRequestPin);
}

/* The back's code above its centre and the countdown under it, both clear of the two lines of
 * the hint at the bottom (pixels from the centre). */
constexpr int32_t kBackCodeY = -9;
constexpr int32_t kBackCountdownY = 4;

// Builds the widgets for one display; the caller holds the GUI lock. Both displays have the
// spinner, code and countdown, and the back adds the hint. What is visible is decided afterwards
// by link_pin_view_set_state.
void link_pin_view_alloc(AccountSettings* app, LinkPinView* view, Widget* window, bool is_back) {
    // `is_back` serves as the index: false picks the front class, true the back one.
    view->base = module_create(&link_pin_view_classes[is_back], window);
    Widget* base = view->base;
    view->spinner.views[0] = status_view_alloc(base);
    status_view_set_icon(view->spinner.views[0], is_back ? SETTINGS_SPINNER_BACK : SETTINGS_SPINNER_FRONT);
    view->code_label = label_alloc(base);
    label_set_font(view->code_label, "/ext/apps_assets/shared/fonts/zolt_bold_10.font");
    label_set_text_color(view->code_label, Color{255, 255, 255, 255});
    view->code_timer = countdown_alloc(base);
    countdown_set_text_color(view->code_timer, Color{0xA0, 0xA0, 0xA0, 255});
    if(is_back) {
        view->hint = label_alloc(base);
        label_set_font(view->hint, "/ext/apps_assets/shared/fonts/zolt_regular_7.font");
        label_set_text_color(view->hint, Color{0x88, 0x88, 0x88, 255});
        label_set_text(view->hint, "Enter this code on\n" ACCOUNT_SETTINGS_SITE);
        widget_set_align(label_get_base(view->hint), AlignBottomMid);
    } else {
        // Only the front's countdown reports its end. Both run to the same expiry, so a callback
        // on each would ask for two PINs.
        countdown_set_callback(view->code_timer, on_countdown_end, app);
    }
    widget_set_align(label_get_base(view->code_label), AlignCenter);
    if(is_back) {
        /* At the corner the countdown would run over the hint's last line. */
        widget_set_pos(label_get_base(view->code_label), 0, kBackCodeY);
        widget_set_align(countdown_get_base(view->code_timer), AlignCenter);
        widget_set_pos(countdown_get_base(view->code_timer), 0, kBackCountdownY);
    } else {
        widget_set_align(countdown_get_base(view->code_timer), AlignBottomRight);
    }
}

// Frees the children before the base they were created on, and clears the view so that no stale
// pointers remain. The caller holds the GUI lock.
void link_pin_view_free(LinkPinView* view) {
    countdown_free(view->code_timer);
    label_free(view->code_label);
    // The front has no hint.
    if(view->hint) label_free(view->hint);
    status_view_free(view->spinner.views[0]);
    widget_free(view->base);
    *view = {};
}

/* A PIN with its expiry, or (NULL) the spinner while one is asked for. */
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_until) {
    const bool has_pin = pin != nullptr;
    widget_set_visible(status_view_get_base(view->spinner.views[0]), !has_pin);
    widget_set_visible(label_get_base(view->code_label), has_pin);
    widget_set_visible(countdown_get_base(view->code_timer), has_pin);
    // The old code is also erased, not just hidden.
    label_set_text(view->code_label, has_pin ? pin : "");
    if(has_pin) {
        countdown_begin(view->code_timer, valid_until, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    } else {
        // Stops the old code's countdown while the next PIN is awaited.
        countdown_stop(view->code_timer);
    }
}

// Brings both displays to the same state under one lock. It takes the GUI lock itself, so its
// callers call it without holding it.
void link_pin_show(AccountSettings* app, const char* pin, time_t valid_until) {
    auto* scene = data<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->frame.gui);
    for(LinkPinView& view : scene->views) link_pin_view_set_state(&view, pin, valid_until);
    gui_unlock(app->frame.gui);
}

// Builds both displays, starts with the spinner, sets the lights blinking and then asks for the
// PIN. The answer comes back through the queue as AppEventAccountLinkPin or as a time-out.
void link_pin_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(main_layer(app), link_pin_input, app);
    link_pin_view_alloc(app, &scene->views[0], app->frame.front_scene_window, false);
    link_pin_view_alloc(app, &scene->views[1], app->frame.back_scene_window, true);
    gui_unlock(app->frame.gui);
    link_pin_show(app, nullptr, 0);
    // Full brightness for the blinking, whatever the user's setting; link_pin_exit takes the
    // override back.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, Color{255, 255, 255, 255});
    // Comes last, when the views that will show the answer exist.
    account_model_request_link_pin(app->model);
}

// Back is not handled here, so false leaves it to the scene manager. Pairing completed elsewhere
// arrives as LinkDone and goes through Connecting.
bool link_pin_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    SceneManager* scenes = app->frame.scene_manager;
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case AppEventAccountLinkPin: link_pin_show(app, app->link_pin, app->pin_valid_untill); return true;
    // Replaces this scene, so the PIN screen does not remain beneath the error page.
    case AppEventAccountLinkPinTimeout: scene_manager_replace_current_scene(scenes, SceneIdError); return true;
    case AppEventAccountLinkDone: scene_manager_replace_current_scene(scenes, SceneIdConnecting); return true;
    case AppEventWifiDisconnected: open_wifi_settings(app); return true;
    // Reached by a key press or by the countdown's end. The spinner takes the old code's place
    // first, and the new request has its own time-out.
    case kSceneEventRequestPin:
        link_pin_show(app, nullptr, 0);
        account_model_request_link_pin(app->model);
        return true;
    default: return false;
    }
}

// Undoes link_pin_enter: input callback and views under one lock, then the lights and the
// brightness override.
void link_pin_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), link_pin_input);
    for(LinkPinView& view : scene->views) link_pin_view_free(&view);
    gui_unlock(app->frame.gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

/* ---- LinkedInfo ---- */

bool linked_info_input(const InputEvent* event, void* context) {
    if(!ok_or_start(event)) return false;
    post(static_cast<AccountSettings*>(context), kSceneEventConfirm);
    return true;
}

void linked_info_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneLinkedInfo>(app, SceneIdLinkedInfo);
    MivoString* email = mivo_string_alloc();
    // Read before the GUI is locked, because the request waits for the MQTT service and would
    // otherwise hold up the GUI.
    short_email(app, email);
    Widget* windows[2] = {app->frame.front_scene_window, app->frame.back_scene_window};
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(main_layer(app), linked_info_input, app);
    for(int i = 0; i < 2; i++) {
        AccountInfoView& view = scene->views[i];
        view.base = module_create(&account_info_view_classes[i], windows[i]);
        view.label = label_alloc(view.base);
        label_set_inline_text_color_formatting(view.label, true);
        // The first line is green through the inline colour mark. With no e-mail the second line
        // is just the arrow.
        label_set_text_fmt(view.label, "#22C55E Connected#\n%s >", mivo_string_get_cstr(email));
    }
    gui_unlock(app->frame.gui);
    mivo_string_free(email);
}

// Back leads to the settings menu and not to the scene beneath, which after a fresh pairing is
// still NotLinkedMenu.
bool linked_info_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kSceneEventConfirm) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdLinkedMenu);
        return true;
    }
    return false;
}

void linked_info_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneLinkedInfo>(app, SceneIdLinkedInfo);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), linked_info_input);
    // The label goes before the base that holds it, and the cleared entry keeps no pointer to
    // either.
    for(AccountInfoView& view : scene->views) {
        label_free(view.label);
        widget_free(view.base);
        view = {};
    }
    gui_unlock(app->frame.gui);
}

/* ---- LinkedMenu ---- */

void linked_menu_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneMenu>(app, SceneIdLinkedMenu);
    gui_lock(app->frame.gui);
    settings_submenu_pair_alloc(&scene->menus, &app->frame);
    settings_submenu_pair_add(&scene->menus, "Unlink account", kSceneEventMenuUnlink, menu_item, app);
    gui_unlock(app->frame.gui);
}

// Back is left to the scene manager. An unlink that happens while the menu is open goes through
// Connecting, which then finds the new state.
bool linked_menu_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventMenuUnlink) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdUnlink);
        return true;
    }
    if(event->event == AppEventAccountUnlinked) {
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    }
    return false;
}

void linked_menu_exit(void* context) {
    menu_exit(static_cast<AccountSettings*>(context), SceneIdLinkedMenu);
}

/* ---- Unlink ---- */

void unlink_option(uint8_t option, void* context) {
    // The option numbers follow the order of the button texts given in unlink_enter: 0 is "Unlink"
    // and 1 is "Cancel".
    post(static_cast<AccountSettings*>(context), option == 0 ? kSceneEventUnlink : kSceneEventCancel);
}

void unlink_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* scene = data<SceneUnlink>(app, SceneIdUnlink);
    MivoString* email = mivo_string_alloc();
    // As in linked_info_enter, the e-mail is fetched before the GUI is locked.
    short_email(app, email);
    gui_lock(app->frame.gui);
    settings_dialog_pair_alloc(&scene->dialogs, app->frame.front_scene_window, app->frame.back_scene_window, "Unlink",
        nullptr, "Unlink", "Cancel", SETTINGS_COLOR_DESTRUCTIVE, SETTINGS_COLOR_NEUTRAL, unlink_option, app);
    for(Dialog* dialog : scene->dialogs.dialogs) {
        dialog_set_text_sub(dialog, mivo_string_get_cstr(email));
        // Cancel is preselected, so a hasty OK does not unlink the account.
        dialog_select_option(dialog, 1);
    }
    gui_unlock(app->frame.gui);
    mivo_string_free(email);
}

bool unlink_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case kSceneEventUnlink:
        // Returns once the account is unlinked, so the settings menu is not opened before that.
        // The app thread handles no events meanwhile.
        account_model_unlink(app->model);
        back_to_menu(app);
        return true;
    case kSceneEventCancel: scene_manager_previous_scene(app->frame.scene_manager); return true;
    // The account was unlinked while the dialog was open; there is nothing left to confirm, so
    // Connecting chooses the next scene.
    case AppEventAccountUnlinked:
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    default: return false;
    }
}

void unlink_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    gui_lock(app->frame.gui);
    settings_dialog_pair_free(&data<SceneUnlink>(app, SceneIdUnlink)->dialogs);
    gui_unlock(app->frame.gui);
}

/* ---- Error ---- */

bool error_input(const InputEvent* event, void* context) {
    if(!ok_or_start(event)) return false;
    post(static_cast<AccountSettings*>(context), kSceneEventOpenWifiSettings);
    return true;
}

// Shown when no PIN came in time. OK or Start opens the Wi-Fi settings, Back the settings menu.
void error_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(main_layer(app), error_input, app);
    settings_status_pair_alloc(&data<SceneStatus>(app, SceneIdError)->statuses, &app->frame,
        "/ext/apps_assets/settings/images/error_front_8x8.image",
        "/ext/apps_assets/settings/images/error_back_11x11.image", "Cannot connect", nullptr);
    gui_unlock(app->frame.gui);
}

bool error_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        back_to_menu(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kSceneEventOpenWifiSettings) {
        open_wifi_settings(app);
        return true;
    }
    return false;
}

// The GUI lock is released before status_exit, which takes it again to free the views.
void error_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), error_input);
    gui_unlock(app->frame.gui);
    status_exit(app, SceneIdError);
}

// Rows in the order of AccountSceneId: enter, exit, event handler and the size of the scene's
// data. The size has to match the type that the scene's functions pass to data<T>().
const Scene kScenes[SceneIdCount] = {
    {connecting_enter, connecting_exit, connecting_event, sizeof(SceneStatus)},
    {not_linked_enter, not_linked_exit, not_linked_event, sizeof(SceneMenu)},
    {link_pin_enter, link_pin_exit, link_pin_event, sizeof(SceneLinkPin)},
    {linked_info_enter, linked_info_exit, linked_info_event, sizeof(SceneLinkedInfo)},
    {linked_menu_enter, linked_menu_exit, linked_menu_event, sizeof(SceneMenu)},
    {unlink_enter, unlink_exit, unlink_event, sizeof(SceneUnlink)},
    {error_enter, error_exit, error_event, sizeof(SceneStatus)},
};
const Scene* const kScenePointers[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3],
    &kScenes[4], &kScenes[5], &kScenes[6]};

// Builds the app and picks its first page. The frame comes first because the model and Wi-Fi
// callbacks post to its queue and may run as soon as they are set.
AccountSettings* account_settings_alloc(void) {
    auto* app = new AccountSettings{};
    settings_frame_alloc(&app->frame, &kConfig, kScenePointers, SceneIdCount, app);
    app->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    app->brightness_control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    app->model = account_model_alloc();
    account_model_set_callback(app->model, on_model_event, app);

    auto* wifi = static_cast<Wifi*>(mivo_record_open(WIFI_RECORD));
    WifiInfo info = {};
    // A failed read is kept apart from a disconnected state, so it does not send the user to the
    // Wi-Fi settings.
    const bool wifi_read = wifi_get_info(wifi, &info) == WifiStatusOk;
    app->wifi_state = wifi_get_state(wifi);
    app->wifi_state_sub = mivo_state_subscribe(app->wifi_state, on_wifi_state, app);
    mivo_record_close(WIFI_RECORD);

    SceneManager* scenes = app->frame.scene_manager;
    // Checked in this order: a linked account is shown even without a connection, missing Wi-Fi
    // comes next, and the pairing menu needs a connected service. In all other cases Connecting
    // waits for a change.
    if(account_model_is_linked(app->model)) {
        scene_manager_next_scene(scenes, SceneIdLinkedInfo);
    } else if(wifi_read && info.state == WifiStateDisconnected) {
        // No scene is entered on this path, as another app takes over.
        open_wifi_settings(app);
    } else if(account_model_get_state(app->model) == AccountModelStateConnectedNotLinked) {
        scene_manager_next_scene(scenes, SceneIdNotLinkedMenu);
    } else {
        scene_manager_next_scene(scenes, SceneIdConnecting);
    }
    return app;
}

void account_settings_free(AccountSettings* app) {
    /* Unsubscribed before the queues go: no post reaches a freed queue. No scene's exit asks the
     * MQTT service or reads the Wi-Fi state. */
    mivo_state_unsubscribe(app->wifi_state_sub);
    account_model_free(app->model);
    // link_pin_exit still uses the status lights and the brightness control, so their records are
    // closed after the frame and its scenes are gone.
    settings_frame_free(&app->frame);
    mivo_record_close(STATUS_LIGHTS_RECORD);
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
    delete app;
}

} // namespace

// Either describes the app for the settings menu or runs it until it ends, depending on `arg`.
int32_t account_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Account");
        mivo_string_set_str(descriptor->back_title, "Account");
        // A short-lived model is enough to learn whether an account is linked. No callback is set,
        // so events arriving meanwhile are dropped.
        AccountModel* model = account_model_alloc();
        const bool linked = account_model_is_linked(model);
        account_model_free(model);
        // The front icon shows the link at a glance, while the back icon is the same in both
        // cases.
        mivo_string_set_str(descriptor->front_icon,
            linked ? IMAGES "account_front_ok_8x8.image" : IMAGES "account_front_gray_8x8.image");
        mivo_string_set_str(descriptor->back_icon, IMAGES "account_back_11x11.image");
        return 0;
    }
    AccountSettings* app = account_settings_alloc();
    settings_frame_run(&app->frame);
    account_settings_free(app);
    return 0;
}
