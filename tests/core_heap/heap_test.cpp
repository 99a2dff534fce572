/* The firmware heap as the firmware sees it: the wrapped malloc family, the figures, the board
 * pool, heap tracing and the crashes instead of failure returns. */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "hal_test.h"
#include "kernel/kernel.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/thread.h"
#include "mivo_hal_memory.h"
#include "mivo_test.h"

namespace {

/* This host's block layout: 16-byte header, 16-byte alignment. */
constexpr size_t block_of(size_t request) {
    // Header first, then rounding up to the next multiple of 16: a request of 100 gives 131,
    // masked down to 128; a request of 24 gives 55, masked to 48. The tests compare drops in the
    // free figure with this value, since the header counts as used space too.
    return (request + 16 + 15) & ~size_t(15);
}

/* Keeps a block the compiler would otherwise see as unused. */
void keep(void* ptr) {
    // The empty asm claims to read the pointer and to touch memory, so the compiler has to assume
    // the block is used. Otherwise it may drop a malloc and free pair altogether, and the free
    // figure would never move.
    asm volatile("" : : "r"(ptr) : "memory");
}

/* Hides a value from the compiler, which would refuse the calls these tests make on purpose. */
template <typename T>
T opaque(T value) {
    // Marked as both read and written, the value comes back unchanged but no longer counts as a
    // known constant. The operand has to fit a register, as the pointers and sizes passed here do.
    asm volatile("" : "+r"(value));
    return value;
}

// A size of 0 yields true, which the shrinking and same-size realloc cases rely on when no bytes
// are left to check.
bool all_zero(const void* ptr, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    for(size_t index = 0; index < size; index++) {
        if(bytes[index] != 0) return false;
    }
    return true;
}

class HeapTest : public mivo_test::KernelTest {
protected:
    // As a fixture member it is built before SetUp runs and destroyed after TearDown.
    hal_test::FreshBoard board;
};

TEST_F(HeapTest, MallocHandsOutZeroedAlignedBlocksAndFreeTakesThemBack) {
    ASSERT_TRUE(mivo_test::run([] {
        // The baselines are read inside the job, so whatever starting the job takes from the heap
        // is already in them and the differences below show only the calls under test.
        const size_t before = memmgr_get_free_heap();
        const size_t blocks_before = memmgr_get_allocated_blocks();
        auto* ptr = static_cast<uint8_t*>(malloc(100));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % alignof(std::max_align_t), 0u);
        EXPECT_TRUE(all_zero(ptr, 100));
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(100));
        EXPECT_EQ(memmgr_get_allocated_blocks(), blocks_before + 1);
        std::memset(ptr, 0xFF, 100);
        ptr = static_cast<uint8_t*>(realloc(ptr, 300));
        // Realloc takes a new block and gives back the old one, so the count stays one above the
        // baseline even though the size changed.
        EXPECT_EQ(memmgr_get_allocated_blocks(), blocks_before + 1) << "a move keeps one block";
        free(ptr);
        // A null free has to leave both figures alone; the two checks that follow cover it
        // together with the real free.
        free(nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        EXPECT_EQ(memmgr_get_allocated_blocks(), blocks_before);
    }));
}

TEST_F(HeapTest, ReallocMovesTheContentAndZeroesTheRest) {
    const struct {
        size_t from;
        // Growing goes from a 32-byte block to a 128-byte one, shrinking goes the other way, and
        // 24 to 24 shows that even an unchanged size gets a new block.
        size_t to;
    } cases[] = {{10, 100}, {100, 10}, {24, 24}};
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ASSERT_TRUE(mivo_test::run([&c] {
            const size_t before = memmgr_get_free_heap();
            auto* old_block = static_cast<uint8_t*>(malloc(c.from));
            // Counting from 1 keeps every byte non-zero (1 to 100 at most), so copied content
            // can't be mistaken for the zero fill that is checked afterwards.
            for(size_t index = 0; index < c.from; index++) old_block[index] = uint8_t(index + 1);

            auto* moved = static_cast<uint8_t*>(realloc(old_block, c.to));
            EXPECT_NE(moved, old_block) << "the block always moves";
            const size_t kept = c.from < c.to ? c.from : c.to;
            for(size_t index = 0; index < kept; index++) {
                ASSERT_EQ(moved[index], uint8_t(index + 1)) << "byte " << index;
            }
            // For 10 to 100 this covers bytes 10 to 99; in the other two cases the length is 0 and
            // the check holds trivially.
            EXPECT_TRUE(all_zero(moved + kept, c.to - kept));
            // Were the old block still held, growing from 10 to 100 would show 32 + 128 = 160
            // bytes in use instead of 128.
            EXPECT_EQ(before - memmgr_get_free_heap(), block_of(c.to)) << "the old block is free";

            // Size 0 releases the block and returns null, so no free follows; one would be a
            // second release.
            EXPECT_EQ(realloc(moved, 0), nullptr);
            EXPECT_EQ(memmgr_get_free_heap(), before) << "size 0 frees";
        }));
    }
}

