/* The shell: line editing, history, completion, running commands, notifications. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "mivo/core/thread_list.h"
#include "mivo_test.h"
#include "shell_terminal.h"

using mivo_test::run;
using shell_test::Terminal;

namespace {

class CliShellTest : public mivo_test::KernelTest {};

const std::string kPrompt = "\r\n>: ";

/* The argument texts "rec" was run with, in order. */
std::vector<std::string> g_recorded;

void record_args(PipeSide*, MivoString* args, void*) {
    g_recorded.emplace_back(mivo_string_get_cstr(args));
}

// All names share record_args, so g_recorded shows the arguments but not which name ran. The
// caller owns the registry and frees it after the terminals that use it are gone.
CliRegistry* registry_with(std::initializer_list<const char*> names) {
    CliRegistry* registry = cli_registry_alloc();
    for(const char* name : names) cli_registry_add_command(registry, name, CliCommandFlagDefault, record_args, nullptr);
    return registry;
}

/* ---- Line editing: what the line holds when Enter comes ---- */

struct EditCase {
    const char* name;
    std::string keys; /* followed by Enter */
    std::string args; /* what "rec" got */
};

void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

// Built at run time, in the order they are written, so they must stay above the case tables that
// join them into keys.
const std::string kLeft = "\033[D", kRight = "\033[C", kHome = "\033[H", kEnd = "\033[F", kUp = "\033[A",
                  kDown = "\033[B";

// The Home and End rows type the command without its r: ec ab, Home, r, End, c makes rec abc, and
// rec runs only if Home really reached the line's start. After Ctrl-W, rec storage info is rec
// storage and a blank, which is trimmed; on a run of blanks only the blanks go. In the last row
// one blank after the name is the separator, so the second stays in the arguments. Literals are
// split where the next letter would otherwise join the \x escape as a hex digit.
const EditCase kEditCases[] = {
    {"LeftThenInsert", "rec abc" + kLeft + "X", "abXc"},
    {"RightStopsAtTheEnd", "rec abc" + kLeft + kLeft + kRight + kRight + kRight + "X", "abcX"},
    {"HomeAndEndArrows", "ec ab" + kHome + "r" + kEnd + "c", "abc"},
    {"HomeAndEndTilde", "ec ab\033[1~r\033[4~c", "abc"},
    {"HomeAndEndApplicationMode", "ec ab\033OHr\033OFc", "abc"},
    {"CtrlAAndCtrlE", "ec ab\x01r\x05" "c", "abc"},
    {"DeleteUnderTheCursor", "rec abXc" + kLeft + kLeft + "\033[3~", "abc"},
    {"DeleteAtTheEndDoesNothing", "rec abc\033[3~", "abc"},
    {"BackspaceAndDel", "rec abXYc" + kLeft + "\x7f\x08", "abc"},
    {"CtrlWDeletesTheLastWord", "rec storage info\x17", "storage"},
    {"CtrlWDeletesARunOfBlanks", "rec storage   \x17info", "storageinfo"},
    {"CtrlLeftJumpsToTheWordStart", "rec abc def\033[1;5DX", "abc Xdef"},
    /* Blanks are a run of their own: three jumps left reach the start of "abc". */
    {"CtrlRightJumpsToTheWordEnd", "rec abc def\033[1;5D\033[1;5D\033[1;5D\033[1;5CX", "abcX def"},
    {"AltLetterInsertsNothing", "rec a\033xb", "ab"},
    {"ShiftArrowIsNotACursorMove", "rec ab\033[1;2DX", "abX"},
    {"ControlBytesAreNotInserted", "rec a\x02\x1f" "b", "ab"},
    {"BlanksAroundAreTrimmed", "   rec  x  ", " x"},
};

class CliShellEditTest : public CliShellTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(CliShellEditTest, EditsTheLine) {
    const EditCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        {
            // The inner scope destroys the terminal before the registry is freed, since the shell
            // looks its commands up there.
            Terminal terminal(registry);
            terminal.type(c.keys + "\r");
        }
        EXPECT_EQ(g_recorded, std::vector<std::string>{c.args});
        cli_registry_free(registry);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellEditTest, ::testing::ValuesIn(kEditCases),
    [](const auto& info) { return std::string(info.param.name); });

