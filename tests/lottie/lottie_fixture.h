/* A running Lottie service beside the storage service on a fresh card, small Lottie files of
 * the tests' own, and a frame callback that records what it gets. */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lottie_service.h"
#include "storage_fixture.h"

namespace lottie_test {

/* A w x h animation of a white 4-pixel-wide bar as tall as the picture. Its position is the slot
 * "hor_offset" (default `offset`) when `slot`, or moves from x 0 to x `travel` over the frames
 * when `travel` is not 0. Frames ip..op at `fps`. */
struct BarFile {
    int width = 16;
    int height = 4;
    double fps = 10;
    int ip = 0;
    int op = 10;
    bool slot = true;
    int offset = 0;
    int travel = 0;
};
std::string bar_json(const BarFile& file);

/* What a task's callback got: how many frames, and the last one. */
struct Frames {
    std::atomic<int> count{0};
    std::mutex lock;
    std::vector<uint8_t> last;

    static void callback(const uint8_t* frame, size_t size, void* context);
    std::vector<uint8_t> take_last();
};

/* Columns of a frame where the bar is drawn (opaque white). */
std::vector<int> lit_columns(const std::vector<uint8_t>& frame, int width, int height);

class LottieTest : public storage_test::StorageTest {
protected:
    void SetUp() override;

    LottieService* lottie = nullptr;
};

} // namespace lottie_test
