/* The API resources' test program: the web server of web_server_fixture.h, with the records its
 * resources translate to: test records of the power, input, audio and MQTT services, and the
 * device-name service itself. Each is made once for the program, as the device's services live for a boot. */
#pragma once

#include "web_server_fixture.h"

namespace web_test {

class HttpApiTest : public WebServerTest {
protected:
    void SetUp() override;
};

/* A request over the USB network, which the access rules always let through. */
Reply api(const std::string& method, const std::string& target, const std::string& body = "",
    const std::string& headers = "");

} // namespace web_test
