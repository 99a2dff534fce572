#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hal_test.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) found++;
    return found;
}

/* Runs the probe to its power-off and returns its console. */
std::string run_probe(const std::string& state_dir, int* status) {
    std::string command = std::string(BOOT_PROBE_PATH) + " '" + state_dir + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string console;
    char chunk[4096];
    size_t got;
    while((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) console.append(chunk, got);
    *status = pclose(pipe);
    return console;
}

TEST(HalBoot, InitOkLinesInOrderAndStateKeptAcrossResets) {
    hal_test::FreshBoard board;
    int status = -1;
    std::string console = run_probe(board.dir(), &status);
    ASSERT_TRUE(WIFEXITED(status)) << console;
    EXPECT_EQ(WEXITSTATUS(status), 0) << console;

    /* A new board: the record is reset once, on the very first start only. */
    EXPECT_EQ(count(console, "[W][MivoHalNvm] \033[0mData was reset"), 1u) << console;
    /* The date and the Debug flag came through the reset. */
    EXPECT_NE(console.find("second session: 2031-02-03 debug=1"), std::string::npos) << console;

    /* Every start logs the layer's lines in the start-up order. */
    const std::vector<std::string> order = {
        "[MPU] \033[0mInitialization successful",
        "[MivoHalOs] \033[0mInit OK",
        "[MivoHalVersion] \033[0mOTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty",
        "[MivoHalClock] \033[0mInit OK",
        "[MivoHalNvm] \033[0mInit OK",
        "[MivoHalSDMMC] \033[0mInit OK",
        "[MivoHalRtc] \033[0mInit OK",
        "[MivoHalInterrupt] \033[0mInit OK",
        "[MivoHalSpiConfig] \033[0mInit OK",
        "[MivoHalI2c] \033[0mInit OK",
        "[MivoHalUsb] \033[0mInit OK",
        "[MivoHalSAI] \033[0mmivo_hal_sai_init done",
        "second session",
    };
    size_t last_boot = console.rfind("[MPU]");
    ASSERT_NE(last_boot, std::string::npos);
    size_t at = last_boot;
    for(const auto& line : order) {
        size_t found = console.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << console.substr(last_boot);
        at = found;
    }
}

} // namespace
