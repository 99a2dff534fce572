/* The web server as the computer on the USB cable sees it: curl on this machine, through the
 * host port the computer forwards to the device's port 80, in stepped time. */
#include "curl_over_usb_fixture.h"

namespace {

using WebOverUsbTest = CurlOverUsbTest;

TEST_F(WebOverUsbTest, CurlReadsTheAccessResource) {
    CurlReply reply = curl({}, "/api/access");
    ASSERT_EQ(reply.exit_code, 0) << reply.err << "\n" << sim_->output();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
}

TEST_F(WebOverUsbTest, OverTheCableTheAccessSettingChangesAndTheApiChecksStillApply) {
    struct Case {
        std::vector<std::string> options;
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        /* The cable is always allowed to change the setting; a bad key changes nothing. */
        {{"-X", "POST"}, "/api/access?mode=key&key=12", 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
        {{"-X", "POST"}, "/api/access?mode=key&key=1234", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"key\",\"key_valid\":true}\n"},
        /* The key mode is for Wi-Fi: over the cable a wrong token is not asked for. */
        {{"-H", "X-API-Token: 9999", "-X", "POST"}, "/api/access?mode=enabled", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/access", 200, "{\"mode\":\"enabled\",\"key_valid\":true}\n"},
        /* The version check runs for every client. */
        {{"-H", "X-API-Sem-Ver: 21.0.0"}, "/api/access", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {{"-H", "X-API-Sem-Ver: 22.3.0"}, "/api/access", 200, "{\"mode\":\"enabled\",\"key_valid\":true}\n"},
    };
    for(const Case& c : cases) {
        CurlReply reply = curl(c.options, c.path);
        ASSERT_EQ(reply.exit_code, 0) << c.path << "\n" << reply.err << "\n" << sim_->output();
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
    }
}


/* curl waits for 100 Continue before it sends a body (here as long as the whole test may take,
 * instead of its usual second): the upload goes through only if the device says it. */
TEST_F(WebOverUsbTest, AnUploadIsToldToContinueAtOnce) {
    const CurlReply reply = curl({"--verbose", "--expect100-timeout", "600", "-H", "Expect: 100-continue",
                                     "--data-binary", "uploaded over the cable"},
        "/api/storage/write?path=/ext/continued.txt");
    ASSERT_EQ(reply.exit_code, 0) << reply.err << "\n" << sim_->output();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << reply.err;
    EXPECT_EQ(curl({}, "/api/storage/read?path=/ext/continued.txt").body, "uploaded over the cable");
}

} // namespace
