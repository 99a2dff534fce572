/* SNTP client on the event manager: one request to a time server, one time event.
 *
 * netkit_sntp_connect opens a datagram connection to "udp://HOST[:PORT]" (port 123 when absent),
 * sends a client request once connected and reads the server's reply: a sound reply gives
 * NetkitEventSntpTime with the server's UTC time, anything else NetkitEventError with the
 * reason; either way the connection then closes. A server that never answers is the caller's to
 * time out. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"

enum {
    /* const int64_t*: the server's time, Unix milliseconds (UTC). Numbered clear of the other
     * protocols' events, which never share a connection with it. */
    NetkitEventSntpTime = NetkitEventUser + 64,
};

#define NETKIT_SNTP_PACKET_SIZE 48
#define NETKIT_SNTP_DEFAULT_PORT 123

NetkitConnection* netkit_sntp_connect(NetkitManager* mgr, const char* url, NetkitHandler fn, void* fn_data);

/* The client request whose transmit time is `nonce` (a random value the reply must echo). */
void netkit_sntp_request(uint8_t packet[NETKIT_SNTP_PACKET_SIZE], uint64_t nonce);
/* The reasons of a kiss-o'-death reply the client acts on: DENY and RSTR mean "ask me no more",
 * RATE "ask less often". */
#define NETKIT_SNTP_KISS_DENY "kiss DENY"
#define NETKIT_SNTP_KISS_RSTR "kiss RSTR"
#define NETKIT_SNTP_KISS_RATE "kiss RATE"

/* Reads a server's reply to the request sent with `nonce`: NULL with the time in `unix_ms`, or
 * the reason it was refused ("bad length", "not a server reply", "not our request" (checked
 * before anything the reply claims), one of the kiss reasons above, "server not synchronised",
 * "time out of range"). */
const char* netkit_sntp_parse(const uint8_t* packet, size_t length, uint64_t nonce, int64_t* unix_ms);
