/* The DHCP server's answers to anything a client on the cable may send, over time, and the
 * computer on the cable's readers of what the device sends back.
 *
 * Input: records of [ticks to advance (x 100 ms)] [length, 2 bytes] [that many bytes]. Each
 * record is one datagram to the server; its answer, framed as the device would send it, goes to
 * the readers. After each step the table must hold: every bound entry's address is the one built
 * for it, no client holds two entries, and an answer is a whole 516-byte message offering an
 * address of the table. */
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dhserv.h"
#include "usb_host/usb_host_frames.h"

namespace {

constexpr uint8_t kCount = 3;

bool same_mac(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 6) == 0;
}

bool zero_mac(const uint8_t* a) {
    static const uint8_t zero[6] = {};
    return same_mac(a, zero);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DhcpServerIdentity id = {};
    IP4_ADDR(&id.server, 10, 0, 4, 20);
    IP4_ADDR(&id.netmask, 255, 255, 255, 0);
    id.domain = "usb";
    DhcpServerEntry table[kCount];
    dhserv_table_build(table, kCount, id.server, id.netmask);
    DhcpServerEntry built[kCount];
    std::memcpy(built, table, sizeof(table));
    uint32_t now_ms = 0;
    size_t at = 0;
    while(at + 3 <= size) {
        now_ms += uint32_t(data[at]) * 100;
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if(length > size - at) length = size - at;
        uint8_t reply[DHSERV_MESSAGE_SIZE];
        DhcpServerAnswer answer = dhserv_handle(&id, table, kCount, data + at, length, now_ms, reply);
        at += length;
        if(answer.size != 0) {
            if(answer.size != DHSERV_MESSAGE_SIZE) std::abort();
            ip4_addr_t offered;
            std::memcpy(&offered.addr, reply + 16, 4);
            bool known = false;
            for(const DhcpServerEntry& entry : built) known = known || (entry.addr.addr != 0 && entry.addr.addr == offered.addr);
            if(!known) std::abort();
        }
        if(answer.bind_entry >= kCount) std::abort();
        if(answer.bind_entry >= 0) std::memcpy(table[answer.bind_entry].mac, answer.mac, 6);
        for(int i = 0; i < kCount; i++) {
            if(table[i].addr.addr != built[i].addr.addr) std::abort();
            for(int j = i + 1; j < kCount; j++) {
                if(!zero_mac(table[i].mac) && same_mac(table[i].mac, table[j].mac)) std::abort();
            }
        }
        /* The computer's side reads the answer (or the raw datagram) as a frame from the device. */
        const uint8_t device_mac[6] = {2, 0, 0, 0, 0, 1};
        in_addr server{}, any{};
        std::memcpy(&server, &id.server.addr, 4);
        sim_usb_host::Frame frame = sim_usb_host::dhcp_client_frame(device_mac, 0, 1, any, server);
        sim_usb_host::DhcpReply parsed;
        in_addr address;
        const uint8_t* body = answer.size ? reply : data + at - length;
        size_t body_size = answer.size ? answer.size : length;
        frame.resize(14 + 20 + 8);
        frame.insert(frame.end(), body, body + body_size);
        const uint16_t udp_length = uint16_t(8 + body_size);
        frame[14 + 20 + 2] = 0;
        frame[14 + 20 + 3] = 68;
        frame[14 + 20 + 4] = uint8_t(udp_length >> 8);
        frame[14 + 20 + 5] = uint8_t(udp_length);
        sim_usb_host::dhcp_reply_parse(frame.data(), frame.size(), 0x12345678, &parsed);
        frame[14 + 20 + 2] = 0x14;
        frame[14 + 20 + 3] = 0xE9;
        sim_usb_host::mdns_answer_parse(frame.data(), frame.size(), "zoltbar.local", &address);
    }
    return 0;
}
