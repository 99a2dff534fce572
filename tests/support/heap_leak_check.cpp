#include "heap_leak_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/kernel.h"
#include "mivo/core/memmgr.h"

/* Set by zoltbar_add_test(... HEAP_KEPT "reason") in programs whose tests keep memory on
 * purpose: their figures are printed, not failed. */
extern "C" const char zoltbar_heap_kept_reason[] __attribute__((weak));

namespace mivo_test {

namespace {

/* Signed: a test may free what was there before it began. */
struct HeapDelta {
    long long blocks = 0;
    long long bytes = 0;
};

HeapDelta operator-(const HeapUse& after, const HeapUse& before) {
    return {static_cast<long long>(after.blocks) - static_cast<long long>(before.blocks),
        static_cast<long long>(after.bytes) - static_cast<long long>(before.bytes)};
}

struct TestState {
    bool open = false;
    HeapUse start;
    HeapDelta excluded; /* what boot() and lasting set-ups allocated during the test */
    unsigned set_up_depth = 0;
    HeapUse set_up_start;
    std::string allowed; /* reason, empty when not allowed */
};

TestState g_state;

/* Heap in use once the CPU has nothing left to do. Only from outside the kernel. */
HeapUse settled_heap_use() {
    if(kernel_is_running() && !kernel_in_task() && !kernel_in_isr()) kernel_wait_idle();
    return heap_use();
}

class HeapLeakCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        g_state = TestState{};
        g_state.start = settled_heap_use();
        g_state.open = true;
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        if(!g_state.open) return;
        g_state.open = false;
        const HeapDelta grown = settled_heap_use() - g_state.start;
        const long long blocks = grown.blocks - g_state.excluded.blocks;
        const long long bytes = grown.bytes - g_state.excluded.bytes;
        if(blocks <= 0 && bytes <= 0) return;
        if(!g_state.allowed.empty()) return;
        if(zoltbar_heap_kept_reason != nullptr) {
            std::fprintf(stderr, "%s.%s kept %lld firmware heap block(s), %lld byte(s): %s\n",
                info.test_suite_name(), info.name(), blocks, bytes, zoltbar_heap_kept_reason);
            return;
        }
        ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " leaked " << blocks
                      << " firmware heap block(s), " << bytes << " byte(s)";
    }
};

} // namespace

HeapUse heap_use(void) {
    HeapUse use;
    use.blocks = memmgr_get_allocated_blocks();
    use.bytes = memmgr_get_total_heap() - memmgr_get_free_heap();
    return use;
}

void allow_heap_growth(const char* reason) {
    g_state.allowed = reason != nullptr && reason[0] != '\0' ? reason : "no reason given";
}

namespace {

/* Puts the check ahead of the result printer, so that a leak is printed inside its test and the
 * test is reported as failed. The printer exists only once GoogleTest has read its flags, so this
 * happens at the global set-up, where no listener is being called. */
class HeapLeakCheckInstaller : public ::testing::Environment {
    void SetUp() override {
        if(placed_) return;
        placed_ = true;
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
        listeners.Append(new HeapLeakCheck);
        if(printer != nullptr) listeners.Append(printer);
    }
    bool placed_ = false;
};

} // namespace

void install_heap_leak_check(void) {
    static bool installed = false;
    if(installed) return;
    installed = true;
    ::testing::AddGlobalTestEnvironment(new HeapLeakCheckInstaller);
}

void heap_leak_check_boot_begin(void) {
    if(!g_state.open) return;
    if(g_state.set_up_depth++ == 0) g_state.set_up_start = heap_use();
}

void heap_leak_check_boot_end(void) {
    if(!g_state.open || g_state.set_up_depth == 0) return;
    if(--g_state.set_up_depth != 0) return;
    const HeapDelta set_up = heap_use() - g_state.set_up_start;
    g_state.excluded.blocks += set_up.blocks;
    g_state.excluded.bytes += set_up.bytes;
}

LastingSetUp::LastingSetUp() {
    if(!g_state.open) return;
    if(g_state.set_up_depth++ == 0) g_state.set_up_start = settled_heap_use();
}

LastingSetUp::~LastingSetUp() {
    if(!g_state.open || g_state.set_up_depth == 0) return;
    if(g_state.set_up_depth == 1) {
        const HeapUse settled = settled_heap_use();
        g_state.set_up_depth = 0;
        const HeapDelta set_up = settled - g_state.set_up_start;
        g_state.excluded.blocks += set_up.blocks;
        g_state.excluded.bytes += set_up.bytes;
        return;
    }
    --g_state.set_up_depth;
}

} // namespace mivo_test
