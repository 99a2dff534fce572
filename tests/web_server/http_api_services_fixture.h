/* The API resources that translate to the clock, updates and the cloud link, over the web server
 * of http_api_fixture.h, with the time service and the updater themselves (a stand-in Wi-Fi
 * state for the clock, test records of the co-processor's information list and of the power
 * service) and the MQTT test record. Made once for the program. */
#pragma once

#include "http_api_fixture.h"
#include "time_service.h"
#include "updater.h"

namespace web_test {

class HttpApiServicesTest : public HttpApiTest {
protected:
    void SetUp() override;
    static Time* time_service();
    static Updater* updater();
};

/* Waits in stepped time for `done`, in a body. */
bool wait_until(const std::function<bool()>& done, uint32_t limit_ms = 30000);

} // namespace web_test
