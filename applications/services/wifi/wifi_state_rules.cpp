/* Which request may run in which state, and which state may follow which. */
#include "wifi.h"

// Every request type has its own set of permitted states and its own refusal. Connect, for one,
// answers WifiStatusAlreadyConnected in any state but Disconnected, so also while still
// connecting.
WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type) {
    switch(type) {
    case WifiRequestTypeInit: return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeScan: return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
    case WifiRequestTypeConnect: return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
    case WifiRequestTypeDisconnect:
        return (state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting)
            ? WifiStatusOk
            : WifiStatusAlreadyDisconnected;
    case WifiRequestTypeBackendInfo:
        return (state == WifiStateConnected || state == WifiStateReconnecting) ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeForget: return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeDeinit: return state != WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    }
    // Reached only by a value outside the listed types. Without a default case the compiler can
    // warn when a new type is not handled.
    return WifiStatusError;
}

// wifi_state_transition crashes on a false from here, so a new move must be added here first.
bool wifi_state_transition_allowed(WifiState from, WifiState to) {
    if(from >= WifiStateMax || to >= WifiStateMax) return false;
    // Handled ahead of the switch, since every state but Unknown itself may fall back to Unknown.
    if(to == WifiStateUnknown) return from != WifiStateUnknown;
    switch(from) {
    case WifiStateUnknown: return to == WifiStateDisconnected;
    case WifiStateDisconnected: return to == WifiStateConnecting;
    case WifiStateConnecting:
        return to == WifiStateConnected || to == WifiStateDisconnected || to == WifiStateDisconnecting;
    // No direct way to Disconnected: a live connection passes through Disconnecting or
    // Reconnecting first.
    case WifiStateConnected: return to == WifiStateDisconnecting || to == WifiStateReconnecting;
    case WifiStateDisconnecting: return to == WifiStateDisconnected;
    case WifiStateReconnecting:
        return to == WifiStateDisconnected || to == WifiStateConnected || to == WifiStateDisconnecting;
    default: return false;
    }
}
