/* The simulated device boots to "Startup complete" and keeps its NVM record across resets. */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>

using namespace std::chrono_literals;

namespace {

/* Position of the first line at or after `from` that contains `text`, or npos. */
size_t find_line(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    for(size_t i = from; i < lines.size(); ++i) {
        if(lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
}

/* One log line: tick, colour, [letter][tag], reset, text. */
std::regex log_line(const std::string& letter_colour, const std::string& letter, const std::string& tag,
    const std::string& text) {
    return std::regex("^[0-9]+ \x1b\\[" + letter_colour + "m\\[" + letter + "\\]\\[" + tag +
                      "\\] \x1b\\[0m" + text + "$");
}

void write_nvm_record(const std::string& state_dir, uint32_t boot_mode) {
    uint32_t record[6] = {0xB00B0005u, 1u, 0u, boot_mode, 0u, 0u};
    unsigned char sram[2048] = {};
    std::memcpy(sram, record, sizeof(record));
    std::ofstream out(state_dir + "/backup_sram.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(sram), sizeof(sram));
}

uint32_t read_boot_mode(const std::string& state_dir) {
    uint32_t record[6] = {};
    std::ifstream in(state_dir + "/backup_sram.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(record), sizeof(record));
    return record[3];
}

TEST(SystemBoot, LogsTheStartUpLinesInOrderAndStopsOnInterrupt) {
    TempStateDir state;
    auto started = std::chrono::steady_clock::now();
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete", 5s)) << sim.stderr_text();
    auto boot_time = std::chrono::steady_clock::now() - started;
    EXPECT_LT(boot_time, 1s);

    const auto& lines = sim.lines();
    size_t version = find_line(lines, "[Varlo] \x1b[0m");
    ASSERT_NE(version, std::string::npos);
    EXPECT_NE(find_line(lines, "\tFirmware version:\t", version), std::string::npos);
    EXPECT_NE(find_line(lines, "\tGit Commit:\t\t", version), std::string::npos);
    EXPECT_NE(find_line(lines, " (0)", version), std::string::npos) << "branch number";

    const char* green = "0;32";
    size_t boot = find_line(lines, "Boot mode ");
    size_t services = find_line(lines, "Starting ");
    size_t hooks = find_line(lines, "startup hooks");
    size_t complete = find_line(lines, "Startup complete");
    ASSERT_NE(boot, std::string::npos);
    ASSERT_NE(services, std::string::npos);
    ASSERT_NE(hooks, std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[boot], log_line(green, "I", "Varlo", "Boot mode 0"))) << lines[boot];
    EXPECT_TRUE(std::regex_match(lines[services], log_line(green, "I", "SvcStartup", "Starting [0-9]+ services")))
        << lines[services];
    EXPECT_TRUE(std::regex_match(lines[hooks], log_line(green, "I", "SvcStartup", "Running [0-9]+ startup hooks")))
        << lines[hooks];
    EXPECT_TRUE(std::regex_match(lines[complete], log_line(green, "I", "Varlo", "Startup complete")))
        << lines[complete];
    EXPECT_LT(version, boot);
    EXPECT_LT(boot, services);
    EXPECT_LT(services, hooks);
    EXPECT_LT(hooks, complete);

    EXPECT_EQ(sim.interrupt_and_wait(2s), 0);
}

size_t count_starts(const std::string& err) {
    size_t starts = 0;
    for(size_t pos = 0; (pos = err.find("zoltbar-sim: starting", pos)) != std::string::npos; ++pos) starts++;
    return starts;
}

TEST(SystemBoot, UpdateBootModeResetsOnceIntoANormalBoot) {
    TempStateDir state;
    {
        /* A first boot settles what a new board does once (its option bytes). */
        SimProcess first({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(first.wait_for_line("Startup complete", 5s)) << first.stderr_text();
        EXPECT_EQ(first.interrupt_and_wait(2s), 0);
    }
    uint32_t record[6] = {};
    {
        std::ifstream in(state.path() + "/backup_sram.bin", std::ios::binary);
        in.read(reinterpret_cast<char*>(record), sizeof(record));
    }
    ASSERT_EQ(record[0], 0xB00B0005u) << "the first boot wrote a valid record";
    write_nvm_record(state.path(), 1);

    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete", 5s)) << sim.stderr_text();
    EXPECT_EQ(find_line(sim.lines(), "Boot mode 1"), std::string::npos);
    EXPECT_NE(find_line(sim.lines(), "Boot mode 0"), std::string::npos);
    EXPECT_EQ(read_boot_mode(state.path()), 0u);
    EXPECT_EQ(sim.interrupt_and_wait(2s), 0);
    std::string err = sim.stderr_text();
    EXPECT_EQ(count_starts(err), 2u) << "one reset before the normal boot:\n" << err;
}

} // namespace
