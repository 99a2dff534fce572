/* The volume and sound playback through the audio service's test record. */
#include <string>
#include <vector>

#include "fake_audio_service.h"
#include "http_api_fixture.h"

using namespace web_test;

namespace {

// Sends volume and playback requests and compares the reply together with the ordered list of
// calls the fake audio service noted. A sound that plays appears as enable, play with its full
// path, then disable, and a request refused for its content must leave the list empty. The list is
// cleared before each table case, so it shows the calls of one request. The volume itself is
// carried from case to case, which makes the order of that table matter.
class HttpApiAudioTest : public HttpApiTest {};

using Calls = std::vector<std::string>;
const char* const kOk = "{\"result\":\"OK\"}\n";
const char* const kBad = "{\"error\":\"Bad Request\"}\n";
// The whole list is compared, so a missing, extra or reordered call fails as well as a wrong path.
const Calls kVolumeSound = {"enable", "play /ext/apps_assets/shared/sounds/volume_change.snd", "disable"};

TEST_F(HttpApiAudioTest, VolumeIsSetInHundredthsAndAnnouncedUnlessSilent) {
    struct Case {
        const char* query;
        int status;
        const char* reply;
        Calls calls;
        int volume; /* the volume in hundredths afterwards */
    };
    // The volume is a whole number from 0 to 100, and silent is 0, 1 or absent. 00050 is refused
    // although its value would be in range. The refused rows expect 100, the volume set by the
    // third row, which shows that a bad request changes nothing.
    const Case cases[] = {
        {"?volume=50", 200, kOk, kVolumeSound, 50},
        {"?volume=0&silent=1", 200, kOk, {}, 0},
        {"?volume=100&silent=0", 200, kOk, kVolumeSound, 100},
        {"?volume=50&silent=2", 400, kBad, {}, 100},
        {"?volume=50&silent=", 400, kBad, {}, 100},
        {"?volume=101", 400, kBad, {}, 100},
        {"?volume=-1", 400, kBad, {}, 100},
        {"?volume=5x", 400, kBad, {}, 100},
        {"?volume=", 400, kBad, {}, 100},
        {"?volume=00050", 400, kBad, {}, 100},
        {"", 400, kBad, {}, 100},
        {"?volume=37&silent=1", 200, kOk, {}, 37},
    };
    for(const Case& c : cases) {
        fake_audio_service::clear_calls();
        const Reply reply = api("POST", std::string("/api/audio/volume") + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.reply) << c.query;
        EXPECT_EQ(fake_audio_service::calls(), c.calls) << c.query;
        // Read back through the API after refused requests too, so a value stored before the check
        // failed would be seen.
        EXPECT_EQ(api("GET", "/api/audio/volume").body, "{\"volume\":" + std::to_string(c.volume) + "}\n") << c.query;
    }
    EXPECT_EQ(api("PUT", "/api/audio/volume?volume=5").status, 405);
}

TEST_F(HttpApiAudioTest, PlayNamesAUserOrAStockSound) {
    struct Case {
        std::string body;
        int status;
        std::string reply;
        Calls calls;
    };
    const auto error = [](const char* text) { return std::string("{\"error\":\"") + text + "\"}\n"; };
    const auto played = [](const char* path) { return Calls{"enable", std::string("play ") + path, "disable"}; };
    // A path is kept below the application's own directory, while a stock_path loses its
    // directories: any/where/ding.snd plays ding.snd from the shared sounds. Dropping them does
    // not excuse a ".." among them, so a/../x.snd is refused although its last part is a plain
    // name. A body that is not JSON gets the same error as one without application_name.
    const Case cases[] = {
        {"{\"application_name\":\"app\",\"path\":\"beep.snd\"}", 200, kOk, played("/ext/user_assets/app/beep.snd")},
        {"{\"application_name\":\"app\",\"stock_path\":\"any/where/ding.snd\"}", 200, kOk,
            played("/ext/apps_assets/shared/sounds/ding.snd")},
        {"{\"path\":\"beep.snd\"}", 400, error("Missing application_name"), {}},
        {"{\"application_name\":\"app\"}", 400, error("Missing path or stock_path"), {}},
        {"{\"application_name\":\"app\",\"path\":\"a\",\"stock_path\":\"b\"}", 400,
            error("Both path and stock_path are defined"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\"sounds/\"}", 400, error("Wrong file name"), {}},
        /* A stock name is a plain name, whichever separator comes before it. */
        {"{\"application_name\":\"app\",\"stock_path\":\"sub\\\\ding.snd\"}", 200, kOk,
            played("/ext/apps_assets/shared/sounds/ding.snd")},
        {"{\"application_name\":\"app\",\"stock_path\":\"..\\\\..\\\\secret.snd\"}", 400,
            error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\"..\\\\x.snd\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\"a/../x.snd\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\"..\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\".\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"stock_path\":\"sub\\\\\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"app\",\"path\":\"../../x.snd\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"..\",\"path\":\"x.snd\"}", 400, error("Wrong file name"), {}},
        {"{\"application_name\":\"a/../..\",\"path\":\"x.snd\"}", 400, error("Wrong file name"), {}},
        {"not json", 400, error("Missing application_name"), {}},
    };
    for(const Case& c : cases) {
        fake_audio_service::clear_calls();
        const Reply reply = api("POST", "/api/audio/play", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body;
        EXPECT_EQ(fake_audio_service::calls(), c.calls) << c.body;
    }
    // The request is well formed here, so the error can come only from the service's failure to
    // play.
    fake_audio_service::set_play_result(false);
    EXPECT_EQ(api("POST", "/api/audio/play", "{\"application_name\":\"app\",\"path\":\"none.snd\"}").body,
        error("Failed to play audio"));
    // Put back so that later tests do not inherit the failure.
    fake_audio_service::set_play_result(true);
    // Drops what the failed playback noted, leaving "stop" as the one call expected below.
    fake_audio_service::clear_calls();
    EXPECT_EQ(api("DELETE", "/api/audio/play").body, kOk);
    EXPECT_EQ(fake_audio_service::calls(), Calls{"stop"});
}

} // namespace
