/* An update found, fetched and installed through the simulated access point: an HTTPS server on
 * this machine (reached by the device at 10.0.2.2) serves the update directory and a bundle,
 * the card trusts the server's test root, and the device, on the access point's network,
 * checks, downloads, verifies, stages, resets in update mode and hands over to the stage at the
 * next boot. The check and the installation are asked for over the cable's forward. In stepped
 * time. The update screen shows the installation on the panel's captures. */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display_capture.h"
#include "host_curl.h"
#include "host_http.h"
#include "host_program.h"
#include "host_update_server.h"
#include "pki/pki.h"
#include "sim_process.h"
#include "toolbox/crc32/crc32.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBootTicks = 20000;
constexpr uint32_t kJoinTicks = 30000;
constexpr uint32_t kInstallTicks = 120000;
constexpr const char* kVersion = "99.1.0";
/* The simulated board's hardware target (no OTP record: the firmware's own). */
constexpr int kTarget = 14;
/* The simulated co-processor's security: its radio firmware is encrypted, nothing is signed. */
constexpr int kSecurityFlags = 0x4;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* A short program of this machine, run to its end. */
void finish(HostProgram& program) {
    EXPECT_TRUE(program.wait_finished(kSimWallLimit));
}

std::string sha256_of(const fs::path& path) {
    HostProgram sum({"sha256sum", path.string()});
    finish(sum);
    return sum.out().substr(0, 64);
}

class UpdateOverWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        for(const char* program : {"/usr/bin/python3", "/usr/bin/tar", "/usr/bin/sha256sum"}) {
            ASSERT_TRUE(fs::exists(program)) << program << " is missing";
        }
        {
            /* A first boot lays out the card; the test's files go on it afterwards. */
            SimProcess first({"--state", state_.path(), "--clock", "stepped"});
            ASSERT_TRUE(first.step_until_line("Mounted /bkp (read-only) and /ext", kBootTicks)) << first.output();
            ASSERT_EQ(first.interrupt_and_wait(), 0);
        }
        server_ = std::make_unique<HostUpdateServer>(state_.path());
    }

    /* The bundle (a manifest and a stage image in a tar) and the directory that offers it. */
    void publish(const std::string& stage, uint32_t stage_crc) {
        const fs::path source = fs::path(state_.path()) / "update_bundle";
        write_file(source / "stage.bin", stage);
        write_file(source / "update.json", R"({"version":1,"target":)" + std::to_string(kTarget) +
                                               R"(,"updater_stage":"stage.bin","updater_stage_crc32":)" +
                                               std::to_string(stage_crc) + R"(,"security_flags":)" +
                                               std::to_string(kSecurityFlags) + R"(,"update_name":"wifi test"})");
        const fs::path www = server_->www();
        HostProgram tar({"tar", "--format=ustar", "-C", source.string(), "-cf", (www / "bundle.tar").string(),
            "update.json", "stage.bin"});
        finish(tar);
        ASSERT_EQ(tar.exit_code(), 0) << tar.err();
        const std::string url = server_->url("bundle.tar");
        server_->write("directory.json",
            R"({"channels":[{"id":"release","versions":[{"version":")" + std::string(kVersion) +
                R"(","changelog":"through the access point","files":[{"target":"r)" + std::to_string(kTarget) +
                R"(","type":"update_tgz","url":")" + url + R"(","sha256":")" + sha256_of(www / "bundle.tar") +
                R"("}]}]}]})");
    }

    /* The card: the network to join, the update directory's address, the server's root. */
    void prepare_card() {
        write_file(fs::path(state_.path()) / "card" / "ext" / "apps_data" / "wifi" / "settings.json",
            R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
        server_->lay_card_files("release");
    }

    /* Boots the prepared device and waits until both links are up. */
    std::unique_ptr<SimProcess> boot_joined() {
        auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped"});
        EXPECT_TRUE(sim->step_until_line("Listening on http://0.0.0.0:80", kBootTicks)) << sim->output();
        EXPECT_TRUE(sim->step_until_line("Connection success", kJoinTicks)) << sim->output();
        EXPECT_TRUE(sim->step_until(
            [&] {
                return http_request(sim->panel_port(), "GET", "/api/usb_host").body.find("\"state\":\"leased\"") !=
                       std::string::npos;
            },
            5000))
            << sim->output();
        return sim;
    }

    /* The update resource's status, stepped until `done` holds of it. */
    bool status_until(SimProcess& sim, const std::function<bool(const std::string&)>& done, uint32_t ticks,
        std::string* last) {
        for(uint32_t waited = 0; waited < ticks; waited += 500) {
            const CurlReply reply = curl_stepped(sim, sim.http_port(), {}, "/api/update/status");
            /* The reply is laid out with tabs and line breaks. */
            last->clear();
            for(char ch : reply.body) {
                if(ch != '\t' && ch != '\n') *last += ch;
            }
            if(done(*last)) return true;
            if(!sim.advance(500)) return false;
        }
        return false;
    }

    /* Powered off only once the boot after the hand-off is complete. */
    void power_off_after_handoff(SimProcess& sim) {
        const size_t handed_over = find_line(sim.lines(), "hand-off to the image in SRAM");
        /* The boot after the hand-off takes no simulated time until its threads run: a step taken
         * before then would wait on a device that is not there yet. */
        ASSERT_TRUE(sim.wait_for_line("Boot mode", kSimWallLimit, handed_over)) << sim.output();
        EXPECT_TRUE(sim.step_until(
            [&] { return find_line(sim.lines(), "Startup complete", handed_over) != std::string::npos; }, kBootTicks))
            << sim.output();
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }

    /* A check over the cable's forward that finds the published version. */
    void check_finds_the_version(SimProcess& sim) {
        const CurlReply check = curl_stepped(sim, sim.http_port(), {"-X", "POST"}, "/api/update/check");
        ASSERT_EQ(check.status, 200) << check.body << sim.output();
        std::string status;
        ASSERT_TRUE(status_until(
            sim, [](const std::string& s) { return s.find("\"status\":\"available\"") != std::string::npos; }, 60000,
            &status))
            << status << sim.output() << server_->log();
        EXPECT_NE(status.find(std::string("\"available_version\":\"") + kVersion + "\""), std::string::npos) << status;
    }

    /* A check and an install of the published bundle, over the cable's forward. */
    void check_and_install(SimProcess& sim) {
        check_finds_the_version(sim);
        ASSERT_FALSE(HasFatalFailure());
        const CurlReply install =
            curl_stepped(sim, sim.http_port(), {"-X", "POST"}, std::string("/api/update/install?version=") + kVersion);
        ASSERT_EQ(install.status, 200) << install.body << sim.output();
    }

    TempStateDir state_;
    std::unique_ptr<HostUpdateServer> server_;
};

