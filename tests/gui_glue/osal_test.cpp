/* The graphics library's OS layer on the runtime: threads, the non-recursive general lock with
 * its checks, the timed take, and the thread sync of the render thread. */
#include <gtest/gtest.h>

#include <atomic>

#include "graphics/os.h"
#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "mivo_osal.h"
#include "mivo_test.h"

namespace {

using mivo_test::KernelTest;
using mivo_test::run;

// Checks the hooks that put the graphics library's threads, mutexes and thread syncs on the
// runtime. The fixture starts the kernel first and then installs the hooks, so the library calls
// in the tests go through them. Work runs on runtime threads through run() and spawn(), while the
// test body moves time on with advance() and the bounded waits. Objects used by more than one
// thread are static, which also lets lambdas without captures reach them.
class OsalTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        lv_os_set_hooks(mivo_osal_hooks());
    }
};

TEST_F(OsalTest, ALibraryThreadIsARuntimeThreadOfTheMappedPriority) {
    struct Seen {
        std::atomic<int> priority{-1};
        std::atomic<bool> ran{false};
        std::string name;
    };
    struct Case {
        lv_thread_prio_t prio;
        MivoThreadPriority expected;
    };
    for(Case c : {Case{LV_THREAD_PRIO_LOWEST, MivoThreadPriorityLowest}, Case{LV_THREAD_PRIO_LOW, MivoThreadPriorityLow},
            Case{LV_THREAD_PRIO_MID, MivoThreadPriorityNormal}, Case{LV_THREAD_PRIO_HIGH, MivoThreadPriorityHigh},
            Case{LV_THREAD_PRIO_HIGHEST, MivoThreadPriorityHighest}}) {
        // One object serves all five cases, so ran is cleared for each; otherwise the wait below
        // would end at once on the previous case's flag. It is static because the new thread runs
        // on after the lambda that started it has returned.
        static Seen seen;
        seen.ran = false;
        static lv_thread_t thread;
        ASSERT_TRUE(run([&] {
            ASSERT_EQ(lv_thread_init(&thread, "libthread", c.prio, [](void* user) {
                auto* s = static_cast<Seen*>(user);
                s->priority = mivo_thread_get_current_priority();
                s->name = mivo_thread_get_name(mivo_thread_get_current_id());
                // Set last: once the test sees ran, the priority and the name have already been
                // written.
                s->ran = true;
            }, 2048, &seen), LV_RESULT_OK);
        }));
        ASSERT_TRUE(mivo_test::advance_until([] { return seen.ran.load(); }, 100));
        EXPECT_EQ(seen.priority, c.expected);
        EXPECT_EQ(seen.name, "libthread");
    }
}

TEST_F(OsalTest, TimedTakeGivesUpAfterItsTicksWhileAnotherThreadHoldsTheLock) {
    static lv_mutex_t mutex;
    static std::atomic<bool> release{false};
    ASSERT_TRUE(run([] { ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK); }));
    mivo_test::Job holder = mivo_test::spawn([] {
        lv_mutex_lock(&mutex);
        while(!release) mivo_delay_ms(1);
        lv_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(run([] {
        uint32_t start = mivo_get_tick();
        EXPECT_EQ(lv_mutex_lock_timed(&mutex, 16), LV_RESULT_INVALID);
        // The take must last its full 16 ticks, neither giving up early nor overrunning.
        EXPECT_EQ(mivo_get_tick() - start, 16u);
        release = true;
        // The holder looks at the flag about once a millisecond, so it lets go well within this
        // second wait.
        EXPECT_EQ(lv_mutex_lock_timed(&mutex, 16), LV_RESULT_OK);
        lv_mutex_unlock(&mutex);
    }, {.max_ticks = 1000}));
    EXPECT_TRUE(holder.wait(100));
    ASSERT_TRUE(run([] { EXPECT_EQ(lv_mutex_delete(&mutex), LV_RESULT_OK); }));
}

TEST_F(OsalTest, TakingTheLockTwiceOrReleasingAnotherThreadsLockStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static lv_mutex_t mutex;
    MIVO_EXPECT_CRASH(run([] {
        lv_mutex_init(&mutex);
        lv_mutex_lock(&mutex);
        lv_mutex_lock(&mutex);
    }),
        "MivoOsal: mutex taken twice by its holder");
    // The timed take by the holder must stop as well; it could never succeed, and a time-out would
    // hide the mistake.
    MIVO_EXPECT_CRASH(run([] {
        lv_mutex_init(&mutex);
        lv_mutex_lock(&mutex);
        lv_mutex_lock_timed(&mutex, 16);
    }),
        "MivoOsal: mutex taken twice by its holder");
    MIVO_EXPECT_CRASH(
        {
            /* The holder stays alive, so the releasing thread is surely another one. */
            mivo_test::Job holder = mivo_test::spawn([] {
                lv_mutex_init(&mutex);
                lv_mutex_lock(&mutex);
                for(;;) mivo_delay_ms(100);
            });
            run([] { lv_mutex_unlock(&mutex); });
        },
        "MivoOsal: mutex released by a thread that does not hold it");
    MIVO_EXPECT_CRASH(run([] {
        lv_thread_t thread{};
        lv_thread_delete(&thread);
    }),
        "MivoOsal: Cannot delete threads");
}

TEST_F(OsalTest, ASignalWithoutAWaiterIsKeptForTheNextWait) {
    static lv_thread_sync_t sync;
    static std::atomic<int> woken{0};
    ASSERT_TRUE(run([] {
        lv_thread_sync_init(&sync);
        lv_thread_sync_signal(&sync);
        // This wait also uses the signal up. If it stayed pending, the waiter below would return
        // at once and woken would be 1 before the second signal.
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK) << "the pending signal";
    }));
    mivo_test::Job waiter = mivo_test::spawn([] {
        lv_thread_sync_wait(&sync);
        woken++;
    });
    mivo_test::advance(20);
    EXPECT_EQ(woken, 0) << "waits for a signal";
    ASSERT_TRUE(run([] { lv_thread_sync_signal(&sync); }));
    EXPECT_TRUE(waiter.wait(10));
    EXPECT_EQ(woken, 1);
}

} // namespace