/* ---- What the terminal is sent while editing "abc" ---- */

struct EchoCase {
    const char* name;
    std::string keys;   /* after "abc" was typed */
    std::string output; /* what those keys make the shell send */
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

// The prompt, two signs and a blank, fills columns 1 to 3, so the line starts at column 4, where
// Home goes, and after abc the cursor is at column 7. Inserting inside the line switches the
// terminal's insert mode on and off around the letter, so the tail moves without being sent again.
// Backspace inside the line steps back over b, prints the tail c, erases the column left over and
// steps back before c. Ctrl-W erases three columns at once.
const EchoCase kEchoCases[] = {
    {"Left", kLeft, "\033[1D"},
    {"Home", kHome, "\033[4G"},
    {"InsertInsideTheLine", kLeft + "X", "\033[1D\033[4hX\033[4l"},
    {"BackspaceAtTheEnd", "\x7f", "\033[1D\033[0K"},
    {"BackspaceInsideTheLine", kLeft + "\x7f", "\033[1D\033[1Dc\033[0K\033[1D"},
    {"BackspaceAtTheStartRings", kHome + "\x7f", "\033[4G\x07"},
    {"CtrlW", "\x17", "\033[3D\033[0K"},
    {"CtrlC", "\x03", "^C" + kPrompt},
    {"ClearScreen", "\x0c", "\033[2J\033[3J\033[1;1H>: abc\033[7G"},
};

class CliShellEchoTest : public CliShellTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(CliShellEchoTest, DrawsTheChange) {
    const EchoCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        CliRegistry* registry = cli_registry_alloc();
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.greeting(), shell_test::kGreeting + kPrompt);
            // Each call gives back only what was sent since the last one. The greeting and the
            // echo of abc are taken first, so the last comparison sees nothing but the drawing for
            // c.keys.
            EXPECT_EQ(terminal.type("abc"), "abc");
            EXPECT_EQ(terminal.type(c.keys), c.output);
        }
        cli_registry_free(registry);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellEchoTest, ::testing::ValuesIn(kEchoCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliShellTest, CtrlCDropsTheLineAndEnterRunsOnlyOnceForCrLf) {
    ASSERT_TRUE(run([] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        {
            Terminal terminal(registry);
            terminal.type("rec gone\x03");
            // The CR runs the line, and the LF right after it is swallowed: a single prompt comes
            // back, not two.
            EXPECT_EQ(terminal.type("rec one\r\n"), "rec one\r\n" + kPrompt);
            terminal.type("rec two\n");
            /* An empty line only prompts again. */
            EXPECT_EQ(terminal.type("  \r"), "  " + kPrompt);
        }
        EXPECT_EQ(g_recorded, (std::vector<std::string>{"one", "two"}));
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, TheLineStopsGrowingAtItsLimit) {
    ASSERT_TRUE(run([] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        {
            Terminal terminal(registry);
            // The 4 is the length of rec and its blank, so the line is exactly
            // CLI_SHELL_LINE_MAX_SIZE characters long.
            std::string line = "rec " + std::string(CLI_SHELL_LINE_MAX_SIZE - 4, 'a');
            EXPECT_EQ(terminal.type(line), line);
            EXPECT_EQ(terminal.type("bc"), "\x07\x07");
            terminal.type("\r");
        }
        ASSERT_EQ(g_recorded.size(), 1u);
        EXPECT_EQ(g_recorded[0], std::string(CLI_SHELL_LINE_MAX_SIZE - 4, 'a'));
        cli_registry_free(registry);
    }));
}

/* ---- History ---- */

/* The entry Up shows after `presses`, read from the redraw; Ctrl-C goes back to an empty line. */
std::string shown_after_up(Terminal& terminal, int presses) {
    std::string keys;
    for(int i = 0; i < presses; i++) keys += kUp;
    std::string out = terminal.type(keys);
    terminal.type("\x03");
    // Several presses give several redraws, and only the last one counts, hence the search from
    // the end. A redraw of rec 5 is the prompt, rec 5 and the erase to the end of the line; the 3
    // skips the prompt.
    size_t start = out.rfind(">: ");
    size_t end = out.rfind("\033[0K");
    if(start == std::string::npos || end == std::string::npos || end < start) return "<no redraw>";
    return out.substr(start + 3, end - start - 3);
}

TEST_F(CliShellTest, HistoryKeepsTheNineNewestAndMovesARepeatToTheFront) {
    ASSERT_TRUE(run([] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        {
            Terminal terminal(registry);
            // Eleven runs with room for nine: 1 and 2 fall out, leaving 3 as the oldest. A tenth
            // Up has nowhere to go and stays on it.
            for(int i = 1; i <= 11; i++) terminal.type("rec " + std::to_string(i) + "\r");
            EXPECT_EQ(shown_after_up(terminal, 1), "rec 11");
            EXPECT_EQ(shown_after_up(terminal, 9), "rec 3");
            EXPECT_EQ(shown_after_up(terminal, 10), "rec 3");

            /* Run an old entry from the history, and type another one again. */
            terminal.type(kUp + kUp + kUp + kUp + "\r");
            // The four Ups before walked over 11, 10 and 9 to 8, and running it moved it to the
            // front. Now 5 goes in front of 8. Both leave their old places, so the history still
            // holds nine entries and 4 and 3 are not pushed out.
            terminal.type("rec 5\r");
            std::vector<std::string> shown;
            for(int i = 1; i <= 9; i++) shown.push_back(shown_after_up(terminal, i));
            EXPECT_EQ(shown, (std::vector<std::string>{"rec 5", "rec 8", "rec 11", "rec 10", "rec 9", "rec 7",
                                 "rec 6", "rec 4", "rec 3"}));
            /* Down walks back towards the line being edited. */
            EXPECT_EQ(terminal.type(kUp + kUp + kDown), "\033[1G>: rec 5\033[0K\033[1G>: rec 8\033[0K\033[1G>: rec 5\033[0K");
        }
        EXPECT_EQ(g_recorded.back(), "5");
        cli_registry_free(registry);
    }));
}

