/*
 * Checks where the C library's stdio calls end up, depending on who makes them. On a MivoThread,
 * output goes to the stdout callback, or into the log if none is set, and input comes from the
 * stdin callback. A plain kernel task writes to the log and reads EOF, while callers outside the
 * kernel keep the ordinary streams.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class StdioWrapTest : public mivo_test::KernelTest {};

void append_to(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

// Declared apart from its definition because GCC does not accept the format attribute in this
// position on a definition.
int call_vprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int call_vprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vprintf(format, args);
    va_end(args);
    return result;
}

TEST_F(StdioWrapTest, OutputGoesToTheThreadsStdout) {
    ASSERT_TRUE(run([] {
        std::string out;
        mivo_thread_set_stdout_callback(append_to, &out);

        // The result counts the characters produced: "42-x| 3.14|ff" is 13, with 3.14 padded to
        // five places.
        EXPECT_EQ(printf("%d-%s|%5.2f|%x", 42, "x", 3.14159, 255u), 13);
        EXPECT_EQ(call_vprintf("[%03d]", 7), 5);
        EXPECT_EQ(putchar('a'), 'a');
        /* The stream of putc does not matter: it is the thread's stdout. */
        EXPECT_EQ(putc('b', stderr), 'b');
        EXPECT_EQ(fflush(stderr), 0);
        // Nothing has arrived yet: text without a newline is held back, and flushing stderr does
        // not release it.
        EXPECT_EQ(out, "");
        EXPECT_EQ(fflush(stdout), 0);
        EXPECT_EQ(out, "42-x| 3.14|ff[007]ab");

        out.clear();
        const std::string long_text(600, 'q');
        // 600 characters and the newline make 601. The newline sends the text on, so no fflush is
        // needed before the comparison.
        EXPECT_EQ(printf("%s\n", long_text.c_str()), 601);
        EXPECT_EQ(out, long_text + "\n");
    }));
}

TEST_F(StdioWrapTest, PutsWithoutASinkWritesIntoTheLog) {
    mivo_test::LogCapture log;
    int result = 0;
    ASSERT_TRUE(run([&result] { result = puts("ok"); }));
    EXPECT_EQ(result, 3);
    EXPECT_EQ(log.text(), "ok\n");
}

/* A task that is no MivoThread has no stdout of its own: its output goes raw into the log. */
TEST_F(StdioWrapTest, OutputOfAPlainTaskGoesRawIntoTheLog) {
    mivo_test::LogCapture log;
    int c = 0;
    ASSERT_TRUE(mivo_test::run_on_kernel_task([&c] {
        printf("plain %d", 1);
        putchar('!');
        fflush(stdout);
        c = getchar();
    }));
    EXPECT_EQ(log.text(), "plain 1!");
    EXPECT_EQ(c, EOF);
}

TEST_F(StdioWrapTest, InputComesFromTheThreadsStdin) {
    ASSERT_TRUE(run([] {
        // Static because the callback is a lambda without captures.
        static std::string input;
        input = "hi";
        mivo_thread_set_stdin_callback([](char* buffer, size_t size, MivoWait timeout, void*) -> size_t {
            EXPECT_EQ(timeout, MivoWaitForever);
            if(input.empty() || size == 0) return 0;
            buffer[0] = input[0];
            input.erase(0, 1);
            return 1;
        }, nullptr);
        EXPECT_EQ(getchar(), 'h');
        EXPECT_EQ(fgetc(stdin), 'i');
        // The input is used up, so the callback returns 0, which getchar reports as EOF.
        EXPECT_EQ(getchar(), EOF);
        input = "z";
        // Reading from a stream other than stdin fails without asking the callback, so "z" stays
        // unread.
        EXPECT_EQ(fgetc(stderr), EOF);
        EXPECT_EQ(input, "z");
    }));
}

TEST_F(StdioWrapTest, CallersOutsideTheKernelKeepTheCLibrarysStdio) {
    mivo_test::LogCapture log;
    // These calls run on the test's own thread, outside the kernel, so their output has to be
    // caught at the real stdout.
    testing::internal::CaptureStdout();
    printf("outside %d\n", 5);
    puts("line");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "outside 5\nline\n");
    EXPECT_EQ(log.text(), "");
}

} // namespace
