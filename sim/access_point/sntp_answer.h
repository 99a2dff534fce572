/*
 * The access point's time server: answers one SNTP client request from a given clock.
 *
 * Pure, for the access point, the tests' own time servers and the fuzzer.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

/* The server reply (stratum 1, the request's transmit time echoed as its originate time, receive
 * and transmit time `unix_ms`) to a client request of 48 bytes or more; nothing for anything
 * else (another mode, a short packet). */
std::optional<std::vector<uint8_t>> sntp_answer(const uint8_t* request, size_t length, int64_t unix_ms);

} // namespace sim
