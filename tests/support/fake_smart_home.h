/* Stand-ins for the Matter service and the status lights in unit tests of what uses them.
 *
 * fake_matter: the record "matter" served by a thread of its own ("FakeMatter"). Like the real
 * service it carries out every switch change on that thread while the caller waits, and runs the
 * switch state's subscribers there; a report (as from the co-processor) changes the switch on
 * that thread too. hold() stops the thread before its next request, as a service busy elsewhere.
 *
 * fake_status_lights: the record "status_lights"; it keeps every preset it was asked to run.
 *
 * start() makes the records: from a body, once per kernel. The rest from anywhere. */
#pragma once

#include <vector>

#include "matter.h"
#include "status_lights.h"

namespace fake_matter {

void start(void);
/* The co-processor reports the switch (a controller or its button changed it). */
void report(MatterSwitchState state);
/* The states matter_set_switch_state sent, oldest first (an unchanged state sends nothing). */
std::vector<MatterSwitchState> sent(void);
/* Every state matter_set_switch_state was asked for, changed or not, oldest first. */
std::vector<MatterSwitchState> asked(void);
/* Clears both lists. */
void clear_sent(void);
/* What matter_set_switch_state answers from now on (Ok at start); a refused change keeps the
 * switch as it was. */
void set_result(MatterStatus status);
MatterSwitchState state(void);
void hold(bool on);
/* Requests and reports handled so far. */
uint32_t handled(void);

} // namespace fake_matter

namespace fake_status_lights {

struct Run {
    StatusLightsPreset preset;
    Color color;
};

void start(void);
std::vector<Run> runs(void);
void clear_runs(void);

} // namespace fake_status_lights
