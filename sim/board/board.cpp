/*
 * Keeps the state directory, ends or restarts the host process in place of a reset, halt or
 * power-off, and derives a cycle counter from the host clock. The three ways out share one path:
 * registered hooks run, state files are synced and host output is flushed, then the process leaves
 * through _exit or, for a reset with re-execution on, starts its own executable again. The
 * directory string is guarded by a mutex; the flags, the hook slots and the counter base are
 * atomics.
 */
#include "board/board.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "board/identity.h"
#include "board/state_files.h"

namespace {

std::mutex state_dir_lock;
std::string state_dir = "./state";
std::atomic<bool> reset_reexec{false};
std::atomic<bool> debug_in_low_power{false};
std::atomic<uint64_t> cycle_base_ns{0};

constexpr size_t kMaxShutdownHooks = 16;
std::array<std::atomic<void (*)(void)>, kMaxShutdownHooks> shutdown_hooks{};

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void make_dirs(const std::string& path) {
    // Creates each prefix in turn, since mkdir makes one level only: "./state" gives "." (EEXIST,
    // accepted) and then "./state". Starting at 1 keeps a leading slash from giving an empty name.
    for(size_t at = 1; at <= path.size(); at++) {
        if(at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if(mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                fprintf(stderr, "sim_board: cannot create %s: %s\n", part.c_str(), strerror(errno));
                _exit(1);
            }
        }
    }
}

/* Output still held by the host's stdio; the unlocked form so a crash holding a stream lock
 * cannot stall the reset. */
void flush_host_output() {
    fflush_unlocked(nullptr);
}

void run_shutdown_hooks() {
    for(auto& slot : shutdown_hooks) {
        if(auto hook = slot.load()) hook();
    }
    // The sync follows the hooks so that what they store in state files is included; the flush is
    // explicit because _exit skips the stdio cleanup.
    sim_state_files_sync_all();
    flush_host_output();
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return args;
    std::string all;
    char chunk[4096];
    ssize_t got;
    while((got = read(fd, chunk, sizeof(chunk))) > 0) all.append(chunk, size_t(got));
    close(fd);
    size_t start = 0;
    while(start < all.size()) {
        size_t end = all.find('\0', start);
        if(end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace

void sim_board_set_state_dir(const char* path) {
    sim_state_files_detach_all();
    sim_board_identity_reload();
    std::lock_guard guard(state_dir_lock);
    state_dir = (path && *path) ? path : "./state";
}

const char* sim_board_state_dir(void) {
    std::lock_guard guard(state_dir_lock);
    return state_dir.c_str();
}

std::string sim_board_state_path(const char* file_name) {
    std::string dir;
    {
        std::lock_guard guard(state_dir_lock);
        dir = state_dir;
    }
    make_dirs(dir);
    return dir + "/" + file_name;
}

void sim_board_set_reset_reexec(bool reexec) {
    reset_reexec = reexec;
}

bool sim_board_reset_reexec(void) {
    return reset_reexec;
}

void sim_board_add_shutdown_hook(void (*hook)(void)) {
    for(auto& slot : shutdown_hooks) {
        void (*expected)(void) = nullptr;
        // A hook already registered is left as it is; otherwise the exchange claims the first
        // empty slot, and a slot taken by another thread meanwhile just moves the search on.
        if(slot.load() == hook) return;
        if(slot.compare_exchange_strong(expected, hook)) return;
    }
    fprintf(stderr, "sim_board: too many shutdown hooks\n");
    _exit(1);
}

void sim_board_system_reset(void) {
    run_shutdown_hooks();
    if(reset_reexec) {
        std::vector<std::string> args = own_arguments();
        std::vector<char*> argv;
        // These pointers refer into args, which must stay unchanged until execv; that call returns
        // only on failure, and the exit below then still reports a reset.
        for(auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        fprintf(stderr, "sim_board: re-executing failed: %s\n", strerror(errno));
    }
    _exit(SimBoardExitReset);
}

void sim_board_halt(void) {
    run_shutdown_hooks();
    _exit(SimBoardExitHalt);
}

void sim_board_power_off(void) {
    run_shutdown_hooks();
    _exit(SimBoardExitPowerOff);
}

bool sim_board_debugger_attached(void) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    char text[4096];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if(got <= 0) return false;
    text[got] = '\0';
    const char* field = strstr(text, "TracerPid:");
    if(!field) return false;
    return strtol(field + strlen("TracerPid:"), nullptr, 10) != 0;
}

void sim_board_set_debug_in_low_power(bool enabled) {
    debug_in_low_power = enabled;
}

bool sim_board_debug_in_low_power(void) {
    return debug_in_low_power;
}

void sim_board_cycle_counter_reset(void) {
    cycle_base_ns = monotonic_ns();
}

uint32_t sim_board_cycle_counter(void) {
    uint64_t elapsed_ns = monotonic_ns() - cycle_base_ns.load();
    // Multiplying before dividing keeps fractions of a microsecond: at 100 MHz, 250 ns give 250 *
    // 100 / 1000 = 25 cycles. The cast wraps the count at 32 bits.
    return uint32_t(elapsed_ns * (SimBoardCoreClockHz / 1000000u) / 1000u);
}
