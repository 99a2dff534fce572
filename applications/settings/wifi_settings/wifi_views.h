/* The Wi-Fi settings app's screens: the connection state, the address, and the not-connected
 * help that covers the whole back display. Every call needs the GUI lock. */
#pragma once

#include "widget.h"

#define WIFI_SETTINGS_IMAGES "/ext/apps_assets/wifi_settings/images/"
/* The help page on joining a network, as the QR code carries it. */
#define WIFI_SETTINGS_HELP_URL "https://help.zoltbar.example/connect-wifi-now"

typedef struct WifiStateView WifiStateView;
WifiStateView* wifi_state_view_alloc(Widget* parent, bool is_back);
void wifi_state_view_free(WifiStateView* view);
/* "Connected" or "Offline" with the matching picture; a NULL ssid keeps the name shown. */
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid);

typedef struct WifiInfoView WifiInfoView;
WifiInfoView* wifi_info_view_alloc(Widget* parent, bool is_back);
void wifi_info_view_free(WifiInfoView* view);
/* The address when connected, else "none". */
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address);

typedef struct WifiNotConnectedView WifiNotConnectedView;
WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent);
void wifi_not_connected_view_free(WifiNotConnectedView* view);
