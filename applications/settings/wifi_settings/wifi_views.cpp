/*
 * Builds three screens out of flex rows and columns, labels and images, updates their changing
 * texts, and takes them apart again. The state and address screens have a layout for each display,
 * picked by is_back at allocation; the help screen has one fixed layout. An alloc nests its parts
 * under the given parent and keeps their handles in a view struct, and the matching free releases
 * them from the inside out. The setters change labels and pictures in place, so they can run any
 * number of times between alloc and free. Views share nothing but the constant classes and
 * colours.
 */
#include "wifi_views.h"

#include <cstring>

#include "image.h"
#include "label.h"
#include "mivo/core/check.h"
#include "modules/flex_layout.h"
#include "modules/module_class_i.h"
#include "modules/qr_code.h"

namespace {

#define FONT_5 "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define FONT_7 "/ext/apps_assets/shared/fonts/zolt_regular_7.font"
#define FONT_9 "/ext/apps_assets/shared/fonts/zolt_regular_9.font"

constexpr Color kBlack = {0, 0, 0, 255};
constexpr Color kWhite = {255, 255, 255, 255};
constexpr Color kGrey = {0x88, 0x88, 0x88, 255};
constexpr Color kConnected = {0xD9, 0xB8, 0x00, 255};
constexpr Color kOffline = {0x18, 0x00, 0xED, 255};

// Each class pairs a debug-friendly name with the size of a view's base widget. LVGL objects keep
// a pointer to their class, so these must outlive the views; at namespace scope they do.
const lv_obj_class_t state_front_class = module_view_class("widget-wifi-state-view-front", LV_PCT(100), LV_PCT(100));
const lv_obj_class_t state_back_class = module_view_class("widget-wifi-state-view-back", LV_PCT(95), LV_SIZE_CONTENT);
const lv_obj_class_t info_front_class = module_view_class("widget-wifi-info-view-front", LV_PCT(100), LV_PCT(100));
const lv_obj_class_t info_back_class = module_view_class("widget-wifi-info-view-back", LV_PCT(100), LV_SIZE_CONTENT);
const lv_obj_class_t not_connected_class = module_view_class("widget-wifi-not-connected-view", LV_PCT(100), LV_PCT(100));

// Makes a label with font, text and colour set in one go. The caller owns the result and releases
// it with label_free before freeing the parent.
Label* text(Widget* parent, const char* content, const char* font, Color color) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, content);
    label_set_text_color(label, color);
    return label;
}

} // namespace

// Layout: the row holds the picture, the column and the arrow; the column stacks the state above
// the network name. is_back is kept because the setter has to pick pictures and colours for the
// same display again.
struct WifiStateView {
    Widget* base;
    FlexLayout* row;
    Image* state_image;
    FlexLayout* column;
    Label* state_label;
    Label* ssid_label;
    Label* arrow;
    bool is_back;
};

