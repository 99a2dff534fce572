/* The access point's name server knows, without a names file, every host the firmware's
 * built-in addresses name, so a device on its factory settings resolves its time server, its
 * broker and its update server. */
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdint>

#include "access_point/access_point.h"
#include "mqtt_i.h"
#include "netkit_i.h"
#include "time_service.h"
#include "updater_settings.h"

namespace {

bool access_point_knows(const char* host) {
    for(const char* name : kAccessPointDefaultNames) {
        if(strcasecmp(name, host) == 0) return true;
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
        /* The host as the device takes it from the address when it connects. */
        char host[64];
        uint16_t port = 0;
        ASSERT_TRUE(netkit_split_url(server.url, host, sizeof(host), &port)) << server.what << ": " << server.url;
        EXPECT_TRUE(access_point_knows(host)) << server.what << " " << host << " is not answered";
    }
}

} // namespace
