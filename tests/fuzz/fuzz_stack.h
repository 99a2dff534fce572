/* What the targets that feed raw frames to the device's IP stack share: reading and writing the
 * frames' headers, running firmware code in stepped time, and checking that the stack's pools
 * come back once an input is over. The stack starts once per process, as it does on the device.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz_stack {

constexpr size_t kEthHeader = 14;
constexpr uint16_t kEthTypeIp = 0x0800;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);
void put16(uint8_t* p, uint16_t v);
void put32(uint8_t* p, uint32_t v);

/* The IPv4 packet in `frame`: header length and total length when both fit the frame. */
bool ip_packet(const uint8_t* frame, size_t size, size_t* header, size_t* total);
/* The UDP payload of an IPv4 frame whose lengths fit, or NULL. */
uint8_t* udp_payload(uint8_t* frame, size_t size, size_t* length, uint16_t* source_port, uint16_t* dest_port);
/* Writes the IPv4 header checksum and the TCP or UDP checksum of a frame whose lengths fit. */
void write_checksums(uint8_t* frame, size_t size);

/* Boots the kernel in stepped time and starts the storage service on a fresh card and the IP
 * stack; the board's folder goes at the end of the process. The log is quiet unless
 * ZOLTBAR_FUZZ_LOG is set. */
void start_device(void);
/* Runs `body` on a firmware thread; while it sleeps (sleep_ms) the clock jumps to its wake-up. */
void run_body(std::function<void()> body);
void sleep_ms(uint32_t ms);

/* Reads an input of up to `max_records` records of
 *   [flags] [time step] [length, 2 bytes little-endian] [that many bytes: one Ethernet frame]
 * and, for each, sleeps its step (t: t x 10 ms up to 200, then (t - 200) s; at most `max_ms` in
 * all) and hands its frame, cut to `capacity` bytes of `frame`, to `deliver`. On a body thread. */
void feed_records(const uint8_t* data, size_t size, size_t max_records, uint32_t max_ms, uint8_t* frame,
    size_t capacity, const std::function<void(uint8_t flags, uint8_t* frame, size_t length)>& deliver);

/* The pools a frame can take from, in use now (read while the CPU is idle). */
std::vector<uint16_t> pool_use(void);
/* The watched pools in use beyond `baseline`, as text; empty when none. */
std::string pools_above(const std::vector<uint16_t>& baseline, const std::vector<uint16_t>& now);
/* Traps when the pools have not come back to `baseline` within `settle_ms` more for the stack
 * (waited only while some are above it). */
void expect_pools_back(const std::vector<uint16_t>& baseline, uint32_t settle_ms);

} // namespace fuzz_stack