// Starts out as connected with an empty name, so wifi_state_view_set_state has to run before the
// view tells the real state.
WifiStateView* wifi_state_view_alloc(Widget* parent, bool is_back) {
    mivo_check(parent);
    auto* view = new WifiStateView{};
    view->is_back = is_back;
    view->base = module_create(is_back ? &state_back_class : &state_front_class, parent);
    view->row = flex_layout_alloc(view->base, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(view->row);
    widget_set_width(row, LV_PCT(100));
    // The base's height follows its content on the back display, so the row's must too; a
    // percentage there would depend on a height that itself depends on the row. The front base
    // fills its parent and the row can take 100 %.
    if(is_back) {
        widget_set_height_content(row);
        widget_set_background_color(row, kWhite);
        widget_set_padding(row, 5, 5, 3, 3);
    } else {
        widget_set_height(row, LV_PCT(100));
    }
    flex_layout_set_spacing(view->row, 3);
    flex_layout_set_align(view->row, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    view->state_image = image_alloc(row);
    image_set_source(view->state_image,
        is_back ? WIFI_SETTINGS_IMAGES "wifi_back_ok_11x11.image" : WIFI_SETTINGS_IMAGES "wifi_front_ok_8x8.image");
    view->column = flex_layout_alloc(row, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(view->column);
    widget_set_height_content(column);
    // The column takes the width left over by the picture and the arrow, which pushes the arrow to
    // the far end whatever the length of the texts.
    flex_layout_set_child_widget_grow(view->row, column, 1);
    const Color ink = is_back ? kBlack : kWhite;
    view->state_label = text(column, "Connected", is_back ? FONT_9 : FONT_5, is_back ? kBlack : kConnected);
    view->ssid_label = text(column, "", is_back ? FONT_7 : FONT_5, ink);
    // Scrolling needs a bounded width: with the label held to its column, a long network name
    // moves inside it instead of pushing the arrow away.
    widget_set_width(label_get_base(view->ssid_label), LV_PCT(100));
    label_set_long_content_mode(view->ssid_label, LabelLongContentModeScroll, 0);
    view->arrow = text(row, ">", is_back ? FONT_9 : FONT_5, ink);
    return view;
}

// Children go before the widgets that hold them: first the labels, then the column, the row and
// last the base. A part added in the alloc needs its place in this order.
void wifi_state_view_free(WifiStateView* view) {
    mivo_check(view);
    label_free(view->arrow);
    label_free(view->ssid_label);
    label_free(view->state_label);
    flex_layout_free(view->column);
    image_free(view->state_image);
    flex_layout_free(view->row);
    widget_free(view->base);
    delete view;
}

void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid) {
    mivo_check(view);
    label_set_text(view->state_label, connected ? "Connected" : "Offline");
    // The picture depends on two choices, display and state. For example, is_back with connected
    // false gives wifi_back_error_11x11.image; the front display in the same state gives the 8x8
    // one.
    const char* image = view->is_back
        ? (connected ? WIFI_SETTINGS_IMAGES "wifi_back_ok_11x11.image" : WIFI_SETTINGS_IMAGES "wifi_back_error_11x11.image")
        : (connected ? WIFI_SETTINGS_IMAGES "wifi_front_ok_8x8.image" : WIFI_SETTINGS_IMAGES "wifi_front_error_8x8.image");
    image_set_source(view->state_image, image);
    // Colour marks the state on the front display alone. On the back the label keeps the black it
    // was given at allocation, readable on the white row.
    if(!view->is_back) label_set_text_color(view->state_label, connected ? kConnected : kOffline);
    if(ssid) label_set_text(view->ssid_label, ssid);
}

// back_box, back_arrow and back_text belong together: they are either set as a group or NULL as a
// group, and front_arrow is set in the opposite case.
struct WifiInfoView {
    Widget* base;
    FlexLayout* column;
    Label* title;
    Label* ip_label;
    FlexLayout* back_box; /* back display only */
    Label* back_arrow;
    Label* back_text;
    Image* front_arrow; /* front display only */
};

WifiInfoView* wifi_info_view_alloc(Widget* parent, bool is_back) {
    mivo_check(parent);
    // The braces zero the struct. The parts of the other display therefore stay NULL, and
    // wifi_info_view_free relies on that to tell which ones exist.
    auto* view = new WifiInfoView{};
    view->base = module_create(is_back ? &info_back_class : &info_front_class, parent);
    view->column = flex_layout_alloc(view->base, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(view->column);
    widget_set_width(column, LV_PCT(100));
    if(is_back) {
        widget_set_height_content(column);
    } else {
        widget_set_height(column, LV_PCT(100));
    }
    flex_layout_set_spacing(view->column, is_back ? 4 : 0);
    view->title = text(column, "IP address ", is_back ? FONT_7 : FONT_5, kWhite);
    view->ip_label = text(column, "none", is_back ? FONT_7 : FONT_5, is_back ? kGrey : kWhite);
    // Both branches add a way-back hint under the address: a white bar with arrow and text on the
    // back display, a small arrow picture on the front.
    if(is_back) {
        view->back_box = flex_layout_alloc(column, FlexLayoutTypeRow);
        Widget* box = flex_layout_get_base(view->back_box);
        widget_set_width(box, LV_PCT(100));
        widget_set_height(box, 15);
        widget_set_background_color(box, kWhite);
        widget_set_padding(box, 3, 3, 0, 0);
        flex_layout_set_align(view->back_box, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
        view->back_arrow = text(box, "\xE2\x96\xB6", FONT_9, kBlack);
        view->back_text = text(box, "Back", FONT_9, kBlack);
    } else {
        view->front_arrow = image_alloc(column);
        image_set_source(view->front_arrow, WIFI_SETTINGS_IMAGES "back_arrow_5x5.image");
    }
    return view;
}

void wifi_info_view_free(WifiInfoView* view) {
    mivo_check(view);
    // back_box stands for the whole bar, so one test covers its two labels as well. They are freed
    // before the box that contains them.
    if(view->back_box) {
        label_free(view->back_text);
        label_free(view->back_arrow);
        flex_layout_free(view->back_box);
    }
    if(view->front_arrow) image_free(view->front_arrow);
    label_free(view->ip_label);
    label_free(view->title);
    flex_layout_free(view->column);
    widget_free(view->base);
    delete view;
}

void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address) {
    mivo_check(view);
    // The condition groups as (connected && address), so an address passed while offline is not
    // shown, and a NULL address while connected gives "none" rather than reaching the label.
    label_set_text(view->ip_label, connected && address ? address : "none");
}

// The row holds two halves: the column with icon and text, and the white card with the QR code. qr
// is a bare LVGL object, unlike the other parts, and is released differently.
struct WifiNotConnectedView {
    Widget* base;
    FlexLayout* row;
    FlexLayout* column;
    Image* icon;
    Label* label;
    Widget* qr_card;
    lv_obj_t* qr;
};

WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent) {
    mivo_check(parent);
    auto* view = new WifiNotConnectedView{};
    view->base = module_create(&not_connected_class, parent);
    view->row = flex_layout_alloc(view->base, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(view->row);
    widget_set_width(row, LV_PCT(100));
    widget_set_height(row, LV_PCT(100));
    widget_set_background_color(row, kBlack);
    widget_set_scrollbar_mode(row, WidgetScrollBarModeOff);
    widget_set_padding(row, 2, 4, 4, 4);
    // The free width goes between the two children, which puts the text column at one edge and the
    // QR card at the other.
    flex_layout_set_align(view->row, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    view->column = flex_layout_alloc(row, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(view->column);
    widget_set_width(column, LV_PCT(50));
    widget_set_height(column, LV_PCT(100));
    flex_layout_set_spacing(view->column, 4);
    view->icon = image_alloc(column);
    image_set_source(view->icon, "/ext/apps_assets/settings/images/wifi_back_12x12.image");
    view->label = text(column, "Connect to\nWi-Fi via PC\nor ZOLT App", FONT_7, kWhite);
    label_set_line_spacing(view->label, -1);
    widget_set_width(label_get_base(view->label), LV_PCT(100));
    view->qr_card = widget_alloc(row);
    widget_set_size_content(view->qr_card);
    widget_set_background_color(view->qr_card, kWhite);
    // The 3 pixels of white around the code set it off from the black row, which scanners need to
    // find its edges. With the 60 pixel code the card comes to 66 by 66.
    widget_set_padding(view->qr_card, 3, 3, 3, 3);
    view->qr = qr_code_qr_alloc(view->qr_card);
    // The size comes first because it sets up the canvas that the update draws into; changing the
    // size later calls for another update. The length passed leaves out the terminating zero.
    lv_qrcode_set_size(view->qr, 60);
    lv_qrcode_update(view->qr, WIFI_SETTINGS_HELP_URL, uint32_t(strlen(WIFI_SETTINGS_HELP_URL)));
    return view;
}

void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    mivo_check(view);
    // The code is deleted before its card: LVGL deletes children along with their parent, so the
    // other order would leave this pointer dangling.
    lv_obj_delete(view->qr);
    widget_free(view->qr_card);
    label_free(view->label);
    image_free(view->icon);
    flex_layout_free(view->column);
    flex_layout_free(view->row);
    widget_free(view->base);
    delete view;
}
