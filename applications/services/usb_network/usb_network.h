/* The USB network device: over its USB port the device is a CDC-NCM network adapter. Behind it
 * sit the IP stack's interface "EX" (settings address 10.0.4.20 by default), a DHCP server that
 * gives the computer on the cable an address, the mDNS responder ("zoltbar.local", the web server
 * as "_http._tcp") and the bandwidth test server (iperf, TCP port 5001, on "EX" only).
 *
 * The service runs on thread "USBSrv" and creates the record "usb_network" once the interface
 * exists. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lwip/ip4_addr.h"

#define USB_NETWORK_RECORD "usb_network"
#define USB_NETWORK_MDNS_HOSTNAME "zoltbar"
#define USB_NETWORK_SETTINGS_PATH "/data/settings.json"
#define USB_NETWORK_SETTINGS_VERSION 1
#define USB_NETWORK_MTU 1514

struct pbuf;

typedef struct UsbNetwork UsbNetwork;

typedef struct {
    ip4_addr_t address;
    ip4_addr_t netmask;
    ip4_addr_t gateway;
} UsbNetworkIpConfig;

typedef struct {
    UsbNetworkIpConfig ip_config;
} UsbNetworkSettings;

/* The service entry (thread "USBSrv"). */
int32_t usb_srv(void* context);

/* Link state from the USB events. */
void usb_network_up(void);
void usb_network_down(void);

/* A frame from the computer. Always consumed. */
void usb_network_rx(const uint8_t* frame, size_t size);
/* Copies an outgoing buffer chain into `out` (at most `capacity` bytes); returns the bytes
 * copied. */
size_t usb_network_tx(uint8_t* out, size_t capacity, const struct pbuf* chain);

/* The settings file, read at start; anything invalid in it falls back to the defaults. */
void usb_network_settings_load(UsbNetworkSettings* settings);
/* "a.b.c.d": exactly four numbers, each at most 255. */
bool usb_network_parse_address(const char* text, ip4_addr_t* address);
