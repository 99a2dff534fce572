/* Raw Ethernet frames from the computer on the cable, fed to the whole IP stack of the device:
 * the interface "EX" with its DHCP server, mDNS responder and iperf server (TCP 5001), and the
 * shell on TCP port 23, with the device's clock moving between frames.
 *
 * The stack starts once per process (it cannot start twice): a booted kernel in stepped time,
 * the storage service on a fresh card, the IP stack, the shell's listener and "EX" with its link
 * up. What the device sends is kept (not sent anywhere), so that a frame can answer the device's
 * last TCP segment.
 *
 * Input: up to kMaxRecords records of
 *   [flags] [time step] [length, 2 bytes little-endian] [that many bytes: one Ethernet frame]
 * flags bit 0: the harness writes the IPv4 header checksum and the TCP or UDP checksum;
 * flags bit 1: the TCP sequence and acknowledgement numbers answer the device's last segment.
 * Time step t: t x 10 ms up to 200, then (t - 200) s; at most kMaxInputMs in all.
 *
 * After the input every connection is aborted, the fragments of unfinished packets are aged out
 * and the link goes down and up (leases and the ARP table go with it); then the stack's pools
 * must come back to what they held before the input, within the settle time, which is spent only
 * while some pool is above: a buffer, segment or connection the stack keeps for good is a fault. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_socket.h"
#include "fuzz_stack.h"
#include "lwip/ip4_frag.h"
#include "lwip/netif.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "network.h"
#include "sysctl.h"
#include "usb_network_i.h"

namespace {

using namespace fuzz_stack;

constexpr size_t kMaxRecords = 48;
/* Every second of the device's time costs the fuzzer its timer rounds: an input may last long
 * enough for a few retransmissions and the reassembly timeout, not for a lease to run out. */
constexpr uint32_t kMaxInputMs = 20 * 1000;
/* Time the stack gets at most after the reset to let aborted sessions end and buffers come back. */
constexpr uint32_t kSettleMs = 30000;

/* What the device sent last on TCP: its next sequence number and what it acknowledged. */
struct DeviceSegment {
    bool seen = false;
    uint32_t next_seq = 0;
    uint32_t ack = 0;
};

std::mutex g_segment_lock;
DeviceSegment g_segment;

/* The device's side of the link: its frames are read for their TCP numbers, then dropped. */
err_t keep_output(struct netif*, struct pbuf* p) {
    static uint8_t frame[USB_NETWORK_MTU];
    const size_t size = usb_network_tx(frame, sizeof(frame), p);
    size_t header = 0, total = 0;
    if(!ip_packet(frame, size, &header, &total) || frame[kEthHeader + 9] != kProtoTcp) return ERR_OK;
    const uint8_t* tcp = frame + kEthHeader + header;
    const size_t tcp_size = total - header;
    if(tcp_size < 20) return ERR_OK;
    const size_t data_offset = size_t(tcp[12] >> 4) * 4;
    const uint8_t flags = tcp[13];
    uint32_t length = data_offset <= tcp_size ? uint32_t(tcp_size - data_offset) : 0;
    if(flags & 0x02) length++; /* SYN */
    if(flags & 0x01) length++; /* FIN */
    std::lock_guard<std::mutex> guard(g_segment_lock);
    g_segment.seen = true;
    g_segment.next_seq = be32(tcp + 4) + length;
    g_segment.ack = be32(tcp + 8);
    return ERR_OK;
}

/* Answers the device's last TCP segment: our sequence number is what it acknowledged, our
 * acknowledgement is what it sent next. */
void answer_device(uint8_t* frame, size_t size) {
    size_t header = 0, total = 0;
    if(!ip_packet(frame, size, &header, &total) || frame[kEthHeader + 9] != kProtoTcp || total - header < 20) return;
    std::lock_guard<std::mutex> guard(g_segment_lock);
    if(!g_segment.seen) return;
    uint8_t* tcp = frame + kEthHeader + header;
    put32(tcp + 4, g_segment.ack);
    put32(tcp + 8, g_segment.next_seq);
}

/* "echo": prints its arguments, so that a session has a command with output. */
void echo_command(PipeSide* pipe, MivoString* args, void*) {
    pipe_send(pipe, mivo_string_get_cstr(args), mivo_string_size(args));
    pipe_send(pipe, "\r\n", 2);
}

/* Aborts every connection (the shell's sessions end with theirs), ages out the fragments still
 * waiting for the rest of their packet, and takes the link down and up: leases and the ARP
 * table go. */
void reset_stack(void) {
    LOCK_TCPIP_CORE();
    while(tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
    while(tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
    for(int round = 0; round <= IP_REASS_MAXAGE; ++round) ip_reass_tmr();
    UNLOCK_TCPIP_CORE();
    usb_network_down();
    usb_network_up();
    std::lock_guard<std::mutex> guard(g_segment_lock);
    g_segment = {};
}

std::vector<uint16_t> g_baseline;

void start_link(void) {
    start_device();
    run_body([] {
        sysctl_on_system_start();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, echo_command, nullptr);
        cli_registry_add_command(registry, "netstat", CliCommandFlagDefault, netstat_cli_command_entry, nullptr);
        mivo_record_create(CLI_RECORD, registry);
        cli_socket_on_system_start();
        UsbNetwork* usb = usb_network_alloc();
        LOCK_TCPIP_CORE();
        usb->netif.linkoutput = keep_output;
        UNLOCK_TCPIP_CORE();
        usb_network_up();
        sleep_ms(kSettleMs);
    });
    g_baseline = pool_use();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (start_link(), true);
    (void)started;
    run_body([data, size] {
        static uint8_t frame[USB_NETWORK_MTU];
        feed_records(data, size, kMaxRecords, kMaxInputMs, frame, sizeof(frame),
            [](uint8_t flags, uint8_t* frame, size_t length) {
                if(flags & 0x02) answer_device(frame, length);
                if(flags & 0x01) write_checksums(frame, length);
                usb_network_rx(frame, length);
            });
        /* Whatever the last frame started runs before the reset. */
        sleep_ms(500);
        reset_stack();
    });
    expect_pools_back(g_baseline, kSettleMs);
    return 0;
}