TEST_F(HeapTest, ReallocOfNullIsMalloc) {
    ASSERT_TRUE(mivo_test::run([] {
        const size_t before = memmgr_get_free_heap();
        // The null is hidden so that the compiler can't turn the call into a plain malloc by
        // itself and bypass the path under test.
        void* ptr = realloc(opaque<void*>(nullptr), 24);
        ASSERT_NE(ptr, nullptr);
        EXPECT_TRUE(all_zero(ptr, 24));
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(24));
        free(ptr);
        // With neither a block nor a size there is nothing to do: null comes back and no memory is
        // taken, whereas malloc(0) crashes, as the death test below expects.
        EXPECT_EQ(realloc(opaque<void*>(nullptr), 0), nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    }));
}

TEST_F(HeapTest, CallocAndStrdup) {
    ASSERT_TRUE(mivo_test::run([] {
        const size_t before = memmgr_get_free_heap();
        // The product of count and size is one request: 4 * 25 = 100, hence a single 128-byte
        // block.
        void* zeroed = calloc(4, 25);
        EXPECT_TRUE(all_zero(zeroed, 100));
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(100));

        const char text[] = "status bar";
        char* copy = strdup(text);
        EXPECT_STREQ(copy, text);
        EXPECT_NE(copy, text);
        // Called by its own name because the standard strdup doesn't allow a null argument.
        EXPECT_EQ(memmgr_strdup(nullptr), nullptr);
        free(copy);
        free(zeroed);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    }));
}

TEST_F(HeapTest, FiguresFollowTheRegionAndTheWatermarkStaysAtTheLowest) {
    ASSERT_TRUE(mivo_test::run([] {
        EXPECT_EQ(memmgr_get_total_heap(), mivo_hal_memory_get_region(0)->size_bytes);
        const size_t before = memmgr_get_free_heap();
        // Only an upper bound can be checked, since earlier use may already have pushed the
        // minimum below the present figure. The largest free block is likewise at most the sum of
        // all of them.
        EXPECT_LE(memmgr_get_minimum_free_heap(), before);
        EXPECT_LE(memmgr_heap_get_max_free_block(), before);

        // The request is already a multiple of 16, so only the header is added: 1048576 + 16 =
        // 1048592 bytes.
        constexpr size_t kLarge = 1024 * 1024;
        void* large = malloc(kLarge);
        keep(large);
        const size_t lowest = memmgr_get_free_heap();
        EXPECT_EQ(before - lowest, block_of(kLarge));
        EXPECT_LE(memmgr_get_minimum_free_heap(), lowest);
        free(large);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        // The free figure has returned to its start by now, so a minimum that followed it upwards
        // would fail here.
        EXPECT_LE(memmgr_get_minimum_free_heap(), lowest) << "the watermark does not rise";
    }));
}

TEST_F(HeapTest, PoolIsEmptySoItsBlocksComeFromTheHeap) {
    ASSERT_TRUE(mivo_test::run([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        const size_t before = memmgr_get_free_heap();
        // With no pool to draw on, the request lands in the ordinary heap, costs 656 bytes there
        // and is returned with plain free.
        void* block = memmgr_alloc_from_pool(640);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(all_zero(block, 640));
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(640));
        free(block);
    }));
}

struct Output {
    std::string text;
};

// The text arrives with an explicit length and is appended as it comes, so a line split over
// several calls is whole again before it is matched.
void collect_output(const char* data, size_t size, void* context) {
    static_cast<Output*>(context)->text.append(data, size);
}