/* ---- Completion ---- */

/* The names of a shown list, and the one in reverse video. */
struct ShownList {
    std::set<std::string> names;
    std::string selected;
};

ShownList parse_list(const std::string& out) {
    ShownList list;
    // Each item is a name with padding, and the selected one has the reverse-video code in front
    // and the reset behind. The pattern takes both codes in with the name; otherwise the m that
    // ends them would match as a name itself.
    std::regex item("(\033\\[7m)?([a-z_?]+) *(\033\\[0m)?");
    size_t start = out.find("\n\r");
    // The list lies between this line break and the code that clears the screen below. If either
    // is missing the result stays empty, and the caller's check for a selected name fails.
    size_t end = out.find("\033[0J", start);
    if(start == std::string::npos || end == std::string::npos) return list;
    std::string body = out.substr(start + 2, end - start - 2);
    for(auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it) {
        list.names.insert((*it)[2]);
        if((*it)[1].matched) list.selected = (*it)[2];
    }
    return list;
}

TEST_F(CliShellTest, TabInsertsTheOnlyCandidateAtOnce) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = registry_with({"echo"});
        {
            Terminal terminal(registry);
            // help is built into the shell, so it is offered without being registered. The line is
            // redrawn from column 1, and the cursor goes to column 8: three for the prompt, four
            // for help, then one more.
            EXPECT_EQ(terminal.type("he\t"), "he\033[1G>: help\033[0K\033[8G");
            EXPECT_NE(terminal.type("\r").find("Available commands:"), std::string::npos);
        }
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, TabListsSeveralCandidatesAndEnterTakesTheSelectedOne) {
    ASSERT_TRUE(run([] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"free", "free_blocks", "fetch", "echo"});
        {
            Terminal terminal(registry);
            ShownList first = parse_list(terminal.type("f\t"));
            EXPECT_EQ(first.names, (std::set<std::string>{"free", "free_blocks", "fetch"}));
            ASSERT_FALSE(first.selected.empty());

            ShownList second = parse_list(terminal.type("\t"));
            EXPECT_EQ(second.names, first.names);
            ASSERT_FALSE(second.selected.empty());
            EXPECT_NE(second.selected, first.selected);

            /* Enter closes the list and puts the name in; a second Enter runs it. */
            terminal.type("\r");
            // The recorded x only proves that one of the names ran; the history then shows which
            // name Enter put in.
            terminal.type(" x\r");
            EXPECT_EQ(g_recorded, std::vector<std::string>{"x"});
            EXPECT_EQ(shown_after_up(terminal, 1), second.selected + " x");
        }
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, TabOffersNothingForArgumentsAndSaysSoWhenNoNameFits) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = registry_with({"echo"});
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.type("echo e\t"), "echo e");
            terminal.type("\x03");
            EXPECT_NE(terminal.type("zz\t").find("\033[31mno completions\033[0m"), std::string::npos);
        }
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, ALoneEscapeClosesTheListAfterTenQuietMilliseconds) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = registry_with({"free", "fetch"});
        {
            Terminal terminal(registry);
            terminal.type("f\t");
            // A single escape byte may be the start of an arrow key, so the shell has to wait
            // before it takes it as Esc. After 5 ms there is still no output; the next 10 ms go
            // past the limit. The prompt and f fill four columns, so the cursor returns to column
            // 5.
            terminal.send("\033");
            EXPECT_EQ(terminal.settle(5), "");
            /* Closing clears below the line: end of the line, clear, cursor back. */
            EXPECT_EQ(terminal.settle(10), "\033[5G\033[0J\033[5G");
            /* Closed: the next key is an ordinary one. */
            EXPECT_EQ(terminal.type("r"), "r");
        }
        cli_registry_free(registry);
    }));
}

