/* The five indicator widgets of the status bar. */
#include "status_bar_indicators.h"

#include "graphics/bar.h"
#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "graphics/theme.h"
#include "mivo/core/check.h"

// Builds the five indicators as LVGL objects and changes what they show. Every record starts with
// its lv_obj_t and has a class whose instance size is the whole record, so LVGL allocates the
// record itself and the object pointer can be cast to it. The alloc calls create the child objects
// once; the setters then only swap an image source, toggle hidden flags or update the battery's
// bar and label. BLE and Wi-Fi remember their last state and skip repeats, while the other
// indicators write on every call.
struct BleStatusIndicator {
    lv_obj_t obj;
    lv_obj_t* image;
    // The state last drawn. It must change together with the image and the hidden flag, because
    // the setter returns early when it matches.
    BleStatusIndicatorState state;
};

struct WifiStatusIndicator {
    lv_obj_t obj;
    lv_obj_t* image;
    WifiStatusIndicatorState state;
};

struct AudioStatusIndicator {
    lv_obj_t obj;
    lv_obj_t* sound_on_image;
    // Centred on the same spot as the sound-on image, so exactly one of the two may be visible.
    lv_obj_t* sound_off_image;
};

struct UsbStatusIndicator {
    lv_obj_t obj;
    lv_obj_t* usb_image;
};

struct BatteryStatusIndicator {
    lv_obj_t obj;
    // Parent of the bar and the error image, which are therefore drawn over the battery picture.
    lv_obj_t* frame_image;
    lv_obj_t* charge_level_bar;
    lv_obj_t* charge_level_label;
    // A child of the bar, so it disappears with the bar whatever its own flag says.
    lv_obj_t* is_charging_state_image;
    lv_obj_t* is_error_state_image;
};

namespace {

// size must be the sizeof of the record that begins with the lv_obj_t: LVGL allocates that many
// bytes per instance, and a smaller value would put the fields after obj outside the allocation.
// By default an indicator is as wide as its parent and as high as its content.
constexpr lv_obj_class_t indicator_class(const char* name, uint32_t size) {
    return lv_obj_class_t{
        .base_class = &widget_lvgl_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    };
}

// Objects keep a pointer to their class, so the classes need static storage.
const lv_obj_class_t ble_class = indicator_class("widget-ble-state-indicator", sizeof(BleStatusIndicator));
const lv_obj_class_t wifi_class = indicator_class("widget-wifi-state-indicator", sizeof(WifiStatusIndicator));
const lv_obj_class_t audio_class = indicator_class("widget-audio-state-indicator", sizeof(AudioStatusIndicator));
const lv_obj_class_t usb_class = indicator_class("widget-usb-state-indicator", sizeof(UsbStatusIndicator));
const lv_obj_class_t battery_class =
    indicator_class("widget-battery-state-indicator", sizeof(BatteryStatusIndicator));

// Creation has two steps: the first allocates the object under its parent, the second runs the
// constructors and must come before any other use. A null parent is refused because LVGL would
// take it as a request for a new screen.
lv_obj_t* create(const lv_obj_class_t* class_p, Widget* parent) {
    mivo_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A null source leaves the image empty, as for BLE and Wi-Fi, whose setters choose a picture
// before showing it.
lv_obj_t* centred_image(lv_obj_t* parent, const char* source) {
    lv_obj_t* image = lv_image_create(parent);
    if(source) lv_image_set_src(image, source);
    lv_obj_center(image);
    return image;
}

// LVGL's flex layout skips hidden objects, so hiding one also frees its place in a flex parent.
void show(lv_obj_t* obj, bool visible) {
    if(visible) {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

} // namespace

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    auto* indicator = reinterpret_cast<BleStatusIndicator*>(create(&ble_class, parent));
    indicator->image = centred_image(&indicator->obj, nullptr);
    indicator->state = BleStatusIndicatorStateUnknown;
    // Must agree with the Unknown state stored above: setting Unknown on a new indicator returns
    // early and would not hide it.
    show(&indicator->obj, false);
    return indicator;
}

void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state) {
    // Connected has to remain the highest value, or this check would refuse a newly added state.
    mivo_check(indicator != nullptr && state <= BleStatusIndicatorStateConnected);
    if(state == indicator->state) return;
    switch(state) {
    case BleStatusIndicatorStateDisconnected: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_BLE_DISCONNECTED); break;
    case BleStatusIndicatorStateConnectable: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_BLE_CONNECTABLE); break;
    case BleStatusIndicatorStateConnected: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_BLE_CONNECTED); break;
    // The old picture stays in the hidden image. Connected, Unknown, Connected still redraws
    // correctly, since Unknown was stored in between.
    case BleStatusIndicatorStateUnknown: break;
    }
    show(&indicator->obj, state != BleStatusIndicatorStateUnknown);
    indicator->state = state;
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    auto* indicator = reinterpret_cast<WifiStatusIndicator*>(create(&wifi_class, parent));
    indicator->image = centred_image(&indicator->obj, nullptr);
    indicator->state = WifiStatusIndicatorStateUnknown;
    show(&indicator->obj, false);
    return indicator;
}

