/* The Lottie service's record, tasks and messages. */
#pragma once

#include <memory>
#include <string>

#include <rlottie.h>

#include "lottie_load.h"
#include "lottie_service.h"
#include "lottie_slots.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"

typedef enum {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
    LottieServiceRequestTypeMax = 6,
} LottieServiceRequestType;

typedef struct {
    LottieServiceRequestType type;
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* callback_context;
        } alloc;
        struct {
            LottieServiceTask* task;
        } free;
        struct {
            LottieServiceTask* task;
            const char* file_path;
        } set_source;
        struct {
            LottieServiceTask* task;
            const char* slot_str;
        } override_slot;
        struct {
            LottieServiceTask* task;
            LottieServiceTaskInfo* task_info;
        } get_info;
        struct {
            LottieServiceTask* task;
        } start;
    } request;
    void* result; /* LottieServiceTask** for Alloc, bool* for the others */
    MivoApiLock lock;
} LottieServiceMessage;

struct LottieService {
    MivoEventLoop* event_loop;
    MivoMessageQueue* message_queue;
    /* Live tasks, so that an update queued for a task that is freed before it runs is dropped. */
    LottieServiceTask* tasks;
};

struct LottieServiceTask {
    LottieService* owner;
    LottieServiceTask* next;
    MivoEventLoopTimer* timer;
    uint8_t* canvas_buf; /* ARGB8888 premultiplied; NULL until a source is loaded */
    lottie_slots::Document* document;
    std::unique_ptr<rlottie::Animation> animation;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    double fps;
    float max_frame;
    float current_frame;
    uint32_t last_frame_time;
    bool update_queued;
    /* The slot text last applied and its result: the same text again changes nothing. */
    bool slot_applied;
    std::string applied_slot;
    bool applied_slot_ok;
};

namespace lottie_service {

/* Advances `frame` by the time passed at `fps` frames a second. Frames 0 to `max_frame` each
 * last one frame's time, so a loop lasts max_frame + 1 of them: the result wraps by that. */
float advance_frame(float frame, uint32_t elapsed_ms, double fps, float max_frame);
/* The whole frame to draw for `frame`: the nearest one, where past the last comes the first. */
size_t frame_to_draw(float frame, float max_frame);
/* The frame timer's period: 1000 / fps ms, at least 1. */
uint32_t timer_period_ms(double fps);

} // namespace lottie_service
