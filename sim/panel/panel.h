/*
 * The panel: the device's body in a web page on 127.0.0.1, and the small JSON control API that
 * tests use for the same things. It shows the status lights, the co-processor link, the device's
 * log and the key reports, and drives the keys, the five-position switch, the encoder, the
 * co-processor's fault switches, the ambient light, the battery, the USB supply and, in stepped
 * time, the clock. It shows both displays twice: as the board's models show them (pushed over
 * /ws/displays, panel_displays.h), and as the device itself streams them to a client of its web
 * server. For the latter the page opens the device's state stream (/api/status/ws) through the
 * forward of the computer on the USB cable ("http_port" of GET /api/usb_host, panel_usb_host.h),
 * where the device's API is open whatever its access mode, and decodes it with the web UI's own
 * decoder (assets/www/stream.js, served here as /stream.js); its status line says when the device's
 * web server is not reachable (cable unplugged, no forward yet, no answer) or refuses the stream.
 * The page is plain HTML, CSS and JavaScript, built into the program.
 *
 * API: JSON bodies and replies. Every error, of the API, of the page's files or of HTTP itself, is
 * {"error":"..."} with a 4xx status. HEAD answers as GET without the body. A POST body is one JSON
 * object (at most 64 KiB, nested at most 8 deep) with nothing after it but white space; a longer
 * body gets 413 and the connection is closed at once.
 *   GET  /api/state             {"boot":{"id","number"}, "clock":{"mode","tick"},
 *                                "link":{"state":"up"|"starting"|"down", "reason", "phase", counters,
 *                                        "device_channels": bit n set once the device opened channel n},
 *                                "switch", "lights", "faults"}
 *   GET  /api/lights            {"preset","r","g","b","a","brightness","commands"}
 *   POST /api/key               {"key":"ok"|"back"|"start", "action":"press"|"release"|"click"}
 *   POST /api/switch            {"position":0..4}
 *   POST /api/encoder           {"delta":-32768..32767}
 *   POST /api/fault             {"name":"absent"|"wrong_revision"|..., "on":true|false}
 *   GET  /api/log?from=N&boot=B {"boot","from","next","reset","text"}: the console of this boot from
 *                               byte N on. "reset" is true when N is of an earlier boot (B is not
 *                               this boot's id, or N is past the end): the text then starts at 0.
 *   GET  /api/events?from=N&boot=B
 *                               {"boot","from","next","reset","events":[{"number","tick","text",
 *                               "delivered"}]}: the co-processor's key, switch and encoder reports,
 *                               numbered like the log's bytes ("delivered": false when the device
 *                               was not listening).
 *   POST /api/clock/advance     {"ticks":N} in stepped time (409 in real time): {"mode","tick"}
 *   GET  /api/audio?from=N      {"rate","amplifier","total","from","samples":[...]}: what the speaker
 *                               played from sample N on (at most 32768; panel_audio.h)
 *   WebSocket /ws/audio         the speaker's samples pushed as they play (panel_audio.h)
 *   GET  /api/world             {"light":{"lux","ir_ratio"}, "battery":{"present","charge" (%),
 *                                "charging","charger" (its state in words),"vbat_mv","ibat_ma"},
 *                                "usb":{"plugged","vbus_mv","ibus_ma"}}: the device's surroundings
 *   GET  /api/oled              {"contrast","display_on","panel_supply","tearing_pulses"}: the back
 *                               display's controller as the firmware set it
 *   POST /api/light             {"lux":0..100000}: the ambient light on the light sensor
 *   POST /api/battery           {"charge":0..100, "present":true|false}, either or both
 *   POST /api/usb               {"plugged":true|false}: the USB supply cable
 *   GET /api/phone, POST /api/phone/action, POST /api/ble_fault: the phone in range of the BLE radio (panel_phone.h)
 *   /api/matter...              the smart-home controller (panel_matter.h)
 *
 * The link's "state" is what the co-processor sees of the device: "down" when it has heard nothing
 * for 12 s while framed, or is still not framed 3 s into a reset or handshake ("reason" says which).
 */
#pragma once

#include <cstdint>

/* Serves on 127.0.0.1:`port` (0: a free port). False, with the reason on stderr, when it cannot
 * listen. Call after kernel_init and after the co-processor has started. The panel takes the
 * console's tap for the log. */
bool sim_panel_start(uint16_t port);
void sim_panel_stop(void);
/* The port being served, 0 when stopped. */
uint16_t sim_panel_port(void);
