/* The command registry and the helpers commands use. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class CliRegistryTest : public mivo_test::KernelTest {};

void command_a(PipeSide*, MivoString*, void*) {}
void command_b(PipeSide*, MivoString*, void*) {}

// Returns the names in the order the registry holds them. The pointer from
// cli_registry_get_commands is used only between lock and unlock, and each name is copied into a
// std::string, so the result stays valid after the registry changes or is freed.
std::vector<std::string> names_of(CliRegistry* registry) {
    std::vector<std::string> names;
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
        names.emplace_back(cli_registry_commands_name_at(commands, i));
    }
    cli_registry_unlock(registry);
    return names;
}

TEST_F(CliRegistryTest, ASecondRegistrationOfANameReplacesTheFirst) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "cmd", CliCommandFlagDefault, command_a, nullptr);
        cli_registry_add_command_ex(registry, "cmd", CliCommandFlagParallelSafe, command_b, &context, 2048);
        CliRegistryCommand command;
        ASSERT_TRUE(cli_registry_get_command(registry, "cmd", &command));
        EXPECT_EQ(command.execute_callback, command_b);
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 2048u);
        EXPECT_EQ(names_of(registry), std::vector<std::string>{"cmd"});
        EXPECT_FALSE(cli_registry_get_command(registry, "other", &command));
        cli_registry_free(registry);
    }));
}

TEST_F(CliRegistryTest, DefaultStackAndARunSemaphoreOnlyForExclusiveCommands) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "plain", CliCommandFlagDefault, command_a, nullptr);
        cli_registry_add_command(registry, "once", CliCommandFlagExclusive, command_a, nullptr);
        CliRegistryCommand plain, once;
        ASSERT_TRUE(cli_registry_get_command(registry, "plain", &plain));
        ASSERT_TRUE(cli_registry_get_command(registry, "once", &once));
        EXPECT_EQ(plain.stack_depth, 4096u);
        EXPECT_EQ(plain.run_semaphore, nullptr);
        ASSERT_NE(once.run_semaphore, nullptr);
        // One free slot: the first shell to acquire it runs the command, and the next finds the
        // count at 0 until it is released.
        EXPECT_EQ(mivo_semaphore_get_count(once.run_semaphore), 1u);
        cli_registry_free(registry);
    }));
}

TEST_F(CliRegistryTest, DeletingTrimsTheNameAndTurnsBlanksIntoUnderscores) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "foo_bar", CliCommandFlagDefault, command_a, nullptr);
        cli_registry_add_command(registry, "foo", CliCommandFlagDefault, command_a, nullptr);
        // The outer blanks and the line end are trimmed, and the inner blank becomes an
        // underscore, so this text names foo_bar. The entry foo shows that a name which is only a
        // prefix of it stays.
        cli_registry_delete_command(registry, "  foo bar \r\n");
        EXPECT_EQ(names_of(registry), std::vector<std::string>{"foo"});
        cli_registry_delete_command(registry, "missing");
        EXPECT_EQ(names_of(registry), std::vector<std::string>{"foo"});
        cli_registry_free(registry);
    }));
}

TEST_F(CliRegistryTest, ListsNamesInByteOrderWhateverTheRegistrationOrder) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        // The question mark sorts before the letters in ASCII, and free is a prefix of
        // free_blocks, so the shorter name must come first.
        for(const char* name : {"top", "echo", "free_blocks", "?", "free", "log"}) {
            cli_registry_add_command(registry, name, CliCommandFlagDefault, command_a, nullptr);
        }
        EXPECT_EQ(names_of(registry),
            (std::vector<std::string>{"?", "echo", "free", "free_blocks", "log", "top"}));
        cli_registry_free(registry);
    }));
}

/* A shell still holds the semaphore of an Exclusive command it runs; dropping the command from
 * the registry meanwhile must leave the semaphore usable until it is given back. */
