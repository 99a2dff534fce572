/*
 * The back display service thread. Producers pack into the draw buffer under the buffers mutex;
 * only this thread swaps the buffers and reads the send buffer, so the panel write itself needs
 * no lock of the service. The tearing interrupt only sets an event. The thread runs at High
 * priority so that the write starts soon after the pulse.
 */
#include "back_display_i.h"

#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_gpio.h"
#include "ssd1320.h"

// ssd1320_draw gets a bare pointer and no size, so a mismatch between the service's geometry and
// the driver's has to fail the build.
static_assert(BACK_DISPLAY_PANEL_BUFFER_SIZE == SSD1320_FRAME_SIZE);
static_assert(BACK_DISPLAY_WIDTH == SSD1320_WIDTH && BACK_DISPLAY_HEIGHT == SSD1320_HEIGHT);

namespace {

constexpr const char* kTag = "BackDisplaySrv";
constexpr uint8_t kStartContrast = 25;

// Holds a mutex for the length of a scope, so an early return such as the one in take_newest_frame
// still releases it. Copying is deleted because a second destructor would release the mutex twice.
class Hold {
public:
    explicit Hold(MivoMutex* mutex) : mutex_(mutex) {
        mivo_check(mivo_mutex_acquire(mutex_, MivoWaitForever) == MivoStatusOk);
    }
    ~Hold() { mivo_check(mivo_mutex_release(mutex_) == MivoStatusOk); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    MivoMutex* mutex_;
};

// Swaps the two pointers instead of copying the frame, so producers are held up only briefly. The
// new draw buffer then holds an older frame, which does no harm: the next pack overwrites every
// byte of it. If a second frame is taken before a pulse, dirty simply stays set and the newer one
// is sent.
void take_newest_frame(BackDisplaySrv* display) {
    Hold hold(display->buffers_mutex);
    if(!display->draw_buffer_fresh) return;
    uint8_t* newest = display->draw_buffer;
    display->draw_buffer = display->send_buffer;
    display->send_buffer = newest;
    display->draw_buffer_fresh = false;
    display->dirty = true;
}

void write_to_panel(BackDisplaySrv* display) {
    // A pulse with no new frame since the last write sends nothing.
    if(!display->dirty) return;
    ssd1320_draw(display->send_buffer);
    display->dirty = false;
}

// Reads the values as they are now, not as they were when the event was raised. Contrast set to 40
// and then 60 before this thread runs is written once, as 60.
void apply_properties(BackDisplaySrv* display, uint32_t events) {
    Hold hold(display->property_mutex);
    if(events & BackDisplayEventUpdateContrast) ssd1320_set_contrast(display->contrast);
    if(events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(display->sleep_holders > 0);
}

void on_events(uint32_t events, void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    // Draw comes before tearing: when both arrive in one batch, the new frame goes out on this
    // pulse instead of waiting for the next.
    if(events & BackDisplayEventDraw) take_newest_frame(display);
    if(events & BackDisplayEventTearing) write_to_panel(display);
    if(events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateSleep)) apply_properties(display, events);
}

/* Interrupt context. */
void on_tearing(void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    mivo_event_loop_set_custom_event(display->event_loop, BackDisplayEventTearing);
}

} // namespace

int32_t back_display_srv(void* context) {
    (void)context;
    // The zeroed record means no fresh frame, nothing dirty and no sleep holders, so pulses write
    // nothing until the first draw.
    auto* display = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    mivo_check(display != nullptr);
    display->event_loop = mivo_event_loop_alloc();
    display->buffers_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    display->property_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    display->send_buffer = display->buffers[0];
    display->draw_buffer = display->buffers[1];
    display->contrast = kStartContrast;
    mivo_event_loop_set_custom_event_callback(display->event_loop, on_events, display);

    ssd1320_init();
    ssd1320_set_contrast(display->contrast);
    mivo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // From here pulses may arrive at any moment, so the loop, its callback and the buffers must
    // already be set up.
    mivo_hal_gpio_add_int_callback(&gpio_back_display_fr, on_tearing, display);

    mivo_thread_set_current_priority(MivoThreadPriorityHigh);
    // Published last, so a client that opens the record finds the mutexes and buffers ready.
    mivo_record_create(BACK_DISPLAY_RECORD, display);
    MIVO_LOG_I(kTag, "Back Display Service started");
    mivo_event_loop_run(display->event_loop);
    mivo_crash("BackDisplaySrv returned");
}

void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    mivo_check(display != nullptr && frame != nullptr);
    {
        // Packing and setting the flag share one hold, so the service thread cannot swap the
        // buffers under a half-packed frame.
        Hold hold(display->buffers_mutex);
        back_display_pack_frame(frame, display->draw_buffer);
        display->draw_buffer_fresh = true;
    }
    // Raised after the mutex is released, so the service thread does not wake only to wait for it.
    mivo_event_loop_set_custom_event(display->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* display, BackDisplayContrast contrast) {
    mivo_check(display != nullptr);
    {
        Hold hold(display->property_mutex);
        display->contrast = contrast.val;
    }
    mivo_event_loop_set_custom_event(display->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_sleep_mode(BackDisplaySrv* display, bool sleep) {
    mivo_check(display != nullptr);
    {
        Hold hold(display->property_mutex);
        if(sleep) {
            // Holders are counted, not flagged: with two of them, one wake leaves 1 and the panel
            // stays asleep.
            display->sleep_holders++;
        } else if(display->sleep_holders > 0) {
            display->sleep_holders--;
        } else {
            /* An unpaired wake: counting it would wrap the count and keep the panel asleep. */
            MIVO_LOG_W(kTag, "Wake without a sleep holder, ignored");
            return;
        }
    }
    mivo_event_loop_set_custom_event(display->event_loop, BackDisplayEventUpdateSleep);
}

uint32_t back_display_get_width(BackDisplaySrv* display) {
    (void)display;
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(BackDisplaySrv* display) {
    (void)display;
    return BACK_DISPLAY_HEIGHT;
}