/* ---- Running commands ---- */

struct ThreadSeen {
    std::string name;
    uint32_t stack_size = 0;
    bool on_shell_thread = false;
};
ThreadSeen g_seen;

// Looks itself up in the list of all threads to get the stack size, which the list items carry.
// The printf has neither a line end nor a flush, so the tests also see that what is left in the
// buffer reaches the pipe when the command returns.
void report_thread(PipeSide*, MivoString*, void*) {
    MivoThreadId self = mivo_thread_get_current_id();
    g_seen.name = mivo_thread_get_name(self);
    MivoThreadList* list = mivo_thread_list_alloc();
    mivo_thread_enumerate(list);
    for(size_t i = 0; i < mivo_thread_list_size(list); i++) {
        if(mivo_thread_list_get_at(list, i)->thread == self) g_seen.stack_size = mivo_thread_list_get_at(list, i)->stack_size;
    }
    mivo_thread_list_free(list);
    printf("on %s", g_seen.name.c_str());
}

TEST_F(CliShellTest, ACommandRunsOnAThreadOfItsNameWithItsStackAndThePipeAsStdout) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "where", CliCommandFlagDefault, report_thread, nullptr, 6144);
        cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread, report_thread, nullptr);
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.type("where\r"), "where\r\non where" + kPrompt);
            EXPECT_EQ(g_seen.stack_size, 6144u);
            EXPECT_EQ(terminal.type("here\r"), "here\r\non CliShell" + kPrompt);
        }
        cli_registry_free(registry);
    }));
}

void print_something(PipeSide*, MivoString*, void*) {
    printf("to the log\n");
}

TEST_F(CliShellTest, ACommandWithoutStdioPrintsIntoTheLog) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, print_something, nullptr);
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.type("quiet\r"), "quiet\r\n" + kPrompt);
        }
        cli_registry_free(registry);
    }));
    EXPECT_NE(log.text().find("to the log\n"), std::string::npos);
}

