/*
 * Timers: periods, pause and resume, ready, repeat counts, and changes to the timer list from
 * inside callbacks.
 */
#include "graphics_test.h"

namespace {

struct Log {
    std::vector<std::pair<std::string, uint32_t>> runs;
};
// Timer callbacks are plain functions with no access to the fixture, so they reach its log through
// this pointer. SetUp must set it before a timer first runs.
Log* current_log = nullptr;

struct Tagged {
    std::string name;
};

// The user data must be a Tagged that outlives the timer, since the name is read at each run.
void logging_cb(lv_timer_t* t) {
    auto* tag = static_cast<Tagged*>(lv_timer_get_user_data(t));
    current_log->runs.emplace_back(tag->name, gfx_test::now());
}

std::vector<uint32_t> ticks_of(const Log& log, const std::string& name) {
    std::vector<uint32_t> out;
    for(const auto& [n, t] : log.runs)
        if(n == name) out.push_back(t);
    return out;
}

class GfxTimerTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        current_log = &log;
    }
    Log log;
};

} // namespace

TEST_F(GfxTimerTest, RunsEveryPeriodAndReportsTheTimeToTheNextOne) {
    Tagged a{"a"};
    lv_timer_t* t = lv_timer_create(logging_cb, 30, &a);
    EXPECT_EQ(lv_timer_get_period(t), 30u);
    EXPECT_EQ(lv_timer_handler(), 30u);
    gfx_test::advance(95);
    EXPECT_EQ(ticks_of(log, "a"), (std::vector<uint32_t>{30, 60, 90}));
    // The last run was at 90, so the next is due at 120, and at 95 that leaves 25.
    EXPECT_EQ(lv_timer_handler(), 25u);
}

TEST_F(GfxTimerTest, PauseResumeReadyAndPeriodChanges) {
    Tagged a{"a"};
    lv_timer_t* t = lv_timer_create(logging_cb, 100, &a);
    gfx_test::advance(10);
    lv_timer_pause(t);
    EXPECT_TRUE(lv_timer_get_paused(t));
    gfx_test::advance(200);
    EXPECT_TRUE(ticks_of(log, "a").empty());
    lv_timer_resume(t); /* overdue: runs at the next handler */
    gfx_test::advance(1);
    lv_timer_ready(t); /* due at once, whatever the period says */
    gfx_test::advance(1);
    lv_timer_set_period(t, 50);
    // The new period counts from the last run at 212, so the next run is at 262. The clock stops
    // at 272, before a further run at 312.
    gfx_test::advance(60);
    EXPECT_EQ(ticks_of(log, "a"), (std::vector<uint32_t>{211, 212, 262}));
}

TEST_F(GfxTimerTest, RepeatCountEndsInDeleteOrPause) {
    Tagged a{"a"}, b{"b"};
    lv_timer_t* ta = lv_timer_create(logging_cb, 10, &a);
    lv_timer_set_repeat_count(ta, 2);
    lv_timer_t* tb = lv_timer_create(logging_cb, 10, &b);
    lv_timer_set_repeat_count(tb, 1);
    lv_timer_set_auto_delete(tb, false);
    gfx_test::advance(50);
    EXPECT_EQ(ticks_of(log, "a"), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(ticks_of(log, "b"), (std::vector<uint32_t>{10}));
    /* a deleted itself; b is paused and can run again. */
    int count = 0;
    // The walk only compares addresses. That matters because ta already points to a deleted timer
    // and must not be read.
    for(lv_timer_t* t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t))
        if(t == tb) count++;
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(lv_timer_get_paused(tb));
    lv_timer_set_repeat_count(tb, LV_TIMER_REPEAT_INFINITE);
    lv_timer_resume(tb);
    // The last run of b was at 10 and the clock stands at 50, so it is overdue and runs within
    // this single tick.
    gfx_test::advance(1);
    EXPECT_EQ(ticks_of(log, "b").size(), 2u);
}

