/* The IP stack's operating-system layer: mailboxes, semaphores, threads, the per-thread netconn
 * semaphore and the core-lock check. */
#include <atomic>
#include <string>

#include "lwip/api.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcp.h"
#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

class SysArchTest : public NetworkTest {};

TEST_F(SysArchTest, MailboxFetchTimesOutAfterItsTimeAndClearsTheMessage) {
    for(u32_t timeout : {1u, 10u, 250u}) {
        ASSERT_TRUE(run([timeout] {
            sys_mbox_t mbox = {};
            ASSERT_EQ(sys_mbox_new(&mbox, 4), ERR_OK);
            int marker = 0;
            // Starts as a valid pointer, so that null afterwards proves the timeout cleared it.
            void* message = &marker;
            u32_t result = 0;
            // The kernel runs in stepped time, so the wait can be compared exactly. The comparison
            // takes one tick for one millisecond, the unit of the stack's timeouts.
            EXPECT_EQ(ticks_taken([&] { result = sys_arch_mbox_fetch(&mbox, &message, timeout); }), timeout);
            EXPECT_EQ(result, SYS_ARCH_TIMEOUT);
            EXPECT_EQ(message, nullptr);
            sys_mbox_free(&mbox);
        })) << "timeout " << timeout;
    }
}

TEST_F(SysArchTest, MailboxKeepsOrderAndCountsAFullTryPostAsAnError) {
    ASSERT_TRUE(run([] {
        sys_mbox_t mbox = {};
        // Two entries: a and b fill the mailbox, so the attempt to post c finds it full and has to
        // return at once with ERR_MEM instead of waiting.
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int a = 1, b = 2, c = 3;
        // The counters belong to the whole program, so only the difference made by this test can
        // be checked.
        const auto errors_before = lwip_stats.sys.mbox.err;
        sys_mbox_post(&mbox, &a);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &b), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &c), ERR_MEM);
        EXPECT_EQ(lwip_stats.sys.mbox.err, errors_before + 1);

        void* message = nullptr;
        // A timeout of 0 means no limit, but a message is waiting, so the fetch returns at once.
        // The two calls report success differently: this one with 1, the tryfetch below with 0.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 0), 1u);
        EXPECT_EQ(message, &a);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), 0u);
        EXPECT_EQ(message, &b);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), SYS_MBOX_EMPTY);
        EXPECT_EQ(message, nullptr);

        /* The message pointer may be absent: the message is taken all the same. */
        sys_mbox_post(&mbox, &c);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 5), 1u);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, nullptr), SYS_MBOX_EMPTY);
        sys_mbox_free(&mbox);
    }));
}

TEST_F(SysArchTest, AFetchWithoutLimitWaitsForAnotherThreadsPost) {
    sys_mbox_t mbox = {};
    ASSERT_TRUE(run([&] { ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK); }));
    int posted = 42;
    std::atomic<void*> received{nullptr};
    // The reader works on mbox and received by reference, so the test waits for it to finish
    // before the mailbox is freed.
    mivo_test::Job reader = mivo_test::spawn([&] {
        void* message = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 0), 1u);
        received = message;
    });
    // After 500 ms the reader must still be waiting, which tells a wait without limit from a poll
    // that gives up at once.
    mivo_test::advance(500);
    EXPECT_FALSE(reader.done());
    ASSERT_TRUE(run([&] { sys_mbox_post(&mbox, &posted); }));
    ASSERT_TRUE(reader.wait());
    EXPECT_EQ(received.load(), &posted);
    ASSERT_TRUE(run([&] { sys_mbox_free(&mbox); }));
}

