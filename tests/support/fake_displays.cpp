/* The display services' functions the GUI calls, on two fake records. */
#include "fake_displays.h"

#include <mutex>

#include "mivo/core/record.h"

// Each display has its own lock, so a draw on one does not wait for a reader of the other.
struct FrontDisplaySrv {
    std::mutex lock;
    std::vector<uint8_t> frame;
    uint32_t draws = 0;
    bool blanked = false;
};

struct BackDisplaySrv {
    std::mutex lock;
    std::vector<uint8_t> frame;
    uint32_t draws = 0;
};

namespace {

FrontDisplaySrv front;
BackDisplaySrv back;

} // namespace

// Only notes the request: the stored frame and the draw count stay as they were, and later draws
// are still recorded while blanked.
void front_display_set_blanked(FrontDisplaySrv* display, bool blanked) {
    std::lock_guard guard(display->lock);
    display->blanked = blanked;
}

void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    std::lock_guard guard(display->lock);
    // Reads 72 x 16 x 3 = 3456 bytes, so the caller's buffer must hold at least that many. The
    // copy lets it reuse the buffer as soon as the call returns.
    display->frame.assign(frame, frame + fake_displays::kFrontFrameSize);
    display->draws++;
}

void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    std::lock_guard guard(display->lock);
    // One byte per pixel here: 160 x 80 = 12800 bytes are read from the caller.
    display->frame.assign(frame, frame + fake_displays::kBackWidth * fake_displays::kBackHeight);
    display->draws++;
}

uint32_t back_display_get_width(BackDisplaySrv*) {
    return fake_displays::kBackWidth;
}

uint32_t back_display_get_height(BackDisplaySrv*) {
    return fake_displays::kBackHeight;
}

namespace fake_displays {

// Drops the frames and counts of an earlier use before the records appear, so the first draw after
// this makes the count 1.
void create(void) {
    {
        std::lock_guard guard(front.lock);
        front.frame.clear();
        front.draws = 0;
    }
    {
        std::lock_guard guard(back.lock);
        back.frame.clear();
        back.draws = 0;
    }
    mivo_record_create("front_display", &front);
    mivo_record_create("back_display", &back);
}

// Returns a copy, so a draw that comes in later cannot change what the test is comparing; empty
// means nothing was drawn since create().
std::vector<uint8_t> last_front(void) {
    std::lock_guard guard(front.lock);
    return front.frame;
}

std::vector<uint8_t> last_back(void) {
    std::lock_guard guard(back.lock);
    return back.frame;
}

uint32_t front_draws(void) {
    std::lock_guard guard(front.lock);
    return front.draws;
}

uint32_t back_draws(void) {
    std::lock_guard guard(back.lock);
    return back.draws;
}

bool front_blanked(void) {
    std::lock_guard guard(front.lock);
    return front.blanked;
}

} // namespace fake_displays
