/*
 * Board memories are files in a state directory, and these tests pin when such a file is kept and
 * when it is made anew. They write through a mapping, then map again or look at the file to see
 * what lasted. FreshBoard supplies the directory, so each test constructs it before mapping
 * anything. Two tests go beyond one process: one forks children that race to make a memory, the
 * other spawns a probe program that resets itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "board/backup_sram.h"
#include "board/board.h"
#include "board/state_files.h"
#include "hal_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(SimStateFiles, NewMemoryIsBlankAndKeepsWritesAcrossReopening) {
    hal_test::FreshBoard board;
    const struct {
        const char* file;
        size_t size;
        uint8_t blank;
    } memories[] = {{"zeroes.bin", 64, 0x00}, {"erased.bin", 512, 0xFF}};
    for(const auto& m : memories) {
        SCOPED_TRACE(m.file);
        uint8_t* data = sim_state_file_map(m.file, m.size, m.blank);
        for(size_t i = 0; i < m.size; i++) ASSERT_EQ(data[i], m.blank) << i;
        data[0] = 0x42;
        data[m.size - 1] = 0x24;
    }
    board.power_cycle();
    for(const auto& m : memories) {
        SCOPED_TRACE(m.file);
        // 0x77 is neither memory's blank value, so finding the old blank in data[1] shows that the
        // file was reused and not filled again.
        uint8_t* data = sim_state_file_map(m.file, m.size, 0x77);
        EXPECT_EQ(data[0], 0x42);
        EXPECT_EQ(data[1], m.blank);
        EXPECT_EQ(data[m.size - 1], 0x24);
        EXPECT_EQ(fs::file_size(board.dir() + "/" + m.file), m.size);
    }
}

TEST(SimStateFiles, FileOfAnotherSizeIsANewMemory) {
    hal_test::FreshBoard board;
    // The file holds 3 bytes where 16 are asked for; its "abc" must not show through in the new
    // memory.
    std::ofstream(board.dir() + "/short.bin") << "abc";
    uint8_t* data = sim_state_file_map("short.bin", 16, 0xFF);
    for(size_t i = 0; i < 16; i++) EXPECT_EQ(data[i], 0xFF) << i;
}

/* Test programs of one folder run side by side on one state folder: processes that map a memory
 * nobody has made yet must not size it under each other's mappings (a mapping past the end of
 * its file ends the process on its next touch). */
TEST(SimStateFiles, ProcessesMakingOneNewMemoryAtOnceEachGetItWhole) {
    hal_test::FreshBoard board;
    constexpr int kProcesses = 8;
    constexpr int kRounds = 40;
    constexpr size_t kSize = 256 * 1024;
    for(int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        // A new name each round makes the children race to create the file again, not just open an
        // existing one.
        const std::string file = "shared" + std::to_string(round) + ".bin";
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for(int i = 0; i < kProcesses; i++) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if(child == 0) {
                // Each child drops its own copy of the write end; while any copy is open, the read
                // below cannot reach end of file and would block for good.
                close(go[1]);
                char start;
                // Nothing is ever written to the pipe, so 0 bytes, end of file, is the start
                // signal.
                if(read(go[0], &start, 1) != 0) _exit(3);
                uint8_t* data = sim_state_file_map(file.c_str(), kSize, 0xFF);
                for(int pass = 0; pass < 4; pass++) {
                    // Blank bytes are 0xFF, so OR with 1 leaves them unchanged, but the write
                    // still touches the mapping every 512 bytes up to its end.
                    for(size_t at = 0; at < kSize; at += 512) data[at] = uint8_t(data[at] | 1u);
                }
                // _exit leaves without running the exit handlers or flushing the stream buffers
                // copied from the test process.
                _exit(0);
            }
            children.push_back(child);
        }
        close(go[0]);
        close(go[1]); /* every child starts at once */
        for(pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exited");
        }
        EXPECT_EQ(fs::file_size(board.dir() + "/" + file), kSize);
        if(HasFailure()) break;
    }
}

TEST(SimStateFiles, MissingStateDirectoryIsCreated) {
    hal_test::FreshBoard board;
    std::string nested = board.dir() + "/a/b";
    sim_board_set_state_dir(nested.c_str());
    volatile uint8_t* sram = sim_backup_sram();
    sram[5] = 7;
    EXPECT_TRUE(fs::exists(nested + "/backup_sram.bin"));
    EXPECT_EQ(fs::file_size(nested + "/backup_sram.bin"), SimBackupSramSize);
}

TEST(SimBoardReset, ResetReexecutesWithTheSameArgumentsAndKeepsState) {
    hal_test::FreshBoard board;
    std::string dir = board.dir();
    // The probe adds 1 to its count at each boot and resets while it is below 3: boots 1 and 2
    // reset, boot 3 returns 0. An exit status of 9 would mean that the arguments, the marker with
    // its spaces among them, did not arrive intact.
    const char* argv[] = {RESET_PROBE_PATH, dir.c_str(), "marker with spaces", "3", nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, RESET_PROBE_PATH, nullptr, nullptr, const_cast<char**>(argv),
                  environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    sim_board_set_state_dir(dir.c_str());
    auto* boots = reinterpret_cast<volatile uint32_t*>(sim_state_file_map("probe.bin", 4, 0));
    EXPECT_EQ(*boots, 3u);
}

} // namespace
