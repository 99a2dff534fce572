/*
 * The Lottie service thread. The renderer works synchronously on this thread (its own worker
 * threads are never used) and its model cache is off, because every slot change loads the
 * animation anew from the edited JSON.
 */
#include "lottie_service_i.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

#define TAG "LottieSrv"

namespace lottie_service {

float advance_frame(float frame, uint32_t elapsed_ms, double fps, float max_frame) {
    // A single frame has nothing to advance to and stays at position 0.
    if(max_frame <= 0.0f) return 0.0f;
    // Frames 0 to max_frame make max_frame + 1 steps per round. With max_frame 29 at 30 fps,
    // position 28.5 and 100 ms elapsed give 31.5, which wraps to 1.5.
    const double loop = double(max_frame) + 1.0;
    /* After a long stall the animation has gone round more than once. */
    return float(std::fmod(double(frame) + double(elapsed_ms) / 1000.0 * fps, loop));
}

// Rounds the position to the nearest frame. The last half step of a round already belongs to the
// next one: with max_frame 29, position 29.4 draws frame 29, while 29.6 rounds to 30 and draws
// frame 0. The renderer is thus not asked for a frame past the end.
size_t frame_to_draw(float frame, float max_frame) {
    const long nearest = std::lround(frame);
    return nearest > long(max_frame) ? 0 : size_t(nearest);
}

// The fraction is cut off, so 30 fps gives 33 ms and 60 fps gives 16 ms. This does not change the
// playing speed, because update advances by measured time and not by a fixed step.
uint32_t timer_period_ms(double fps) {
    const double period = 1000.0 / fps;
    if(!std::isfinite(period) || period < 1.0) return 1;
    // A double beyond the range of uint32_t must not be converted, so very low frame rates are
    // capped.
    return period > double(UINT32_MAX) ? UINT32_MAX : uint32_t(period);
}

} // namespace lottie_service

