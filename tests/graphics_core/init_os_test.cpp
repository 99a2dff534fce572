/*
 * Start-up of the library: the OS hooks (render thread, the general lock and its use by the
 * timer handler), memory hooks, logging and the tick.
 */
#include "graphics_test.h"

#include <map>

namespace {

/* OS hooks that record what the library asks for; threads are recorded, not started. */
struct FakeOs {
    std::string thread_name;
    lv_thread_prio_t thread_prio = LV_THREAD_PRIO_LOWEST;
    size_t thread_stack = 0;
    int threads_started = 0;
    int threads_deleted = 0;
    // Mutexes alive now: init adds one and delete takes one away, so 0 after a stop means each was
    // deleted. `syncs` works the same way.
    int mutexes = 0;
    int lock_depth = 0;
    // Counts plain locks; the timed lock leaves it alone.
    int lock_takes = 0;
    // Plain locks taken while the lock was already held.
    int relocks = 0;
    uint32_t last_timeout = 0;
    int syncs = 0;
};
FakeOs os;

// The entry function is ignored, so the render thread's code never runs in these tests.
lv_result_t fake_thread_init(lv_thread_t*, const char* name, lv_thread_prio_t prio, void (*)(void*), size_t stack,
                             void*) {
    os.thread_name = name;
    os.thread_prio = prio;
    os.thread_stack = stack;
    os.threads_started++;
    return LV_RESULT_OK;
}
lv_result_t fake_thread_delete(lv_thread_t*) {
    os.threads_deleted++;
    return LV_RESULT_OK;
}
lv_result_t fake_mutex_init(lv_mutex_t*) {
    os.mutexes++;
    return LV_RESULT_OK;
}
lv_result_t fake_mutex_lock(lv_mutex_t*) {
    // Tested before the depth goes up, otherwise a first lock would count as a relock.
    if(os.lock_depth > 0) os.relocks++;
    os.lock_depth++;
    os.lock_takes++;
    return LV_RESULT_OK;
}
lv_result_t fake_mutex_lock_timed(lv_mutex_t*, uint32_t timeout) {
    os.last_timeout = timeout;
    // A held lock fails at once instead of waiting out the timeout, which keeps the tests free of
    // real time.
    if(os.lock_depth > 0) return LV_RESULT_INVALID;
    os.lock_depth++;
    return LV_RESULT_OK;
}
lv_result_t fake_mutex_unlock(lv_mutex_t*) {
    os.lock_depth--;
    return LV_RESULT_OK;
}
lv_result_t fake_mutex_delete(lv_mutex_t*) {
    os.mutexes--;
    return LV_RESULT_OK;
}
lv_result_t fake_sync_init(lv_thread_sync_t*) {
    os.syncs++;
    return LV_RESULT_OK;
}
lv_result_t fake_sync_ok(lv_thread_sync_t*) { return LV_RESULT_OK; }
lv_result_t fake_sync_delete(lv_thread_sync_t*) {
    os.syncs--;
    return LV_RESULT_OK;
}

// The entries are matched by position; fake_sync_ok fills two neighbouring slots because both
// calls just succeed.
const lv_os_hooks_t fake_hooks = {fake_thread_init,  fake_thread_delete, fake_mutex_init,   fake_mutex_lock,
                                  fake_mutex_lock_timed, fake_mutex_unlock, fake_mutex_delete, fake_sync_init,
                                  fake_sync_ok,      fake_sync_ok,       fake_sync_delete};

class GraphicsOsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are cleared before start(), since lv_init already creates the thread and
        // mutexes that the tests count. The hooks go in before it for the same reason.
        os = FakeOs{};
        lv_os_set_hooks(&fake_hooks);
        gfx_test::start();
    }
    void TearDown() override {
        EXPECT_EQ(gfx_test::stop(), 0u);
        // Removed only after stop(), so that the mutexes made through the fakes are also deleted
        // through them.
        lv_os_set_hooks(nullptr);
    }
};

