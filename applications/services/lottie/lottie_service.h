/*
 * The Lottie service: renders Lottie animations (".json" files on the card) on its own thread
 * "LottieSrv", which owns every renderer object. A widget creates a render task, gives it a
 * file and starts it; the task renders into its own ARGB8888 buffer (premultiplied) on a timer
 * at the animation's frame rate and hands each finished frame to the task's callback, on the
 * service thread.
 *
 * Every request waits until the service thread has handled it, so requests may be made with the
 * GUI lock held; the frame callback must therefore take the GUI lock only with a time limit.
 * Requests must not be made from the service thread itself (the frame callback included).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

/* A finished frame of frame_size bytes (the task's canvas_buf_size), valid during the call. The
 * size travels with the frame because a new source may change it before the receiver learns of
 * the new one. */
typedef void (*LottieServiceTaskCallback)(const uint8_t* frame_buffer, size_t frame_size, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    size_t canvas_buf_size; /* width x height x 4 */
} LottieServiceTaskInfo;

/* The service entry (thread "LottieSrv"); never returns. */
int32_t lottie_srv(void* context);

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
    void* callback_context);
/* Stops and frees the task; no callback runs for it afterwards. */
void lottie_service_task_free(LottieServiceTask* task);
/* Loads a Lottie file. false when it cannot be read or is no animation (no frames, duration 0,
 * an empty or oversized picture). */
bool lottie_service_task_set_source(LottieServiceTask* task, const char* path);
/* Sets slot values, e.g. {"hor_offset": {"p": {"k": [12, 0]}}}, over the file's own values. The
 * slots go back to the file's values first; false (and the file's values) when the text is not
 * such an object or names a slot the file does not have. */
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json);
/* false before a source is loaded. */
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
/* Draws the current frame at once and, for more than one frame, starts the frame timer. false
 * before a source is loaded. */
bool lottie_service_task_start(LottieServiceTask* task);
