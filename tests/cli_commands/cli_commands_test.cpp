/* The common commands, each run on a thread of its own with a pipe as stdio, as a shell runs
 * them; the test body is the terminal. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "applications.h"
#include "audio.h"
#include "command_run.h"
#include "cli/commands/cli_commands.h"
#include "cli/board/cli_board.h"
#include "cli/system/cli_system.h"
#include "kernel/kernel.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "toolbox/pipe/pipe.h"

using mivo_test::run;

namespace {

// Runs the command callbacks against the kernel and checks what they print, the log level they
// leave behind and the heap figures they report. A test body goes through run(), where a
// CommandRun takes a callback and its argument text; the test then reads output, sends key bytes
// and asks whether the command has finished. The log level is shared by the whole process, so the
// fixture sets it before a test starts. The free_blocks test calls its command directly with a
// stdout callback, and the last test looks commands up in the registry instead of running them.
class CliCommandsTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        mivo_test::KernelTest::SetUp();
        // Info is the baseline: the log tests expect to find this level again once their sessions
        // have ended.
        mivo_log_set_level(MivoLogLevelInfo);
    }
};

using mivo_test::CommandRun;

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

/* ---- log ---- */

TEST_F(CliCommandsTest, LogWarnStreamsWarningsAndErrorsAndRestoresTheLevelAfterCtrlC) {
    ASSERT_TRUE(run([] {
        CommandRun log(cli_command_log, "warn");
        // Reading the banner first also makes sure the command is up before the lines below are
        // logged.
        EXPECT_EQ(log.read(),
            "Current log level: warn\r\n"
            "Use <log ?> to list available log levels\r\n"
            "Press CTRL+C to stop...\r\n");
        // Four levels around the warn threshold: two must come through and two must not.
        MIVO_LOG_I("Tag", "info line");
        MIVO_LOG_W("Tag", "warn line");
        MIVO_LOG_E("Tag", "error line");
        MIVO_LOG_D("Tag", "debug line");
        std::string out = log.read();
        // The colour reset sits between the tag and the text, so this also pins where the
        // colouring ends.
        EXPECT_NE(out.find("[W][Tag] \033[0mwarn line\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[E][Tag] \033[0merror line\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("info line"), std::string::npos);
        EXPECT_EQ(out.find("debug line"), std::string::npos);

        // 0x03 is the byte a terminal sends for Ctrl+C.
        log.send("\x03");
        log.read(150);
        EXPECT_TRUE(log.finished());
        // Back to the level from SetUp, not left at the warn that the argument asked for.
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
        /* The handler is gone with the command. */
        MIVO_LOG_W("Tag", "after the end");
        // Info lets warnings through, so the silence here comes from the missing handler and not
        // from the level.
        EXPECT_EQ(log.read(), "");
    }));
}

TEST_F(CliCommandsTest, LogWithAnUnknownLevelPrintsTheLevelsAndDoesNotStream) {
    ASSERT_TRUE(run([] {
        CommandRun log(cli_command_log, "bogus");
        std::string out = log.read();
        EXPECT_TRUE(log.finished());
        // The whole output is compared, so a "Current log level" banner before or after the list
        // would fail the test.
        EXPECT_EQ(out,
            "<log> — start logging using the current level from the system settings\r\n"
            "<log error> — only critical errors and other important messages\r\n"
            "<log warn> — non-critical errors and warnings including <log error>\r\n"
            "<log info> — non-critical information including <log warn>\r\n"
            "<log default> — the default system log level (equivalent to <log info>)\r\n"
            "<log debug> — debug information including <log info> (may impact system performance)\r\n"
            "<log trace> — system traces including <log debug> (may impact system performance)\r\n");
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
    }));
}

// Two overlapping sessions, warn started before debug. first_ends_first tells whether warn, the
// earlier one, is also stopped first; after_one_ended is the level expected while the other is
// still running.
struct OverlapCase {
    const char* name;
    bool first_ends_first;
    MivoLogLevel after_one_ended;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the bytes of the struct.
void PrintTo(const OverlapCase& c, std::ostream* out) {
    *out << c.name;
}

class CliLogOverlapTest : public CliCommandsTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(CliLogOverlapTest, TwoSessionsWithLevelsLeaveThePreviousLevelBehind) {
    const OverlapCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        // Each session is read before the next step, so warn has set its level by the time debug
        // starts and the order of the two is fixed.
        auto* warn = new CommandRun(cli_command_log, "warn");
        warn->read();
        auto* debug = new CommandRun(cli_command_log, "debug");
        debug->read();
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelDebug);

        // Plain saving and restoring would fail WarnEndsFirst: warn would put back Info while
        // debug still runs, and debug would later put back Warn. Expected instead is Debug after
        // the first end and Info after the second. In DebugEndsFirst the levels go Debug, Warn,
        // Info.
        CommandRun* first = c.first_ends_first ? warn : debug;
        CommandRun* second = c.first_ends_first ? debug : warn;
        first->send("\x03");
        first->read(150);
        EXPECT_TRUE(first->finished());
        EXPECT_EQ(mivo_log_get_level(), c.after_one_ended);
        second->send("\x03");
        second->read(150);
        EXPECT_TRUE(second->finished());
        // Whichever session ends last, the level from before both of them must return.
        EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
        delete first;
        delete second;
    }));
}