void run_until_ctrl_c(PipeSide* pipe, MivoString*, void*) {
    printf("running\r\n");
    // The loop prints nothing more, so without this flush the text could stay in the buffer until
    // the command ends, and the test could not see that it is running.
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mivo_delay_ms(10);
    printf("stopped");
}

TEST_F(CliShellTest, CtrlCReachesTheRunningCommandAndTheShellComesBack) {
    ASSERT_TRUE(run([] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        cli_registry_add_command(registry, "loop", CliCommandFlagDefault, run_until_ctrl_c, nullptr);
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.type("loop\r"), "loop\r\nrunning\r\n");
            // The byte goes to the command, not to the line editor, so there is no ^C in the
            // output. The prompt comes back only after the callback has returned.
            EXPECT_EQ(terminal.type("\x03"), "stopped" + kPrompt);
            terminal.type("rec back\r");
        }
        EXPECT_EQ(g_recorded, std::vector<std::string>{"back"});
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, AMissingCommandIsReportedInRed) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        {
            Terminal terminal(registry);
            EXPECT_EQ(terminal.type("nope now\r"),
                "nope now\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
        }
        cli_registry_free(registry);
    }));
}

std::atomic<bool> g_release_exclusive{false};

// Holds its command open until the test raises the flag, polling every 5 ms. It also ends when the
// pipe is no longer open, so a test that fails early does not leave it looping.
void hold_until_released(PipeSide* pipe, MivoString*, void*) {
    printf("holding");
    fflush(stdout);
    while(!g_release_exclusive && pipe_state(pipe) == PipeStateOpen) mivo_delay_ms(5);
}

TEST_F(CliShellTest, AnExclusiveCommandRunsInOneShellAtATime) {
    ASSERT_TRUE(run([] {
        g_release_exclusive = false;
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "once", CliCommandFlagExclusive, hold_until_released, nullptr);
        {
            Terminal first(registry);
            Terminal second(registry);
            EXPECT_EQ(first.type("once\r"), "once\r\nholding");
            EXPECT_EQ(second.type("once\r"),
                "once\r\n\033[31mcommand `once` can only be run once, try closing other instances of the CLI "
                "shell\033[0m" + kPrompt);
            g_release_exclusive = true;
            EXPECT_EQ(first.settle(), kPrompt);
            // Only once settle has seen the prompt has the first command left its loop. Lowering
            // the flag earlier could fall between two polls and leave it holding; leaving it
            // raised would let the second run return at once.
            g_release_exclusive = false;
            EXPECT_EQ(second.type("once\r"), "once\r\nholding");
            g_release_exclusive = true;
            EXPECT_EQ(second.settle(), kPrompt);
        }
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, HelpListsTheSystemCommandsAndTheBuiltIns) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = registry_with({"echo", "uptime", "log"});
        const CliCommandExternalConfig ext = {"/ext/apps", "xpk", "cli"};
        // The cast gives both elements one type, which a bare nullptr in the braces would not. The
        // first round has no external commands, the second has them.
        for(const CliCommandExternalConfig* config : {static_cast<const CliCommandExternalConfig*>(nullptr), &ext}) {
            Terminal terminal(registry, nullptr, config);
            std::string out = terminal.type("?\r");
            std::set<std::string> names;
            std::regex word("[a-z_?]+ +");
            // The names stand between the green code and the next reset. The 5 is the length of
            // the green code, and the word pattern relies on padding blanks after every name.
            size_t start = out.find("\033[32m");
            size_t end = out.find("\033[0m", start);
            ASSERT_NE(start, std::string::npos);
            std::string listing = out.substr(start + 5, end - start - 5);
            for(auto it = std::sregex_iterator(listing.begin(), listing.end(), word); it != std::sregex_iterator(); ++it) {
                std::string name = it->str();
                names.insert(name.substr(0, name.find(' ')));
            }
            EXPECT_EQ(names, (std::set<std::string>{"echo", "uptime", "log", "help", "?", "exit"}));
            EXPECT_EQ(out.find("reload_ext_cmds") != std::string::npos, config != nullptr);
            EXPECT_NE(out.find("Find out more: "), std::string::npos);
        }
        cli_registry_free(registry);
    }));
}