TEST_F(HeapTest, FreeBlocksArePrintedOnePerLine) {
#if defined(ZOLTBAR_SYSTEM_HEAP)
    GTEST_SKIP() << "the system allocator holds the blocks in AddressSanitizer builds";
#endif
    Output output;
    ASSERT_TRUE(mivo_test::run([&output] {
        mivo_thread_set_stdout_callback(collect_output, &output);
        /* A hole of a known size that cannot merge with its neighbours. */
        void* low = malloc(1);
        uint8_t* hole = static_cast<uint8_t*>(malloc(200));
        keep(low);
        keep(hole);
        // The listing names the start of a block, which is its header, 16 bytes below the address
        // malloc returned. It is worked out before the free, while the pointer is still valid.
        const uintptr_t hole_block = reinterpret_cast<uintptr_t>(hole) - 16;
        void* guard = malloc(1);
        keep(guard);
        free(hole);
        memmgr_heap_printf_free_blocks();
        // Flushing has to come before the callback is removed, or text still buffered would miss
        // the collector.
        mivo_thread_stdout_flush();
        mivo_thread_set_stdout_callback(nullptr, nullptr);
        free(guard);
        free(low);

        char expected[64];
        // For a request of 200 the expected size is 224. Using %p on this host gives the address
        // the same 0x form that the pattern below demands.
        snprintf(expected, sizeof(expected), "A %p S %lu\r\n",
            reinterpret_cast<void*>(hole_block), (unsigned long)block_of(200));
        EXPECT_NE(output.text.find(expected), std::string::npos) << output.text;
    }));
    /* Every line has the same shape. */
    size_t start = 0;
    size_t lines = 0;
    // Walks the collected text line by line. Text without a closing line end stops the test, and
    // the step of 2 skips that line end.
    while(start < output.text.size()) {
        const size_t end = output.text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(testing::internal::RE::FullMatch(output.text.substr(start, end - start),
            testing::internal::RE("A 0x[0-9a-f]+ S [0-9]+")));
        start = end + 2;
        lines++;
    }
    // One line is the hole; the other is free space elsewhere in the heap.
    EXPECT_GE(lines, 2u);
}

TEST_F(HeapTest, TracedThreadReportsWhatItStillHolds) {
    ASSERT_TRUE(mivo_test::run([] {
        MivoThreadId self = kernel_task_current();
        // An untraced thread answers with a marker value, which is distinct from the 0 of a traced
        // thread that holds nothing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_THREAD_NOT_TRACED);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u) << "the record's own memory is not traced";

        void* kept = malloc(100);
        void* returned = malloc(20);
        // The record of the 8-byte request has to go when realloc releases it, leaving only the
        // 40-byte one. With the returned block gone too, the total is 128 + 64 = 192.
        void* grown = realloc(malloc(8), 40);
        keep(kept);
        keep(returned);
        keep(grown);
        free(returned);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(100) + block_of(40));

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_THREAD_NOT_TRACED);
        free(kept);
        free(grown);
    }));
}

TEST_F(HeapTest, TraceRecordsOnlyTheTracedThreadAndForgetsBlocksFreedElsewhere) {
    MivoThreadId traced = nullptr;
    void* handed_over = nullptr;
    void* kept = nullptr;
    /* The traced thread stays alive meanwhile, so the other thread is a different task. */
    mivo_test::Job traced_job = mivo_test::spawn([&] {
        traced = kernel_task_current();
        memmgr_heap_enable_thread_trace(traced);
        handed_over = malloc(64);
        kept = malloc(32);
        // The job writes to this function's locals by reference, so the test must wait for it
        // before returning.
        mivo_delay_tick(1000);
    });
    void* other = nullptr;
    ASSERT_TRUE(mivo_test::run([&] {
        other = malloc(500);
        keep(other);
        free(handed_over);
    }));
    // The 64-byte request was freed by another task yet leaves the record, and the other task's
    // 500 bytes never enter it. What remains is the block for 32 bytes, which is 48.
    EXPECT_EQ(memmgr_heap_get_thread_memory(traced), block_of(32));
    // This free runs on the test's own host thread instead of in a task, and the traced thread's
    // record must still be updated.
    free(kept);
    EXPECT_EQ(memmgr_heap_get_thread_memory(traced), 0u) << "freed from outside the kernel";
    ASSERT_TRUE(traced_job.wait());
    memmgr_heap_disable_thread_trace(traced);
    free(other);
}