// The last argument turns the case name into the test name suffix, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CliLogOverlapTest,
    ::testing::Values(OverlapCase{"WarnEndsFirst", true, MivoLogLevelDebug},
        OverlapCase{"DebugEndsFirst", false, MivoLogLevelWarn}),
    [](const auto& info) { return std::string(info.param.name); });

/* The client reads nothing: other threads go on logging at full speed, and what did not fit is
 * counted for the client instead of blocking them. */
TEST_F(CliCommandsTest, LogNeverHoldsUpLoggingThreadsWhenTheClientIsSlow) {
    ASSERT_TRUE(run([] {
        // With no argument the current level stays in force; it is Info here, so the warnings
        // below are streamed.
        CommandRun log(cli_command_log, "", 64);
        log.read();
        mivo_delay_ms(200); /* the command is now waiting for log output */
        uint32_t start = mivo_get_tick();
        for(int i = 0; i < 300; i++) MIVO_LOG_W("Flood", "line %03d of a flood of log lines", i);
        // The tick must not have moved over 300 log calls: a call that waited for the client would
        // have let time pass.
        EXPECT_EQ(mivo_get_tick(), start);

        std::string out;
        // Output is gathered until the drop notice shows up, in at most 20 reads, so a notice that
        // never comes fails the test instead of hanging it.
        for(int i = 0; i < 20 && out.find("bytes dropped") == std::string::npos; i++) out += log.read(150);
        EXPECT_NE(out.find("line 000 of a flood"), std::string::npos);
        EXPECT_NE(out.find("bytes dropped"), std::string::npos);
        EXPECT_EQ(out.find("line 299 of a flood"), std::string::npos);
        log.send("\x03");
        log.read(150);
        EXPECT_TRUE(log.finished());
    }));
}

/* ---- top ---- */

