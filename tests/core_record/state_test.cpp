/*
 * Runs the state API inside simulated kernel threads and checks what subscribers and lock users
 * observe. Test callbacks append to one shared vector, so a single comparison covers who was
 * called, with which value and in what order. The remaining cases cover misuse, which has to end
 * in a failed check, and the limit on waiting for the state lock, measured in ticks against a
 * second thread that holds it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mivo/core/kernel.h"
#include "mivo/core/state.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class StateTest : public mivo_test::KernelTest {};

// The label follows the level so the tests can tell that the whole value is copied and not just
// its first field.
struct Value {
    int32_t level;
    char label[12];
};

struct Seen {
    std::string subscriber;
    int32_t level;
    bool operator==(const Seen& other) const = default;
};

// Passed as the callback context. The vector is borrowed and shared by several subscribers, which
// is what makes the order between them visible.
struct Subscriber {
    std::string name;
    std::vector<Seen>* seen;
};

void on_value(const void* value, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    subscriber->seen->push_back({subscriber->name, static_cast<const Value*>(value)->level});
}

TEST_F(StateTest, SubscribersGetTheCurrentValueAndEveryChangeOldestFirst) {
    ASSERT_TRUE(run([] {
        std::vector<Seen> seen;
        Subscriber first{"first", &seen}, second{"second", &seen}, third{"third", &seen};
        MivoState* state = mivo_state_alloc(sizeof(Value));

        Value value{};
        mivo_state_get(state, &value);
        EXPECT_EQ(value.level, 0);

        // Subscribing calls the callback at once with the current value, here still the zeroed
        // one, before any set.
        MivoStateSub* sub1 = mivo_state_subscribe(state, on_value, &first);
        EXPECT_EQ(seen, (std::vector<Seen>{{"first", 0}}));

        Value set{5, "five"};
        mivo_state_set(state, &set);
        // Starts at -1 so that reading 5 afterwards proves the call wrote the output.
        Value copied{-1, ""};
        MivoStateSub* sub2 = mivo_state_get_subscribe(state, &copied, on_value, &second);
        EXPECT_EQ(copied.level, 5);
        EXPECT_STREQ(copied.label, "five");
        // The output pointer may be null when just the subscription is wanted.
        MivoStateSub* sub3 = mivo_state_get_subscribe(state, nullptr, on_value, &third);

        seen.clear();
        set.level = 6;
        mivo_state_set(state, &set);
        EXPECT_EQ(seen, (std::vector<Seen>{{"first", 6}, {"second", 6}, {"third", 6}}));

        seen.clear();
        // Removing the middle subscriber checks that the outer two stay linked and keep their
        // order.
        mivo_state_unsubscribe(sub2);
        auto* stored = static_cast<Value*>(mivo_state_acquire(state));
        stored->level = 9;
        // Writing through the acquired pointer notifies nobody; the release below does, once the
        // edit is complete.
        EXPECT_TRUE(seen.empty());
        mivo_state_release(state);
        EXPECT_EQ(seen, (std::vector<Seen>{{"first", 9}, {"third", 9}}));
        mivo_state_get(state, &value);
        EXPECT_EQ(value.level, 9);
        EXPECT_STREQ(value.label, "five");

        mivo_state_unsubscribe(sub1);
        mivo_state_unsubscribe(sub3);
        mivo_state_free(state);
    }));
}

TEST_F(StateTest, ReleaseWithoutTheLockCrashes) {
    MIVO_EXPECT_CRASH(run([] { mivo_state_release(mivo_state_alloc(4)); }), "mivo_check failed");
}

TEST_F(StateTest, ZeroSizeCrashes) {
    MIVO_EXPECT_CRASH(run([] { mivo_state_alloc(0); }), "mivo_check failed");
}

TEST_F(StateTest, ASubscriberThatReadsItsOwnStateCrashes) {
    MIVO_EXPECT_CRASH(run([] {
        // Static because the callback is a lambda without captures. Subscribing already invokes
        // it, so no set is needed to reach the crash.
        static MivoState* state = mivo_state_alloc(sizeof(int));
        mivo_state_subscribe(state, [](const void*, void*) {
            int value;
            mivo_state_get(state, &value);
        }, nullptr);
    }),
        "mivo_check failed");
}

/* A thread that keeps the lock makes every other user crash after 5000 ms, not earlier. */
TEST_F(StateTest, TheLockIsWaitedForAtMost5000Ms) {
    static MivoState* state;
    static uint32_t waited;
    auto holder_then_setter = [] {
        state = mivo_state_alloc(sizeof(int));
        MivoThread* holder = mivo_thread_alloc_ex("Holder", 2048, [](void*) -> int32_t {
            mivo_state_acquire(state);
            mivo_delay_tick(4990);
            mivo_state_release(state);
            return 0;
        }, nullptr);
        mivo_thread_start(holder);
        // Gives the holder a tick to run and take the lock before the wait is measured.
        mivo_delay_tick(1);
        const uint32_t start = mivo_get_tick();
        int value = 1;
        mivo_state_set(state, &value);
        waited = mivo_get_tick() - start;
        mivo_thread_join(holder);
        mivo_thread_free(holder);
        mivo_state_free(state);
    };
    ASSERT_TRUE(run(holder_then_setter));
    // The holder keeps the lock for 4990 ticks and one has passed before the measurement starts,
    // so 4990 - 1 = 4989 remain, just inside the limit.
    EXPECT_EQ(waited, 4989u);

    MIVO_EXPECT_CRASH(run([] {
        state = mivo_state_alloc(sizeof(int));
        MivoThread* holder = mivo_thread_alloc_ex("Holder", 2048, [](void*) -> int32_t {
            mivo_state_acquire(state);
            // Far longer than the limit, so the setter below gives up before the lock could be
            // released.
            mivo_delay_tick(100000);
            return 0;
        }, nullptr);
        mivo_thread_start(holder);
        mivo_delay_tick(1);
        int value = 1;
        mivo_state_set(state, &value);
    }),
        "mivo_check failed");
}

} // namespace
