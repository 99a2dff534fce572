/* Pictures far larger than either display, from small files: drawn through the API and chosen as
 * the Zolt theme of a run, on the whole simulated device. Neither may take the device down, at
 * once or at the next boot, when the run comes back. */
#include <png.h>

#include <cJSON.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "curl_over_usb_fixture.h"

namespace {

/* 2048 x 2048 of one grey: a few kilobytes of PNG, 16 MiB once decoded. */
std::string huge_png() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2048;
    image.height = 2048;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(size_t{2048} * 2048, 0x80);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    bytes.resize(size);
    return bytes;
}

/* A one-bit indexed ".image" of 4096 x 2048: 1 MiB of file, 32 MiB as 32-bit pixels. */
std::string huge_image() {
    const uint16_t w = 4096, h = 2048, stride = w / 8;
    std::string bytes = {0x19, 7, 0, 0, char(w & 0xFF), char(w >> 8), char(h & 0xFF), char(h >> 8),
        char(stride & 0xFF), char(stride >> 8), 0, 0};
    bytes += std::string("\x00\x00\x00\xFF\xFF\xFF\xFF\xFF", 8);
    bytes += std::string(size_t{stride} * h, '\x55');
    return bytes;
}

struct Picture {
    const char* name;
    std::string (*make)();
};
constexpr Picture kPictures[] = {{"huge.png", huge_png}, {"huge.image", huge_image}};

class OversizedPictureTest : public CurlOverUsbTest {
protected:
    /* The card is laid out by now: what goes on it stays. */
    void put_on_card(const std::string& card_path, const std::string& bytes) {
        const std::filesystem::path path = state_.path() + "/card" + card_path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    /* The device answers, never crashed and started once. */
    void expect_alive(const std::string& what) {
        const CurlReply version = curl({}, "/api/version");
        EXPECT_EQ(version.status, 200) << what << "\n" << sim_->output();
        const std::vector<std::string> lines = sim_->lines();
        EXPECT_FALSE(any_line(lines, "[CRASH]")) << what << "\n" << sim_->output();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("Startup complete") != std::string::npos; }),
            1)
            << what << "\n" << sim_->output();
    }

    int64_t last_snapshot_timestamp() {
        const CurlReply reply = curl({}, "/api/zolt/snapshot");
        cJSON* json = cJSON_Parse(reply.body.c_str());
        const cJSON* stamp = cJSON_GetObjectItemCaseSensitive(json, "snapshot_timestamp_ms");
        const int64_t value = cJSON_IsNumber(stamp) ? int64_t(stamp->valuedouble) : 0;
        cJSON_Delete(json);
        return value;
    }
};

TEST_F(OversizedPictureTest, DrawnThroughTheApiOnEitherDisplayIsRefusedAndTheDeviceGoesOn) {
    for(const Picture& picture : kPictures) {
        put_on_card(std::string("/ext/user_assets/curl/") + picture.name, picture.make());
        for(const char* display : {"front", "back"}) {
            const std::string what = std::string(picture.name) + " on the " + display;
            const size_t from = sim_->lines().size();
            const std::string body = std::string("{\"application_name\":\"curl\",\"elements\":[{\"id\":\"p\",") +
                "\"type\":\"image\",\"path\":\"" + picture.name + "\",\"display\":\"" + display + "\"}]}";
            const CurlReply draw = curl({"-HContent-Type: application/json", "--data", body}, "/api/display/draw");
            /* The request is taken (200), or refused (400) when the canvas already holds the
             * element and loads the picture at once; either way the picture is not drawn. */
            ASSERT_TRUE(draw.status == 200 || draw.status == 400) << what << " " << draw.body << "\n" << sim_->output();
            ASSERT_TRUE(sim_->step_until([&] {
                return find_line(sim_->lines(), "is larger than its display", from) != std::string::npos;
            }, 3000)) << what << "\n" << sim_->output();
            ASSERT_TRUE(sim_->advance(500));
            expect_alive(what);
            const size_t cleared = sim_->lines().size();
            EXPECT_EQ(curl({"-X", "DELETE"}, "/api/display/draw").status, 200);
            /* Clearing ends the canvas app. The next draw waits until it has ended: one that
             * reaches the app while it ends is refused (400), which is not what this test is
             * about. */
            ASSERT_TRUE(sim_->step_until([&] {
                return find_line(sim_->lines(), "Application stopped", cleared) != std::string::npos;
            }, 3000)) << what << "\n" << sim_->output();
        }
    }
}

TEST_F(OversizedPictureTest, AsTheThemeOfARunFallsBackToTheDefaultThemeNowAndAtTheNextBoot) {
    for(const Picture& picture : kPictures) {
        const std::string theme = std::string("huge_") + (std::strchr(picture.name, '.') + 1);
        const std::string folder = "/ext/apps_assets/zolt/themes/" + theme;
        put_on_card(folder + "/" + picture.name, picture.make());
        put_on_card(folder + "/theme.json", "{\"order\":1,\"bg_path\":\"" + folder + "/" + picture.name + "\"}");
    }
    /* The PNG last: its run is the one the next boot restores. */
    for(const Picture& picture : {kPictures[1], kPictures[0]}) {
        const std::string theme = std::string("huge_") + (std::strchr(picture.name, '.') + 1);
        const size_t from = sim_->lines().size();
        /* A run without end, so the time the snapshot was taken does not matter. */
        const std::string body = "{\"snapshot\":{\"type\":\"INFINITE\",\"card_id\":"
                                 "\"0b2f5e1c-3a4d-4e6f-8a9b-0c1d2e3f4a5b\",\"is_paused\":false,"
                                 "\"zolt_bar_settings\":{\"theme\":\"" + theme + "\","
                                 "\"show_work_phase_only\":false,\"trigger_smart_home\":false}},"
                                 "\"snapshot_timestamp_ms\":" + std::to_string(last_snapshot_timestamp() + 1) + "}";
        const CurlReply put = curl({"-X", "PUT", "-HContent-Type: application/json", "--data", body}, "/api/zolt/snapshot");
        ASSERT_EQ(put.status, 200) << theme << " " << put.body << "\n" << sim_->output();
        ASSERT_TRUE(sim_->step_until([&] {
            return find_line(sim_->lines(), "Setting default theme", from) != std::string::npos;
        }, 5000)) << theme << "\n" << sim_->output();
        ASSERT_TRUE(sim_->advance(2000));
        expect_alive(theme);
    }

    /* The run is restored at boot with the last theme (the welcome was seen: the fixture). */
    EXPECT_EQ(sim_->interrupt_and_wait(), 0);
    boot();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(sim_->step_until_line("Setting default theme", 10000)) << sim_->output();
    ASSERT_TRUE(sim_->advance(2000));
    expect_alive("the next boot");
}

} // namespace
