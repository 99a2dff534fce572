/* Stand-ins for the desktop (record "desktop") and the Zolt app (record "zolt_app") in unit
 * tests of the timer service. The desktop refuses a set number of requests, then "starts" the
 * app as the test chose; the app runs on a thread of its own and handles its blocking API there,
 * as the real one does. Every call is written down. */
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

/* Creates the record "desktop". From a body, once per kernel. */
void start_desktop(const Options& options);

/* "replace zolt timer", "set_config <theme>", "show_timer", "request_exit", in order. */
std::vector<std::string> calls(void);
/* The app's record exists. */
bool app_running(void);

} // namespace fake_zolt_app