// -1 tells "the callback never ran" apart from "it ran without the lock", which would give 0.
int lock_depth_in_timer = -1;
void record_lock_cb(lv_timer_t*) { lock_depth_in_timer = os.lock_depth; }

} // namespace

TEST_F(GraphicsOsTest, StartsTheRenderThreadThroughTheHooks) {
    EXPECT_EQ(os.thread_name, "swdraw");
    EXPECT_EQ(os.thread_stack, 4096u);
    EXPECT_EQ(os.thread_prio, LV_THREAD_PRIO_HIGH);
    EXPECT_EQ(os.threads_started, 1);
    EXPECT_GE(os.mutexes, 1);
    // Stopped inside the test so that the deletions can be counted; the start() at the end gives
    // TearDown a running library to stop.
    gfx_test::stop();
    EXPECT_EQ(os.threads_deleted, 1);
    EXPECT_EQ(os.mutexes, 0);
    EXPECT_EQ(os.syncs, 0);
    gfx_test::start();
}

TEST_F(GraphicsOsTest, TimerHandlerHoldsTheGeneralLockWhileCallbacksRun) {
    lv_timer_create(record_lock_cb, 10, nullptr);
    gfx_test::advance(10);
    EXPECT_EQ(lock_depth_in_timer, 1);
    // The handler has released the lock again by the time it returns.
    EXPECT_EQ(os.lock_depth, 0);
    EXPECT_EQ(os.relocks, 0);
}

TEST_F(GraphicsOsTest, TimedLockGivesUpWhenTheLockIsHeld) {
    lv_lock();
    EXPECT_EQ(lv_lock_timed(16), LV_RESULT_INVALID);
    EXPECT_EQ(os.last_timeout, 16u);
    lv_unlock();
    EXPECT_EQ(lv_lock_timed(16), LV_RESULT_OK);
    lv_unlock();
}

TEST_F(GraphicsOsTest, PeriodicHandlerRunsOnlyWhenATimerIsDue) {
    /* Every run of the timer handler takes the lock: counting the takes shows when it ran. */
    int runs = 0;
    lv_timer_create([](lv_timer_t* t) { (*static_cast<int*>(lv_timer_get_user_data(t)))++; }, 100, &runs);
    lv_timer_periodic_handler(); /* runs and learns that the next timer is 100 ms away */
    // The baseline is read after the first run, so that run's own lock is not counted.
    int takes = os.lock_takes;
    // Twelve calls at 8, 16 up to 96 ms, all short of the 100 ms period.
    for(uint32_t t = 8; t < 100; t += 8) {
        gfx_test::set_now(t);
        lv_timer_periodic_handler();
    }
    EXPECT_EQ(os.lock_takes, takes) << "the handler ran although no timer was due";
    // The first 8 ms step past 100: the timer is due, so the handler locks once more and the
    // callback runs once.
    gfx_test::set_now(104);
    lv_timer_periodic_handler();
    EXPECT_EQ(os.lock_takes, takes + 1);
    EXPECT_EQ(runs, 1);
}

TEST(GraphicsLockDeathTest, TakingTheLockTwiceOnOneThreadStops) {
    // This style runs the statement in a freshly started test process instead of a plain fork. The
    // library started in there dies with the child, so no stop() is needed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto lock_twice = [] {
        gfx_test::start();
        lv_lock();
        lv_lock();
    };
    EXPECT_DEATH(lock_twice(), "lock taken twice");
}

namespace {

// Points to the running test's map of block sizes. The hooks use it unchecked, so it must be set
// before they are installed.
std::map<void*, size_t>* live = nullptr;
size_t calls = 0;
// Set only inside the death test's child process, so it need not be reset for other tests.
bool fail_next = false;

void* count_malloc(size_t n) {
    if(fail_next) return nullptr;
    void* p = std::malloc(n);
    (*live)[p] = n;
    calls++;
    return p;
}
void* count_realloc(void* p, size_t n) {
    // Erased before the call: realloc may return the same address, and erasing afterwards would
    // drop the new entry.
    live->erase(p);
    void* q = std::realloc(p, n);
    (*live)[q] = n;
    calls++;
    return q;
}
void count_free(void* p) {
    live->erase(p);
    std::free(p);
}
const lv_mem_hooks_t counting_hooks = {count_malloc, count_realloc, count_free};

} // namespace

