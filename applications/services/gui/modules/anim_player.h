/*
 * The animation player: plays an ".anim" file in a canvas, one display frame per timer tick at
 * the file's frame rate, looping section "default" unless told otherwise. Content-sized.
 *
 * All calls need the GUI lock; the timer and the frame callback run on the GUI thread with it
 * held. A NULL player is a crash.
 */
#pragma once

#include "anim_file.h"
#include "widget.h"

typedef struct AnimPlayer AnimPlayer;

/* Called after every frame step with its result. */
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, AnimFileFrameInfo info, void* context);

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

/* Loads `path` and plays "default" in a loop. The same path again changes nothing (true). A
 * file that cannot be opened shows the 9 x 9 load-error picture (false); NULL unloads (false). */
bool anim_player_set_source(AnimPlayer* player, const char* path);
/* false without a file or when it has no such section. */
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
/* Resumes playback with a step at once; false without a file. */
bool anim_player_start(AnimPlayer* player);
/* false without a file. */
bool anim_player_pause(AnimPlayer* player);
/* A NULL callback with a context is a crash. */
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);
