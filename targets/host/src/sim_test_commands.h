/*
 * Commands of the simulator's own shell that only tests use, registered beside the local shell
 * socket (never on a device):
 *   sim_front_draw <n>   draws test pattern n (0..255) through the front display service;
 *   sim_back_draw <n>    the same through the back display service (display_test_patterns.h);
 *   sim_gui_screen       puts the GUI's test screen (gui_test_screen.h) on the Main layer of both
 *                        displays, once, and logs every key the Main layer is offered from then on.
 */
#pragma once

#include <cstdint>

#include "cli/cli_registry.h"

void sim_test_commands_register(CliRegistry* registry);
