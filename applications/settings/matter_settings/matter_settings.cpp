/* Matter settings: Main, the pairing codes, the commissioning screens and the broken-service
 * screen. Commissioning events replace whatever scene is open; leaving a result screen marks it
 * as seen, so that a result is shown once. */
#include "matter_settings.h"

#include <atomic>
#include <cstring>

#include "brightness_control.h"
#include "image.h"
#include "label.h"
#include "matter.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "modules/module_class_i.h"
#include "modules/qr_code.h"
#include "mivo_hal_rtc.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_widgets.h"
#include "status_lights.h"
#include "wifi.h"

// The prefix ends in a slash and works only directly before another string literal, because the
// two are joined at compile time.
#define IMAGES "/ext/apps_assets/matter_settings/images/"
#define SHARED_IMAGES "/ext/apps_assets/shared/images/"
#define SETTINGS_IMAGES "/ext/apps_assets/settings/images/"

namespace {

// Codes carried by the app's event queue. on_event_queue acts on 1 to 4 itself and hands the
// others to the open scene, so a new app-wide code needs a case there and a value that no scene
// code uses.
typedef enum : uint32_t {
    AppEventAboutToExit = 0,
    AppEventMatterCommStart = 1,
    AppEventMatterCommComplete = 2,
    AppEventMatterCommFail = 3,
    AppEventRequiredWifiNotAvailable = 4,
    AppEventSceneEventsStart = 5,
} AppEvent;

// Scene codes start at 5 and overlap: 5 is a menu click in Main but Confirm in ForgetConfirm. The
// number has no meaning of its own; the handler of the open scene decides what it stands for.
constexpr uint32_t kSceneCustomEventMenuItemClicked = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventConfirm = AppEventSceneEventsStart;
constexpr uint32_t kSceneEventCancel = AppEventSceneEventsStart + 1;
constexpr uint32_t kSubmenuIndexPairing = 0;
constexpr uint32_t kSubmenuIndexReset = 1;

void on_event_queue(MivoEventLoopObject object, void* context);
// The event size of 0 makes the frame queue plain four-byte codes, which is what on_event_queue
// reads. Supplying that callback replaces the frame's own handler, so unhandled codes must be
// forwarded to the scene manager here.
const SettingsFrameConfig kConfig = {MATTER_SETTINGS_APP_ID, 8, 8, "SETTINGS", "SMART HOME", true, 0, on_event_queue};

// The values index kScenes and kScenePointers, so the order here and the order of both tables must
// stay the same.
typedef enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPairing,
    SceneIdCommissionStart,
    SceneIdCommissionDone,
    SceneIdCommissionFail,
    SceneIdWrecked,
    SceneIdForgetConfirm,
    SceneIdCount,
} MatterSceneId;

typedef struct {
    // Compared with the service's last_status_at: a result stamped later than this has not been
    // seen yet. Zero therefore leaves any result with a positive stamp unseen.
    int64_t user_knowledge_timestamp; /* Unix ms */
} MatterStatusAck;

typedef struct {
    SettingsSubmenuPair submenus;
    // True only while the widgets exist. main_enter can leave early without building them, and
    // main_exit then has nothing to free.
    bool ui_initialized;
    // Written by the menu callback on the GUI thread and read by main_event on the app thread,
    // hence atomic.
    std::atomic<uint32_t> menu_idx;
} SceneMain;

typedef struct {
    Widget* card;
    lv_obj_t* qr_code;
    Image* logo;
    Image* logo_text;
    Label* state_line_label;
    Label* manual_title_label;
    Label* manual_code_label;
} MatterCodeView;

typedef struct {
    // Tells pairing_exit whether there is anything to undo, since pairing_enter has two early
    // returns.
    bool ui_initialized;
    StatusView* front_prompt;
    MatterCodeView back_codes;
} ScenePairing;

typedef struct {
    SettingsStatusPair statuses;
} SceneStatus;

typedef struct {
    SettingsDialogPair dialogs;
} SceneConfirm;

typedef struct {
    SettingsFrame frame;
    Matter* matter;
    MivoPubSubSubscription* matter_subscription;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    Wifi* wifi;
    // Points at storage that outlives the app, so the next run still knows what the user has seen.
    MatterStatusAck* status_ack;
    /* The open Main scene, for the back submenu's callback on the GUI thread. */
    std::atomic<SceneMain*> main_scene;
} MatterSettings;

