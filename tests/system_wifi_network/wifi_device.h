/* A device whose card holds the remembered network of the simulated access point, booted in
 * stepped time until it has joined. */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

/* A first boot in `state_dir` lays out the card; the remembered network goes on it afterwards.
 * False with what the device said when the card was not laid out. */
bool lay_remembered_network(const std::string& state_dir, std::string* output);

/* Boots the device of `state_dir` with `options` besides its state and clock, and steps until
 * its web server listens and it has joined the network; null with what it said when not. */
std::unique_ptr<SimProcess> boot_joined(const std::string& state_dir, const std::vector<std::string>& options,
    std::string* output);
