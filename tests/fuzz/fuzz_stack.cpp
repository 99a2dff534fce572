/*
 * Boots the device, runs code on one firmware thread while the calling thread steps the clock, and
 * handles the headers and checksums of raw frames. start_device() comes first, since run_body()
 * needs the running kernel. run_body() hands a body over through g_body and moves the clock until
 * g_body_done is set; sleep_ms() leaves its wake-up tick in g_wake_at so the clock can jump there.
 * feed_records() spaces frames with such sleeps, and expect_pools_back() uses them to give the
 * stack time to release memory.
 */
#include "fuzz_stack.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "card/card.h"
#include "hal_test.h"
#include "kernel/kernel.h"
#include "lwip/memp.h"
#include "lwip/stats.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_random.h"
#include "mivo_test.h"
#include "network.h"
#include "storage_fixture.h"

namespace fuzz_stack {

namespace {

// Carries are left unfolded so that ranges can be chained through `sum`. An odd last byte is the
// high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402, so only the last range of a chain
// may have odd length.
uint32_t sum_words(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for(size_t i = 0; i + 1 < n; i += 2) sum += be16(p + i);
    if(n & 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

// One round may carry again, hence the loop: 0x1FFFF becomes 0x10000, then 0x0001, and the result
// is 0xFFFE.
uint16_t fold(uint32_t sum) {
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

bool watched_pool(const char* name) {
    static const char* const names[] = {"TCP_PCB", "TCP_SEG", "PBUF_POOL", "PBUF_REF/ROM", "REASSDATA", "FRAG_PBUF",
        "TCPIP_MSG_INPKT", "TCPIP_MSG_API", "UDP_PCB", "ARP_QUEUE", "IGMP_GROUP"};
    for(const char* n : names) {
        if(std::strcmp(name, n) == 0) return true;
    }
    return false;
}

std::atomic<uint32_t> g_wake_at{0};

} // namespace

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

bool ip_packet(const uint8_t* frame, size_t size, size_t* header, size_t* total) {
    if(size < kEthHeader + 20 || be16(frame + 12) != kEthTypeIp) return false;
    const uint8_t* ip = frame + kEthHeader;
    if(ip[0] >> 4 != 4) return false;
    *header = size_t(ip[0] & 0x0F) * 4;
    *total = be16(ip + 2);
    // Bytes after the total length, such as Ethernet padding, are accepted. Both outputs are
    // already written when this check fails, so callers use them only on true.
    return *header >= 20 && *header <= *total && kEthHeader + *total <= size;
}

// The length comes from the IP total, not from the UDP header's own length field.
uint8_t* udp_payload(uint8_t* frame, size_t size, size_t* length, uint16_t* source_port, uint16_t* dest_port) {
    size_t header = 0, total = 0;
    if(!ip_packet(frame, size, &header, &total) || frame[kEthHeader + 9] != kProtoUdp || total - header < 8) {
        return nullptr;
    }
    uint8_t* udp = frame + kEthHeader + header;
    *source_port = be16(udp);
    *dest_port = be16(udp + 2);
    *length = total - header - 8;
    return udp + 8;
}

void write_checksums(uint8_t* frame, size_t size) {
    size_t header = 0, total = 0;
    if(!ip_packet(frame, size, &header, &total)) return;
    uint8_t* ip = frame + kEthHeader;
    // The field lies inside the range summed next, so it must be zero first.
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
    // The pseudo-header: both IP addresses, from offset 12, then the protocol and the segment
    // length.
    uint32_t sum = sum_words(ip + 12, 8);
    sum += proto;
    sum += uint32_t(length);
    uint16_t check = fold(sum_words(segment, length, sum));
    // In UDP over IPv4 a zero field means no checksum, so a computed zero is sent as 0xFFFF.
    if(proto == kProtoUdp && check == 0) check = 0xFFFF;
    put16(segment + at, check);
}

void start_device(void) {
    mivo_test::boot();
    mivo_test::start();
    /* The board's state folder lives as long as the process. At its end the kernel stops first
     * (its threads would hold the exit), then the folder goes. */
    static hal_test::FreshBoard* board = new hal_test::FreshBoard();
    // Static, so that the handler needs no capture, and built before atexit registers it, so that
    // it is destroyed only after the handler has run.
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
    });
}

namespace {

/* One body thread for the whole process: a thread started per input would cost more than most
 * inputs (its host stack is painted for the high-water mark). Between bodies it looks for the
 * next one every tick, which the clock only reaches once a body is handed over. */
std::atomic<std::function<void()>*> g_body{nullptr};
std::atomic<bool> g_body_done{false};

void body_worker(void) {
    for(;;) {
        // Taking the pointer out makes each body run once.
        std::function<void()>* body = g_body.exchange(nullptr);
        if(body == nullptr) {
            mivo_delay_ms(1);
            continue;
        }
        (*body)();
        g_body_done = true;
    }
}

} // namespace

void run_body(std::function<void()> body) {
    static const mivo_test::Job worker = mivo_test::spawn(body_worker);
    (void)worker;
    // Cleared before the body is published; the other order could wipe out the completion of a
    // body that had already finished, and the loop would not end.
    g_body_done = false;
    g_body = &body;
    while(!g_body_done) {
        kernel_wait_idle();
        if(g_body_done) break;
        const uint32_t now = kernel_tick();
        const uint32_t target = g_wake_at.load();
        // The signed difference survives tick wrap-around. At tick 100 a wake-up at 350 advances
        // 250; one at 90 is past and advances 1.
        kernel_clock_advance(int32_t(target - now) > 0 ? target - now : 1);
    }
}

void sleep_ms(uint32_t ms) {
    if(ms == 0) return;
    // Stored before the delay blocks this thread, since run_body() reads it once the kernel is
    // idle.
    g_wake_at = mivo_get_tick() + ms;
    mivo_delay_ms(ms);
}

void feed_records(const uint8_t* data, size_t size, size_t max_records, uint32_t max_ms, uint8_t* frame,
    size_t capacity, const std::function<void(uint8_t flags, uint8_t* frame, size_t length)>& deliver) {
    uint32_t spent_ms = 0;
    size_t at = 0;
    for(size_t record = 0; record < max_records && at + 4 <= size; ++record) {
        const uint8_t flags = data[at];
        const uint8_t step = data[at + 1];
        size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
        at += 4;
        if(length > size - at) length = size - at;
        // Kept before the cut to capacity, so that the next record is still found after the whole
        // frame.
        const size_t taken = length;
        if(length > capacity) length = capacity;
        std::memcpy(frame, data + at, length);
        at += taken;
        // Step 200 sleeps 2000 ms, 201 sleeps 1000 ms and 203 sleeps 3000 ms.
        uint32_t ms = step <= 200 ? uint32_t(step) * 10 : uint32_t(step - 200) * 1000;
        // Once the budget is spent, later records sleep 0 ms but are still delivered.
        if(spent_ms + ms > max_ms) ms = max_ms - spent_ms;
        spent_ms += ms;
        sleep_ms(ms);
        deliver(flags, frame, length);
    }
}

std::vector<uint16_t> pool_use(void) {
    kernel_wait_idle();
    std::vector<uint16_t> used(MEMP_MAX, 0);
    for(size_t i = 0; i < MEMP_MAX; ++i) used[i] = memp_pools[i]->stats->used;
    return used;
}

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

void expect_pools_back(const std::vector<uint16_t>& baseline, uint32_t settle_ms) {
    std::string above = pools_above(baseline, pool_use());
    /* Most inputs leave nothing behind, and most of what is left goes within a few timer rounds:
     * every step of the device's time costs the fuzzer, so the wait grows tenfold a round. */
    for(uint32_t waited = 0, step = 10; !above.empty() && waited < settle_ms; waited += step, step *= 10) {
        // With settle_ms at 500 the waits are 10, 100 and then 390, cut to end exactly at the
        // limit.
        if(step > settle_ms - waited) step = settle_ms - waited;
        run_body([step] { sleep_ms(step); });
        above = pools_above(baseline, pool_use());
    }
    if(!above.empty()) {
        std::fprintf(stderr, "pools not given back after the input: %s\n", above.c_str());
        __builtin_trap();
    }
}

} // namespace fuzz_stack
