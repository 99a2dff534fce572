/* The leak check that runs after every test of a firmware test program: each case runs one
 * disabled test of this program in a child and reads what the check made of it. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "heap_leak_check.h"
#include "mivo_test.h"

namespace {

constexpr size_t kLeakedRequest = 100;
/* The heap's whole block for kLeakedRequest: a two-word header and 16-byte rounding. */
constexpr size_t kLeakedBlock = (kLeakedRequest + 16 + 15) & ~size_t(15);

void* g_kept = nullptr;
void* g_kept_by_body = nullptr;

class LeakCheckSubject : public mivo_test::KernelTest {};

TEST_F(LeakCheckSubject, DISABLED_KeepsABlock) {
    ASSERT_TRUE(mivo_test::run([] { g_kept = malloc(kLeakedRequest); }));
}

TEST_F(LeakCheckSubject, DISABLED_FreesWhatItTook) {
    ASSERT_TRUE(mivo_test::run([] { g_kept = malloc(kLeakedRequest); }));
    ASSERT_TRUE(mivo_test::run([] { free(g_kept); }));
}

TEST_F(LeakCheckSubject, DISABLED_KeepsABlockOnPurpose) {
    mivo_test::allow_heap_growth("kept for the rest of the program");
    ASSERT_TRUE(mivo_test::run([] { g_kept = malloc(kLeakedRequest); }));
}

/* A fixture's lasting set-up (a service that never ends) keeps its block; what the body leaves
 * after it still counts, also while the set-up's thread is still running. */
class LastingSetUpSubject : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        mivo_test::LastingSetUp set_up;
        mivo_test::KernelTest::SetUp();
        /* A thread that takes its block only once it runs, after the set-up's call returned. */
        MivoThread** slot = &service_;
        ASSERT_TRUE(mivo_test::run([slot] {
            *slot = mivo_thread_alloc_ex("Service", 2048, [](void*) -> int32_t {
                g_kept = malloc(kLeakedRequest);
                mivo_thread_flags_wait(1, MivoFlagWaitAny, MivoWaitForever);
                return 0;
            }, nullptr);
            mivo_thread_start(*slot);
        }));
    }
    MivoThread* service_ = nullptr;
};

TEST_F(LastingSetUpSubject, DISABLED_KeepsWhatTheSetUpStarted) {
    ASSERT_NE(g_kept, nullptr);
}

TEST_F(LastingSetUpSubject, DISABLED_KeepsABlockAfterTheSetUp) {
    ASSERT_TRUE(mivo_test::run([] { g_kept_by_body = malloc(kLeakedRequest); }));
    ASSERT_NE(g_kept_by_body, nullptr);
}

/* Its name, stack and kernel task all go back to the heap. */
TEST_F(LeakCheckSubject, DISABLED_StartsAndJoinsAThread) {
    ASSERT_TRUE(mivo_test::run([] {
        MivoThread* thread = mivo_thread_alloc_ex("Short", 2048, [](void*) -> int32_t {
            free(malloc(kLeakedRequest));
            return 0;
        }, nullptr);
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
    }));
}

struct ChildResult {
    int exit_code;
    std::string output;
};

ChildResult run_subject(const std::string& name) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if(length <= 0) return {-1, "no path to this program"};
    self[length] = '\0';
    const std::string command = std::string("'") + self + "' --gtest_also_run_disabled_tests --gtest_filter=" + name + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return {-1, "popen failed"};
    ChildResult result{-1, ""};
    char chunk[512];
    while(fgets(chunk, sizeof(chunk), pipe) != nullptr) result.output += chunk;
    const int status = pclose(pipe);
    if(WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

TEST(HeapLeakCheckTest, FailsOnlyTheTestThatLeftBlocksBehindAndSaysWhat) {
    const struct {
        const char* test;
        bool fails;
        const char* suite = "LeakCheckSubject";
    } cases[] = {
        {"DISABLED_KeepsABlock", true},
        {"DISABLED_FreesWhatItTook", false},
        {"DISABLED_KeepsABlockOnPurpose", false},
        {"DISABLED_StartsAndJoinsAThread", false},
        {"DISABLED_KeepsWhatTheSetUpStarted", false, "LastingSetUpSubject"},
        {"DISABLED_KeepsABlockAfterTheSetUp", true, "LastingSetUpSubject"},
    };
    const std::string leak_line = " leaked 1 firmware heap block(s), " + std::to_string(kLeakedBlock) + " byte(s)";
    for(const auto& c : cases) {
        SCOPED_TRACE(c.test);
        const std::string name = std::string(c.suite) + "." + c.test;
        const ChildResult child = run_subject(name);
        EXPECT_NE(child.output.find("[ RUN      ] " + name), std::string::npos) << child.output;
        EXPECT_EQ(child.exit_code, c.fails ? 1 : 0) << child.output;
        EXPECT_EQ(child.output.find(name + leak_line) != std::string::npos, c.fails) << child.output;
        if(c.fails) {
            EXPECT_NE(child.output.find("[  FAILED  ] " + name), std::string::npos)
                << "the test itself is reported as failed\n"
                << child.output;
        }
    }
}

} // namespace
