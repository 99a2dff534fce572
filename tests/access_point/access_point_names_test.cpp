/* The access point's name server knows, without a names file, every host the firmware's
 * built-in addresses name, so a device on its factory settings resolves its time server, its
 * broker and its update server. */
#include <gtest/gtest.h>

#include <strings.h>

#include <string>

#include "access_point/access_point.h"
#include "mqtt_i.h"
#include "time_service.h"
#include "updater_settings.h"

namespace {

/* The host of "scheme://host[:port][/path]". */
std::string url_host(const std::string& url) {
    const size_t start = url.find("://");
    if(start == std::string::npos) return {};
    const size_t end = url.find_first_of(":/", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

bool access_point_knows(const std::string& host) {
    for(const char* name : kAccessPointDefaultNames) {
        if(strcasecmp(name, host.c_str()) == 0) return true;
    }
    return false;
}

TEST(AccessPointNamesTest, EveryBuiltInServerOfTheFirmwareHasADefaultName) {
    const struct {
        const char* what;
        const char* url;
    } servers[] = {
        {"time server", TIME_DEFAULT_SERVER_ADDRESS},
        {"cloud broker", MQTT_DEFAULT_SERVER_URL},
        {"update directory", UPDATER_BUILTIN_DIRECTORY_URL},
    };
    for(const auto& server : servers) {
        const std::string host = url_host(server.url);
        ASSERT_FALSE(host.empty()) << server.what << ": " << server.url;
        EXPECT_TRUE(access_point_knows(host)) << server.what << " " << host << " is not answered";
    }
}

} // namespace
