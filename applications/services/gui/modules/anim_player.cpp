/*
 * A library timer steps through an animation file, and a canvas child shows the result. Setting a
 * source opens the file and gives it and the canvas the same pixel buffer, so a decoded frame only
 * needs a redraw to appear. The timer runs only while a file is loaded: it is created paused,
 * started once a source is ready, and paused before the file is released. A file that cannot be
 * opened leaves a fixed error picture on the canvas.
 */
#include "anim_player_i.h"

#include <cstdlib>
#include <cstring>

#include "graphics/canvas.h"
#include "graphics/event.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

namespace {

constexpr int32_t kErrorSide = 9;

/* The load-error picture: a magenta square outline with a diagonal cross, transparent around
 * (premultiplied: transparent pixels are 0). */
struct ErrorPicture {
    // 9 x 9 pixels of 4 bytes make 324 bytes; the centre pixel (4, 4) starts at (4 x 9 + 4) x 4 =
    // 160.
    uint8_t argb[kErrorSide * kErrorSide * 4] = {};
    ErrorPicture() {
        for(int32_t y = 0; y < kErrorSide; y++) {
            for(int32_t x = 0; x < kErrorSide; x++) {
                const bool edge = x == 0 || y == 0 || x == kErrorSide - 1 || y == kErrorSide - 1;
                if(!(edge || x == y || x == kErrorSide - 1 - y)) continue;
                uint8_t* p = &argb[(y * kErrorSide + x) * 4];
                p[0] = 0xFF; /* blue */
                p[1] = 0x00;
                p[2] = 0xFF; /* red */
                p[3] = 0xFF;
            }
        }
    }
};
// Static because the canvas keeps a pointer to these pixels and does not copy them.
const ErrorPicture error_picture;

void timer_tick(lv_timer_t* timer) {
    auto* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    // Produces the next frame in the buffer shared with the canvas. The file is not checked for
    // null here, which relies on the timer being paused whenever none is loaded.
    const AnimFileFrameInfo info = anim_file_frame(player->file);
    lv_obj_invalidate(player->canvas);
    /* Without a frame rate the first frame stays: one step, then no more. */
    if((info.flags & AnimFileFrameFlagFinished) || player->fps == 0) lv_timer_pause(player->timer);
    // Called last, after the pause, so a callback that starts the player again is not undone by
    // this tick.
    if(player->frame_cb) player->frame_cb(player, info, player->frame_cb_context);
}

// The timer is paused first so that no tick meets a null file. The pixel buffer is kept: the
// canvas may still point at it, and the next source can reuse it.
void unload(AnimPlayer* player) {
    lv_timer_pause(player->timer);
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
    free(player->file_path);
    player->file_path = nullptr;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    player->canvas = lv_canvas_create(&player->obj);
    player->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    // Period 0 is a placeholder until a source gives the frame rate.
    player->timer = lv_timer_create(timer_tick, 0, player);
    lv_timer_pause(player->timer);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    /* The library has deleted the timer already: its user data is this object. */
    player->timer = nullptr;
    // The file goes before the canvas buffer, because that buffer is its output.
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
    free(player->file_path);
    player->file_path = nullptr;
    free(player->canvas_buf);
    player->canvas_buf = nullptr;
    mivo_record_close(RECORD_STORAGE);
}

// Declared ahead because the class below names this function, while its body needs the class.
void event(const lv_obj_class_t*, lv_event_t* e);

} // namespace

const lv_obj_class_t anim_player_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = event,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimPlayer),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

namespace {

/* The frames are drawn by the canvas, so the blend mode given to the player (a multiply mask, an
 * additive glow) has to reach the canvas: the library draws every object with its own. */
void event(const lv_obj_class_t*, lv_event_t* e) {
    // A result other than OK can mean that the object was deleted during the event, so it is not
    // touched afterwards.
    if(lv_obj_event_base(&anim_player_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_STYLE_CHANGED) return;
    auto* player = reinterpret_cast<AnimPlayer*>(lv_event_get_current_target_obj(e));
    // Style events can arrive while the object is still being built, before the constructor has
    // made the canvas.
    if(player->canvas == nullptr) return;
    const lv_blend_mode_t mode = lv_obj_get_style_blend_mode(&player->obj, LV_PART_MAIN);
    // Compared first so that unrelated style changes do not set the canvas style and cause another
    // redraw.
    if(lv_obj_get_style_blend_mode(player->canvas, LV_PART_MAIN) != mode) {
        lv_obj_set_style_blend_mode(player->canvas, mode, LV_PART_MAIN);
    }
}

} // namespace

AnimPlayer* anim_player_alloc(Widget* parent) {
    mivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_player_class, parent);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimPlayer*>(obj);
}

void anim_player_free(AnimPlayer* player) {
    mivo_check(player);
    lv_obj_delete(&player->obj);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    mivo_check(player);
    return &player->obj;
}

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    mivo_check(player);
    // Setting the path already loaded changes nothing: the animation is not restarted, and a
    // paused player stays paused.
    if(path && player->file && std::strcmp(path, player->file_path) == 0) return true;
    unload(player);
    // A null path unloads the file and returns false, leaving the last picture on the canvas.
    if(!path) return false;
    player->file = anim_file_alloc(player->storage, path);
    if(!player->file) {
        lv_canvas_set_buffer(player->canvas, const_cast<uint8_t*>(error_picture.argb), kErrorSide, kErrorSide,
            LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
        lv_obj_invalidate(player->canvas);
        return false;
    }
    player->file_path = strdup(path);
    mivo_check(player->file_path);
    const AnimFileInfo info = anim_file_info(player->file);
    // The buffer is resized only when the new file needs a different size.
    if(info.out_buffer_size != player->canvas_buf_size) {
        uint8_t* buffer = static_cast<uint8_t*>(realloc(player->canvas_buf, info.out_buffer_size));
        mivo_check(buffer);
        player->canvas_buf = buffer;
        player->canvas_buf_size = info.out_buffer_size;
    }
    // Clears the pixels of the former file, which a reused buffer still holds.
    std::memset(player->canvas_buf, 0, player->canvas_buf_size);
    anim_file_set_out_buf(player->file, player->canvas_buf);
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, int32_t(info.width), int32_t(info.height),
        LV_COLOR_FORMAT_RGB888);
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
    player->fps = info.fps;
    // Whole milliseconds: 30 frames a second give 33 ms. A rate of 0 gives period 0, and
    // timer_tick pauses after the first frame.
    lv_timer_set_period(player->timer, info.fps ? uint32_t(1000 / info.fps) : 0);
    anim_player_start(player);
    return true;
}

// False without a file or when the file refuses the section. The timer is left alone, so a paused
// player needs anim_player_start to show the new section.
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    mivo_check(player && name);
    return player->file && anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    mivo_check(player);
    if(!player->file) return false;
    lv_timer_resume(player->timer);
    // Makes the timer due at once, so the first frame does not wait a full period.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    mivo_check(player);
    if(!player->file) return false;
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    mivo_check(player);
    // A context without a callback is refused; passing null for both removes the callback.
    mivo_check(callback || !context);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}