std::string stage_image() {
    std::string image(3000, '\0');
    for(size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
    return image;
}

TEST_F(UpdateOverWifiTest, AnUpdateFromAServerOnThisMachineIsInstalledAndHandedOverAtTheNextBoot) {
    const std::string stage = stage_image();
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    publish(stage, crc);
    prepare_card();
    ASSERT_TRUE(server_->start()) << server_->log();
    auto sim = boot_joined();
    ASSERT_FALSE(HasFatalFailure());

    check_and_install(*sim);
    ASSERT_FALSE(HasFatalFailure());
    /* The pipeline ends in a reset; the launcher hands over to the stage, and the device boots
     * normally after it. */
    ASSERT_TRUE(sim->step_until_line("hand-off to the image in SRAM", kInstallTicks, 100))
        << sim->output() << server_->log();
    const std::string handoff = read_file(fs::path(state_.path()) / "sram_handoff.txt");
    char expected[64];
    std::snprintf(expected, sizeof(expected), "size=%zu crc32=%08X", stage.size(), crc);
    EXPECT_NE(handoff.find(expected), std::string::npos) << handoff;
    /* Both requests reached the server on this machine. */
    const std::string log = server_->log();
    EXPECT_NE(log.find("GET /directory.json HTTP/1.0\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /bundle.tar HTTP/1.0\" 200"), std::string::npos) << log;
    power_off_after_handoff(*sim);
}

/* Nothing laid for the server's sake but the network and the directory's address: the card's own
 * CA bundle holds the simulated world's root, and the device's clock, at its factory time before
 * the certificate's start, comes from the access point's time server once Wi-Fi is joined. */
TEST_F(UpdateOverWifiTest, ANewDeviceTrustsTheWorldsServerWithItsOwnBundleOnceItsClockIsSynchronised) {
    const std::string bundle = read_file(fs::path(state_.path()) / "card" / "ext" / "apps_assets" / "ca" / "cacert.pem");
    const std::string world_root = sim_pki::world_root().cert_pem;
    ASSERT_FALSE(world_root.empty());
    EXPECT_NE(bundle.find(world_root), std::string::npos) << "the new card's bundle carries the world's root";
    EXPECT_GT(bundle.size(), 20 * world_root.size()) << "beside the public roots";
    const std::string stage = stage_image();
    publish(stage, crc32_calc_buffer(0, stage.data(), stage.size()));
    write_file(fs::path(state_.path()) / "card" / "ext" / "apps_data" / "wifi" / "settings.json",
        R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
    server_->lay_updater_settings("release");
    ASSERT_TRUE(server_->start()) << server_->log();
    auto sim = boot_joined();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(sim->step_until_line("RTC time adjusted by", 30000)) << sim->output();

    check_finds_the_version(*sim);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(server_->log().find("GET /directory.json HTTP/1.0\" 200"), std::string::npos) << server_->log();
    EXPECT_EQ(sim->interrupt_and_wait(), 0);
}

/* The lit pixels of a rectangle of a back capture are those of the same rectangle of a reviewed
 * picture of the update screen: its white texts stay lit at any contrast, and nothing else is
 * drawn there. */
bool same_lit(const std::vector<uint8_t>& capture, const std::vector<uint8_t>& picture, uint32_t x0, uint32_t x1,
    uint32_t y0, uint32_t y1) {
    if(capture.size() != kBackCaptureWidth * kBackCaptureHeight || picture.size() != capture.size()) return false;
    for(uint32_t y = y0; y < y1; y++) {
        for(uint32_t x = x0; x < x1; x++) {
            const size_t i = y * kBackCaptureWidth + x;
            if((picture[i] >= 0x80) != (capture[i] > 0)) return false;
        }
    }
    return true;
}

std::vector<uint8_t> update_screen_picture(const char* name) {
    return decode_png_grey(read_file(fs::path(UPDATE_UI_REFERENCE_DIR) / name), kBackCaptureWidth, kBackCaptureHeight);
}

TEST_F(UpdateOverWifiTest, TheInstallationShowsTheDownloadThenThePreparingScreen) {
    /* The screen's title rows, without the percentage, and its text below the spinner. */
    const std::vector<uint8_t> download = update_screen_picture("back_download.png");
    const std::vector<uint8_t> prepare = update_screen_picture("back_prepare.png");
    ASSERT_FALSE(download.empty() || prepare.empty());
    const std::string stage = stage_image();
    publish(stage, crc32_calc_buffer(0, stage.data(), stage.size()));
    prepare_card();
    ASSERT_TRUE(server_->start()) << server_->log();
    auto sim = boot_joined();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(same_lit(back_capture(sim->panel_port()), download, 0, 100, 18, 36));
    check_and_install(*sim);
    ASSERT_FALSE(HasFatalFailure());
    bool downloading = false, preparing = false;
    ASSERT_TRUE(sim->step_until(
        [&] {
            const std::vector<uint8_t> back = back_capture(sim->panel_port());
            if(!downloading) {
                downloading = same_lit(back, download, 0, 100, 18, 36);
            } else if(same_lit(back, prepare, 0, 160, 46, 60)) {
                preparing = true;
            }
            return preparing || find_line(sim->lines(), "hand-off to the image in SRAM") != std::string::npos;
        },
        kInstallTicks, 5))
        << sim->output();
    EXPECT_TRUE(downloading) << sim->output();
    EXPECT_TRUE(preparing) << sim->output();
    ASSERT_TRUE(sim->step_until_line("hand-off to the image in SRAM", kInstallTicks, 100)) << sim->output();
    power_off_after_handoff(*sim);
}

} // namespace