TEST_F(CliRegistryTest, ARunningExclusiveCommandsSemaphoreOutlivesItsRecord) {
    ASSERT_TRUE(run([] {
        CliRegistry* registry = cli_registry_alloc();
        // The first round replaces the held command, which leaves a new record for once in the
        // registry. The second round registers once again over that record and then deletes it, so
        // both ways of dropping a record are covered.
        for(bool replace : {true, false}) {
            cli_registry_add_command(registry, "once", CliCommandFlagExclusive, command_a, nullptr);
            CliRegistryCommand running;
            ASSERT_TRUE(cli_registry_get_command(registry, "once", &running));
            ASSERT_EQ(mivo_semaphore_acquire(running.run_semaphore, 0), MivoStatusOk);
            if(replace) {
                cli_registry_add_command(registry, "once", CliCommandFlagExclusive, command_b, nullptr);
            } else {
                cli_registry_delete_command(registry, "once");
            }
            // running is the copy taken before the record went. The count is still 0 because the
            // slot is held, and the release has to succeed on that same semaphore.
            EXPECT_EQ(mivo_semaphore_get_count(running.run_semaphore), 0u);
            EXPECT_EQ(mivo_semaphore_release(running.run_semaphore), MivoStatusOk);
        }
        cli_registry_free(registry);
    }));
}

struct RegistrationMisuse {
    const char* name;
    void (*body)();
};

void PrintTo(const RegistrationMisuse& c, std::ostream* out) {
    *out << c.name;
}

// Each row breaks one precondition of cli_registry_add_command and keeps the other arguments
// valid, so the check that fires belongs to that row. In the last row either flag is accepted
// alone, as the shell tests do; only the pair is refused.
const RegistrationMisuse kRegistrationMisuse[] = {
    {"BlankInName", [] { cli_registry_add_command(cli_registry_alloc(), "foo bar", CliCommandFlagDefault, command_a, nullptr); }},
    {"EmptyName", [] { cli_registry_add_command(cli_registry_alloc(), "", CliCommandFlagDefault, command_a, nullptr); }},
    {"NullCallback", [] { cli_registry_add_command(cli_registry_alloc(), "cmd", CliCommandFlagDefault, nullptr, nullptr); }},
    {"NullRegistry", [] { cli_registry_add_command(nullptr, "cmd", CliCommandFlagDefault, command_a, nullptr); }},
    {"ShellThreadWithoutStdio",
        [] {
            cli_registry_add_command(cli_registry_alloc(), "cmd",
                CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio, command_a, nullptr);
        }},
};

class CliRegistryMisuseTest : public CliRegistryTest, public ::testing::WithParamInterface<RegistrationMisuse> {};

TEST_P(CliRegistryMisuseTest, IsACheckCrash) {
    // The expected text ties the crash to a failed mivo_check; a plain null dereference in the
    // NullRegistry row would not print it.
    MIVO_EXPECT_CRASH(run(GetParam().body), "mivo_check failed");
}

// The lambda turns the row's name into the test name, so names must be unique in the table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliRegistryMisuseTest, ::testing::ValuesIn(kRegistrationMisuse),
    [](const auto& info) { return std::string(info.param.name); });

/* ---- Argument helpers ---- */

enum class Reader { Int, String, Quoted };

// On success word is what was read and rest is what stays in args, trimmed at both ends. On
// failure word stays empty and args must be left exactly as given, so a caller can still report or
// reread it.
struct ArgsCase {
    const char* name;
    Reader reader;
    const char* args;
    bool ok;
    const char* word; /* the number in decimal for Int */
    const char* rest;
};

void PrintTo(const ArgsCase& c, std::ostream* out) {
    *out << c.name;
}

// In the row with 12abc the digits give 12, then the whole word 12abc is dropped and what follows
// is trimmed to rest. 4294967296 is 2 to the power of 32, too large for a 32-bit int. An opening
// quote with more text but no closing quote fails, while a quote standing alone is taken as an
// ordinary word.
const ArgsCase kArgsCases[] = {
    {"IntThenRest", Reader::Int, "12 rest", true, "12", "rest"},
    {"NegativeIntAlone", Reader::Int, "-5", true, "-5", ""},
    {"IntWithTrailingTextInTheWord", Reader::Int, "12abc  rest ", true, "12", "rest"},
    {"IntNotANumber", Reader::Int, "x", false, "", "x"},
    {"IntEmpty", Reader::Int, "", false, "", ""},
    {"IntOutOfRange", Reader::Int, "4294967296 x", false, "", "4294967296 x"},
    {"StringFirstWord", Reader::String, "foo  bar baz", true, "foo", "bar baz"},
    {"StringOnlyWord", Reader::String, "single", true, "single", ""},
    {"StringEmpty", Reader::String, "", false, "", ""},
    {"QuotedWithBlank", Reader::Quoted, "\"a b\" c", true, "a b", "c"},
    {"QuotedEmpty", Reader::Quoted, "\"\" next", true, "", "next"},
    {"QuotedNeverClosed", Reader::Quoted, "\"open ended", false, "", "\"open ended"},
    {"QuotedFallsBackToAWord", Reader::Quoted, "plain rest", true, "plain", "rest"},
    {"QuotedLoneQuoteIsAWord", Reader::Quoted, "\"", true, "\"", ""},
};

