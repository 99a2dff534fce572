/*
 * Takes snapshots of the kernel's tasks and checks the names, figures and order they contain.
 * Helper threads started by start_waiter block on a flag, so they stay in a known state while the
 * list is read, until end_waiter wakes, joins and frees them. The same list can be enumerated
 * again: ended tasks drop out, and CPU shares need an earlier snapshot to compare with. The Waiter
 * structs are contexts of running threads and must outlive them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "mivo/core/thread_list.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class ThreadListTest : public mivo_test::KernelTest {};

constexpr uint32_t kWakeFlag = 0x1;

/* A thread that waits for kWakeFlag, holding `hold` bytes of heap while it waits. */
struct Waiter {
    size_t hold = 0;
    MivoThread* thread = nullptr;
};

int32_t waiter_body(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    // Allocated by the thread itself and held across the wait, so that a traced thread shows these
    // bytes as its heap when the list is read.
    void* held = waiter->hold ? malloc(waiter->hold) : nullptr;
    mivo_thread_flags_wait(kWakeFlag, MivoFlagWaitAny, MivoWaitForever);
    free(held);
    return 0;
}

// App id, priority and heap trace are all set before the start, so they already apply when the
// body makes its allocation.
void start_waiter(Waiter* waiter, const char* name, const char* appid, bool traced,
    MivoThreadPriority priority = MivoThreadPriorityLow) {
    waiter->thread = mivo_thread_alloc_ex(name, 3072, waiter_body, waiter);
    mivo_thread_set_appid(waiter->thread, appid);
    mivo_thread_set_priority(waiter->thread, priority);
    if(traced) mivo_thread_enable_heap_trace(waiter->thread);
    mivo_thread_start(waiter->thread);
    // Gives a waiter of lower priority than the caller time to reach its wait, which the check for
    // "Blocked" depends on.
    mivo_delay_tick(1);
}

void end_waiter(Waiter* waiter) {
    // The flag has to come first: the body waits forever, so a join without it would not return.
    mivo_thread_flags_set(mivo_thread_get_id(waiter->thread), kWakeFlag);
    mivo_thread_join(waiter->thread);
    mivo_thread_free(waiter->thread);
}

// Returns the list's own item, or null if no task has that name; the first match wins.
const MivoThreadListItem* find(MivoThreadList* list, const std::string& name) {
    for(size_t i = 0; i < mivo_thread_list_size(list); ++i) {
        const MivoThreadListItem* item = mivo_thread_list_get_at(list, i);
        if(name == item->name) return item;
    }
    return nullptr;
}

std::vector<std::string> names(MivoThreadList* list) {
    std::vector<std::string> result;
    for(size_t i = 0; i < mivo_thread_list_size(list); ++i) result.push_back(mivo_thread_list_get_at(list, i)->name);
    return result;
}

TEST_F(ThreadListTest, ListsEveryTaskWithItsFigures) {
    ASSERT_TRUE(run([] {
        Waiter traced{100}, plain{};
        start_waiter(&traced, "Traced", "clock", true);
        start_waiter(&plain, "Plain", "zolt", false);

        MivoThreadList* list = mivo_thread_list_alloc();
        ASSERT_TRUE(mivo_thread_enumerate(list));

        const MivoThreadListItem* item = find(list, "Traced");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->thread, mivo_thread_get_id(traced.thread));
        EXPECT_STREQ(item->app_id, "clock");
        EXPECT_EQ(item->priority, static_cast<uint32_t>(MivoThreadPriorityLow));
        EXPECT_EQ(item->stack_size, 3072u);
        EXPECT_GT(item->stack_min_free, 0u);
        // The least free stack can be no more than the whole stack of 3072 bytes.
        EXPECT_LE(item->stack_min_free, 3072u);
        EXPECT_NE(item->stack_address, 0u);
        EXPECT_STREQ(item->state, "Blocked");
        // A lower bound, as the heap may count more than the 100 bytes asked for.
        EXPECT_GE(item->heap, 100u);
        EXPECT_EQ(item->tick, mivo_get_tick());

        item = find(list, "Plain");
        ASSERT_NE(item, nullptr);
        // This thread was started without heap trace and holds nothing, so its figure is 0.
        EXPECT_EQ(item->heap, 0u);

        // The body given to run is a task itself. It is the one taking the snapshot, so it is
        // listed as running, and it was given no app id.
        item = find(list, "TestBody");
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->state, "Running");
        EXPECT_STREQ(item->app_id, "unknown");

        item = find(list, KERNEL_TIMER_TASK_NAME);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->app_id, "system");
        EXPECT_EQ(item->priority, KERNEL_TIMER_TASK_PRIORITY);

        /* A first snapshot has nothing to compare with. */
        for(size_t i = 0; i < mivo_thread_list_size(list); ++i) EXPECT_EQ(mivo_thread_list_get_at(list, i)->cpu, 0.0f);
        EXPECT_EQ(mivo_thread_list_get_isr_time(list), 0.0f);

        end_waiter(&traced);
        end_waiter(&plain);
        mivo_thread_list_free(list);
    }));
}

TEST_F(ThreadListTest, DropsTasksThatEndedEvenWithinOneTick) {
    ASSERT_TRUE(run([] {
        /* Above the caller: woken, it ends and is scrubbed before the caller goes on. */
        Waiter first{}, second{};
        start_waiter(&first, "First", "a", false, MivoThreadPriorityHigh);
        start_waiter(&second, "Second", "b", false, MivoThreadPriorityHigh);

        MivoThreadList* list = mivo_thread_list_alloc();
        ASSERT_TRUE(mivo_thread_enumerate(list));
        // Copied as strings, so they do not depend on the list's items when it is filled again.
        std::vector<std::string> before = names(list);
        ASSERT_NE(find(list, "First"), nullptr);

        const uint32_t tick = mivo_get_tick();
        mivo_thread_flags_set(mivo_thread_get_id(first.thread), kWakeFlag);
        // Stopped without a join or delay: the waiter ran to its end inside the flag call. The
        // tick check after it shows that the second snapshot falls in the same tick as the end.
        ASSERT_EQ(mivo_thread_get_state(first.thread), MivoThreadStateStopped);
        ASSERT_EQ(mivo_get_tick(), tick);

        ASSERT_TRUE(mivo_thread_enumerate(list));
        std::erase(before, "First");
        // Comparing whole vectors also checks that the remaining tasks keep their order and that
        // no new one appears.
        EXPECT_EQ(names(list), before);

        // Lets ticks pass between two snapshots, so the CPU shares cover a real stretch of time.
        mivo_delay_tick(10);
        ASSERT_TRUE(mivo_thread_enumerate(list));
        for(size_t i = 0; i < mivo_thread_list_size(list); ++i) {
            float cpu = mivo_thread_list_get_at(list, i)->cpu;
            EXPECT_GE(cpu, 0.0f);
            EXPECT_LE(cpu, 200.0f);
        }
        // This thread has already stopped and can be freed directly, while the second still waits
        // for its flag.
        mivo_thread_free(first.thread);
        end_waiter(&second);
        mivo_thread_list_free(list);
    }));
}

TEST_F(ThreadListTest, PositionBeyondTheEndCrashes) {
    MIVO_EXPECT_CRASH(run([] {
        MivoThreadList* list = mivo_thread_list_alloc();
        mivo_thread_enumerate(list);
        // The size is one past the last valid position, the smallest index that must crash.
        mivo_thread_list_get_at(list, mivo_thread_list_size(list));
    }),
        "mivo_check failed");
}

} // namespace
