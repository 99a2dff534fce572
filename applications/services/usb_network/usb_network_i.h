/* The USB network's one instance and the pieces of the service that share it. */
#pragma once

#include "dhserv.h"
#include "lwip/netif.h"
#include "mivo_hal_usb.h"
#include "usb_network.h"

#define USB_GLUE_TAG "UsbGlue"
#define USB_NETWORK_DHCP_DOMAIN "usb"
#define USB_NETWORK_DHCP_LEASES 3
#define USB_NETWORK_DHCP_START_TRIES 10

struct UsbNetwork {
    struct netif netif;
    DhcpServerConfig dhcp_config;
    UsbNetworkSettings settings;
};

/* The instance, once usb_network_alloc made it. */
UsbNetwork* usb_network_instance(void);
/* Creates the instance and its interface "EX" with the DHCP configuration, mDNS and the iperf
 * server; a second call is a contract violation. */
UsbNetwork* usb_network_alloc(void);

/* Whether the host configured the device (the network function is usable). */
bool usb_device_mounted(void);
/* Takes one waiting setup packet and answers it. */
void usb_device_handle_setup(const MivoHalUsbSetup* setup);
/* Bus events (MivoHalUsbEvent bits other than Setup and Rx). */
void usb_device_handle_bus(uint32_t events);
