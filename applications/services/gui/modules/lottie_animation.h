/*
 * The Lottie animation widget: shows the frames that the Lottie service renders for it on its
 * own thread. Each frame is copied in under the GUI lock, taken with a limit of 16 ticks: the
 * widget's own requests to the service are made with the GUI lock held, so a frame that would
 * have to wait longer is dropped rather than wait for ever.
 */
#pragma once

#include "widget.h"

typedef struct LottieAnimation LottieAnimation;

LottieAnimation* lottie_animation_alloc(Widget* parent);
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);

/* Loads and starts a Lottie file; false when any step fails. pre: path not NULL. */
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
/* Slot values over the file's own (lottie_service_task_override_slot); false for NULL. */
bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_json);
