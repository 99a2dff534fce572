/*
 * Keeps the whole Wi-Fi service in one published WifiInfo, which the test replaces with set_info()
 * and the code under test reads or subscribes to. Disconnect and forget return results the test
 * chose and are counted. create() must come before the other calls that touch the state, as it
 * allocates it.
 */
#include "fake_wifi_service.h"

#include <atomic>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Wifi {
    MivoState* state;
};

namespace {

Wifi fake;
std::atomic<WifiStatus> disconnect_result{WifiStatusOk};
std::atomic<WifiStatus> forget_result{WifiStatusOk};
std::atomic<uint32_t> disconnect_calls{0};
std::atomic<uint32_t> forget_calls{0};

WifiInfo current(void) {
    WifiInfo info{};
    mivo_state_get(fake.state, &info);
    return info;
}

} // namespace

MivoState* wifi_get_state(Wifi* wifi) {
    mivo_check(wifi == &fake);
    return fake.state;
}

WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    mivo_check(wifi == &fake && info);
    *info = current();
    return WifiStatusOk;
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    mivo_check(wifi == &fake);
    disconnect_calls++;
    // Read once, so that the published state and the returned status agree even if the test
    // changes the result meanwhile.
    const WifiStatus status = disconnect_result;
    // Published before the call returns. The fresh info has no network name or address left; a
    // failed disconnect leaves the state untouched.
    if(status == WifiStatusOk) fake_wifi_service::set_info(fake_wifi_service::in_state(WifiStateDisconnected));
    return status;
}

WifiStatus wifi_forget(Wifi* wifi) {
    mivo_check(wifi == &fake);
    forget_calls++;
    // The state is left alone even on success: a test that wants the connection to drop publishes
    // that itself.
    return forget_result;
}

namespace fake_wifi_service {

void create(void) {
    fake.state = mivo_state_alloc(sizeof(WifiInfo));
    WifiInfo info = in_state(WifiStateDisconnected);
    mivo_state_set(fake.state, &info);
    disconnect_result = WifiStatusOk;
    forget_result = WifiStatusOk;
    disconnect_calls = 0;
    forget_calls = 0;
    // Made after the state has its first value, so a caller that opens the record never reads an
    // unset one.
    mivo_record_create(WIFI_RECORD, &fake);
}

void set_info(const WifiInfo& info) {
    mivo_state_set(fake.state, &info);
}

WifiInfo connected(const char* ssid, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    WifiInfo info = in_state(WifiStateConnected);
    // The info starts zeroed and the copy stops one byte short of WIFI_SSID_SIZE, so a longer name
    // is cut and still terminated.
    strncpy(info.ssid, ssid, WIFI_SSID_SIZE - 1);
    info.ip_config.type = WifiIpTypeV4;
    info.ip_config.ip4.address.bytes[0] = a;
    info.ip_config.ip4.address.bytes[1] = b;
    info.ip_config.ip4.address.bytes[2] = c;
    info.ip_config.ip4.address.bytes[3] = d;
    return info;
}

WifiInfo in_state(WifiState state) {
    WifiInfo info{};
    info.state = state;
    return info;
}

void set_disconnect_result(WifiStatus status) {
    disconnect_result = status;
}
void set_forget_result(WifiStatus status) {
    forget_result = status;
}
uint32_t disconnects(void) {
    return disconnect_calls;
}
uint32_t forgets(void) {
    return forget_calls;
}

} // namespace fake_wifi_service