/* Outside host threads (the simulated devices) use the heap while tasks do. */
TEST_F(HeapTest, HostThreadsAndTasksShareTheHeapSafely) {
    const size_t before = memmgr_get_free_heap();
    // Each caller holds up to 16 blocks and frees the oldest once a 17th arrives. Sizes range from
    // 8 to 307, and the differing seeds make the three sequences differ: with seed 7, round 43
    // asks for 8 + 301 % 300 = 9 bytes.
    auto churn = [](size_t seed) {
        std::vector<void*> held;
        for(size_t round = 0; round < 2000; round++) {
            held.push_back(malloc(8 + (round * seed) % 300));
            if(held.size() > 16) {
                free(held.front());
                held.erase(held.begin());
            }
        }
        for(void* ptr : held) free(ptr);
    };
    std::thread outside_a([&] { churn(7); });
    std::thread outside_b([&] { churn(13); });
    ASSERT_TRUE(mivo_test::run([&] { churn(5); }));
    // Both threads must be joined before the figure is read, as blocks they still hold would count
    // as lost.
    outside_a.join();
    outside_b.join();
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

/* free and the JSON library's hooks are shared with host code: a thread outside the simulated
 * CPU may hand back a block the system allocator gave it (a document the panel made before the
 * firmware set the JSON hooks, say), and that block goes back to the system allocator. */
TEST_F(HeapTest, AHostThreadHandsBackSystemBlocksToTheSystem) {
#if defined(ZOLTBAR_SYSTEM_HEAP)
    GTEST_SKIP() << "the system allocator holds every block in AddressSanitizer builds";
#endif
    const size_t before = memmgr_get_free_heap();
    char* system_block = strndup("made by a host library", 64); /* strndup is never routed */
    std::thread outside([&] {
        memmgr_free_shared(system_block);
        // The same release function must tell the two origins apart: this block comes from the
        // firmware heap, as the lower free figure shows, while the string before it did not. The
        // final check would be off if either went to the wrong place.
        void* heap_block = malloc(48);
        EXPECT_LT(memmgr_get_free_heap(), before);
        memmgr_free_shared(heap_block);
    });
    outside.join();
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

/* A free or realloc of something that is no live block crashes. In AddressSanitizer builds the
 * system allocator holds the blocks and its sanitizer reports the fault. */
#if defined(ZOLTBAR_SYSTEM_HEAP)
#define EXPECT_BAD_BLOCK_CRASH(statement, message) EXPECT_DEATH(statement, "AddressSanitizer")
#else
// The statement runs in a child process, which must end with the board's reset code and print text
// that matches the message.
#define EXPECT_BAD_BLOCK_CRASH(statement, message) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(SimBoardExitReset), message)
#endif

// A suite of its own name matters: googletest runs suites ending in DeathTest ahead of the others,
// so their child processes are started before the tests that create threads.
class HeapDeathTest : public HeapTest {};

TEST_F(HeapDeathTest, RequestsThatCannotBeServedCrash) {
    // Several requests aim at the size arithmetic. With 64-bit sizes, SIZE_MAX / 2 + 2 has the top
    // bit set, and SIZE_MAX / 4 times 8 wraps to a different number. Adding header and rounding to
    // SIZE_MAX - 4 would wrap to 16 and look like a tiny block. A request for the heap's total
    // size fails because the header needs room too. The strdup case halves the largest free block
    // until it is at most 4096 bytes, then copies until the crash ends its endless loop.
    const struct {
        const char* name;
        void (*call)();
        // Used as a regular expression, hence the escaped parentheses.
        const char* message;
    } cases[] = {
        {"malloc(0)", [] { keep(malloc(0)); }, "malloc\\(0\\)"},
        {"calloc of nothing", [] { keep(calloc(0, 16)); }, "malloc\\(0\\)"},
        {"larger than the heap", [] { keep(malloc(memmgr_get_total_heap())); }, "out of memory"},
        {"top bit set", [] { keep(malloc(opaque(SIZE_MAX / 2 + 2))); }, "out of memory"},
        {"calloc overflows", [] { keep(calloc(opaque(SIZE_MAX / 4), 8)); }, "out of memory"},
        {"realloc beyond the heap", [] { keep(realloc(malloc(8), opaque(SIZE_MAX - 4))); }, "out of memory"},
        {"strdup when full", [] {
             while(memmgr_heap_get_max_free_block() > 4096) keep(malloc(memmgr_heap_get_max_free_block() / 2));
             while(true) keep(strdup("a text that keeps the heap busy"));
         }, "out of memory"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case exhausts or breaks the heap only in its child process, so the next one starts
        // from the parent's untouched state.
        EXPECT_EXIT(mivo_test::run(c.call), ::testing::ExitedWithCode(SimBoardExitReset),
            std::string("\\[CRASH\\]\\[TestBody\\] ") + c.message);
    }
}

TEST_F(HeapDeathTest, FreeOfAnythingButALiveBlockCrashes) {
    /* A traced thread's second free crashes as well: the trace records are no check of their own. */
    for(const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        EXPECT_BAD_BLOCK_CRASH(mivo_test::run([traced] {
            if(traced) memmgr_heap_enable_thread_trace(kernel_task_current());
            void* ptr = malloc(16);
            keep(ptr);
            // The address is kept as an integer and hidden, so the compiler can't recognise the
            // second free of the same block.
            const uintptr_t address = reinterpret_cast<uintptr_t>(ptr);
            free(ptr);
            free(reinterpret_cast<void*>(opaque(address)));
        }), "FreeRTOS Assert");
    }

    EXPECT_BAD_BLOCK_CRASH(mivo_test::run([] {
        int on_stack = 0;
        free(opaque(&on_stack));
    }), "mivo_assert failed");

    /* A pointer outside the heap is refused before its header is read: reading it here would
     * fault, since the page is not accessible. */
    EXPECT_BAD_BLOCK_CRASH(mivo_test::run([] {
        // The header would sit 16 bytes below the pointer, exactly at the start of the unreadable
        // page. The offset also keeps the address aligned, so misalignment can't be what gets it
        // refused.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        void* guard_page = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(guard_page, MAP_FAILED);
        free(opaque(static_cast<uint8_t*>(guard_page) + 16));
    }), "mivo_assert failed");

    EXPECT_BAD_BLOCK_CRASH(mivo_test::run([] {
        int on_stack = 0;
        keep(realloc(opaque(&on_stack), 64));
    }), "mivo_assert failed");

    /* Firmware code never holds system blocks: from a task the shared free is as strict. */
    EXPECT_BAD_BLOCK_CRASH(mivo_test::run([] {
        // The test above makes this call from a host thread, where a block from outside the heap
        // is passed on to the system; inside a task it must crash instead.
        int on_stack = 0;
        memmgr_free_shared(opaque(&on_stack));
    }), "mivo_assert failed");
}

void allocating_interrupt(uint32_t irq) {
    (void)irq;
    keep(malloc(16));
}

// A global, because the handler is a plain function that receives nothing but the interrupt
// number.
void* block_for_interrupt = nullptr;

void freeing_interrupt(uint32_t irq) {
    (void)irq;
    free(block_for_interrupt);
}

TEST_F(HeapDeathTest, HeapUseInAnInterruptCrashes) {
    const struct {
        const char* name;
        KernelIrqDispatcher handler;
    } cases[] = {{"malloc", allocating_interrupt}, {"free", freeing_interrupt}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: a task allocates the block first, as the handler itself may not, and
        // the handler is installed before the interrupt is pended. The block must be real for the
        // free case, since freeing null in an interrupt does nothing. Waiting for idle lets the
        // interrupt be handled before the statement ends.
        EXPECT_EXIT(
            {
                ASSERT_TRUE(mivo_test::run([] { block_for_interrupt = malloc(16); }));
                kernel_irq_set_dispatcher(c.handler);
                kernel_irq_pend(61);
                mivo_test::wait_idle();
            },
            ::testing::ExitedWithCode(SimBoardExitReset), "\\[ISR USART1\\] memmgt in ISR");
    }
}

TEST_F(HeapTest, FreeingNothingInAnInterruptDoesNothing) {
    const size_t free_before = memmgr_get_free_heap();
    std::atomic<bool> handled{false};
    mivo_test::run_in_isr([&] {
        free(opaque<void*>(nullptr));
        handled = true;
    });
    // Without this check, a handler that never ran would pass too, as the free figure would be
    // unchanged either way.
    EXPECT_TRUE(handled.load());
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
}

TEST_F(HeapDeathTest, TraceMisuseCrashes) {
    // Enabling twice for one thread is refused. The trace exists only in the child, so the next
    // case still finds its thread untraced and checks a disable with no enable before it.
    EXPECT_EXIT(mivo_test::run([] {
        memmgr_heap_enable_thread_trace(kernel_task_current());
        memmgr_heap_enable_thread_trace(kernel_task_current());
    }), ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed");

    EXPECT_EXIT(mivo_test::run([] { memmgr_heap_disable_thread_trace(kernel_task_current()); }),
        ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed");
}

} // namespace
