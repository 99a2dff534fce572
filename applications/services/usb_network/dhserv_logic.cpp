/* The DHCP server's answers, from the request's bytes and the table alone. */
#include <cstring>

#include "dhserv.h"
#include "lwip/def.h"

namespace {

// The fixed header takes bytes 0 to 235, the magic cookie 236 to 239, and the options start at
// 240.
constexpr size_t kHeaderSize = 236;
constexpr size_t kMagicAt = kHeaderSize;
constexpr size_t kOptionsAt = kHeaderSize + 4;
/* The option area a request may fill: the rest of the buffer. */
constexpr size_t kOptionsSize = 275;
// 240 + 275 = 515, which fits the 516-byte buffer.
static_assert(kOptionsAt + kOptionsSize <= DHSERV_MESSAGE_SIZE);
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};

constexpr uint8_t kOpRequest = 1;
constexpr uint8_t kOpReply = 2;
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionSubnetMask = 1;
constexpr uint8_t kOptionRouter = 3;
constexpr uint8_t kOptionDns = 6;
constexpr uint8_t kOptionDomain = 15;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLeaseTime = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerId = 54;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kAck = 5;

constexpr size_t kChaddrAt = 28;
constexpr size_t kCiaddrAt = 12;
constexpr size_t kYiaddrAt = 16;

/* The value of option `type` inside the first `size` bytes of the option area; NULL when absent
 * or when the list runs past the data. */
const uint8_t* find_option(const uint8_t* options, size_t size, uint8_t type, uint8_t* length) {
    // Walks code, length, value triples. The position grows on each pass, by one for a pad and by
    // at least two otherwise, so the loop ends on any input. The length output is written only
    // when the option is found.
    size_t at = 0;
    while(at < size) {
        uint8_t code = options[at];
        if(code == kOptionEnd) return nullptr;
        /* Pad is one byte, with no length after it. */
        if(code == kOptionPad) {
            at++;
            continue;
        }
        // The length byte itself must lie inside the area before it is read.
        if(at + 2 > size) return nullptr;
        uint8_t len = options[at + 1];
        // The value must fit as well: with size 10, an option at 6 with length 3 would end at 11,
        // so the search gives up.
        if(at + 2 + len > size) return nullptr;
        if(code == type) {
            *length = len;
            return options + at + 2;
        }
        at += 2 + size_t(len);
    }
    return nullptr;
}

bool mac_is_zero(const uint8_t* mac) {
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

int entry_by_mac(const DhcpServerEntry* table, uint8_t count, const uint8_t* mac) {
    for(int i = 0; i < count; i++) {
        if(std::memcmp(table[i].mac, mac, 6) == 0) return i;
    }
    return -1;
}

// An all-zero offered_mac means no offer is pending, and a client is never blocked by its own
// hold.
bool held_for_another(const DhcpServerEntry& entry, const uint8_t* mac, uint32_t now_ms) {
    if(mac_is_zero(entry.offered_mac) || std::memcmp(entry.offered_mac, mac, 6) == 0) return false;
    // The signed difference survives the wrap of the millisecond counter. An offer made at
    // 0xFFFFF000 runs until 0x00001710; the subtraction still gives 10000, so it is held. At
    // exactly offered_until_ms the result is 0 and the hold is over.
    return int32_t(entry.offered_until_ms - now_ms) > 0;
}

// Appends code, length and value without any bounds check; the caller has to make sure that the
// sum of its options fits.
class OptionWriter {
public:
    explicit OptionWriter(uint8_t* at) : at_(at) {}
    void add(uint8_t code, const void* value, uint8_t length) {
        *at_++ = code;
        *at_++ = length;
        std::memcpy(at_, value, length);
        at_ += length;
    }
    void end() { *at_++ = kOptionEnd; }

private:
    uint8_t* at_;
};

// Starts from the request's header, so the transaction id and the client's hardware address are
// echoed back. The request must hold at least kHeaderSize bytes, which dhserv_handle checks first.
size_t build_reply(const DhcpServerIdentity* id, const uint8_t* request, uint8_t type, const DhcpServerEntry& entry,
    uint8_t* reply) {
    std::memset(reply, 0, DHSERV_MESSAGE_SIZE);
    std::memcpy(reply, request, kHeaderSize);
    reply[0] = kOpReply;
    /* secs and flags */
    std::memset(reply + 8, 0, 4);
    std::memcpy(reply + kYiaddrAt, &entry.addr.addr, 4);
    std::memcpy(reply + kMagicAt, kMagic, 4);
    OptionWriter options(reply + kOptionsAt);
    options.add(kOptionMessageType, &type, 1);
    options.add(kOptionServerId, &id->server.addr, 4);
    // The lease is kept in host order and needs swapping: 86400 goes out as 00 01 51 80. The
    // addresses are already in network order and are copied as they are.
    const uint32_t lease = PP_HTONL(entry.lease_time_s);
    options.add(kOptionLeaseTime, &lease, 4);
    options.add(kOptionSubnetMask, &id->netmask.addr, 4);
    if(id->router.addr != 0) options.add(kOptionRouter, &id->router.addr, 4);
    if(id->domain != nullptr) {
        size_t length = std::strlen(id->domain);
        // The cap bounds the option area: with every optional field present it takes 3 + 4 * 6 +
        // 66 + 6 + 1 = 100 bytes, ending at offset 340 of 516.
        if(length > 64) length = 64;
        options.add(kOptionDomain, id->domain, uint8_t(length));
    }
    if(id->dns.addr != 0) options.add(kOptionDns, &id->dns.addr, 4);
    options.end();
    // The size is constant; the bytes after the end option stay zero from the memset, which reads
    // as padding.
    return DHSERV_MESSAGE_SIZE;
}

} // namespace