// Follows the same steps as the BLE setter: skip a repeat, choose the picture, set visibility,
// then store the state.
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state) {
    mivo_check(indicator != nullptr && state <= WifiStatusIndicatorStateConnected);
    if(state == indicator->state) return;
    switch(state) {
    case WifiStatusIndicatorStateDisconnected: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_WIFI_DISCONNECTED); break;
    case WifiStatusIndicatorStateConnecting: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_WIFI_CONNECTING); break;
    case WifiStatusIndicatorStateConnected: lv_image_set_src(indicator->image, STATUS_BAR_IMAGE_WIFI_CONNECTED); break;
    case WifiStatusIndicatorStateUnknown: break;
    }
    show(&indicator->obj, state != WifiStatusIndicatorStateUnknown);
    indicator->state = state;
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(create(&audio_class, parent));
    indicator->sound_on_image = centred_image(&indicator->obj, STATUS_BAR_IMAGE_SOUND_ON);
    indicator->sound_off_image = centred_image(&indicator->obj, STATUS_BAR_IMAGE_SOUND_OFF);
    // Sound counts as on until the first volume is set.
    show(indicator->sound_off_image, false);
    return indicator;
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    mivo_check(indicator != nullptr);
    show(indicator->sound_on_image, volume > 0);
    // Written as the negation of the test above so that the two images stay exclusive even for a
    // NaN, which shows sound-off, as 0 does.
    show(indicator->sound_off_image, !(volume > 0));
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    auto* indicator = reinterpret_cast<UsbStatusIndicator*>(create(&usb_class, parent));
    indicator->usb_image = centred_image(&indicator->obj, STATUS_BAR_IMAGE_USB);
    return indicator;
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected) {
    mivo_check(indicator != nullptr);
    // Hides the whole object rather than the image, so the indicator takes no room in a flex
    // parent while disconnected.
    show(&indicator->obj, connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    auto* indicator = reinterpret_cast<BatteryStatusIndicator*>(create(&battery_class, parent));
    lv_obj_t* obj = &indicator->obj;
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    // The children stack from the top, frame first and label below, centred across the column.
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    indicator->frame_image = lv_image_create(obj);
    lv_image_set_src(indicator->frame_image, STATUS_BAR_IMAGE_BATTERY);

    lv_obj_t* bar = lv_bar_create(indicator->frame_image);
    lv_obj_set_size(bar, LV_PCT(100), LV_PCT(100));
    // Only the filled part is painted; the transparent background lets the battery picture show
    // through.
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    // The paddings keep the fill inside the battery's outline: an 8 by 18 frame leaves 4 by 13
    // pixels. LVGL treats a bar taller than it is wide as vertical, so 50 fills about half of
    // those 13 rows from the bottom.
    lv_obj_set_style_pad_top(bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_left(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(bar, 2, LV_PART_MAIN);
    lv_bar_set_range(bar, 0, 100);
    indicator->charge_level_bar = bar;

    indicator->is_charging_state_image = centred_image(bar, STATUS_BAR_IMAGE_BATTERY_CHARGING);
    indicator->is_error_state_image = centred_image(indicator->frame_image, STATUS_BAR_IMAGE_BATTERY_ERROR);
    show(indicator->is_error_state_image, false);

    lv_obj_t* label = lv_label_create(obj);
    lv_obj_set_style_margin_top(label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_left(label, 1, LV_PART_MAIN);
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(label), LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(label, "");
    indicator->charge_level_label = label;
    return indicator;
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t amount) {
    mivo_check(indicator != nullptr && amount <= 100);
    lv_bar_set_value(indicator->charge_level_bar, amount, LV_ANIM_OFF);
    lv_label_set_text_fmt(indicator->charge_level_label, "%u", unsigned(amount));
}

void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging) {
    mivo_check(indicator != nullptr);
    show(indicator->is_charging_state_image, charging);
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error) {
    mivo_check(indicator != nullptr);
    // Hiding the bar hides the charging image too. Amount and charging state can still be set
    // meanwhile, so clearing the error shows the latest values.
    show(indicator->charge_level_bar, !error);
    show(indicator->is_error_state_image, error);
}
