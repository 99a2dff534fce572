/* The Wi-Fi service on the simulated co-processor: a booted kernel in stepped time, the card, the
 * IP stack, the device name (over a cloud-link stand-in), a power record whose channel the test
 * drives, the intercom and the service, as the start-up would start them. */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coprocessor/wifi.h"
#include "link_fixture.h"
#include "wifi.h"

/* States print as their numbers in failure messages. */
inline void PrintTo(WifiState state, std::ostream* out) {
    *out << int(state);
}

class WifiTest : public LinkTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Everything up to the service's Init: returns once it has left Unknown (or false).
     * `before_service` runs once the card and the co-processor are up, before the service starts
     * (files on the card, fault switches). */
    bool start_wifi(const std::function<void()>& before_service = {});

    /* Runs a blocking call on a body task; the clock is stepped until it returns. */
    WifiStatus call(std::function<WifiStatus(Wifi*)> request, KernelTick max_ticks = 60000);
    WifiInfo info();
    /* Steps the clock until the state reads `state`. */
    bool wait_state(WifiState state, KernelTick max_ticks = 5000);
    /* Every state the subscriber saw, in order, from the first Init on. */
    std::vector<WifiState> states();
    void clear_states();

    static WifiCredentials credentials(const char* ssid, const char* passphrase,
        WifiSecurityMode mode = WifiSecurityModeWpa2);
    static WifiIpConfig static_config(const char* address);
    static WifiIpConfig dhcp_config();

    /* The service's settings file on the card (host side). */
    std::string settings_file() const;
    void put_settings_file(const std::string& content) const;
    std::string log() const { return log_ ? log_->text() : ""; }
    /* Announces the shutdown on the power channel from a body task. */
    link_test::Task publish_shutdown();

    Wifi* wifi = nullptr;

private:
    static void on_state(const void* value, void* context);
    std::unique_ptr<mivo_test::LogCapture> log_;
    std::mutex lock_;
    std::vector<WifiState> states_;
};