namespace {

/* A callback that deletes timers named in its user data, or creates one. */
struct Action {
    std::string name;
    // Pointers to the test's timer variables, so the callback sees their values at run time and
    // can null them after a delete.
    std::vector<lv_timer_t**> victims;
    bool create = false;
    lv_timer_t** self = nullptr;
};

Tagged created_tag{"created"};

void acting_cb(lv_timer_t* t) {
    auto* act = static_cast<Action*>(lv_timer_get_user_data(t));
    current_log->runs.emplace_back(act->name, gfx_test::now());
    for(lv_timer_t** v : act->victims) {
        // A timer that is already gone has a null variable here, which prevents a second delete.
        // The callback may delete its own timer and still use act afterwards, because act belongs
        // to the test and not to the timer.
        if(*v != nullptr) lv_timer_delete(*v);
        *v = nullptr;
    }
    if(act->create) {
        lv_timer_create(logging_cb, 10, &created_tag);
        // Cleared so that the three runs of "two" create one timer and not three.
        act->create = false;
    }
}

} // namespace

TEST_F(GfxTimerTest, CallbacksMayDeleteThemselvesOthersOrCreateTimers) {
    lv_timer_t *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    Action a1{"one", {}, false, &t1};
    Action a2{"two", {}, true, &t2};
    Action a3{"three", {}, false, &t3};
    t1 = lv_timer_create(acting_cb, 10, &a1);
    t2 = lv_timer_create(acting_cb, 10, &a2);
    t3 = lv_timer_create(acting_cb, 10, &a3);
    // Timer one runs first at 10 and removes three before its turn in the same pass, so three
    // never logs.
    a1.victims = {&t1, &t3}; /* itself and a later one */
    gfx_test::advance(30);
    EXPECT_EQ(ticks_of(log, "one"), (std::vector<uint32_t>{10}));
    EXPECT_TRUE(ticks_of(log, "three").empty());
    EXPECT_EQ(ticks_of(log, "two"), (std::vector<uint32_t>{10, 20, 30}));
    /* Created during the pass at 10: first due at 20. */
    EXPECT_EQ(ticks_of(log, "created"), (std::vector<uint32_t>{20, 30}));
}

TEST_F(GfxTimerTest, DeletingAnObjectDeletesTheTimersItOwns) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    int runs = 0;
    lv_timer_t* t = lv_timer_create([](lv_timer_t* tm) { (*static_cast<int*>(static_cast<lv_obj_t*>(
                                                             lv_timer_get_user_data(tm))->user_data))++; },
                                    10, obj);
    // Must be set before the clock reaches 10, because the callback dereferences it.
    obj->user_data = &runs;
    gfx_test::advance(10);
    EXPECT_EQ(runs, 1);
    lv_obj_delete(obj);
    // Here t is a stale address, good for comparison only.
    for(lv_timer_t* it = lv_timer_get_next(nullptr); it != nullptr; it = lv_timer_get_next(it)) EXPECT_NE(it, t);
    gfx_test::advance(30);
    EXPECT_EQ(runs, 1);
}

TEST_F(GfxTimerTest, AnObjectDeletedFromItsOwnTimerIsSafe) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    // The object is this timer's user data, so deleting it also removes the timer that is running.
    // If the timer survived, its run at 20 would delete the object again.
    lv_timer_create([](lv_timer_t* tm) { lv_obj_delete(static_cast<lv_obj_t*>(lv_timer_get_user_data(tm))); }, 10, obj);
    Tagged later{"later"};
    lv_timer_create(logging_cb, 10, &later);
    gfx_test::advance(20);
    EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
    EXPECT_EQ(ticks_of(log, "later"), (std::vector<uint32_t>{10, 20}));
}

TEST_F(GfxTimerTest, AsyncDeleteHappensAtTheNextHandlerRun) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    lv_obj_delete_async(obj);
    // The request alone leaves the object in place; it goes during the handler run that advance
    // makes.
    EXPECT_TRUE(lv_obj_is_valid(obj));
    gfx_test::advance(1);
    EXPECT_FALSE(lv_obj_is_valid(obj));
}