TEST_F(SysArchTest, SemaphoreWaitsReturnOneWhenTakenAndTheTimeoutValueAfterTheirTime) {
    ASSERT_TRUE(run([] {
        const auto used_before = lwip_stats.sys.sem.used;
        sys_sem_t sem = {};
        // The count starts at 1, so the first wait takes it in 0 ticks. Nobody signals after that,
        // so the second wait lasts its full 20 ticks and times out.
        ASSERT_EQ(sys_sem_new(&sem, 1), ERR_OK);
        EXPECT_EQ(lwip_stats.sys.sem.used, used_before + 1);
        u32_t result = 0;
        EXPECT_EQ(ticks_taken([&] { result = sys_arch_sem_wait(&sem, 20); }), 0u);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(ticks_taken([&] { result = sys_arch_sem_wait(&sem, 20); }), 20u);
        EXPECT_EQ(result, SYS_ARCH_TIMEOUT);
        /* Binary: two signals make one take. */
        sys_sem_signal(&sem);
        sys_sem_signal(&sem);
        // The second signal found the count already at its limit of 1 and left no trace, so this
        // wait succeeds and the next one times out.
        EXPECT_EQ(sys_arch_sem_wait(&sem, 5), 1u);
        EXPECT_EQ(sys_arch_sem_wait(&sem, 5), SYS_ARCH_TIMEOUT);
        sys_sem_free(&sem);
        EXPECT_EQ(lwip_stats.sys.sem.used, used_before);
        // sys_sem_free itself has to leave the handle invalid, as no separate call marks it so
        // here.
        EXPECT_FALSE(sys_sem_valid(&sem));
    }));
}

TEST_F(SysArchTest, ASemaphoreWaitWithoutLimitEndsWithAnotherThreadsSignal) {
    sys_sem_t sem = {};
    ASSERT_TRUE(run([&] { ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK); }));
    // Starts at 0, a value other than the 1 expected, so the final check proves that the waiter
    // stored its result.
    std::atomic<u32_t> result{0};
    mivo_test::Job waiter = mivo_test::spawn([&] { result = sys_arch_sem_wait(&sem, 0); });
    mivo_test::advance(300);
    EXPECT_FALSE(waiter.done());
    ASSERT_TRUE(run([&] { sys_sem_signal(&sem); }));
    ASSERT_TRUE(waiter.wait());
    EXPECT_EQ(result.load(), 1u);
    ASSERT_TRUE(run([&] { sys_sem_free(&sem); }));
}

TEST_F(SysArchTest, AStartedThreadRunsTheFunctionWithItsArgumentUnderItsName) {
    struct Seen {
        std::atomic<bool> ran{false};
        std::string name;
        int* argument = nullptr;
    };
    // Static for two reasons: the thread function must be a lambda without captures to pass as a
    // plain function pointer, and nothing here joins the thread, so what it writes to must not
    // depend on this test's stack frame.
    static Seen seen;
    static int argument = 7;
    ASSERT_TRUE(run([] {
        sys_thread_new(
            "LwipTestThread",
            [](void* arg) {
                seen.name = mivo_thread_get_name(mivo_thread_get_current_id());
                seen.argument = static_cast<int*>(arg);
                // Set last: the test reads the name and the argument only after it has seen this
                // flag, so both must be complete by then.
                seen.ran = true;
            },
            &argument, 2048, 99);
    }));
    ASSERT_TRUE(mivo_test::advance_until([] { return seen.ran.load(); }, 100));
    EXPECT_EQ(seen.name, "LwipTestThread");
    EXPECT_EQ(seen.argument, &argument);
}

TEST_F(SysArchTest, ThreadPreparationGivesTheThreadItsOwnSemaphoreOnceAndAgainAfterRelease) {
    ASSERT_TRUE(run([] {
        // Expects a thread that nobody has prepared yet. Every netconn_thread_init that creates a
        // semaphore here is matched by a cleanup before the body ends.
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        netconn_thread_init();
        sys_sem_t* first = sys_arch_netconn_sem_get();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(sys_sem_valid(first));
        // Preparing a thread twice must keep the semaphore it has; a new one would leave the first
        // without an owner.
        netconn_thread_init();
        EXPECT_EQ(sys_arch_netconn_sem_get(), first);
        netconn_thread_cleanup();
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        netconn_thread_init();
        sys_sem_t* second = sys_arch_netconn_sem_get();
        // The new semaphore is not compared with the first, because the memory just released may
        // be handed out again at the same address.
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(sys_sem_valid(second));
        /* It works: a netconn call completes on it. */
        struct netconn* conn = netconn_new(NETCONN_TCP);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(netconn_bind(conn, IP4_ADDR_ANY, 0), ERR_OK);
        EXPECT_EQ(netconn_delete(conn), ERR_OK);
        netconn_thread_cleanup();
    }));
}