// The cast is unchecked: T must be the type whose size kScenes gives for this id.
template <typename T>
T* data(MatterSettings* app, MatterSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void post(MatterSettings* app, uint32_t code) {
    settings_frame_post_custom_event(&app->frame, code);
}

/* Matter thread: only posts. */
void on_matter_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    if(event->type != MatterEventTypeCommissioning) return;
    // Indexed by the commissioning status, so the order must follow the service's values: status 2
    // posts AppEventMatterCommComplete. A status of 4 or more lies outside the table and posts
    // nothing.
    static const uint32_t kCodes[] = {AppEventAboutToExit, AppEventMatterCommStart, AppEventMatterCommComplete,
        AppEventMatterCommFail};
    if(event->commissioning.status < 4) post(static_cast<MatterSettings*>(context), kCodes[event->commissioning.status]);
}

// Runs on the thread of the event loop, with the app as its context. Scene changes happen here and
// not in on_matter_event, so scene handlers never run on the Matter thread.
void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    SceneManager* scenes = app->frame.scene_manager;
    uint32_t code = 0;
    // The zero timeout empties the queue without blocking. If one code replaces the scene, the
    // codes after it in the same pass go to the new scene.
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        switch(code) {
        case AppEventMatterCommStart: scene_manager_replace_current_scene(scenes, SceneIdCommissionStart); break;
        case AppEventMatterCommComplete: scene_manager_replace_current_scene(scenes, SceneIdCommissionDone); break;
        case AppEventMatterCommFail: scene_manager_replace_current_scene(scenes, SceneIdCommissionFail); break;
        // Leaves this app for the Wi-Fi settings. The case sits here and not in a scene because
        // pairing_enter has built nothing when it asks for this.
        case AppEventRequiredWifiNotAvailable: desktop_replace_current_app(app->frame.desktop, "wifi_settings", nullptr); break;
        default: scene_manager_handle_custom_event(scenes, code); break;
        }
    }
}

// Marks results up to half a second ago as seen. The margin protects a result that has just
// arrived: stamped 10000 and replacing the Connecting screen at 10020, it meets a mark of 9520 and
// still counts as unseen. Leaving the result screen at 13000 stores 12500, which covers it.
void acknowledge(MatterSettings* app) {
    app->status_ack->user_knowledge_timestamp = int64_t(mivo_hal_rtc_get_timestamp_ms()) - 500;
}

// Goes back to the settings menu when no earlier Main scene is left to return to. Otherwise it
// does nothing, and the callers return false so that the scene manager deals with Back.
bool exit_if_last(MatterSettings* app) {
    if(scene_manager_has_previous_scene(app->frame.scene_manager, SceneIdMain)) return false;
    settings_frame_return_to_menu(&app->frame);
    return true;
}

// A failed query counts as not connected. The switch to the Wi-Fi settings is posted and not made
// at once, because the caller is still inside a scene's enter handler; the caller must return
// without building its screen.
bool check_wifi(MatterSettings* app) {
    WifiInfo info = {};
    const bool connected = wifi_get_info(app->wifi, &info) == WifiStatusOk && info.state == WifiStateConnected;
    if(!connected) post(app, AppEventRequiredWifiNotAvailable);
    return connected;
}

// Takes the GUI lock itself, so both callers call it before their own locked section.
void set_nav_bar_visible(MatterSettings* app) {
    gui_lock(app->frame.gui);
    widget_set_visible(nav_bar_get_base(app->frame.back_nav_bar), true);
    gui_unlock(app->frame.gui);
}

/* ---- Main ---- */

void on_menu_item(uint32_t index, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // Read once into a local, so the test and the store use the same pointer. It is null while
    // Main has no widgets.
    SceneMain* scene = app->main_scene;
    // Stored before the post, so that main_event finds this choice when the code reaches it.
    if(scene) scene->menu_idx = index;
    post(app, kSceneCustomEventMenuItemClicked);
}

