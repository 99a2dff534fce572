/*
 * Shows animation frames that a service renders on another thread. Setting a source goes through
 * the service task to learn the canvas size, fits the widget's own buffer to it, then starts the
 * task; each finished frame arrives in the update callback, which copies it into that buffer and
 * invalidates the widget. Both sides touch the buffer, so the GUI lock guards it: the callback
 * takes it itself, while callers of the widget already hold it.
 */
#include "lottie_animation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/canvas.h"
#include "graphics/obj.h"
#include "lottie_service.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct LottieAnimation {
    lv_obj_t obj;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /* ARGB8888 premultiplied */
    // Zero until the first source is set. It bounds each frame copy, so it must change together
    // with the buffer.
    size_t canvas_buf_size;
    LottieServiceTask* lottie_task;
    Gui* gui;
};

namespace {

constexpr uint32_t kGuiLockTicks = 16;

/* On the Lottie service's thread. */
void update(const uint8_t* frame, size_t frame_size, void* context) {
    mivo_check(frame && context);
    auto* animation = static_cast<LottieAnimation*>(context);
    // On a timeout the frame is skipped and the canvas keeps the last one. Waiting without limit
    // could deadlock: a GUI caller may hold the lock while it waits for the service.
    if(!gui_lock_timed(animation->gui, kGuiLockTicks)) return;
    /* The task may have a new source whose frames the widget has not been sized for yet. */
    std::memcpy(animation->canvas_buf, frame, std::min(frame_size, animation->canvas_buf_size));
    lv_obj_invalidate(&animation->obj);
    gui_unlock(animation->gui);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* animation = reinterpret_cast<LottieAnimation*>(obj);
    animation->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    auto* service = static_cast<LottieService*>(mivo_record_open(RECORD_LOTTIE));
    animation->canvas = lv_canvas_create(obj);
    // Made last, so that the callback's context already has its GUI handle and canvas.
    animation->lottie_task = lottie_service_task_alloc(service, update, animation);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* animation = reinterpret_cast<LottieAnimation*>(obj);
    // Goes before the buffer, because the task's callback writes into it.
    lottie_service_task_free(animation->lottie_task);
    free(animation->canvas_buf);
    mivo_record_close(RECORD_LOTTIE);
    mivo_record_close(GUI_RECORD);
}

const lv_obj_class_t lottie_animation_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-lottie-animation",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(LottieAnimation),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // namespace

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    mivo_check(parent);
    // Creation only allocates the object; the init call that follows runs the constructor.
    lv_obj_t* obj = lv_obj_class_create_obj(&lottie_animation_class, parent);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<LottieAnimation*>(obj);
}

void lottie_animation_free(LottieAnimation* animation) {
    mivo_check(animation);
    lv_obj_delete(&animation->obj);
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    mivo_check(animation);
    return &animation->obj;
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    mivo_check(animation && path);
    LottieServiceTaskInfo info{};
    // A failure here or in the next step returns before the canvas and its buffer are touched, so
    // these still hold the previous picture.
    if(!lottie_service_task_set_source(animation->lottie_task, path)) return false;
    if(!lottie_service_task_get_info(animation->lottie_task, &info)) return false;
    if(info.canvas_buf_size != animation->canvas_buf_size) {
        // The block may move, leaving the canvas with the old address until lv_canvas_set_buffer
        // below. The GUI lock has to be held throughout to keep drawing and update out.
        uint8_t* buffer = static_cast<uint8_t*>(realloc(animation->canvas_buf, info.canvas_buf_size));
        mivo_check(buffer);
        animation->canvas_buf = buffer;
        animation->canvas_buf_size = info.canvas_buf_size;
    }
    // All zero is fully transparent in this format, so nothing of the previous source shows before
    // the first new frame.
    std::memset(animation->canvas_buf, 0, animation->canvas_buf_size);
    lv_canvas_set_buffer(animation->canvas, animation->canvas_buf, info.canvas_width, info.canvas_height,
        LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    // Started only now, when the buffer has the new size and the canvas points at it.
    return lottie_service_task_start(animation->lottie_task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json) {
    mivo_check(animation);
    if(!slot_json) return false;
    return lottie_service_task_override_slot(animation->lottie_task, slot_json);
}
