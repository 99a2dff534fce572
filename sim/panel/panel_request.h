/* The panel's API requests, read and checked apart from everything they act on: what comes in from
 * the page or a test is outside input, so this side bounds and refuses; panel_api.cpp then acts. */
#pragma once

#include <cstdint>
#include <string>

namespace panel {

struct Reply {
    int status;
    std::string json;
};

/* A reply {"error": text}. */
Reply error_reply(int status, const char* text);

/* The largest body a request may carry, and the deepest nesting of objects and arrays in it. */
constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxNesting = 8;
/* A stepped clock moves at most a day per request. */
constexpr uint32_t kMaxAdvanceTicks = 86400000;

/* The ambient light a request may set, in lux (bright sunlight is about 100,000). */
constexpr double kMaxLux = 100000;

enum class Resource { State, Lights, Log, Events, Key, Switch, Encoder, Fault, Advance, Audio, World, Light, Battery, Usb, Oled,
    AccessPoint, AccessPointPresent, Phone, PhoneAction, BleFault };
enum class PhoneAction { Connect, Disconnect, Pair, Clear, Request, Session };

/* The longest HTTP request the phone sends through the tunnel. */
constexpr size_t kMaxPhoneRequest = 4096;
/* The BLE radio's fault switches, in the order of its list; "release" sends the held answers. */
constexpr const char* kBleFaultNames[] = {"silent", "late", "duplicate", "wrong_size"};
constexpr int kBleFaultCount = int(sizeof(kBleFaultNames) / sizeof(kBleFaultNames[0]));
enum class KeyAction { Press, Release, Click };

/* The fault switches' names, in the order of the co-processor's fault list. */
constexpr const char* kFaultNames[] = {"absent", "wrong_revision", "hold_cts", "stray_byte", "silent",
    "corrupt_next_frame", "info_without_last", "per_test_missing"};
constexpr int kFaultCount = int(sizeof(kFaultNames) / sizeof(kFaultNames[0]));

struct Request {
    Resource resource = Resource::State;
    /* Log, Events and Audio: the position asked for and the boot it belongs to (0: not given). */
    uint64_t from = 0;
    uint32_t boot = 0;
    /* Key: 0 ok, 1 back, 2 start (the co-processor's button numbers). */
    int key = 0;
    KeyAction action = KeyAction::Click;
    int position = 0;      /* Switch: 0..4 */
    int delta = 0;         /* Encoder: -32768..32767 */
    int fault = 0;         /* Fault: index into kFaultNames */
    bool on = false;
    uint32_t ticks = 0;    /* Advance: 0..kMaxAdvanceTicks */
    double lux = 0;        /* Light: 0..kMaxLux */
    /* Battery: each part only when given (at least one is). */
    bool set_charge = false;
    int charge = 0;        /* 0..100 % */
    bool set_present = false;
    bool present = false;  /* also AccessPointPresent */
    bool plugged = false;  /* Usb */
    PhoneAction phone_action = PhoneAction::Clear;
    std::string text;      /* PhoneAction Request: 1..kMaxPhoneRequest bytes */
    uint32_t session = 0;  /* PhoneAction Session */
    int ble_fault = -1;    /* BleFault: index into kBleFaultNames, -1 = release */
};

/* Reads one request (HEAD reads as GET; the server leaves the body out): `path` starts with "/api/", `query` is the text after "?" (may be empty),
 * `body` at most kMaxBody bytes (the server refuses longer ones). True with `out` filled, or
 * false with the error reply in `refused` (4xx). */
bool request_parse(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body, Request* out, Reply* refused);

} // namespace panel