// Asks the service before building anything, because the number of pairings decides which items
// the menu has. On failure ui_initialized stays false, which makes the later main_exit a no-op.
void main_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* scene = data<SceneMain>(app, SceneIdMain);
    scene->ui_initialized = false;
    MatterCommissionedFabrics fabrics = {};
    if(matter_get_commissioned_fabrics(app->matter, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdWrecked);
        return;
    }
    set_nav_bar_visible(app);
    gui_lock(app->frame.gui);
    // Set under the lock and before the items exist, so the first click already finds the scene.
    app->main_scene = scene;
    /* The back copy reports the choice; the front one mirrors it. */
    scene->submenus.menus[0] = submenu_alloc(app->frame.front_scene_window);
    scene->submenus.menus[1] = submenu_alloc(app->frame.back_scene_window);
    // Both menus get the same items in the same order, so that their selections correspond. The
    // front items have no callback; otherwise one choice could be posted twice.
    submenu_add_item(scene->submenus.menus[0], "Pair device", kSubmenuIndexPairing, nullptr, nullptr);
    submenu_add_item(scene->submenus.menus[1], "Pair device", kSubmenuIndexPairing, on_menu_item, app);
    // Forgetting is offered only when something is paired: a count of 0 gives one item, a count of
    // 1 or more gives two.
    if(fabrics.count > 0) {
        submenu_add_item(scene->submenus.menus[0], "Forget all pairings", kSubmenuIndexReset, nullptr, nullptr);
        submenu_add_item(scene->submenus.menus[1], "Forget all pairings", kSubmenuIndexReset, on_menu_item, app);
    }
    gui_unlock(app->frame.gui);
    scene->ui_initialized = true;
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // With no earlier Main scene this asks the desktop for the settings menu. The event is
        // still returned as not handled.
        exit_if_last(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != kSceneCustomEventMenuItemClicked) return false;
    // The event carries no index, only the fact of a click; the choice itself comes from the scene
    // data.
    const uint32_t index = data<SceneMain>(app, SceneIdMain)->menu_idx;
    if(index == kSubmenuIndexPairing) scene_manager_next_scene(app->frame.scene_manager, SceneIdPairing);
    /* Erasing every pairing is asked first, as the other destructive actions are. */
    if(index == kSubmenuIndexReset) scene_manager_next_scene(app->frame.scene_manager, SceneIdForgetConfirm);
    return true;
}

void main_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* scene = data<SceneMain>(app, SceneIdMain);
    // Covers the path where main_enter went to the broken-service screen before allocating the
    // menus.
    if(!scene->ui_initialized) return;
    gui_lock(app->frame.gui);
    // Cleared under the lock before the menus go, so the callback cannot write into the data of a
    // closed scene.
    app->main_scene = nullptr;
    settings_submenu_pair_free(&scene->submenus);
    gui_unlock(app->frame.gui);
    scene->ui_initialized = false;
}

/* ---- ForgetConfirm ---- */

void on_forget_option(uint8_t option, void* context) {
    post(static_cast<MatterSettings*>(context), option == 0 ? kSceneEventConfirm : kSceneEventCancel);
}

// The dialog's options come back through on_forget_option, where option 0 is Forget and any other
// option cancels.
void forget_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    settings_confirm_alloc(&data<SceneConfirm>(app, SceneIdForgetConfirm)->dialogs, &app->frame, "Forget all?",
        "Forget all pairings?", "Forget", SETTINGS_COLOR_DESTRUCTIVE, true, on_forget_option, app);
}

bool forget_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // Back is not handled here and is left to the scene manager, which means nothing is erased.
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventConfirm) {
        /* The service erases the pairings and reboots the device; a reset it could not send
         * leaves the broken-service screen. */
        if(matter_factory_reset(app->matter) != MatterStatusOk) {
            // Replaces the dialog and does not stack on it, so Back from the broken-service screen
            // cannot return to the question.
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdWrecked);
        }
        // After a successful request the dialog simply stays open until the reboot.
        return true;
    }
    if(event->event == kSceneEventCancel) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void forget_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    settings_confirm_free(&data<SceneConfirm>(app, SceneIdForgetConfirm)->dialogs, &app->frame);
}

/* ---- Pairing ---- */

/* The white card is the view itself. */
const lv_obj_class_t code_view_class = module_view_class("widget-matter-code-view", LV_PCT(100), LV_PCT(100));