TEST(GraphicsMemory, EveryAllocationGoesThroughTheHooksAndIsReturned) {
    std::map<void*, size_t> blocks;
    live = &blocks;
    calls = 0;
    // Installed before start(), so the blocks lv_init allocates are in the map as well.
    lv_mem_set_hooks(&counting_hooks);
    gfx_test::start();
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_display_get_screen_active(d->disp));
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x123456), 0);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, [](void*, int32_t) {});
    // The object, its style and this animation are deliberately never deleted here; releasing them
    // is left to stop().
    lv_anim_start(&a);
    gfx_test::refresh(d);
    EXPECT_GT(calls, 5u);
    EXPECT_FALSE(blocks.empty());
    EXPECT_EQ(gfx_test::stop(), 0u);
    // A second count beside the library's own: the map is filled by the hooks alone.
    EXPECT_TRUE(blocks.empty()) << blocks.size() << " blocks not returned";
    // The hooks go before `live` is cleared, because they would use the null map.
    lv_mem_set_hooks(nullptr);
    live = nullptr;
}

TEST(GraphicsMemory, ZeroedMemoryAndExhaustion) {
    auto* p = static_cast<uint8_t*>(lv_malloc_zeroed(64));
    for(int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    lv_free(p);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exhaust = [] {
        std::map<void*, size_t> blocks;
        live = &blocks;
        lv_mem_set_hooks(&counting_hooks);
        fail_next = true;
        lv_malloc(16);
    };
    EXPECT_DEATH(exhaust(), "out of memory");
}

TEST_F(GraphicsTest, LogLinesCarryTheirLevelEndInANewlineAndFollowTheThreshold) {
    auto& lines = gfx_test::log_lines();
    // Drops anything logged during start-up, so the indexes below count this test's lines.
    lines.clear();
    // Below the warning threshold that start() sets, so it is missing from the three lines
    // expected.
    LV_LOG_INFO("not shown %d", 1);
    LV_LOG_WARN("Read file header failed: %d with len: %lu, expected: %zu", 3, 4ul, size_t{12});
    LV_LOG_USER("user");
    lv_log_set_level(LV_LOG_LEVEL_TRACE);
    LV_LOG_TRACE("trace");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, LV_LOG_LEVEL_WARN);
    EXPECT_EQ(lines[0].text, "Read file header failed: 3 with len: 4, expected: 12\n");
    EXPECT_EQ(lines[1].level, LV_LOG_LEVEL_USER);
    EXPECT_EQ(lines[2].text, "trace\n");
    std::string longtext(400, 'x');
    LV_LOG_ERROR("%s", longtext.c_str());
    EXPECT_EQ(lines.back().text.back(), '\n');
    // The 400 characters are cut to fit, and the newline still has to be the last one.
    EXPECT_LT(lines.back().text.size(), 300u);
}

TEST_F(GraphicsTest, TickComesFromTheCallbackAndElapsedTimeSurvivesTheWrap) {
    gfx_test::set_now(0xFFFFFFF0u);
    uint32_t start = lv_tick_get();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    gfx_test::set_now(0x10u);
    // Unsigned subtraction carries across the wrap: 16 ms up to zero and 16 ms after it make 0x20.
    EXPECT_EQ(lv_tick_elaps(start), 0x20u);
}

TEST(GraphicsInit, InitMakesTheBuiltInDecodersInOrderAndDeinitFreesThem) {
    gfx_test::start();
    lv_image_decoder_t* first = lv_image_decoder_get_next(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "BIN");
    lv_image_decoder_t* second = lv_image_decoder_get_next(first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->name, "PNG");
    // Null marks the end of the list, while passing null asks for its first entry.
    EXPECT_EQ(lv_image_decoder_get_next(second), nullptr);
    EXPECT_EQ(gfx_test::stop(), 0u);
    EXPECT_EQ(lv_image_decoder_get_next(nullptr), nullptr);
}
