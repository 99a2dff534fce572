/* The player's record, for the modules derived from it. */
#pragma once

#include "anim_player.h"
#include "graphics/obj.h"
#include "graphics/timer.h"
#include "storage.h"

struct AnimPlayer {
    lv_obj_t obj;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /* RGB888, canvas_buf_size bytes */
    size_t canvas_buf_size;
    lv_timer_t* timer;
    char* file_path; /* of the open file */
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
    size_t fps;
};

/* Derived classes name it as their base; its constructor and destructor run for them. */
extern const lv_obj_class_t anim_player_class;