TEST_F(CliCommandsTest, TopWithIntervalZeroPrintsOneTableAndReturns) {
    ASSERT_TRUE(run([] {
        CommandRun top(cli_command_top, "0");
        std::string out = top.read();
        EXPECT_TRUE(top.finished());
        EXPECT_EQ(count_of(out, "Threads: "), 1u);
        // The cursor-home sequence belongs to refreshing in place; a single table must not move
        // the cursor of the terminal.
        EXPECT_EQ(out.find("\033[1;1H"), std::string::npos);
        EXPECT_TRUE(std::regex_search(out, std::regex("Heap: total [0-9]+, free [0-9]+, minimum [0-9]+, max block [0-9]+")));
        // An ASSERT, since the position is used below to cut the header out and to find the rows.
        size_t header_at = out.find("AppID             Name                 State       Prio ");
        ASSERT_NE(header_at, std::string::npos) << out;
        // The header text runs up to the next escape sequence, which is not part of the column
        // layout.
        std::string header = out.substr(header_at, out.find('\033', header_at) - header_at);
        EXPECT_TRUE(std::regex_search(header, std::regex("Prio +Stack start  Stack  Stack Min    Heap  %CPU")))
            << header;
        /* Every row ends each right-aligned column where the header's title ends, whatever the
         * width of an address. */
        std::vector<size_t> ends;
        // Each title is searched from the end of the one before. Otherwise "Stack" would be found
        // inside "Stack start" and two columns would share a position.
        size_t from = 0;
        for(std::string title : {"Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU"}) {
            from = header.find(title, from) + title.size();
            ends.push_back(from);
        }
        size_t rows = 0;
        // The first line end after the header starts the first row, and each further one the next.
        for(size_t at = out.find("\n", header_at); at != std::string::npos; at = out.find("\n", at + 1)) {
            std::string row = out.substr(at + 1, out.find('\033', at + 1) - at - 1);
            // Shorter lines are not table rows. The check also keeps the indexing below in range,
            // as no column end lies beyond the header's length.
            if(row.size() < header.size()) continue;
            rows++;
            for(size_t end : ends) {
                // The character under a title's last letter must be part of the value, and the
                // next one a space or the end of the row. A value shifted by one column breaks one
                // of the two.
                EXPECT_NE(row[end - 1], ' ') << row << "\n" << header;
                EXPECT_TRUE(end == row.size() || row[end] == ' ') << row << "\n" << header;
            }
        }
        // Without this the loop could pass having checked no row at all.
        EXPECT_GT(rows, 1u);
        /* Its own thread is listed, running, with its stack size. */
        EXPECT_TRUE(std::regex_search(out, std::regex("\\n[a-z_]+ +cmd +Running +16 +0x[0-9a-f]+ +4096 ")));
        // Erasing from the cursor to the end of the screen clears rows left over from a longer
        // table.
        EXPECT_TRUE(out.ends_with("\033[0J"));
    }));
}

TEST_F(CliCommandsTest, TopRefreshesInPlaceUntilCtrlC) {
    ASSERT_TRUE(run([] {
        CommandRun top(cli_command_top, "100");
        std::string out = top.take(250);
        // Cursor home directly before the first word shows that a redraw starts in the top left
        // corner; two of them prove at least one refresh.
        EXPECT_GE(count_of(out, "\033[1;1HThreads: "), 2u);
        // Unlike interval 0, a positive interval keeps the command running until it is told to
        // stop.
        EXPECT_FALSE(top.finished());
        top.send("\x03");
        top.take(150);
        EXPECT_TRUE(top.finished());
    }));
}

TEST_F(CliCommandsTest, TopWithABadIntervalPrintsItsUsage) {
    ASSERT_TRUE(run([] {
        CommandRun top(cli_command_top, "soon");
        // An exact match: the usage text has no line end of its own.
        EXPECT_EQ(top.read(), "top: illegal option -- soon\r\nusage: top [interval_ms]");
        EXPECT_TRUE(top.finished());
    }));
}

/* ---- uptime, free, free_blocks, echo ---- */

TEST_F(CliCommandsTest, UptimeAtOneDayOneHourOneMinuteOneSecond) {
    // 25 hours are 1500 minutes; one more makes 1501 minutes or 90060 seconds, and the last second
    // brings it to 90061000 ms. Every field then shows 01, so a wrong carry between units would
    // show.
    const KernelTick target = ((24 + 1) * 60 + 1) * 60 * 1000 + 1000;
    // Start-up may already have used some ticks, so only the remainder is advanced.
    mivo_test::advance(target - kernel_tick());
    ASSERT_TRUE(run([] {
        CommandRun uptime(cli_command_uptime, "");
        EXPECT_EQ(uptime.read(), "Uptime: 01d 01h 01m 01s");
    }));
}

// Returns the number after "label: ", or 0 if no such line exists. The label goes into the pattern
// as it is, so it must hold no regex characters.
size_t figure(const std::string& out, const std::string& label) {
    std::smatch match;
    if(!std::regex_search(out, match, std::regex(label + ": ([0-9]+)\r\n"))) return 0;
    return std::stoul(match[1]);
}