TEST_F(SysArchTest, EachThreadHasItsOwnNetconnSemaphore) {
    std::atomic<bool> release{false};
    std::atomic<sys_sem_t*> seen[2] = {nullptr, nullptr};
    // Builds the body of one thread. The index is captured by value because the parameter is gone
    // by the time the body runs; seen and release are shared by reference and outlive both jobs,
    // which are waited for below.
    auto holder = [&](int index) {
        return [&, index] {
            netconn_thread_init();
            seen[index] = sys_arch_netconn_sem_get();
            while(!release) mivo_delay_tick(1);
            netconn_thread_cleanup();
        };
    };
    mivo_test::Job first = mivo_test::spawn(holder(0));
    mivo_test::Job second = mivo_test::spawn(holder(1));
    // Both threads hold their semaphores until release is set. If one could clean up earlier, the
    // other might get the same address and the comparison would say nothing.
    ASSERT_TRUE(mivo_test::advance_until([&] { return seen[0] != nullptr && seen[1] != nullptr; }, 100));
    EXPECT_NE(seen[0].load(), seen[1].load());
    release = true;
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
}

TEST_F(SysArchTest, CoreFunctionsRunWithTheCoreLock) {
    ASSERT_TRUE(run([] {
        with_core_lock([] {
            struct tcp_pcb* pcb = tcp_new();
            ASSERT_NE(pcb, nullptr);
            // Closing a pcb that was never connected frees it at once, so the pool is left as it
            // was.
            EXPECT_EQ(tcp_close(pcb), ERR_OK);
        });
    }));
}

using SysArchDeathTest = SysArchTest;

TEST_F(SysArchDeathTest, FatalMisuseCrashes) {
    // The misuse is a plain function pointer, so the lambdas cannot capture anything, and report
    // is text the crash message has to contain.
    struct Case {
        const char* name;
        void (*misuse)();
        const char* report;
    };
    const Case cases[] = {
        {"core function without the core lock", [] { tcp_new(); }, "Function called without core lock"},
        {"core function while another thread holds the core lock", [] {
             /* Higher in priority: it runs at once, takes the lock and sleeps holding it. */
             MivoThread* holder = mivo_thread_alloc_ex("CoreHolder", 2048, [](void*) -> int32_t {
                 LOCK_TCPIP_CORE();
                 mivo_delay_tick(1000);
                 UNLOCK_TCPIP_CORE();
                 return 0;
             }, nullptr);
             mivo_thread_set_priority(holder, MivoThreadPriorityHigh);
             mivo_thread_start(holder);
             // The core lock is held at this moment, but not by this thread. The check must
             // therefore compare the lock's owner and not merely ask whether the lock is taken.
             tcp_new();
         },
            "Function called without core lock"},
        {"second start of the layer", [] { sys_init(); }, "mivo_check failed"},
        {"semaphore count above one", [] {
             sys_sem_t sem = {};
             sys_sem_new(&sem, 2);
         },
            "mivo_check failed"},
        {"mailbox of no entries", [] {
             sys_mbox_t mbox = {};
             sys_mbox_new(&mbox, 0);
         },
            "mivo_check failed"},
    };
    for(const Case& c : cases) {
        MIVO_EXPECT_CRASH(run(c.misuse), c.report) << c.name;
    }
}

// An interrupt is refused with a message of its own, so this crash cannot be mistaken for the one
// about a missing core lock.
TEST_F(SysArchDeathTest, ACoreFunctionFromAnInterruptCrashes) {
    MIVO_EXPECT_CRASH(mivo_test::run_in_isr([] { sys_check_core_locking(); }), "Function called from an ISR");
}

} // namespace
