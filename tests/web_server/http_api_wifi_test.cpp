/* Joining Wi-Fi over the API: the connect body's rules, and the replies while the Wi-Fi service
 * has no record. */
#include <cstring>
#include <string>

#include "http_api_fixture.h"
#include "http_api_wifi_connect.h"

using namespace web_test;

namespace {

std::string body(const std::string& ssid, const std::string& password, const std::string& security,
    const std::string& ip_config) {
    return "{\"ssid\":\"" + ssid + "\",\"password\":\"" + password + "\",\"security\":\"" + security +
           "\",\"ip_config\":" + ip_config + "}";
}

const char* const kDhcp = "{\"ip_method\":\"dhcp\"}";
const char* const kStatic =
    "{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.0.2\",\"mask\":\"255.255.255.0\","
    "\"gateway\":\"10.0.0.1\"}";

TEST(HttpApiWifiConnect, BodyRulesAndTheirTexts) {
    struct Case {
        std::string body;
        const char* error; /* nullptr: accepted */
    };
    const Case cases[] = {
        {body("home", "secret12", "WPA2", kDhcp), nullptr},
        {body("home", "", "Open", kStatic), nullptr},
        {body(std::string(32, 's'), std::string(63, 'p'), "WPA2/WPA3", kDhcp), nullptr},
        /* Too long is refused, never cut to another network's name or a wrong passphrase. */
        {body(std::string(33, 's'), "secret12", "WPA2", kDhcp), "ssid is too long"},
        {body("home", std::string(64, 'p'), "WPA2", kDhcp), "password is too long"},
        {body("", "secret12", "WPA2", kDhcp), "ssid must not be empty"},
        {body("home", "secret12", "Unsupported", kDhcp), "Unsupported is not valid security mode"},
        {body("home", "secret12", "wpa2", kDhcp), "wpa2 is not valid security mode"},
        {body("home", "secret12", "WPA2", "{\"ip_method\":\"static\"}"), "Key ip_type is missing"},
        {body("home", "secret12", "WPA2", "{\"ip_method\":\"auto\"}"), "auto is not valid ip_method"},
        {body("home", "secret12", "WPA2", "{}"), "Key ip_method is missing"},
        {body("home", "secret12", "WPA2", "\"dhcp\""), "ip_config is missing"},
        {body("home", "secret12", "WPA2",
             "{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.0.256\",\"mask\":\"255.255.255.0\","
             "\"gateway\":\"10.0.0.1\"}"),
            "Unable to parse 10.0.0.256 as a valid ip"},
        {body("home", "secret12", "WPA2",
             "{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"fe80::1\",\"mask\":\"255.255.255.0\","
             "\"gateway\":\"10.0.0.1\"}"),
            "Address fe80::1 is not IPv4"},
        {body("home", "secret12", "WPA2",
             "{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.0.2\",\"mask\":\"255.255.255.0\"}"),
            "Key gateway is missing"},
        {"{\"password\":\"x\",\"security\":\"Open\",\"ip_config\":{\"ip_method\":\"dhcp\"}}", "Key ssid is missing"},
        {"{\"ssid\":5}", "Key ssid is missing"},
        {"[1,2]", "Bad Request"},
        {"{\"ssid\":", "Bad Request"},
    };
    for(const Case& c : cases) {
        WifiCredentials credentials;
        WifiIpConfig ip_config;
        MivoString* error = mivo_string_alloc();
        const bool ok = http_api_wifi_parse_connect(c.body.data(), c.body.size(), &credentials, &ip_config, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.body << ": " << mivo_string_get_cstr(error);
        if(c.error != nullptr) {
            EXPECT_STREQ(mivo_string_get_cstr(error), c.error) << c.body;
        }
        mivo_string_free(error);
    }
}

TEST(HttpApiWifiConnect, StaticAndDhcpConfigurations) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    MivoString* error = mivo_string_alloc();
    const std::string with_static = body("office", "pass word", "WPA3", kStatic);
    ASSERT_TRUE(http_api_wifi_parse_connect(with_static.data(), with_static.size(), &credentials, &ip_config, error));
    EXPECT_STREQ(credentials.ssid, "office");
    EXPECT_STREQ(credentials.passphrase, "pass word");
    EXPECT_EQ(credentials.security_mode, WifiSecurityModeWpa3);
    EXPECT_EQ(ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(ip_config.type, WifiIpTypeV4);
    const uint8_t address[4] = {10, 0, 0, 2};
    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gateway[4] = {10, 0, 0, 1};
    EXPECT_EQ(memcmp(ip_config.ip4.address.bytes, address, 4), 0);
    EXPECT_EQ(memcmp(ip_config.ip4.mask.bytes, mask, 4), 0);
    EXPECT_EQ(memcmp(ip_config.ip4.gateway.bytes, gateway, 4), 0);
    const std::string with_dhcp = body("office", "secret12", "WPA/WPA2", kDhcp);
    ASSERT_TRUE(http_api_wifi_parse_connect(with_dhcp.data(), with_dhcp.size(), &credentials, &ip_config, error));
    EXPECT_EQ(ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(credentials.security_mode, WifiSecurityModeWpaWpa2Mixed);
    mivo_string_free(error);
}

class HttpApiWifiTest : public HttpApiTest {};

TEST_F(HttpApiWifiTest, WithoutTheServiceEveryRequestIsUnavailable) {
    const char* const unavailable = "{\"error\":\"WiFi service not available\"}\n";
    EXPECT_EQ(api("GET", "/api/wifi/status").body, unavailable);
    EXPECT_EQ(api("GET", "/api/wifi/networks").body, unavailable);
    EXPECT_EQ(api("POST", "/api/wifi/connect", body("home", "secret12", "WPA2", kDhcp)).body, unavailable);
    const Reply disconnect = api("POST", "/api/wifi/disconnect");
    EXPECT_EQ(disconnect.status, 503);
    EXPECT_EQ(disconnect.body, unavailable);
    const Reply wrong = api("GET", "/api/wifi/connect");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.header("Allow"), "POST");
}

} // namespace