// Call with the GUI lock held and with info.manual_code terminated, since the label reads it as a
// C string. The widgets belong to the view and are released by code_view_free.
void code_view_alloc(MatterCodeView* view, Widget* parent, const MatterCommissioningInfo& info) {
    view->card = module_create(&code_view_class, parent);
    widget_set_background_color(view->card, Color{255, 255, 255, 255});
    widget_set_padding(view->card, 3, 3, 7, 5);
    view->logo = image_alloc(view->card);
    image_set_source(view->logo, IMAGES "matter_back_21x21.image");
    widget_set_align(image_get_base(view->logo), AlignTopLeft);
    view->logo_text = image_alloc(view->card);
    image_set_source(view->logo_text, IMAGES "matter_text_back_42x8.image");
    // LVGL computes this position once from where the logo is now and does not follow it later, so
    // the logo must have its image and alignment first.
    lv_obj_align_to(image_get_base(view->logo_text), image_get_base(view->logo), LV_ALIGN_OUT_RIGHT_TOP, 8, 1);
    view->qr_code = qr_code_qr_alloc(view->card);
    // The size comes before the data, because setting it creates the buffer that lv_qrcode_update
    // draws into.
    lv_qrcode_set_size(view->qr_code, 66);
    // strnlen keeps the length within the array even if the text fills it completely.
    lv_qrcode_update(view->qr_code, info.qr_code, uint32_t(strnlen(info.qr_code, sizeof(info.qr_code))));
    lv_obj_align(view->qr_code, LV_ALIGN_TOP_RIGHT, 0, 0);
    const char* font = "/ext/apps_assets/shared/fonts/zolt_regular_7.font";
    Label* labels[3];
    const char* texts[3] = {"Ready to pair", "Manual code:", info.manual_code};
    const Color colors[3] = {{0, 0, 0, 255}, {0x66, 0x66, 0x66, 255}, {0x66, 0x66, 0x66, 255}};
    // Offsets from the bottom edge, where negative is up. The three rows lie 11 pixels apart, with
    // the manual code on the lowest one.
    const int32_t rise[3] = {-22, -11, 0};
    for(int i = 0; i < 3; i++) {
        labels[i] = label_alloc(view->card);
        label_set_font(labels[i], font);
        label_set_text_color(labels[i], colors[i]);
        label_set_text(labels[i], texts[i]);
        widget_set_align(label_get_base(labels[i]), AlignBottomLeft);
        widget_set_pos_y(label_get_base(labels[i]), rise[i]);
    }
    view->state_line_label = labels[0];
    view->manual_title_label = labels[1];
    view->manual_code_label = labels[2];
}

// Call with the GUI lock held. The children go before the card because deleting an LVGL object
// also deletes its children, and freeing them afterwards would touch dead objects.
void code_view_free(MatterCodeView* view) {
    label_free(view->state_line_label);
    label_free(view->manual_title_label);
    label_free(view->manual_code_label);
    // Made by qr_code_qr_alloc as a plain LVGL object, so it is deleted directly and not through a
    // widget function.
    lv_obj_delete(view->qr_code);
    image_free(view->logo_text);
    image_free(view->logo);
    widget_free(view->card);
    *view = {};
}

// Checks Wi-Fi, opens commissioning to get the codes, and only then builds the screens and starts
// the lights. Each early return leaves ui_initialized false, so pairing_exit undoes nothing that
// was not done.
void pairing_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* scene = data<ScenePairing>(app, SceneIdPairing);
    scene->ui_initialized = false;
    if(!check_wifi(app)) return;
    MatterCommissioningInfo info = {};
    if(matter_enable_commissioning(app->matter, &info) != MatterStatusOk) {
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdWrecked);
        return;
    }
    // Both strings are ended by force, so a code that fills its array loses its last character and
    // is not read past the end.
    info.qr_code[sizeof(info.qr_code) - 1] = '\0';
    info.manual_code[sizeof(info.manual_code) - 1] = '\0';
    gui_lock(app->frame.gui);
    scene->front_prompt = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(scene->front_prompt, SETTINGS_IMAGES "info_front_8x8.image");
    status_view_set_primary_text(scene->front_prompt, "Look at back\nscreen");
    // The card hangs from the system layer's root and not from the back scene window, so it is not
    // confined to the area below the navigation bar. Freeing the frame's windows would not remove
    // it; pairing_exit has to.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(app->frame.gui, GuiLayerIdSystem), GuiDisplayIdBack);
    code_view_alloc(&scene->back_codes, system_back, info);
    gui_unlock(app->frame.gui);
    // The brightness is raised before the blinking starts; pairing_exit undoes the two in reverse
    // order.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, Color{255, 255, 255, 255});
    scene->ui_initialized = true;
}

bool pairing_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) exit_if_last(app);
    return false;
}

void pairing_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* scene = data<ScenePairing>(app, SceneIdPairing);
    // Without this test a failed enter would lead to freeing widgets that were never made and to
    // resetting lights this scene did not start.
    if(!scene->ui_initialized) return;
    gui_lock(app->frame.gui);
    status_view_free(scene->front_prompt);
    code_view_free(&scene->back_codes);
    gui_unlock(app->frame.gui);
    // The lights go off while the override still holds, so the blinking does not carry on at the
    // normal brightness.
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
    scene->ui_initialized = false;
}

