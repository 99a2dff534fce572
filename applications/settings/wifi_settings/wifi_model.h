/* The Wi-Fi service as the settings app sees it: three states, the network name, the address
 * text, and forgetting the network. */
#pragma once

#include "mivo/core/string.h"
#include "wifi.h"

typedef enum : uint8_t {
    WifiModelStateNotConfigured = 0, /* neither connected nor trying to connect */
    WifiModelStateDisconnected = 1,  /* on the way: connecting, reconnecting, disconnecting, unknown */
    WifiModelStateConnected = 2,
} WifiModelState;

typedef void (*WifiModelStateCallback)(void* context);
typedef struct WifiModel WifiModel;

/* Opens "wifi" and follows its state; the callback runs on the Wi-Fi thread and only posts. */
WifiModel* wifi_model_alloc(void);
void wifi_model_free(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, MivoString* out);
/* "a.b.c.d" for IPv4 (each byte 0..255), else "IP v6". */
void wifi_model_get_ip(WifiModel* model, MivoString* out);
/* Disconnects, then forgets; the first failure, else Ok. A disconnect refused because the link is
 * already down is no failure. */
WifiStatus wifi_model_forget(WifiModel* model);
