/* Stand-ins for the desktop (record "desktop"), the loader (record "loader") and the Zolt app
 * (record "zolt_app") in unit tests of the timer service. The desktop refuses a set number of
 * requests, then "starts" the app as the test chose; the app runs on a thread of its own and
 * handles its blocking API there, as the real one does. The loader names the Zolt app as its
 * running app from the app's start to its end, record or not. A start the desktop takes ends a
 * Zolt app still starting, which stops the timer's run at its end as the app's end does (one
 * with its record is not replaced in these tests). Every call is written down. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_zolt_app {

enum class Launch {
    Starts,      /* the app comes up and serves its API */
    NeverStarts, /* the request is taken and nothing follows */
    ExitsAtOnce, /* the app's record comes and goes at once */
};

struct Options {
    unsigned refusals = 0; /* requests the desktop refuses before it takes one */
    Launch launch = Launch::Starts;
    /* The app asks the timer for its run information before it handles a configuration, as
     * the app's scenes may at any time. */
    bool asks_timer_first = false;
    /* Launch::Starts: the app comes up this long after the desktop took the request, as when
     * the desktop holds starts behind the first-boot welcome. */
    uint32_t start_delay_ms = 0;
};

/* Creates the records "desktop" and "loader". From a body, once per kernel. */
void start_desktop(const Options& options);

/* A Zolt app started as the desktop starts a mode's own app, asked for by no one: its record
 * comes `record_after_ms` after the start, or, with `ends_first`, the app ends then without
 * one. From a body. */
void start_app_in_front(uint32_t record_after_ms, bool ends_first);

/* "replace zolt timer", "set_config <theme>", "show_timer", "request_exit", in order. */
std::vector<std::string> calls(void);
/* The app's record exists. */
bool app_running(void);

} // namespace fake_zolt_app