TEST_F(CliCommandsTest, FreeFiguresFollowAKnownAllocation) {
    ASSERT_TRUE(run([] {
        std::string before, after;
        { CommandRun free_command(cli_command_free, ""); before = free_command.read(); }
        /* Volatile: an allocation nobody uses may be left out by the compiler. */
        void* volatile block = malloc(4096);
        { CommandRun free_command(cli_command_free, ""); after = free_command.read(); }
        // Released only after the second reading, so the block is still taken when `after` is
        // printed.
        free(block);

        for(const char* label : {"Free heap size", "Total heap size", "Minimum heap size", "Maximum heap block",
                "Pool free", "Maximum pool block"}) {
            // Checked for presence here because figure() gives 0 both for a missing label and for
            // a real zero.
            EXPECT_NE(before.find(std::string(label) + ": "), std::string::npos) << label;
        }
        // The subtraction is unsigned: if the free heap had grown, the result would wrap to a huge
        // value and fail the upper bound. Between 4096 and 4159 bytes are accepted, which leaves
        // room for the allocator's own overhead.
        size_t taken = figure(before, "Free heap size") - figure(after, "Free heap size");
        EXPECT_GE(taken, 4096u);
        EXPECT_LT(taken, 4096u + 64u);
        EXPECT_EQ(figure(before, "Total heap size"), figure(after, "Total heap size"));
        EXPECT_GT(figure(before, "Total heap size"), figure(before, "Free heap size"));
        // The minimum is a low-water mark, so it can't lie above what is free now.
        EXPECT_LE(figure(after, "Minimum heap size"), figure(after, "Free heap size"));
    }));
}

struct Write {
    std::string text;
    size_t free_heap; /* at the moment of the write */
};

// The context is the vector to fill. It must outlive the time the callback is installed.
void record_write(const char* data, size_t size, void* context) {
    static_cast<std::vector<Write>*>(context)->push_back({std::string(data, size), memmgr_get_free_heap()});
}

/* Every line is written while the heap is exactly as it was when the walk began, and the blocks
 * add up to the free figure: nothing was allocated or freed under the walk, not even the line
 * buffer of a partial line printed before. */
TEST_F(CliCommandsTest, FreeBlocksWalksTheFreeListWithoutTouchingTheHeap) {
#if defined(ZOLTBAR_SYSTEM_HEAP)
    GTEST_SKIP() << "the system allocator holds the blocks in AddressSanitizer builds";
#endif
    ASSERT_TRUE(run([] {
        std::vector<Write> writes;
        mivo_thread_set_stdout_callback(record_write, &writes);
        // No line end, so the text is still waiting in the buffer when the command starts.
        printf("a partial line longer than the inline text");
        MivoString* args = mivo_string_alloc();
        // Called directly on this thread, so that its output reaches the callback installed above.
        cli_command_free_blocks(nullptr, args, nullptr);
        // Removed before `writes` goes out of scope, as the callback holds its address.
        mivo_thread_set_stdout_callback(nullptr, nullptr);
        mivo_string_free(args);

        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes[0].text, "a partial line longer than the inline text");
        // The baseline is the first line of the walk, not writes[0], which is the flush of the
        // partial line.
        const size_t free_during_walk = writes[1].free_heap;
        size_t sum = 0;
        std::regex line("A 0x[0-9a-f]+ S ([0-9]+)\r\n");
        for(size_t i = 1; i < writes.size(); i++) {
            std::smatch match;
            // regex_match takes the whole write, so each block must arrive as one complete line in
            // a write of its own.
            ASSERT_TRUE(std::regex_match(writes[i].text, match, line)) << writes[i].text;
            EXPECT_EQ(writes[i].free_heap, free_during_walk) << "line " << i;
            sum += std::stoul(match[1]);
        }
        // For example, lines with sizes 100 and 300 would need a free figure of exactly 400.
        EXPECT_EQ(sum, free_during_walk);
    }));
}

