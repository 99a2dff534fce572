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
 * After the input every connection is aborted and the link goes down and up (leases and the ARP
 * table go with it); then the stack's pools must come back to what they held before the input:
 * a buffer, segment or connection the stack keeps for good is a fault. */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "card/card.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_socket.h"
#include "hal_test.h"
#include "kernel/kernel.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_random.h"
#include "mivo_test.h"
#include "network.h"
#include "storage_fixture.h"
#include "sysctl.h"
#include "usb_network_i.h"

namespace {

constexpr size_t kMaxRecords = 48;
constexpr uint32_t kMaxInputMs = 10 * 60 * 1000;
/* Time the stack gets after the reset to let aborted sessions end and buffers come back. */
constexpr uint32_t kSettleMs = 1000;
constexpr uint32_t kSettleMoreMs = 30000;

constexpr size_t kEthHeader = 14;
constexpr uint16_t kEthTypeIp = 0x0800;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

/* What the device sent last on TCP: its next sequence number and what it acknowledged. */
struct DeviceSegment {
    bool seen = false;
    uint32_t next_seq = 0;
    uint32_t ack = 0;
};

std::mutex g_segment_lock;
DeviceSegment g_segment;

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

uint32_t sum_words(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for(size_t i = 0; i + 1 < n; i += 2) sum += be16(p + i);
    if(n & 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

uint16_t fold(uint32_t sum) {
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

/* The IPv4 packet in `frame`: header length and total length when both fit the frame. */
bool ip_packet(const uint8_t* frame, size_t size, size_t* header, size_t* total) {
    if(size < kEthHeader + 20 || be16(frame + 12) != kEthTypeIp) return false;
    const uint8_t* ip = frame + kEthHeader;
    if(ip[0] >> 4 != 4) return false;
    *header = size_t(ip[0] & 0x0F) * 4;
    *total = be16(ip + 2);
    return *header >= 20 && *header <= *total && kEthHeader + *total <= size;
}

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

/* Writes the IPv4 header checksum and the TCP or UDP checksum of a frame whose lengths fit. */
void write_checksums(uint8_t* frame, size_t size) {
    size_t header = 0, total = 0;
    if(!ip_packet(frame, size, &header, &total)) return;
    uint8_t* ip = frame + kEthHeader;
    put16(ip + 10, 0);
    put16(ip + 10, fold(sum_words(ip, header)));
    const uint8_t proto = ip[9];
    uint8_t* segment = ip + header;
    const size_t length = total - header;
    size_t at = 0;
    if(proto == kProtoTcp && length >= 20) {
        at = 16;
    } else if(proto == kProtoUdp && length >= 8) {
        at = 6;
    } else {
        return;
    }
    put16(segment + at, 0);
    uint32_t sum = sum_words(ip + 12, 8);
    sum += proto;
    sum += uint32_t(length);
    uint16_t check = fold(sum_words(segment, length, sum));
    if(proto == kProtoUdp && check == 0) check = 0xFFFF;
    put16(segment + at, check);
}

/* "echo": prints its arguments, so that a session has a command with output. */
void echo_command(PipeSide* pipe, MivoString* args, void*) {
    pipe_send(pipe, mivo_string_get_cstr(args), mivo_string_size(args));
    pipe_send(pipe, "\r\n", 2);
}

/* The pools a frame can take from; each must come back after the reset. */
bool watched_pool(const char* name) {
    static const char* const names[] = {"TCP_PCB", "TCP_SEG", "PBUF_POOL", "PBUF_REF/ROM", "REASSDATA", "FRAG_PBUF",
        "TCPIP_MSG_INPKT", "TCPIP_MSG_API", "UDP_PCB", "ARP_QUEUE", "IGMP_GROUP"};
    for(const char* n : names) {
        if(std::strcmp(name, n) == 0) return true;
    }
    return false;
}

/* Read from outside while the CPU is idle: nothing of the stack runs then. */
std::vector<uint16_t> pool_use() {
    kernel_wait_idle();
    std::vector<uint16_t> used(MEMP_MAX, 0);
    for(size_t i = 0; i < MEMP_MAX; ++i) used[i] = memp_pools[i]->stats->used;
    return used;
}

/* Pools in use beyond `baseline`, as text; empty when none. */
std::string pools_above(const std::vector<uint16_t>& baseline, const std::vector<uint16_t>& now) {
    std::string text;
    for(size_t i = 0; i < MEMP_MAX; ++i) {
        if(watched_pool(memp_pools[i]->desc) && now[i] > baseline[i]) {
            text += std::string(memp_pools[i]->desc) + " " + std::to_string(baseline[i]) + " -> " +
                    std::to_string(now[i]) + "; ";
        }
    }
    return text;
}

/* Runs `body` on a firmware thread; while it sleeps the clock jumps to its next wake-up. */
std::atomic<uint32_t> g_wake_at{0};

void run_body(std::function<void()> body) {
    mivo_test::Job job = mivo_test::spawn(std::move(body));
    while(!job.done()) {
        kernel_wait_idle();
        if(job.done()) break;
        const uint32_t now = kernel_tick();
        const uint32_t target = g_wake_at.load();
        kernel_clock_advance(int32_t(target - now) > 0 ? target - now : 1);
    }
}

void sleep_ms(uint32_t ms) {
    if(ms == 0) return;
    g_wake_at = mivo_get_tick() + ms;
    mivo_delay_ms(ms);
}

/* Aborts every connection (the shell's sessions end with theirs) and takes the link down and up:
 * leases, the ARP table and reassembly state go. */
void reset_stack(void) {
    LOCK_TCPIP_CORE();
    while(tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
    while(tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
    UNLOCK_TCPIP_CORE();
    usb_network_down();
    usb_network_up();
    std::lock_guard<std::mutex> guard(g_segment_lock);
    g_segment = {};
}

std::vector<uint16_t> g_baseline;

void start_device(void) {
    mivo_test::boot();
    mivo_test::start();
    /* The board's state folder lives as long as the process. At its end the kernel stops first
     * (its threads would hold the exit), then the folder goes. */
    static hal_test::FreshBoard* board = new hal_test::FreshBoard();
    static const std::string dir = board->dir();
    std::atexit([] {
        mivo_test::shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    /* Quiet while fuzzing; ZOLTBAR_FUZZ_LOG=1 shows the device's log when an input is looked into. */
    mivo_log_set_level(std::getenv("ZOLTBAR_FUZZ_LOG") != nullptr ? MivoLogLevelDebug : MivoLogLevelNone);
    sim_card_write_config("ok", 8192, 0);
    if(storage_test::start_storage_service() == nullptr) __builtin_trap();
    run_body([] {
        mivo_hal_random_init();
        network_on_system_start();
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
        sleep_ms(kSettleMoreMs);
    });
    g_baseline = pool_use();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (start_device(), true);
    (void)started;
    run_body([data, size] {
        static uint8_t frame[USB_NETWORK_MTU];
        uint32_t spent_ms = 0;
        size_t at = 0;
        for(size_t record = 0; record < kMaxRecords && at + 4 <= size; ++record) {
            const uint8_t flags = data[at];
            const uint8_t step = data[at + 1];
            size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
            at += 4;
            if(length > size - at) length = size - at;
            const size_t taken = length;
            if(length > sizeof(frame)) length = sizeof(frame);
            std::memcpy(frame, data + at, length);
            at += taken;
            uint32_t ms = step <= 200 ? uint32_t(step) * 10 : uint32_t(step - 200) * 1000;
            if(spent_ms + ms > kMaxInputMs) ms = kMaxInputMs - spent_ms;
            spent_ms += ms;
            sleep_ms(ms);
            if(flags & 0x02) answer_device(frame, length);
            if(flags & 0x01) write_checksums(frame, length);
            usb_network_rx(frame, length);
        }
        /* Whatever the last frame started runs before the reset. */
        sleep_ms(500);
        reset_stack();
        sleep_ms(kSettleMs);
    });
    std::string above = pools_above(g_baseline, pool_use());
    if(!above.empty()) {
        run_body([] { sleep_ms(kSettleMoreMs); });
        above = pools_above(g_baseline, pool_use());
    }
    if(!above.empty()) {
        std::fprintf(stderr, "pools not given back after the input: %s\n", above.c_str());
        __builtin_trap();
    }
    return 0;
}
