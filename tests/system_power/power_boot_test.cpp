/* The simulated device starts its power service on the board's power path: the charger, the
 * battery and the default source on the USB-C cable, which grants 9 V after 5 V. Runs in real
 * time. */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

using namespace std::chrono_literals;

namespace {

size_t find_line(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    for(size_t i = from; i < lines.size(); ++i) {
        if(lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
}

bool any_line(const std::vector<std::string>& lines, const std::string& text) {
    return find_line(lines, text) != std::string::npos;
}

constexpr uint32_t kShippingModeFlag = 1u << 3;

void write_nvm_flags(const std::string& state_dir, uint32_t flags) {
    uint32_t record[6] = {0xB00B0005u, 1u, flags, 0u, 0u, 0u};
    unsigned char sram[2048] = {};
    std::memcpy(sram, record, sizeof(record));
    std::ofstream out(state_dir + "/backup_sram.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(sram), sizeof(sram));
}

uint32_t read_nvm_flags(const std::string& state_dir) {
    uint32_t record[6] = {};
    std::ifstream in(state_dir + "/backup_sram.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(record), sizeof(record));
    return record[2];
}

TEST(SystemPowerBoot, ThePowerServiceComesUpAndNegotiatesWithTheDefaultSource) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "real"});
    ASSERT_TRUE(sim.wait_for_line("[I][Power] \x1b[0mUSB PD Mode: 9.000V 3.000A", 10s)) << sim.stderr_text();
    const char* in_order[] = {
        "[I][Power] \x1b[0mConfiguring interrupt source",
        "[I][Power] \x1b[0mInitializing charger",
        "[I][Power] \x1b[0mCharger is ready",
        "[I][Power] \x1b[0mBattery is present",
        "[I][Power] \x1b[0mRunning event loop",
        "[I][Power] \x1b[0mInitializing USB PD",
        "[I][Power] \x1b[0mUSB PD Mode: 5.000V 3.000A",
        "[I][Power] \x1b[0mPD Capabilities: 2 (default 3.000A)",
        "[I][Power] \x1b[0m[1] fixed 5.000V 3.000A",
        "[I][Power] \x1b[0m[2] fixed 9.000V 3.000A",
        "[I][Power] \x1b[0mUSB PD Mode: 9.000V 3.000A",
    };
    size_t at = 0;
    for(const char* line : in_order) {
        size_t found = find_line(sim.lines(), line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(sim.interrupt_and_wait(2s), 0);
    /* A new card carries the factory's calibration of the battery: a healthy boot logs no error. */
    EXPECT_TRUE(any_line(sim.lines(), "[I][PowerSoc] \x1b[0mLoaded cal: -3000mA<=I<=3000mA"));
    EXPECT_FALSE(any_line(sim.lines(), "[E]"));
    EXPECT_FALSE(any_line(sim.lines(), "Charger is absent"));
    EXPECT_FALSE(any_line(sim.lines(), "[CRASH]"));
}

TEST(SystemPowerBoot, ShipModeAskedForInTheNvmRecordWaitsForTheCableAndStaysAsked) {
    TempStateDir state;
    write_nvm_flags(state.path(), kShippingModeFlag);
    SimProcess sim({"--state", state.path(), "--clock", "real"});
    ASSERT_TRUE(sim.wait_for_line("Awaiting for USB to be disconnected to enter shipping mode...", 10s))
        << sim.stderr_text();
    ASSERT_TRUE(sim.wait_for_line("Startup complete", 5s));
    EXPECT_EQ(sim.interrupt_and_wait(2s), 0);
    EXPECT_FALSE(any_line(sim.lines(), "Entering shipping mode"));
    /* The next start sees the request still. */
    EXPECT_NE(read_nvm_flags(state.path()) & kShippingModeFlag, 0u);
}

} // namespace
