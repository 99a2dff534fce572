/* The SNTP client's reading of a server's reply, and the access point's time server's answer to a
 * request, on any bytes.
 *
 * Input: 8 bytes of the request's nonce, then the datagram. Read as a reply, a time accepted must
 * be one the protocol can carry; served as a request, an answer must read back, by the client, as
 * the server's own time. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "access_point/sntp_answer.h"
#include "netkit_sntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 8) return 0;
    uint64_t nonce = 0;
    std::memcpy(&nonce, data, 8);
    const uint8_t* packet = data + 8;
    const size_t length = size - 8;

    int64_t unix_ms = 0;
    if(netkit_sntp_parse(packet, length, nonce, &unix_ms) == nullptr) {
        /* 1968 to 2104: the two eras this clock reads. */
        if(unix_ms < -63072000000LL || unix_ms > 4294967296000LL) abort();
    }

    const int64_t server_ms = 1718000000000LL + static_cast<int64_t>(nonce % 100000000000ULL);
    auto reply = sim::sntp_answer(packet, length, server_ms);
    if(reply) {
        if(reply->size() != NETKIT_SNTP_PACKET_SIZE) abort();
        /* The request's transmit time is the nonce the client checks. */
        uint64_t echoed = 0;
        for(size_t i = 40; i < 48; i++) echoed = echoed << 8 | packet[i];
        int64_t read_back = 0;
        if(netkit_sntp_parse(reply->data(), reply->size(), echoed, &read_back) == nullptr && read_back != server_ms) abort();
    }
    return 0;
}
