/*
 * Lays out a device's state directory with one short-lived simulated device, then boots another on
 * it for the caller to keep. The two functions share nothing but that directory: the settings file
 * written into its card by the first is what lets the second find a network to join. So the first
 * has to return true before the second is called.
 */
#include "wifi_device.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBootTicks = 20000;
constexpr uint32_t kJoinTicks = 30000;

} // namespace

bool lay_remembered_network(const std::string& state_dir, std::string* output) {
    {
        SimProcess first({"--state", state_dir, "--clock", "stepped"});
        const bool laid = first.step_until_line("Mounted /bkp (read-only) and /ext", kBootTicks);
        const int status = first.interrupt_and_wait();
        *output = first.output();
        if(!laid || status != 0) return false;
    }
    const fs::path settings = fs::path(state_dir) / "card" / "ext" / "apps_data" / "wifi" / "settings.json";
    fs::create_directories(settings.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // later boot reads it.
    std::ofstream(settings, std::ios::trunc)
        << R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})";
    return true;
}

std::unique_ptr<SimProcess> boot_joined(const std::string& state_dir, const std::vector<std::string>& options,
    std::string* output) {
    std::vector<std::string> args = {"--state", state_dir, "--clock", "stepped"};
    args.insert(args.end(), options.begin(), options.end());
    auto sim = std::make_unique<SimProcess>(args);
    const bool joined = sim->step_until_line("Listening on http://0.0.0.0:80", kBootTicks) &&
                        sim->step_until_line("Connection success", kJoinTicks);
    *output = sim->output();
    if(!joined) return nullptr;
    return sim;
}
