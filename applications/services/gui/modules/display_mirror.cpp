/* The display mirror: an image over the front frame buffer, invalidated on the front's
 * refresh-ready event. The library sends that event after every refresh of the front, drawn or
 * not, so a change that came while the mirror was waiting out its 33 ms still shows at the next
 * refresh after them. */
#include "display_mirror.h"

#include "graphics/display.h"
#include "graphics/image.h"
#include "gui_i.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "module_class_i.h"
#include "toolbox/timer/coarse_timer.h"

// The widget comes first, so one address serves as the library object, the Widget and the
// DisplayMirror; the casts below depend on that order.
struct DisplayMirror {
    Widget widget;
    lv_display_t* display;
    lv_obj_t* mirror_image;
    // Kept inside the object because the inner image refers to this descriptor instead of copying
    // it, so it has to live as long as the image.
    lv_image_dsc_t mirror_image_dsc;
    CoarseTimer refresh_timer;
};

namespace {

constexpr int32_t kScale = 2;

void front_refreshed(lv_event_t* e) {
    auto* mirror = static_cast<DisplayMirror*>(lv_event_get_user_data(e));
    // Limits the rate. With refreshes at 0, 10, 20 and 40 ms, those at 0 and 40 invalidate the
    // image; the two between return here.
    if(!coarse_timer_is_expired(&mirror->refresh_timer)) return;
    lv_obj_invalidate(mirror->mirror_image);
    mirror->refresh_timer = coarse_timer_create(DISPLAY_MIRROR_REFRESH_PERIOD_MS);
}

void display_mirror_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    Gui* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    mirror->display = gui->displays[GuiDisplayIdFront].lv_display;

    mirror->mirror_image_dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    mirror->mirror_image_dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    mirror->mirror_image_dsc.header.w = GUI_FRONT_WIDTH;
    mirror->mirror_image_dsc.header.h = GUI_FRONT_HEIGHT;
    // Three bytes a pixel and no padding between rows: 72 pixels give 216 bytes.
    mirror->mirror_image_dsc.header.stride = GUI_FRONT_WIDTH * 3;
    mirror->mirror_image_dsc.data_size = GUI_FRONT_FRAME_SIZE;
    // This is the front's own buffer, not a copy, so invalidating the image is enough to show new
    // content.
    mirror->mirror_image_dsc.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);

    mirror->mirror_image = lv_image_create(obj);
    lv_obj_set_size(mirror->mirror_image, GUI_FRONT_WIDTH * kScale, GUI_FRONT_HEIGHT * kScale);
    lv_obj_center(mirror->mirror_image);
    lv_image_set_inner_align(mirror->mirror_image, LV_IMAGE_ALIGN_STRETCH);
    // Without smoothing, each front pixel stays a sharp 2 x 2 block.
    lv_image_set_antialias(mirror->mirror_image, false);
    lv_image_set_src(mirror->mirror_image, &mirror->mirror_image_dsc);

    mirror->refresh_timer = coarse_timer_create(0);
    // The callback hangs on the front display, not on this widget, so deleting the widget does not
    // remove it by itself.
    lv_display_add_event_cb(mirror->display, front_refreshed, LV_EVENT_REFR_READY, mirror);
}

void display_mirror_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    // Must be done before the object's memory goes, or the next front refresh would call back with
    // a dead pointer. Matching on the mirror as well leaves other mirrors' callbacks in place.
    lv_display_remove_event_cb_with_user_data(mirror->display, front_refreshed, mirror);
    mivo_record_close(GUI_RECORD);
}

const lv_obj_class_t display_mirror_class =
    module_class("widget-display-mirror", &widget_lvgl_class, sizeof(DisplayMirror), LV_PCT(100), LV_PCT(100),
                 display_mirror_constructor, display_mirror_destructor);

} // namespace

DisplayMirror* display_mirror_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<DisplayMirror*>(module_create(&display_mirror_class, parent));
}

void display_mirror_free(DisplayMirror* display_mirror) {
    mivo_check(display_mirror != nullptr);
    lv_obj_delete(&display_mirror->widget);
}

Widget* display_mirror_get_base(DisplayMirror* display_mirror) {
    mivo_check(display_mirror != nullptr);
    return &display_mirror->widget;
}