/* ---- Ending ---- */

struct EndCase {
    const char* name;
    std::string keys;
    bool hang_up;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class CliShellEndTest : public CliShellTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CliShellEndTest, EndsTheShellAndFreesItsPipeSide) {
    const EndCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        g_recorded.clear();
        CliRegistry* registry = registry_with({"rec"});
        {
            Terminal terminal(registry);
            // All keys go in at once, so the hang-up or the exit may arrive while rec is still to
            // run.
            terminal.send(c.keys);
            if(c.hang_up) {
                terminal.hang_up();
            } else {
                terminal.settle();
                /* The shell freed its side: the transport sees the pipe broken. */
                EXPECT_EQ(pipe_state(terminal.far_side()), PipeStateBroken);
            }
            terminal.join();
        }
        /* What came before the end was still handled. */
        EXPECT_EQ(g_recorded, std::vector<std::string>{"last"});
        cli_registry_free(registry);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellEndTest,
    ::testing::Values(EndCase{"Exit", "rec last\rexit\r", false}, EndCase{"CtrlD", "rec last\r\x04", false},
        EndCase{"TransportGone", "rec last\r", true}),
    [](const auto& info) { return std::string(info.param.name); });

/* ---- Notifications ---- */

TEST_F(CliShellTest, ANotificationIsPrintedAboveTheLineBeingEdited) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        {
            Terminal terminal(registry, "matter");
            EXPECT_EQ(terminal.greeting(), std::string(shell_test::kGreeting) + "\r\nmatter>: ");
            terminal.type("ab" + kLeft);
            ASSERT_TRUE(cli_shell_notification_print(terminal.shell(), "line one\r\nline two"));
            // The shell goes to column 1 and writes over the edited line. Each line of the text
            // gets its own tag, a colour reset and an erase, which removes what is left of the old
            // prompt. Then the prompt and ab are drawn again. The prompt takes nine columns and ab
            // two, so the end is column 12 and, after Left, the cursor belongs at 11.
            EXPECT_EQ(terminal.settle(),
                "\033[1G"
                "\033[96m[matter]\033[0m line one\033[0m\033[0K\r\n"
                "\033[96m[matter]\033[0m line two\033[0m\033[0K\r\n"
                "\033[1Gmatter>: ab\033[0K\033[11G");
        }
        cli_registry_free(registry);
    }));
}

TEST_F(CliShellTest, NotificationsWaitForARunningCommandAndOverflowIsDroppedNotFatal) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] {
        g_release_exclusive = false;
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "busy", CliCommandFlagDefault, hold_until_released, nullptr);
        {
            Terminal terminal(registry);
            terminal.type("busy\r");
            // While busy runs the shell does not take notifications out, so these four fill the
            // queue.
            for(int i = 0; i < 4; i++) EXPECT_TRUE(cli_shell_notification_print(terminal.shell(), "queued"));
            uint32_t before = mivo_get_tick();
            EXPECT_FALSE(cli_shell_notification_print(terminal.shell(), "one too many"));
            // The fifth call may wait a little for room, but must return within 100 ticks so the
            // caller is not held up by a busy shell.
            EXPECT_LE(mivo_get_tick() - before, 100u);
            g_release_exclusive = true;
            std::string out = terminal.settle();
            size_t count = 0;
            // Searches from one past the last hit, so each notification is counted once. A shell
            // given no name uses notification as the tag.
            for(size_t at = out.find("[notification]\033[0m queued"); at != std::string::npos;
                at = out.find("[notification]\033[0m queued", at + 1)) {
                count++;
            }
            EXPECT_EQ(count, 4u);
            EXPECT_EQ(out.find("one too many"), std::string::npos);
        }
        cli_registry_free(registry);
    }));
    EXPECT_NE(log.text().find("Notification dropped"), std::string::npos);
}

} // namespace