void dhserv_table_build(DhcpServerEntry* table, uint8_t count, ip4_addr_t server, ip4_addr_t netmask) {
    // Host order makes the additions and comparisons below act on the address as a number.
    const uint32_t base = PP_NTOHL(server.addr);
    const uint32_t mask = PP_NTOHL(netmask.addr);
    for(uint8_t i = 0; i < count; i++) {
        DhcpServerEntry& entry = table[i];
        std::memset(&entry, 0, sizeof(entry));
        entry.lease_time_s = DHSERV_LEASE_TIME_S;
        const uint32_t addr = base + i + 1;
        const bool same_subnet = (addr & mask) == (base & mask) && addr > base;
        const bool network_or_broadcast = (addr & ~mask) == 0 || (addr & ~mask) == ~mask;
        entry.addr.addr = same_subnet && !network_or_broadcast ? PP_HTONL(addr) : 0;
    }
}

// Discover places a timed hold on an entry and Request checks and claims one; other message types
// get an empty answer. An empty answer has size 0 and bind_entry -1, so the caller sends and binds
// nothing.
DhcpServerAnswer dhserv_handle(const DhcpServerIdentity* identity, DhcpServerEntry* table, uint8_t count,
    const uint8_t* request, size_t size, uint32_t now_ms, uint8_t reply[DHSERV_MESSAGE_SIZE]) {
    DhcpServerAnswer answer = {0, -1, {}};
    if(size > DHSERV_MESSAGE_SIZE) size = DHSERV_MESSAGE_SIZE;
    // The size test comes first because the two tests after it read bytes up to offset 239.
    if(size < kOptionsAt || request[0] != kOpRequest || std::memcmp(request + kMagicAt, kMagic, 4) != 0) {
        return answer;
    }
    const uint8_t* options = request + kOptionsAt;
    // A full 516-byte request leaves 276 bytes after the cookie, of which 275 are searched.
    const size_t options_size = size - kOptionsAt < kOptionsSize ? size - kOptionsAt : kOptionsSize;
    uint8_t length = 0;
    const uint8_t* type = find_option(options, options_size, kOptionMessageType, &length);
    if(type == nullptr || length != 1) return answer;
    const uint8_t* mac = request + kChaddrAt;
    std::memcpy(answer.mac, mac, 6);

    if(*type == kDiscover) {
        // A client that is already bound is offered its own entry again, which keeps its address
        // stable across reconnects.
        int chosen = entry_by_mac(table, count, mac);
        // Otherwise the first entry wins that has an address, is bound to nobody and is not held
        // for another client.
        for(int i = 0; chosen < 0 && i < count; i++) {
            if(table[i].addr.addr != 0 && mac_is_zero(table[i].mac) && !held_for_another(table[i], mac, now_ms)) {
                chosen = i;
            }
        }
        // A full table is answered with silence.
        if(chosen < 0) return answer;
        /* Not bound yet: held for this client until its Request comes. */
        std::memcpy(table[chosen].offered_mac, mac, 6);
        table[chosen].offered_until_ms = now_ms + DHSERV_OFFER_HOLD_MS;
        answer.size = build_reply(identity, request, kOffer, table[chosen], reply);
        return answer;
    }
    if(*type == kRequest) {
        /* The address asked for: option 50, or while renewing or rebinding the client's own. */
        ip4_addr_t wanted = {0};
        const uint8_t* requested = find_option(options, options_size, kOptionRequestedAddress, &length);
        if(requested != nullptr && length == 4) {
            std::memcpy(&wanted.addr, requested, 4);
        } else if(requested == nullptr) {
            // The header's own address field counts only when option 50 is absent. An option of
            // the wrong length leaves wanted at 0 and the request unanswered.
            std::memcpy(&wanted.addr, request + kCiaddrAt, 4);
        }
        // Zero has to be refused before the search, since entries outside the subnet carry address
        // 0 and would match it.
        if(wanted.addr == 0) return answer;
        int found = -1;
        for(int i = 0; i < count; i++) {
            if(table[i].addr.addr == wanted.addr) found = i;
        }
        // An unknown address gets no refusal message, just no answer.
        if(found < 0) return answer;
        DhcpServerEntry& entry = table[found];
        const bool own = std::memcmp(entry.mac, mac, 6) == 0;
        // The entry must already be bound to this client, or be unbound and not held for another
        // one. An earlier offer is not required.
        if(!own && (!mac_is_zero(entry.mac) || held_for_another(entry, mac, now_ms))) return answer;
        /* The client moves to this entry: whatever else it held is free again. */
        for(int i = 0; i < count; i++) {
            // This clears the requested entry too if the client had it, so the entry counts as
            // free until the caller writes answer.mac into bind_entry.
            if(std::memcmp(table[i].mac, mac, 6) == 0) std::memset(table[i].mac, 0, 6);
        }
        // The hold has served its purpose; left in place, it could still block other clients after
        // the entry is freed.
        std::memset(entry.offered_mac, 0, 6);
        answer.size = build_reply(identity, request, kAck, entry, reply);
        answer.bind_entry = found;
        return answer;
    }
    return answer;
}
