/* The Lottie service: loading, slot overrides, frame timing in stepped time, and tasks freed
 * while work for them is queued. */
#include <cmath>

#include "lottie_fixture.h"
#include "lottie_service_i.h"

namespace {

using lottie_test::BarFile;
using lottie_test::Frames;
using lottie_test::lit_columns;

// Service calls run in kernel bodies, while the checks between them step the clock from outside so
// that frames can arrive. A Frames passed to start_task() must outlive the task: its address is
// the callback's context until free_task().
class LottieServiceTest : public lottie_test::LottieTest {
protected:
    std::string put(const std::string& name, const std::string& json) {
        const std::string path = "/ext/" + name;
        put_host_file(path, json);
        return path;
    }

    /* A task on `path` with its callback into `frames`; started when the source loads. */
    LottieServiceTask* start_task(const std::string& path, Frames* frames, bool* loaded = nullptr) {
        LottieServiceTask* task = nullptr;
        run([&] {
            task = lottie_service_task_alloc(lottie, Frames::callback, frames);
            const bool ok = lottie_service_task_set_source(task, path.c_str());
            if(loaded) *loaded = ok;
            // A task whose source is refused is returned unstarted, not freed; the caller still
            // owns it.
            if(ok) {
                EXPECT_TRUE(lottie_service_task_start(task));
            }
        });
        return task;
    }
    void free_task(LottieServiceTask* task) {
        run([&] { lottie_service_task_free(task); });
    }
    bool override_slot(LottieServiceTask* task, const char* text) {
        bool ok = false;
        run([&] { ok = lottie_service_task_override_slot(task, text); });
        return ok;
    }
};

/* The override text the timer indicator writes. */
std::string offset_slot(double x) {
    // Offsets that differ by less than the two printed decimals can share one text: 8 and 8.001
    // both print as 8.00. The property carries no "a" flag, so the service must accept a slot
    // value without it.
    char text[128];
    snprintf(text, sizeof(text), "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", "hor_offset", x, 0.0);
    return text;
}

TEST_F(LottieServiceTest, SlotOverrideMovesTheBarAndBadTextsLeaveTheFilesValue) {
    const std::string path = put("bar.json", lottie_test::bar_json(BarFile{}));
    Frames frames;
    LottieServiceTask* task = start_task(path, &frames);
    ASSERT_TRUE(mivo_test::advance_until([&] { return frames.count >= 1; }, 100));
    LottieServiceTaskInfo info{};
    run([&] { ASSERT_TRUE(lottie_service_task_get_info(task, &info)); });
    EXPECT_EQ(info.canvas_width, 16);
    EXPECT_EQ(info.canvas_height, 4);
    EXPECT_EQ(info.canvas_buf_size, 16u * 4 * 4);
    EXPECT_EQ(lit_columns(frames.take_last(), 16, 4), (std::vector<int>{0, 1, 2, 3}));

    // The rows run in order on one task. A refused text does not keep the override before it:
    // after "moved by 5" puts the bar at columns 5 to 8, the malformed text brings it back to the
    // file's 0 to 3. The last row shows that the task still takes a good text after refusals.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
        std::vector<int> columns;
    } cases[] = {
        {"moved by 8", offset_slot(8), true, {8, 9, 10, 11}},
        {"moved by 5 with its animation flag", R"({"hor_offset":{"p":{"a":0,"k":[5,0]}}})", true, {5, 6, 7, 8}},
        {"malformed JSON", R"({"hor_offset": {"p": {"k": [8, 0]})", false, {0, 1, 2, 3}},
        {"not an object", "[1, 2]", false, {0, 1, 2, 3}},
        {"a slot the file lacks", R"({"ver_offset":{"p":{"k":[0,3]}}})", false, {0, 1, 2, 3}},
        {"a slot without a value", R"({"hor_offset":{"k":[8,0]}})", false, {0, 1, 2, 3}},
        {"1000 levels deep", "{\"hor_offset\":" + std::string(999, '[') + std::string(999, ']') + "}", false,
            {0, 1, 2, 3}},
        {"moved by 12", offset_slot(12), true, {12, 13, 14, 15}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(override_slot(task, c.text.c_str()), c.accepted);
        // Counted after the override returned, so the frame awaited is newer than the change. At
        // 10 frames a second one is due each 100 ms, inside the limit of 200.
        const int before = frames.count;
        ASSERT_TRUE(mivo_test::advance_until([&] { return frames.count > before; }, 200));
        EXPECT_EQ(lit_columns(frames.take_last(), 16, 4), c.columns);
    }
    free_task(task);
}

TEST_F(LottieServiceTest, TheSameSlotTextAgainKeepsTheLoadedAnimation) {
    const std::string path = put("bar.json", lottie_test::bar_json(BarFile{}));
    Frames frames;
    LottieServiceTask* task = start_task(path, &frames);
    ASSERT_TRUE(mivo_test::advance_until([&] { return frames.count >= 1; }, 100));
    const std::string bad = R"({"hor_offset": {"p": {"k": [8, 0]})";
    // The last text is remembered even when it was refused: `bad` causes a reload the first time
    // and is refused without one the second. offset_slot(9) then loads again although it was
    // accepted before, because only the latest text counts.
    const struct {
        std::string text;
        bool accepted;
        bool reloaded;
    } steps[] = {
        {offset_slot(8), true, true},
        {offset_slot(8), true, false},
        {offset_slot(8.001), true, false}, /* the same text: the indicator prints two decimals */
        {offset_slot(9), true, true},
        {bad, false, true},
        {bad, false, false},
        {offset_slot(9), true, true},
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(step.text);
        // The animation's address stands for its identity: an unchanged pointer means that nothing
        // was loaded. It is only compared, never followed, because a reload may have freed the
        // object.
        const rlottie::Animation* before = task->animation.get();
        EXPECT_EQ(override_slot(task, step.text.c_str()), step.accepted);
        EXPECT_EQ(task->animation.get() != before, step.reloaded);
    }
    free_task(task);
}

TEST_F(LottieServiceTest, FilesThatAreNoPlayableAnimationAreRefused) {
    const struct {
        const char* name;
        std::string json; /* empty: no file */
    } cases[] = {
        {"no file", ""},
        {"malformed JSON", lottie_test::bar_json(BarFile{}).substr(0, 60)},
        {"duration 0", lottie_test::bar_json(BarFile{.ip = 5, .op = 5})},
        {"frame rate 0", lottie_test::bar_json(BarFile{.fps = 0})},
        {"no picture size", lottie_test::bar_json(BarFile{.width = 0})},
        {"a picture far larger than any display", lottie_test::bar_json(BarFile{.width = 5000})},
        {"JSON that is no animation", R"({"hello": "world"})"},
        /* A card file of a few kilobytes can nest deep enough to run the reader's stack out. */
        {"1000 levels deep", "{\"layers\":" + std::string(999, '[') + std::string(999, ']') + "}"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path; removing the file first keeps a row without JSON from reading
        // what an earlier row wrote.
        std::remove(host_path("/ext/bad.json").c_str());
        if(!c.json.empty()) put("bad.json", c.json);
        Frames frames;
        // A refused source leaves the task with nothing to play, so info, override and start must
        // each say no. The task still has to be freed.
        run([&] {
            LottieServiceTask* task = lottie_service_task_alloc(lottie, Frames::callback, &frames);
            EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/bad.json"));
            LottieServiceTaskInfo info{};
            EXPECT_FALSE(lottie_service_task_get_info(task, &info));
            EXPECT_FALSE(lottie_service_task_override_slot(task, offset_slot(3).c_str()));
            EXPECT_FALSE(lottie_service_task_start(task));
            lottie_service_task_free(task);
        });
        mivo_test::advance(100);
        EXPECT_EQ(frames.count, 0);
    }
}

TEST_F(LottieServiceTest, ASingleFrameIsDrawnOnceAndAMovingBarFollowsElapsedTime) {
    Frames single;
    // From ip 0 to op 1 there is one frame. A service that kept redrawing it at 10 frames a second
    // would make about ten callbacks in this second.
    LottieServiceTask* still = start_task(put("still.json", lottie_test::bar_json(BarFile{.op = 1})), &single);
    mivo_test::advance(1000);
    EXPECT_EQ(single.count, 1);
    free_task(still);

    /* 10 frames a second, the bar moving one pixel a frame: 300 ms later it is 3 pixels on. */
    Frames moving;
    LottieServiceTask* task =
        start_task(put("moving.json", lottie_test::bar_json(BarFile{.op = 10, .slot = false, .travel = 10})), &moving);
    ASSERT_TRUE(mivo_test::advance_until([&] { return moving.count >= 1; }, 100));
    EXPECT_EQ(lit_columns(moving.take_last(), 16, 4), (std::vector<int>{0, 1, 2, 3}));
    mivo_test::advance(300);
    // The number of callbacks is only bounded from below; the position is checked exactly, because
    // it follows elapsed time and not the count of frames drawn.
    EXPECT_GE(moving.count, 3);
    EXPECT_EQ(lit_columns(moving.take_last(), 16, 4), (std::vector<int>{3, 4, 5, 6}));
    /* One loop of the ten frames later it is where it was. */
    mivo_test::advance(1000);
    // 1300 ms make 13 frames, and 13 modulo 10 is 3, so the bar is at columns 3 to 6 again.
    EXPECT_EQ(lit_columns(moving.take_last(), 16, 4), (std::vector<int>{3, 4, 5, 6}));
    free_task(task);
    const int after_free = moving.count;
    mivo_test::advance(500);
    EXPECT_EQ(moving.count, after_free);
}

TEST_F(LottieServiceTest, BurstsOfAllocStartAndFreeLeaveNoWorkForFreedTasks) {
    // At 1000 frames a second the timer period is 1 ms, so a task left running would show itself
    // within the 50 ticks stepped at the end.
    const std::string path = put("bar.json", lottie_test::bar_json(BarFile{.fps = 1000, .op = 100}));
    Frames frames;
    run([&] {
        for(int round = 0; round < 20; round++) {
            // Three tasks are started before the first is freed, so updates for several tasks can
            // be waiting while they go. 20 rounds of 3 make the 60 starts that bound the count.
            LottieServiceTask* tasks[3];
            for(auto*& task : tasks) {
                task = lottie_service_task_alloc(lottie, Frames::callback, &frames);
                ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
                ASSERT_TRUE(lottie_service_task_start(task));
            }
            /* Freed at once after Start, which queued an update for each. */
            for(auto* task : tasks) lottie_service_task_free(task);
        }
    });
    const int after_free = frames.count;
    EXPECT_LE(after_free, 60) << "at most the one update each Start queued";
    mivo_test::advance(50);
    EXPECT_EQ(frames.count, after_free);
}

TEST(LottieFrameTiming, FrameAdvancesByElapsedTimeAndWrapsAfterAStall) {
    const struct {
        const char* name;
        float frame;
        uint32_t elapsed_ms;
        double fps;
        float max_frame;
        float expected;
    } cases[] = {
        {"a tick shorter than a second moves a fraction of a frame", 0.0f, 10, 30.0, 29.0f, 0.3f},
        {"one frame period", 2.0f, 100, 10.0, 9.0f, 3.0f},
        /* Ten frames, 0 to 9, each shown for a tenth of a second: a loop lasts one second. */
        {"past the end wraps", 8.0f, 300, 10.0, 9.0f, 1.0f},
        {"into the last frame's time does not wrap yet", 8.0f, 140, 10.0, 9.0f, 9.4f},
        {"a whole loop comes back to the same frame", 3.0f, 1000, 10.0, 9.0f, 3.0f},
        {"a stall of many rounds wraps by modulo", 0.0f, 10000, 10.0, 9.0f, 0.0f},
        {"a single frame stays at 0", 0.0f, 5000, 1.0, 0.0f, 0.0f},
    };
    // The rows expect frame + elapsed_ms * fps / 1000, wrapped at max_frame + 1: 8 + 3 = 11
    // becomes 1, while 8 + 1.4 = 9.4 stays, being below 10. With max_frame 0 the loop is one frame
    // long, and 5 wraps to 0.
    for(const auto& c : cases) {
        EXPECT_NEAR(lottie_service::advance_frame(c.frame, c.elapsed_ms, c.fps, c.max_frame), c.expected, 1e-4)
            << c.name;
    }
    /* Past the middle of the last frame's time the first frame is next. */
    EXPECT_EQ(lottie_service::frame_to_draw(9.4f, 9.0f), 9u);
    // 9.6 is nearer to 10 than to 9, and 10 is past the last frame, so the loop begins again at 0.
    EXPECT_EQ(lottie_service::frame_to_draw(9.6f, 9.0f), 0u);
    EXPECT_EQ(lottie_service::frame_to_draw(0.4f, 9.0f), 0u);
    // 1000 / 30 is 33.3 and gives 33. At 2000 frames a second the period would be half a
    // millisecond, and the result must be 1, not 0.
    EXPECT_EQ(lottie_service::timer_period_ms(30.0), 33u);
    EXPECT_EQ(lottie_service::timer_period_ms(2000.0), 1u) << "faster than 1 ms a frame";
}

} // namespace