class CliArgsTest : public CliRegistryTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CliArgsTest, ReadsTheFirstWordAndTrimsTheRest) {
    const ArgsCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        MivoString* args = mivo_string_alloc_set_str(c.args);
        MivoString* word = mivo_string_alloc();
        bool ok = false;
        switch(c.reader) {
        case Reader::Int: {
            int value = 0;
            ok = args_read_int_and_trim(args, &value);
            if(ok) mivo_string_printf(word, "%d", value);
            break;
        }
        case Reader::String: ok = args_read_string_and_trim(args, word); break;
        case Reader::Quoted: ok = args_read_probably_quoted_string_and_trim(args, word); break;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_STREQ(mivo_string_get_cstr(word), c.word);
        EXPECT_STREQ(mivo_string_get_cstr(args), c.rest);
        mivo_string_free(word);
        mivo_string_free(args);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliArgsTest, ::testing::ValuesIn(kArgsCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRegistryTest, FirstWordLengthStopsAtTheFirstBlank) {
    ASSERT_TRUE(run([] {
        // Only the first element spells out its type; the braces after it convert to the same
        // pair. The text with a leading blank gives 0, since the count starts at the very first
        // character and skips nothing.
        for(auto [text, length] : {std::pair{"abc def", 3}, {"abc", 3}, {"", 0}, {" lead", 0}}) {
            MivoString* args = mivo_string_alloc_set_str(text);
            EXPECT_EQ(args_get_first_word_length(args), size_t(length)) << text;
            mivo_string_free(args);
        }
    }));
}

void collect(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

TEST_F(CliRegistryTest, UsageWithAndWithoutTheOffendingArgument) {
    ASSERT_TRUE(run([] {
        std::string out;
        mivo_thread_set_stdout_callback(collect, &out);
        cli_print_usage("top", "[interval]", "-x");
        // Output may still sit in the thread's stdout buffer, so it has to be flushed before out
        // is compared, and before out is cleared for the second call.
        fflush(stdout);
        EXPECT_EQ(out, "top: illegal option -- -x\r\nusage: top [interval]");
        out.clear();
        cli_print_usage("top", "[interval]", nullptr);
        fflush(stdout);
        EXPECT_EQ(out, "usage: top [interval]");
        // The callback holds the address of the local out, so it must be removed before out goes
        // away.
        mivo_thread_set_stdout_callback(nullptr, nullptr);
    }));
}

struct InterruptCase {
    const char* name;
    const char* waiting; /* bytes waiting on the command's side */
    bool broken;
    bool stop;
    size_t left; /* bytes still waiting afterwards */
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

// One call reads at most one byte. With ab waiting, a is consumed and b stays, so 1 is left; in
// the CtrlC row the Ctrl-C byte is consumed and z stays. On a broken pipe the call returns before
// reading, so the a in the last row is still there.
const InterruptCase kInterruptCases[] = {
    {"NothingWaiting", "", false, false, 0},
    {"OtherByteIsConsumed", "ab", false, false, 1},
    {"CtrlC", "\x03z", false, true, 1},
    {"BrokenPipe", "", true, true, 0},
    {"BrokenPipeWithBytesLeft", "a", true, true, 1},
};

class CliInterruptTest : public CliRegistryTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterruptTest, StopsOnCtrlCOrABrokenPipe) {
    const InterruptCase& c = GetParam();
    ASSERT_TRUE(run([&c] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        // The bytes go in before the close, so the last row has a broken pipe that still holds
        // data.
        pipe_send(pipe.alices_side, c.waiting, strlen(c.waiting));
        if(c.broken) pipe_close(pipe.alices_side);
        EXPECT_EQ(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side), c.stop);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), c.left);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInterruptTest, ::testing::ValuesIn(kInterruptCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
