#include "mivo_test.h"

#include "heap_leak_check.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>

#include "mivo/core/check.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"

namespace mivo_test {

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kLauncherStackWords = 1024;
constexpr KernelPriority kLauncherPriority = MivoThreadPriorityLowest;
constexpr uint32_t kLauncherNotifySlot = 0;

void kernel_assert_hook(const char* file, int line, const char* expression) {
    std::fprintf(stderr, "kernel assertion: %s at %s:%d\n", expression, file, line);
    mivo_crash("FreeRTOS Assert");
}

void stderr_log_handler(const uint8_t* data, size_t size, void* context) {
    std::fwrite(data, 1, size, stderr);
}

/* GoogleTest prints failures with printf, which a firmware thread routes to its own stdout (a
 * test's sink, or the log). Failures raised on a kernel thread are repeated on stderr, which is
 * not routed, so they are never lost. */
class FirmwareThreadFailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if(!result.failed() || (!kernel_in_task() && !kernel_in_isr())) return;
        std::fprintf(stderr, "%s:%d: Failure (on a kernel thread)\n%s\n", result.file_name() ? result.file_name() : "?",
            result.line_number(), result.message());
    }
};

void install_failure_printer() {
    static bool installed = false;
    if(installed) return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new FirmwareThreadFailurePrinter);
}

int32_t scrubber_body(void* context) {
    mivo_background();
}

} // namespace

struct Job::State {
    std::function<void()> body;
    RunOptions options;
    bool plain_task = false;
    KernelStaticTask launcher_storage;
    std::unique_ptr<uint32_t[]> launcher_stack;
    KernelTaskHandle launcher = nullptr;
    std::atomic<bool> done{false};
};

namespace {

/* A launcher marks its job done just before it deletes itself, so its control block and stack
 * are still the kernel's for a moment after done() turns true. The list keeps each job's state
 * until that moment is surely over: the task is deleted in the same hold of the kernel lock that
 * takes it off the ready list, so once the CPU has been idle after done() was seen, the kernel
 * has let go of it. A Job handle may keep the state longer. */
std::mutex g_jobs_lock;
std::vector<std::shared_ptr<Job::State>> g_jobs;

/* From outside. */
void release_finished_jobs() {
    std::vector<std::shared_ptr<Job::State>> finished;
    {
        std::lock_guard<std::mutex> guard(g_jobs_lock);
        auto running = std::stable_partition(
            g_jobs.begin(), g_jobs.end(), [](const std::shared_ptr<Job::State>& job) { return !job->done; });
        finished.assign(std::make_move_iterator(running), std::make_move_iterator(g_jobs.end()));
        g_jobs.erase(running, g_jobs.end());
    }
    if(finished.empty()) return;
    kernel_wait_idle();
}

int32_t body_trampoline(void* context) {
    static_cast<Job::State*>(context)->body();
    return 0;
}

void body_state_changed(MivoThread* thread, MivoThreadState state, void* context) {
    auto* job = static_cast<Job::State*>(context);
    if(state == MivoThreadStateStopped) {
        kernel_notify(job->launcher, kLauncherNotifySlot, 0, KernelNotifyNoAction, nullptr);
    }
}

void launcher_task(void* argument) {
    auto* job = static_cast<Job::State*>(argument);
    job->launcher = kernel_task_current();
    if(job->plain_task) {
        job->body();
        job->done = true;
        kernel_task_delete(nullptr);
    }
    MivoThread* thread =
        mivo_thread_alloc_ex(job->options.name, job->options.stack_size, body_trampoline, job);
    mivo_thread_set_priority(thread, job->options.priority);
    mivo_thread_set_state_callback(thread, body_state_changed);
    mivo_thread_set_state_context(thread, job);
    mivo_thread_start(thread);
    while(mivo_thread_get_state(thread) != MivoThreadStateStopped) {
        kernel_notify_wait(kLauncherNotifySlot, 0, 0, nullptr, KERNEL_WAIT_FOREVER);
    }
    mivo_thread_free(thread);
    job->done = true;
    kernel_task_delete(nullptr);
}

} // namespace

