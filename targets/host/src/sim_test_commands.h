/*
 * Commands of the simulator's own shell that only tests use, registered beside the local shell
 * socket (never on a device):
 *   sim_front_draw <n>   draws test pattern n (0..255) through the front display service.
 */
#pragma once

#include <cstdint>

#include "cli/cli_registry.h"

void sim_test_commands_register(CliRegistry* registry);
