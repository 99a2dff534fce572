/* A stand-in for the device's web server on its port 80: it answers every complete request
 * (headers ended by an empty line) with one fixed answer and closes. Runs on a kernel thread of
 * its own; start and stop from a body. */
#pragma once

#include <string>
#include <vector>

namespace ble_test {

void local_server_start(const std::string& answer);
void local_server_stop(void);
/* The requests it received, whole. */
std::vector<std::string> local_server_requests(void);

} // namespace ble_test