namespace {

using lottie_service::kMaxCanvasSide;
using lottie_service::kMaxFileBytes;
using lottie_service::load_animation;

bool read_file(const char* path, std::string* text) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    const uint64_t size = ok ? storage_file_size(file) : 0;
    // The size is checked before the buffer grows, so an oversized file costs no memory; an empty
    // file is refused as well.
    ok = ok && size > 0 && size <= kMaxFileBytes;
    if(ok) {
        text->resize(size_t(size));
        // A short read counts as a failure. The text may then be partly filled, so callers use it
        // only after true.
        ok = storage_file_read(file, text->data(), text->size()) == text->size();
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

// Needs a loaded source. That holds because handle_start refuses a task without a canvas, and a
// canvas exists only once an animation was loaded.
void update(LottieServiceTask* task) {
    const uint32_t now = mivo_get_tick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32.
    task->current_frame =
        lottie_service::advance_frame(task->current_frame, now - task->last_frame_time, task->fps, task->max_frame);
    task->last_frame_time = now;
    // The surface draws straight into the task's canvas. Its last argument is the length of a row
    // in bytes, at four bytes per pixel.
    rlottie::Surface surface(reinterpret_cast<uint32_t*>(task->canvas_buf), size_t(task->info.canvas_width),
        size_t(task->info.canvas_height), size_t(task->info.canvas_width) * 4);
    task->animation->renderSync(lottie_service::frame_to_draw(task->current_frame, task->max_frame), surface);
    // The callback runs on the service thread and gets the same buffer for every frame, so it must
    // copy what it wants to keep. It must make no request of this service, as it would wait for
    // the very thread it runs on.
    task->callback(task->canvas_buf, task->info.canvas_buf_size, task->callback_context);
}

void timer_callback(void* context) { update(static_cast<LottieServiceTask*>(context)); }

/* The update that Start queues, for every live task that still waits for it. */
void queued_updates(void* context) {
    auto* service = static_cast<LottieService*>(context);
    // The list is searched instead of keeping a task pointer in the queued call, so a task freed
    // in the meantime is simply not found. If Start was called twice, the first pass clears the
    // flag and the second draws nothing.
    for(LottieServiceTask* task = service->tasks; task; task = task->next) {
        if(!task->update_queued) continue;
        task->update_queued = false;
        update(task);
    }
}

void handle_alloc(LottieService* service, LottieServiceMessage* message) {
    auto* task = new LottieServiceTask{};
    task->owner = service;
    // The timer is only created here; it runs from handle_start on.
    task->timer = mivo_event_loop_timer_alloc(service->event_loop, timer_callback, MivoEventLoopTimerTypePeriodic, task);
    task->callback = message->request.alloc.callback;
    task->callback_context = message->request.alloc.callback_context;
    task->next = service->tasks;
    service->tasks = task;
    *static_cast<LottieServiceTask**>(message->result) = task;
}

void handle_free(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.free.task;
    // Walking the links instead of the tasks lets the head of the list be removed like any other
    // entry.
    for(LottieServiceTask** link = &service->tasks; *link; link = &(*link)->next) {
        if(*link == task) {
            *link = task->next;
            break;
        }
    }
    // The timer goes first, since its callback uses everything that is released below.
    mivo_event_loop_timer_free(task->timer);
    task->animation.reset();
    lottie_slots::document_free(task->document);
    free(task->canvas_buf);
    delete task;
}

// Everything is loaded into local variables first, so a failure at any step leaves the task with
// its former source and canvas.
void handle_set_source(LottieService*, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.set_source.task;
    bool* result = static_cast<bool*>(message->result);
    *result = false;
    std::string text, json;
    if(!read_file(message->request.set_source.file_path, &text)) return;
    lottie_slots::Document* document = lottie_slots::document_parse(text.data(), text.size());
    std::unique_ptr<rlottie::Animation> animation;
    if(document && lottie_slots::document_resolve(document, nullptr, &json)) animation = load_animation(json);
    if(!animation) {
        lottie_slots::document_free(document);
        return;
    }
    lottie_slots::document_free(task->document);
    task->document = document;
    task->animation = std::move(animation);
    // The remembered slot text belonged to the former document. Kept, it would make the next
    // override with the same text return without being applied.
    task->slot_applied = false;
    size_t width = 0, height = 0;
    task->animation->size(width, height);
    const size_t frames = task->animation->totalFrame();
    // load_animation refuses an animation without frames, so the subtraction cannot wrap. One
    // frame gives 0.
    task->max_frame = float(frames - 1);
    task->fps = task->animation->frameRate();
    task->current_frame = 0.0f;
    task->info.canvas_width = int32_t(width);
    task->info.canvas_height = int32_t(height);
    // The sides are limited to 1024 each by load_animation, so the buffer is at most 4 MiB; 240 by
    // 240 takes 230400 bytes.
    task->info.canvas_buf_size = width * height * 4;
    free(task->canvas_buf);
    task->canvas_buf = static_cast<uint8_t*>(calloc(1, task->info.canvas_buf_size));
    mivo_check(task->canvas_buf);
    *result = true;
}

// Resolves the kept document with the slot text and swaps in the resulting animation. Frame
// position, canvas and timer are left alone, so a playing animation goes on from where it was.
void handle_override_slot(LottieService*, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.override_slot.task;
    bool* result = static_cast<bool*>(message->result);
    *result = false;
    if(!task->document) return;
    const char* slot = message->request.override_slot.slot_str;
    /* A progress indicator sends its value at every step, mostly unchanged: resolving and
     * loading the whole document again would only give the same animation. */
    if(task->slot_applied && task->applied_slot == slot) {
        *result = task->applied_slot_ok;
        return;
    }
    std::string json;
    std::unique_ptr<rlottie::Animation> animation;
    if(lottie_slots::document_resolve(task->document, slot, &json)) {
        animation = load_animation(json);
    }
    *result = animation != nullptr;
    // Reached when the slot text could not be resolved or its result could not be loaded.
    if(!animation && lottie_slots::document_resolve(task->document, nullptr, &json)) {
        /* Back to the file's own slot values. */
        animation = load_animation(json);
    }
    // If the fallback failed too, the animation in use stays.
    if(animation) task->animation = std::move(animation);
    task->slot_applied = true;
    task->applied_slot = slot;
    // A failure is remembered as well, so repeating a bad slot text returns false without another
    // attempt.
    task->applied_slot_ok = *result;
}

void handle_get_info(LottieService*, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.get_info.task;
    bool* result = static_cast<bool*>(message->result);
    *result = task->canvas_buf != nullptr;
    if(*result) *message->request.get_info.task_info = task->info;
}

void handle_start(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.start.task;
    bool* result = static_cast<bool*>(message->result);
    *result = task->canvas_buf != nullptr;
    if(!*result) return;
    // Time before the start does not count. The frame position is not reset, so a repeated start
    // carries on from it.
    task->last_frame_time = mivo_get_tick();
    if(std::ceil(task->max_frame) > 0.0f) {
        mivo_event_loop_timer_start(task->timer, lottie_service::timer_period_ms(task->fps));
    }
    /* A single-frame animation is drawn this once. */
    task->update_queued = true;
    // The first drawing happens later in the loop, after this request has been answered, so the
    // task's callback does not run while the caller of Start is still waiting.
    mivo_event_loop_pend_callback(service->event_loop, queued_updates, service);
}

using Handler = void (*)(LottieService*, LottieServiceMessage*);
// Indexed by the request type, so the order must follow the enumeration's values.
constexpr Handler lottie_message_handlers[LottieServiceRequestTypeMax] = {
    handle_alloc, handle_free, handle_set_source, handle_override_slot, handle_get_info, handle_start,
};

void queue_callback(MivoEventLoopObject, void* context) {
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    mivo_check(mivo_message_queue_get(service->message_queue, &message, 0) == MivoStatusOk);
    mivo_check(message.type < LottieServiceRequestTypeMax);
    lottie_message_handlers[message.type](service, &message);
    // The sender's result and request data must not be touched after this, for they live on its
    // stack.
    mivo_api_lock_unlock(message.lock);
}

void send(LottieService* service, LottieServiceMessage* message) {
    // Set before the put, because the service thread unlocks the copy it takes from the queue.
    message->lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(service->message_queue, message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message->lock);
}

bool send_for_bool(LottieServiceTask* task, LottieServiceMessage* message) {
    bool result = false;
    message->result = &result;
    send(task->owner, message);
    return result;
}

} // namespace

int32_t lottie_srv(void* context) {
    (void)context;
    // Zeroed memory gives an empty task list.
    auto* service = static_cast<LottieService*>(calloc(1, sizeof(LottieService)));
    mivo_check(service);
    service->event_loop = mivo_event_loop_alloc();
    service->message_queue = mivo_message_queue_alloc(1, sizeof(LottieServiceMessage));
    mivo_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, MivoEventLoopEventIn,
        queue_callback, service);
    rlottie::configureModelCacheSize(0);
    // Created once the queue is subscribed, so the first client's request is sure to be picked up.
    mivo_record_create(RECORD_LOTTIE, service);
    mivo_event_loop_run(service->event_loop);
    return 0;
}

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
    void* callback_context) {
    // The callback is required because update calls it without a test; the context may be NULL.
    mivo_check(service && callback);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc = {callback, callback_context};
    message.result = &task;
    send(service, &message);
    return task;
}

// On return the handler has deleted the task on the service thread, so no further callback for it
// can follow and the pointer is dead.
void lottie_service_task_free(LottieServiceTask* task) {
    mivo_check(task);
    if(!task->owner) return;
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeFree;
    message.request.free.task = task;
    send(task->owner, &message);
}

// The path is read before this returns, so the caller may release it afterwards.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* path) {
    mivo_check(task && path);
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeSetSource;
    message.request.set_source = {task, path};
    return send_for_bool(task, &message);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    mivo_check(task && slot_json);
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeOverrideSlot;
    message.request.override_slot = {task, slot_json};
    return send_for_bool(task, &message);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    mivo_check(task && info);
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeGetInfo;
    message.request.get_info = {task, info};
    return send_for_bool(task, &message);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    mivo_check(task);
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeStart;
    message.request.start.task = task;
    return send_for_bool(task, &message);
}