TEST_F(CliCommandsTest, EchoPrintsItsArgumentsAndALineEnd) {
    ASSERT_TRUE(run([] {
        // The double space must survive: the arguments are not split and joined again.
        CommandRun echo(cli_command_echo, "hello  world");
        EXPECT_EQ(echo.read(), "hello  world\r\n");
    }));
}

/* ---- The system registry ---- */

TEST_F(CliCommandsTest, TheStartUpHookRegistersTheBoardsCommandsAndEveryRowOfTheTableInTheRecordCli) {
    ASSERT_TRUE(run([] {
        EXPECT_FALSE(mivo_record_exists(CLI_RECORD));
        cli_on_system_start();
        auto* registry = static_cast<CliRegistry*>(mivo_record_open(CLI_RECORD));
        ASSERT_NE(registry, nullptr);
        // An empty table would make the loop below pass without checking anything.
        ASSERT_GT(VARLO_CLI_COMMANDS_COUNT, 0u);
        for(size_t i = 0; i < VARLO_CLI_COMMANDS_COUNT; i++) {
            const VarloInternalCommandApplication& row = VARLO_CLI_COMMANDS[i];
            CliRegistryCommand command;
            ASSERT_TRUE(cli_registry_get_command(registry, row.name, &command)) << row.name;
            EXPECT_EQ(command.execute_callback, row.callback) << row.name;
            EXPECT_EQ(command.stack_depth, row.stack_size) << row.name;
            EXPECT_EQ(command.flags, row.flags) << row.name;
            EXPECT_EQ(command.context, nullptr) << row.name;
        }
        /* The board's own commands, on the default stack. */
        const struct {
            const char* name;
            CliCommandExecuteCallback callback;
            CliCommandFlag flags;
        } board[] = {
            {"device_info", cli_command_device_info, CliCommandFlagParallelSafe},
            {"display", cli_command_display, CliCommandFlagParallelSafe},
            {"light_sensor", cli_command_light_sensor, CliCommandFlagParallelSafe},
            {"audio", audio_cli_command, CliCommandFlagParallelSafe},
            {"sl_cli", cli_command_sl_cli, CliCommandFlagParallelSafe | CliCommandFlagExclusive},
            {"date", cli_command_date, CliCommandFlagParallelSafe},
            {"timezone", cli_command_timezone, CliCommandFlagParallelSafe},
        };
        // Compared against a list written out here, so a changed callback, flag or stack size of a
        // board command has to be changed in this test as well.
        for(const auto& b : board) {
            CliRegistryCommand command;
            ASSERT_TRUE(cli_registry_get_command(registry, b.name, &command)) << b.name;
            EXPECT_EQ(command.execute_callback, b.callback) << b.name;
            EXPECT_EQ(command.stack_depth, CLI_COMMAND_DEFAULT_STACK_SIZE) << b.name;
            EXPECT_EQ(command.flags, b.flags) << b.name;
        }
        /* Debug mode is off: the debug-only commands are not there. */
        CliRegistryCommand debug_only;
        EXPECT_FALSE(cli_registry_get_command(registry, "gpio", &debug_only));
        EXPECT_FALSE(cli_registry_get_command(registry, "otp", &debug_only));
        EXPECT_FALSE(cli_registry_get_command(registry, "factory_reset", &debug_only));
        // The lock is held while the command collection is fetched and counted.
        cli_registry_lock(registry);
        // The exact total rules out commands beyond the two lists, which the lookups by name would
        // not notice.
        EXPECT_EQ(cli_registry_commands_count(cli_registry_get_commands(registry)),
            VARLO_CLI_COMMANDS_COUNT + std::size(board));
        cli_registry_unlock(registry);
        mivo_record_close(CLI_RECORD);
        /* The device keeps it for good; here it goes with every registration. */
        ASSERT_TRUE(mivo_record_destroy(CLI_RECORD));
        // Freed last, once the record that pointed to it is closed and destroyed.
        cli_registry_free(registry);
    }));
}

} // namespace
