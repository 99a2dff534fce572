/* curl on this machine against a simulator in stepped time: the device answers only while its
 * clock moves, so the clock is stepped until curl has ended; it moves only while curl waits for
 * the device, so the step budget is device time.
 *
 *     CurlReply reply = curl_stepped(sim, sim.http_port(), {"-X", "POST"}, "/api/access?mode=enabled");
 *     EXPECT_EQ(reply.status, 200);
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_process.h"

struct CurlReply {
    int exit_code = -1; /* -1: curl did not end within the steps */
    int status = 0;
    std::string content_type;
    std::string body;
    std::string err;
};

/* Runs curl with `options` on http://127.0.0.1:`port``path`, stepping the clock at most
 * `max_ticks` (and waiting at most kSimWallLimit in host time for each of curl's turns). */
CurlReply curl_stepped(SimProcess& sim, uint16_t port, const std::vector<std::string>& options,
    const std::string& path, uint32_t max_ticks = 10000);