/* ---- The status screens ---- */

void status_show(MatterSettings* app, MatterSceneId id, const char* front_icon, const char* back_icon,
    const char* front_text, const char* back_text, const char* auxiliary) {
    // The commissioning, result and broken-service scenes share this helper, so id must be one
    // whose data is a SceneStatus. The matching exit handler must call status_free with the same
    // id.
    auto* scene = data<SceneStatus>(app, id);
    gui_lock(app->frame.gui);
    // A null text is passed on as it is; the result scenes use that for the back text.
    settings_status_pair_alloc(&scene->statuses, &app->frame, front_icon, back_icon, front_text, back_text);
    if(auxiliary) status_view_set_auxiliary_text(scene->statuses.views[1], auxiliary);
    gui_unlock(app->frame.gui);
}

void status_free(MatterSettings* app, MatterSceneId id) {
    gui_lock(app->frame.gui);
    settings_status_pair_free(&data<SceneStatus>(app, id)->statuses);
    gui_unlock(app->frame.gui);
}

void start_enter(void* context) {
    status_show(static_cast<MatterSettings*>(context), SceneIdCommissionStart, SETTINGS_SPINNER_FRONT,
        SETTINGS_SPINNER_BACK, "Connecting...", nullptr, "Might take a few minutes");
}
/* The user waits for the controller's result. */
bool start_event(SceneManagerEvent* event, void* context) {
    (void)context;
    // True marks Back as handled, which keeps this screen open. It goes away when on_event_queue
    // receives the complete or fail code and replaces the scene.
    return event->type == SceneManagerEventTypeBack;
}
void start_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    status_free(app, SceneIdCommissionStart);
    // Runs before the result screen opens, since the replaced scene is left first. The margin in
    // acknowledge keeps the result that caused the change from being marked as seen here.
    acknowledge(app);
}

// Shared by the two result scenes and the broken-service scene. At app start one of these can be
// open with no Main beneath it, and then Back leads to the settings menu.
bool result_event(SceneManagerEvent* event, void* context) {
    if(event->type == SceneManagerEventTypeBack) exit_if_last(static_cast<MatterSettings*>(context));
    return false;
}

void done_enter(void* context) {
    status_show(static_cast<MatterSettings*>(context), SceneIdCommissionDone, SHARED_IMAGES "checkmark_front_8x8.image",
        SHARED_IMAGES "checkmark_back_11x11.image", "Connected", nullptr, nullptr);
}
void done_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    status_free(app, SceneIdCommissionDone);
    // Marked on leaving and not on entering, so a result counts as seen only after its screen has
    // been up.
    acknowledge(app);
}

void fail_enter(void* context) {
    status_show(static_cast<MatterSettings*>(context), SceneIdCommissionFail, SETTINGS_IMAGES "error_front_8x8.image",
        SETTINGS_IMAGES "error_back_11x11.image", "Cannot connect", nullptr, nullptr);
}
void fail_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    status_free(app, SceneIdCommissionFail);
    acknowledge(app);
}

void wrecked_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    set_nav_bar_visible(app);
    status_show(app, SceneIdWrecked, SHARED_IMAGES "error_front_8x8.image", SHARED_IMAGES "error_back_11x11.image",
        "Contact support", "Smart home integration is\nbroken on this ZOLT Bar.\nContact support.", nullptr);
}
// Leaves the mark alone, because this screen reports no commissioning result.
void wrecked_exit(void* context) {
    status_free(static_cast<MatterSettings*>(context), SceneIdWrecked);
}

// One row for each MatterSceneId, in that order: enter, exit, event and the size of the scene's
// data. The size must belong to the type that the handlers ask data() for.
const Scene kScenes[SceneIdCount] = {
    {main_enter, main_exit, main_event, sizeof(SceneMain)},
    {pairing_enter, pairing_exit, pairing_event, sizeof(ScenePairing)},
    {start_enter, start_exit, start_event, sizeof(SceneStatus)},
    {done_enter, done_exit, result_event, sizeof(SceneStatus)},
    {fail_enter, fail_exit, result_event, sizeof(SceneStatus)},
    {wrecked_enter, wrecked_exit, result_event, sizeof(SceneStatus)},
    {forget_enter, forget_exit, forget_event, sizeof(SceneConfirm)},
};
// The frame takes an array of pointers. A new scene needs an entry here as well as in kScenes; the
// array length comes from SceneIdCount, so a forgotten entry would be null.
const Scene* const kScenePointers[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3],
    &kScenes[4], &kScenes[5], &kScenes[6]};

