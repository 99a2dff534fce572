#include "http_api_fixture.h"

#include "device_name.h"
#include "fake_audio_service.h"
#include "fake_input_service.h"
#include "fake_mqtt.h"
#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace web_test {

void HttpApiTest::SetUp() {
    WebServerTest::SetUp();
    static bool made = false;
    if(made) return;
    made = true;
    mivo_test::LastingSetUp lasting;
    ASSERT_TRUE(run([] {
        fake_power_service::create();
        fake_input_service::create();
        fake_audio_service::create();
        /* The device-name service makes its record once the cloud link's exists. */
        fake_mqtt::start();
        MivoThread* thread = mivo_thread_alloc_service("DeviceNameSrv", 2048, device_name_srv, nullptr);
        mivo_thread_set_appid(thread, "device_name");
        mivo_thread_start(thread);
        /* Serving once its record exists. */
        mivo_record_open(DEVICE_NAME_RECORD);
        mivo_record_close(DEVICE_NAME_RECORD);
    }));
    /* The firmware keeps some buffers at the largest size asked so far: one request with the
     * longest reply here, so that the tests' own requests take nothing new. */
    ASSERT_EQ(api("GET", "/api/status").status, 200);
    /* A missed lookup keeps its path buffer at the longest path so far: one longer than the
     * tests' own. */
    ASSERT_EQ(api("GET", "/api/status/other/and/longer/than/the/paths/the/tests/ask/for").status, 404);
}

Reply api(const std::string& method, const std::string& target, const std::string& body, const std::string& headers) {
    Reply reply;
    EXPECT_TRUE(run([&] {
        StackThread stack;
        reply = request(Via::Usb, method, target, headers, body);
    }));
    return reply;
}

} // namespace web_test
