/*
 * The simulated co-processor's Wi-Fi radio: the far end of the channels WifiControl and WifiData.
 *
 * It answers every well-formed request (100 bytes) with exactly one 1016-byte response of the
 * request's type: Init (its MAC), Scan (the networks it sees, at most 28), Connect (checks the
 * network and passphrase), Disconnect. Once associated it reports the link on its own
 * (BackendInfo: associated, signal changes, loss and return), and bridges the device's Ethernet
 * frames, one per WifiData message, to the access point given by sim_coprocessor_wifi_set_bridge.
 *
 * The networks it sees come from "coprocessor_wifi.txt" in the state directory, read at start:
 * one network a line, fields separated by tabs: SSID, security ("open", "wpa", "wpa2", "wep",
 * "wpa_wpa2_mixed", "wpa3", "wpa3_transition"), passphrase, signal in dBm, channel. Lines
 * starting with '#' are comments. Without the file it sees kSimWifiDefaultSsid (wpa2, passphrase
 * kSimWifiDefaultPassphrase, -48 dBm, channel 6).
 *
 * Not simulated: roaming between access points of one SSID, WEP or enterprise handshakes (the
 * passphrase is only compared), radio timing (answers come at once unless a fault holds them),
 * IPv6, power saving.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* kSimWifiDefaultSsid = "ZoltNet";
constexpr const char* kSimWifiDefaultPassphrase = "zoltbar-sim";
constexpr const char* kSimWifiConfigFile = "coprocessor_wifi.txt";

typedef struct {
    std::string ssid;
    uint8_t security = 2; /* the wire's security mode: 0 open, 1 wpa, 2 wpa2, ... */
    std::string passphrase;
    int8_t rssi = -48;
    uint16_t channel = 6;
} SimWifiNetwork;

typedef enum {
    SimWifiFaultNoAnswer,      /* requests are taken and never answered */
    SimWifiFaultLateAnswer,    /* answers are held until sim_coprocessor_wifi_release_held */
    SimWifiFaultWrongType,     /* answers carry the next request type */
    SimWifiFaultWrongLength,   /* answers are one byte short */
    SimWifiFaultAuthFailure,   /* every Connect fails with AuthenticationFailed */
    SimWifiFaultScanOverflow,  /* scans report a count of 40 beside 28 records */
    SimWifiFaultSilentDhcp,    /* DHCP from the device never reaches the access point */
    SimWifiFaultCount,
} SimWifiFault;

typedef struct {
    bool associated;
    std::string ssid;          /* of the association */
    uint32_t requests;         /* well-formed requests since start */
    uint32_t malformed;        /* requests of the wrong size or type */
    uint32_t frames_to_bridge; /* device frames handed to the bridge */
    uint32_t frames_to_device; /* bridge frames sent to the device */
    uint32_t held;             /* answers held by SimWifiFaultLateAnswer */
} SimWifiStatus;

/* Replaces the networks it sees (tests; the file is read at start). */
void sim_coprocessor_wifi_set_networks(const std::vector<SimWifiNetwork>& networks);
std::vector<SimWifiNetwork> sim_coprocessor_wifi_networks(void);

void sim_coprocessor_wifi_set_fault(SimWifiFault fault, bool on);
bool sim_coprocessor_wifi_fault(SimWifiFault fault);
/* Sends the answers held back by SimWifiFaultLateAnswer, oldest first. */
void sim_coprocessor_wifi_release_held(void);

SimWifiStatus sim_coprocessor_wifi_status(void);

/* The link as the radio sees it; each sends a BackendInfo report while associated. */
void sim_coprocessor_wifi_lose_link(void);    /* Reconnecting: the access point went away */
void sim_coprocessor_wifi_regain_link(void);  /* Connected again */
void sim_coprocessor_wifi_drop_link(void);    /* Disconnected: it gave up */
void sim_coprocessor_wifi_set_signal(int8_t rssi);

/* Frames from the device go to `sink` (on the co-processor's receive path: queue them, never
 * call back into the co-processor from inside). NULL detaches. */
void sim_coprocessor_wifi_set_bridge(std::function<void(const uint8_t* frame, size_t size)> sink);
/* A frame from the access point to the device; false when not associated or not framed. */
bool sim_coprocessor_wifi_deliver(const uint8_t* frame, size_t size);
