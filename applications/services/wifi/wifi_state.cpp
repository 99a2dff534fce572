/* The observable WifiInfo and the moves between states. */
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/state.h"
#include "wifi_i.h"

namespace {

// Indexed by the state being left, so the order must follow WifiState. The text does not name the
// refused target state.
const char* const kFromMessages[WifiStateMax] = {
    "Invalid transition from WifiStateUnknown",
    "Invalid transition from WifiStateDisconnected",
    "Invalid transition from WifiStateConnected",
    "Invalid transition from WifiStateConnecting",
    "Invalid transition from WifiStateDisconnecting",
    "Invalid transition from WifiStateReconnecting",
};

} // namespace

// Clears `state` too, so a caller that wants another state must write it afterwards. The signal
// strength gets -99 because 0 would read as an excellent signal.
void wifi_state_reset_info(WifiInfo* info) {
    std::memset(info, 0, sizeof(*info));
    info->rssi = -99;
}

WifiState wifi_state_current(Wifi* wifi) {
    /* A copy: acquire and release would tell the subscribers of a change that did not happen. */
    WifiInfo info;
    mivo_state_get(wifi->state, &info);
    return info.state;
}

// Checks and changes the info between one acquire and one release, so no other move can slip in
// between. A forbidden move crashes. Moves outside the three branches, such as Connecting to
// Disconnected, change `state` alone and keep the network's details.
void wifi_state_transition(Wifi* wifi, WifiState to, const WifiCredentials* credentials) {
    if(to >= WifiStateMax) mivo_crash("Invalid WifiState value");
    auto* info = static_cast<WifiInfo*>(mivo_state_acquire(wifi->state));
    // Read before the reset below can clear it.
    const WifiState from = info->state;
    if(from >= WifiStateMax) mivo_crash("Invalid WifiState value");
    if(from == WifiStateUnknown && to == WifiStateUnknown) mivo_crash("Invalid transition to WifiStateUnknown");
    if(!wifi_state_transition_allowed(from, to)) mivo_crash(kFromMessages[from]);
    if(to == WifiStateUnknown || (from == WifiStateUnknown && to == WifiStateDisconnected) ||
        (to == WifiStateDisconnected && (from == WifiStateDisconnecting || from == WifiStateReconnecting))) {
        wifi_state_reset_info(info);
    } else if(to == WifiStateConnecting) {
        mivo_check(credentials != nullptr);
        std::memcpy(info->ssid, credentials->ssid, sizeof(info->ssid));
        // The copy takes the whole field, terminated or not, so the last byte is forced to end the
        // text.
        info->ssid[sizeof(info->ssid) - 1] = '\0';
        info->security_mode = credentials->security_mode;
    } else if(to == WifiStateConnected) {
        wifi_net_read_config(wifi, &info->ip_config);
    }
    // Written after the branches because the reset has zeroed it.
    info->state = to;
    mivo_state_release(wifi->state);
}
