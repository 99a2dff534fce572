/* "uptime", "top", "free", "free_blocks" and "echo". */
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/commands/cli_commands.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/thread_list.h"

namespace {

// Diagnostic commands that print kernel and heap figures to stdout, which is the shell's pipe. All
// but the live thread table print once and return. That table loops over enumerating the threads,
// drawing them and waiting in short steps, and it checks the pipe between steps so that Ctrl-C or
// a broken pipe ends it soon.
constexpr int kTopDefaultIntervalMs = 1000;
/* How often a waiting "top" looks for Ctrl-C. */
constexpr uint32_t kTopPollMs = 100;

unsigned long uptime_seconds() {
    return static_cast<unsigned long>(mivo_get_tick() / mivo_kernel_get_tick_frequency());
}

// The table is drawn over the previous one without clearing the screen first. Each line erases its
// own remainder, so a shorter row leaves no old characters behind.
void print_top_table(MivoThreadList* list) {
    unsigned long seconds = uptime_seconds();
    // Hours are not reduced to days here: 90061 seconds print as 25h1m1s.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\33[0K\r\n", mivo_thread_list_size(list),
        static_cast<double>(mivo_thread_list_get_isr_time(list)) * 100.0, seconds / 3600, seconds / 60 % 60,
        seconds % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
        memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    /* Addresses take all their digits, so the columns hold whatever the width of a pointer. */
    constexpr int kAddressDigits = int(2 * sizeof(uintptr_t));
    // The heading is three wider than the digits because a row puts two spaces and 0x before the
    // address, where the heading has one space.
    printf("%-17s %-20s %-10s %5s %*s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
        kAddressDigits + 3, "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < mivo_thread_list_size(list); i++) {
        const MivoThreadListItem* item = mivo_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d  0x%0*lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id, item->name,
            item->state, static_cast<int>(item->priority), kAddressDigits,
            static_cast<unsigned long>(item->stack_address),
            static_cast<unsigned long>(item->stack_size), static_cast<unsigned long>(item->stack_min_free),
            item->heap, static_cast<double>(item->cpu));
    }
    // Erases what is below the table, such as rows of threads that have ended since the last
    // drawing.
    printf("\033[0J");
    fflush(stdout);
}

/* False when Ctrl-C came or the pipe broke while waiting. */
bool wait_watching_pipe(PipeSide* pipe, uint32_t milliseconds) {
    // A wait of 250 ms runs as steps of 100, 100 and 50, with a look at the pipe after each.
    while(milliseconds > 0) {
        uint32_t step = milliseconds < kTopPollMs ? milliseconds : kTopPollMs;
        mivo_delay_ms(step);
        milliseconds -= step;
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
    }
    return true;
}

} // namespace

void cli_command_uptime(PipeSide* pipe, MivoString* args, void* context) {
    unsigned long seconds = uptime_seconds();
    // Here whole days are split off: 90061 seconds print as 01d 01h 01m 01s.
    printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
        seconds % 60);
}

void cli_command_top(PipeSide* pipe, MivoString* args, void* context) {
    int interval = kTopDefaultIntervalMs;
    if(!mivo_string_empty(args) && !args_read_int_and_trim(args, &interval)) {
        cli_print_usage("top", "[interval_ms]", mivo_string_get_cstr(args));
        return;
    }
    MivoThreadList* list = mivo_thread_list_alloc();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        if(!mivo_thread_enumerate(list)) break;
        if(interval > 0) printf("\033[1;1H");
        print_top_table(list);
        // The test for 0 or below comes first, so a negative interval is never cast to a huge
        // unsigned wait.
        if(interval <= 0 || !wait_watching_pipe(pipe, static_cast<uint32_t>(interval))) break;
    }
    mivo_thread_list_free(list);
}

// Each figure is read as its line is printed, so the lines are not one snapshot if other threads
// allocate meanwhile.
void cli_command_free(PipeSide* pipe, MivoString* args, void* context) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, MivoString* args, void* context) {
    /* The walk prints whole lines: each goes from the formatter's stack buffer straight into the
     * pipe, and an empty line buffer never grows, so nothing is allocated while the free list is
     * read. */
    fflush(stdout);
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, MivoString* args, void* context) {
    // The text is an argument, not the format, so a percent sign in it prints as itself.
    printf("%s\r\n", mivo_string_get_cstr(args));
}
