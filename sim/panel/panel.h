/*
 * The panel: the device's body in a web page on 127.0.0.1, and the small JSON control API that
 * tests use for the same things. It shows the status lights and the device's log, and drives the
 * keys, the five-position switch, the encoder, the co-processor's fault switches and, in stepped
 * time, the clock. The page is plain HTML, CSS and JavaScript, built into the program.
 *
 * API (JSON bodies and replies; errors are {"error": "..."} with a 4xx status):
 *   GET  /api/state             clock, link, switch, lights and faults at once
 *   GET  /api/lights            {"preset","r","g","b","a","brightness","commands"}
 *   POST /api/key               {"key":"ok"|"back"|"start", "action":"press"|"release"|"click"}
 *   POST /api/switch            {"position":0..4}
 *   POST /api/encoder           {"delta":-32768..32767}
 *   POST /api/fault             {"name":"absent"|"wrong_revision"|..., "on":true|false}
 *   GET  /api/log?from=N        {"from":N, "next":M, "text":"..."}: the console since byte N
 *   GET  /api/events?from=N     {"next":M, "events":["key: InputKeyOk type: InputTypePress", ...]}:
 *                               the device's key events, watched through the shell port
 *   POST /api/clock/advance     {"ticks":N} in stepped time (409 in real time): {"tick":T}
 */
#pragma once

#include <cstdint>

/* Serves on 127.0.0.1:`port` (0: a free port). False, with the reason on stderr, when it cannot
 * listen. Call after kernel_init. The panel takes the console's tap for the log and, with a
 * `cli_port` other than 0, watches the key events through the device's shell on that port. */
bool sim_panel_start(uint16_t port, uint16_t cli_port = 0);
void sim_panel_stop(void);
/* The port being served, 0 when stopped. */
uint16_t sim_panel_port(void);