void boot(void) {
    /* A crashing body must take down a fresh child with a kernel of its own: a forked copy of
     * this process would have none of the kernel's threads. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    install_failure_printer();
    static const KernelHooks hooks = {kernel_assert_hook, memmgr_alloc_from_pool};
    kernel_set_hooks(&hooks);
    heap_leak_check_boot_begin();
    kernel_init(KernelClockStepped);
    mivo_thread_init();
    mivo_log_init();
    mivo_record_init();
    mivo_log_add_handler({stderr_log_handler, nullptr});

    MivoThread* init = mivo_thread_alloc_ex("Init", kInitStackSize, scrubber_body, nullptr);
    mivo_thread_set_priority(init, MivoThreadPriorityHighest);
    mivo_thread_start(init);
    heap_leak_check_boot_end();
}

void start(void) {
    /* The kernel's own timer task and queue live until the process ends. */
    heap_leak_check_boot_begin();
    kernel_start_background();
    heap_leak_check_boot_end();
    kernel_wait_idle();
}

void shutdown(void) {
    kernel_shutdown();
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    g_jobs.clear();
}

bool Job::done() const {
    return state_->done;
}

bool Job::wait(KernelTick max_ticks) const {
    if(!advance_until([this] { return done(); }, max_ticks)) return false;
    release_finished_jobs();
    return true;
}

size_t jobs_held(void) {
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    return g_jobs.size();
}

namespace {

Job spawn_job(std::function<void()> body, const RunOptions& options, bool plain_task,
    KernelPriority launcher_priority) {
    release_finished_jobs();
    auto state = std::make_shared<Job::State>();
    state->body = std::move(body);
    state->options = options;
    state->plain_task = plain_task;
    state->launcher_stack = std::make_unique<uint32_t[]>(kLauncherStackWords);
    {
        std::lock_guard<std::mutex> guard(g_jobs_lock);
        g_jobs.push_back(state);
    }
    kernel_task_create_static(launcher_task, plain_task ? "TestTask" : "TestLauncher", kLauncherStackWords,
        state.get(), launcher_priority, state->launcher_stack.get(), &state->launcher_storage);
    kernel_wait_idle();
    return Job(state);
}

} // namespace

Job spawn(std::function<void()> body, const RunOptions& options) {
    return spawn_job(std::move(body), options, false, kLauncherPriority);
}

bool run_on_kernel_task(std::function<void()> body, KernelPriority priority, KernelTick max_ticks) {
    return spawn_job(std::move(body), RunOptions{}, true, priority).wait(max_ticks);
}

bool run(std::function<void()> body, const RunOptions& options) {
    return spawn(std::move(body), options).wait(options.max_ticks);
}

namespace {

/* An interrupt number no device of a unit test uses. */
constexpr uint32_t kTestIrq = 78;
std::function<void()> g_isr_body;

void test_isr_dispatcher(uint32_t irq_number) {
    if(irq_number == kTestIrq && g_isr_body) g_isr_body();
}

} // namespace

void run_in_isr(std::function<void()> body) {
    g_isr_body = std::move(body);
    kernel_irq_set_dispatcher(test_isr_dispatcher);
    kernel_irq_pend(kTestIrq);
    kernel_wait_idle();
    g_isr_body = nullptr;
}

void advance(KernelTick ticks) {
    kernel_clock_advance(ticks);
    kernel_wait_idle();
}

void wait_idle(void) {
    kernel_wait_idle();
}

bool advance_until(const std::function<bool()>& condition, KernelTick max_ticks) {
    for(KernelTick step = 0;; ++step) {
        kernel_wait_idle();
        if(condition()) return true;
        if(step >= max_ticks) return false;
        kernel_clock_advance(1);
    }
}

LogCapture::LogCapture() {
    mivo_check(mivo_log_add_handler({on_write, this}));
}

LogCapture::~LogCapture() {
    mivo_log_remove_handler({on_write, this});
}

void LogCapture::on_write(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->writes_.emplace_back(reinterpret_cast<const char*>(data), size);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string all;
    for(const auto& write : writes_) all += write;
    return all;
}

std::vector<std::string> LogCapture::writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    writes_.clear();
}

StderrLogOff::StderrLogOff() {
    mivo_check(mivo_log_remove_handler({stderr_log_handler, nullptr}));
}

StderrLogOff::~StderrLogOff() {
    mivo_check(mivo_log_add_handler({stderr_log_handler, nullptr}));
}

} // namespace mivo_test
