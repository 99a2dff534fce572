/* The overload guard and the command "netstat": the stack's pools and its connection table. */
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/cli_args.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/string.h"
#include "network.h"

namespace {

constexpr const char* TAG = "Netstat";
// A pool at exactly this percentage already counts as overloaded.
constexpr unsigned long kOverloadPercent = 75;
// Compared with strcmp against lwIP's pool descriptions, so spelling and case must match; a name
// that matches no pool is silently ignored.
constexpr const char* kMonitoredPools[] = {"NETCONN", "TCP_PCB", "SYS_TIMEOUT", "PBUF_POOL"};

// Holds lwIP's core lock for the life of a scope, so the connection lists and pool counters can be
// walked without the stack changing them. Not copyable, because a copy would unlock a second time.
class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

/* Connections in TIME-WAIT hold a TCP_PCB only until a new connection needs it: the stack hands
 * the oldest one over when the pool runs out. They are no load, so the guard leaves them out;
 * otherwise a burst of closed connections would read as overload for the whole TIME-WAIT. */
unsigned time_wait_count() {
    // Reads a live list of the stack, so the caller must hold the core lock.
    unsigned count = 0;
    for(struct tcp_pcb* pcb = tcp_tw_pcbs; pcb != nullptr; pcb = pcb->next) ++count;
    return count;
}

/* Bytes of a segment list: SYN and FIN count one each. */
unsigned long segment_bytes(const struct tcp_seg* seg) {
    unsigned long bytes = 0;
    for(; seg != nullptr; seg = seg->next) {
        bytes += seg->len;
        // A 100-byte segment with FIN counts as 101, as it does in TCP's sequence numbers.
        if(TCPH_FLAGS(seg->tcphdr) & (TCP_SYN | TCP_FIN)) bytes += 1;
    }
    return bytes;
}

const char* tcp_state_text(unsigned state) {
    // In the order of lwIP's tcp_state values, 0 for CLOSED to 10 for TIME-WAIT; the position is
    // the number.
    static constexpr const char* kNames[] = {"CLOSED", "LISTEN", "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED",
        "FIN-WAIT-1", "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING", "LAST-ACK", "TIME-WAIT"};
    return state < std::size(kNames) ? kNames[state] : "UNKNOWN";
}

/* "*" for no address or 0.0.0.0, else dotted; then ":port" or ":*". */
void endpoint_text(char* out, size_t size, const ip_addr_t* address, u16_t port) {
    char host[IP4ADDR_STRLEN_MAX] = "*";
    if(address != nullptr && !ip_addr_isany(address)) ip4addr_ntoa_r(ip_2_ip4(address), host, sizeof(host));
    if(port == 0) {
        std::snprintf(out, size, "%s:*", host);
    } else {
        std::snprintf(out, size, "%s:%hu", host, port);
    }
}

void add_tcp_row(MivoString* rows, const struct tcp_pcb* pcb) {
    // Room for the longest text: 15 characters of dotted address, a colon, 5 digits of port and
    // the terminator make 22.
    char local[32];
    char foreign[32];
    unsigned long recv_q = 0;
    unsigned long send_q = 0;
    endpoint_text(local, sizeof(local), &pcb->local_ip, pcb->local_port);
    // A listener is really the shorter tcp_pcb_listen, without the peer's port or the segment
    // queues, so those fields must not be read; a CLOSED one has no peer to show.
    if(pcb->state == CLOSED || pcb->state == LISTEN) {
        endpoint_text(foreign, sizeof(foreign), nullptr, 0);
        if(pcb->state == LISTEN) {
            // For a listener this column counts connections not yet accepted, not bytes.
            recv_q = reinterpret_cast<const struct tcp_pcb_listen*>(pcb)->accepts_pending;
        }
    } else {
        endpoint_text(foreign, sizeof(foreign), &pcb->remote_ip, pcb->remote_port);
        // Counts what the stack still holds: segments kept out of order and data the receiver
        // refused. Bytes already passed to the application are not in it.
        recv_q = segment_bytes(pcb->ooseq) + (pcb->refused_data != nullptr ? pcb->refused_data->tot_len : 0);
        send_q = segment_bytes(pcb->unsent) + segment_bytes(pcb->unacked);
    }
    // The escape erases to the end of the line, so a shorter row leaves no remains of the earlier
    // screen in continuous mode.
    mivo_string_cat_printf(rows, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", recv_q, send_q, local, foreign,
        tcp_state_text(pcb->state));
}

bool print_connections() {
    printf("%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address",
        "Foreign Address", "State");
    // The rows are gathered in memory under the lock and printed after it is released, so a slow
    // terminal does not hold up the network stack.
    MivoString* rows = mivo_string_alloc();
    {
        CoreLock lock;
        for(struct tcp_pcb* const* list : tcp_pcb_lists) {
            for(const struct tcp_pcb* pcb = *list; pcb != nullptr; pcb = pcb->next) add_tcp_row(rows, pcb);
        }
        for(const struct udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
            char local[32];
            char remote[32];
            endpoint_text(local, sizeof(local), &pcb->local_ip, pcb->local_port);
            endpoint_text(remote, sizeof(remote), &pcb->remote_ip, pcb->remote_port);
            mivo_string_cat_printf(rows, "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0ul, 0ul, local, remote);
        }
    }
    printf("%s", mivo_string_get_cstr(rows));
    mivo_string_free(rows);
    return true;
}

bool print_pools() {
    printf("%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    MivoString* rows = mivo_string_alloc();
    {
        CoreLock lock;
        for(size_t i = 0; i < MEMP_MAX; ++i) {
            const struct memp_desc* pool = memp_pools[i];
            /* The name resolver's pool for lwip_getaddrinfo, which nothing here calls, is not one
             * of the device's pools: neither printed nor monitored. */
            if(std::strcmp(pool->desc, "NETDB") == 0) continue;
            const struct stats_mem* stats = pool->stats;
            // Rounds down, so 2 of 3 gives 66; a pool without elements gives 0 rather than a
            // division by zero. TCP_PCB includes TIME-WAIT connections here, so it can read higher
            // than in netstat_is_overloaded.
            const unsigned long util = stats->avail == 0 ? 0 : stats->used * 100ul / stats->avail;
            mivo_string_cat_printf(rows, "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", pool->desc,
                static_cast<unsigned>(stats->used), static_cast<unsigned>(stats->avail),
                static_cast<unsigned>(stats->max), static_cast<unsigned short>(stats->err), util);
        }
    }
    printf("%s", mivo_string_get_cstr(rows));
    mivo_string_free(rows);
    return true;
}

void print_help() {
    printf("Usage: netstat [options]\r\n");
    printf("Print network stack state.\r\n");
    printf("Options:\r\n");
    printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    printf("  -h, --help          Show this help message\r\n");
}

/* False when Ctrl-C came or the pipe broke during the wait. */
bool wait_watching_pipe(PipeSide* pipe, uint32_t milliseconds) {
    constexpr uint32_t kPollMs = 100;
    while(milliseconds > 0) {
        // Waits in short steps so Ctrl-C is noticed within about 100 ms; 250 ms would be split
        // into 100, 100 and 50.
        const uint32_t step = milliseconds < kPollMs ? milliseconds : kPollMs;
        mivo_delay_ms(step);
        milliseconds -= step;
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
    }
    return true;
}

} // namespace

bool netstat_is_pool_monitored(const char* name) {
    mivo_check(name != nullptr);
    for(const char* monitored : kMonitoredPools) {
        if(std::strcmp(name, monitored) == 0) return true;
    }
    return false;
}

bool netstat_is_overloaded(NetstatLog log) {
    mivo_check(log <= NetstatLogOnOverload);
    bool overloaded = false;
    CoreLock lock;
    for(size_t i = 0; i < MEMP_MAX; ++i) {
        const struct memp_desc* pool = memp_pools[i];
        if(!netstat_is_pool_monitored(pool->desc)) continue;
        const unsigned available = pool->stats->avail;
        if(available == 0) continue;
        unsigned used = pool->stats->used;
        if(i == MEMP_TCP_PCB) {
            const unsigned reclaimable = time_wait_count();
            // With 8 of 10 in use and 3 of them in TIME-WAIT, 5 count and the result is 50%, not
            // 80%. The comparison keeps the unsigned subtraction from wrapping.
            used = used > reclaimable ? used - reclaimable : 0;
        }
        const unsigned long percent = used * 100ul / available;
        if(percent >= kOverloadPercent) {
            // The scan goes on after a hit, so with logging on each overloaded pool gets its own
            // line.
            overloaded = true;
            if(log == NetstatLogOnOverload) {
                MIVO_LOG_W(TAG, "Overload: pool %s: %u/%u(%lu%% >= %lu%%)", pool->desc, used, available, percent,
                    kOverloadPercent);
            }
        }
    }
    return overloaded;
}

void netstat_cli_command_entry(PipeSide* pipe, MivoString* args, void* context) {
    bool continuous = false;
    bool stats = false;
    bool help = false;
    MivoString* word = mivo_string_alloc();
    while(!mivo_string_empty(args) && args_read_string_and_trim(args, word)) {
        const char* text = mivo_string_get_cstr(word);
        if(std::strcmp(text, "-c") == 0 || std::strcmp(text, "--continuous") == 0) {
            continuous = true;
        } else if(std::strcmp(text, "-s") == 0 || std::strcmp(text, "--stats") == 0) {
            stats = true;
        } else if(std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0) {
            help = true;
        } else {
            printf("Unknown argument: %s\r\n", text);
            help = true;
            break;
        }
    }
    mivo_string_free(word);
    // Help wins over the other options, and an unknown word ends here too.
    if(help) {
        print_help();
        return;
    }

    bool (*printer)() = stats ? print_pools : print_connections;
    if(!continuous) {
        printer();
        return;
    }
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Goes to the top-left corner without clearing; the printer overwrites the old rows, and
        // the later escape erases what is left below when the new table is shorter.
        printf("\033[1;1H");
        const bool more = printer();
        printf("\033[0J");
        // No newline follows the last escape, so buffered output might stay unseen during the
        // wait.
        fflush(stdout);
        if(!more || !wait_watching_pipe(pipe, 1000)) break;
    }
}