// Chooses the scenes the app opens with. Main goes in first, so that a status screen on top of it
// has somewhere to return to.
void set_initial_scenes(MatterSettings* app) {
    SceneManager* scenes = app->frame.scene_manager;
    MatterCommissionedFabrics fabrics = {};
    if(matter_get_commissioned_fabrics(app->matter, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(scenes, SceneIdWrecked);
        return;
    }
    scene_manager_next_scene(scenes, SceneIdMain);
    // main_enter makes its own query and may have moved on to the broken-service screen. Nothing
    // may be stacked on that.
    if(scene_manager_get_current_scene_id(scenes) != SceneIdMain) return;
    // A running commissioning is shown whatever the mark says, because it is not a result that
    // could have been seen.
    if(fabrics.last_status == MatterCommissioningStatusStarted) scene_manager_next_scene(scenes, SceneIdCommissionStart);
    // With a completion stamped 5000 and a mark of 0, the Connected screen opens over Main. Once
    // the mark is 7500, only Main opens.
    if(app->status_ack->user_knowledge_timestamp < fabrics.last_status_at) {
        if(fabrics.last_status == MatterCommissioningStatusComplete) scene_manager_next_scene(scenes, SceneIdCommissionDone);
        if(fabrics.last_status == MatterCommissioningStatusFailed) scene_manager_next_scene(scenes, SceneIdCommissionFail);
    }
}

MatterSettings* matter_settings_alloc(void) {
    auto* app = new MatterSettings{};
    // Comes before the subscription below, because on_matter_event posts into the queue made here.
    settings_frame_alloc(&app->frame, &kConfig, kScenePointers, SceneIdCount, app);
    app->matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
    app->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    app->brightness_control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    app->wifi = static_cast<Wifi*>(mivo_record_open(WIFI_RECORD));
    // Subscribed before the first status query, so a change that comes after that query is not
    // lost: its code waits in the queue until the loop runs.
    app->matter_subscription = mivo_pubsub_subscribe(matter_get_pubsub(app->matter), on_matter_event, app);
    // Must come before the open below, which needs the record to exist. The mark in turn must be
    // there before set_initial_scenes reads it.
    matter_settings_status_ack_ensure();
    app->status_ack = static_cast<MatterStatusAck*>(mivo_record_open(MATTER_SETTINGS_STATUS_ACK_RECORD));
    set_initial_scenes(app);
    return app;
}

void matter_settings_free(MatterSettings* app) {
    /* Unsubscribed first: no post reaches the queues once they are gone. */
    mivo_pubsub_unsubscribe(matter_get_pubsub(app->matter), app->matter_subscription);
    // The scenes use the services opened by this app, so the frame and its scene manager go before
    // those records are closed.
    settings_frame_free(&app->frame);
    mivo_record_close(MATTER_SETTINGS_STATUS_ACK_RECORD);
    mivo_record_close(WIFI_RECORD);
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
    mivo_record_close(STATUS_LIGHTS_RECORD);
    mivo_record_close(MATTER_RECORD);
    delete app;
}

} // namespace

void matter_settings_status_ack_ensure(void) {
    /* Kept for the uptime; only app threads touch it, one at a time. */
    static MatterStatusAck kept_ack = {};
    // Later runs find the record and keep its value; creating it again would register the same
    // name twice.
    if(!mivo_record_exists(MATTER_SETTINGS_STATUS_ACK_RECORD)) {
        mivo_record_create(MATTER_SETTINGS_STATUS_ACK_RECORD, &kept_ack);
    }
}

int32_t matter_settings_entry(void* arg) {
    if(arg != nullptr) {
        // Only the menu line is filled in: no record is opened and no screen is built on this
        // path.
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Smart home");
        mivo_string_set_str(descriptor->back_title, "Smart home");
        mivo_string_set_str(descriptor->front_icon, IMAGES "house_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, IMAGES "house_back_11x11.image");
        return 0;
    }
    MatterSettings* app = matter_settings_alloc();
    // Blocks until the event loop is stopped, so the app's whole life lies between the alloc and
    // the free.
    settings_frame_run(&app->frame);
    matter_settings_free(app);
    return 0;
}
