/* Name lookups through the stack's resolver, delivered on the manager's thread.
 *
 * The stack answers on its own thread, possibly long after the asker gave up (it retries a
 * silent server for several seconds, and offers no way to withdraw a question). So the stack
 * never holds a pointer into the manager: its callback carries a slot number and a generation
 * into a small static table. Both sides touch the table only under the stack's core lock; a
 * cancelled query frees its slot at once, and an answer for an older generation is dropped. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lwip/dns.h"
#include "lwip/tcpip.h"
#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "netkit_i.h"

namespace {

/* Questions in flight at once, over every manager; the stack itself keeps four names pending. */
constexpr size_t kSlots = 8;

enum class SlotState : uint8_t { Free, Asking, Found, NotFound, Refused };

/* Shared with the stack's thread; guarded by the core lock. */
struct Slot {
    SlotState state;
    uint16_t generation;
    ip_addr_t address;
    const char* refusal; /* why the stack would not ask, when Refused */
    NetkitManager* mgr;
    unsigned long id;
};

Slot g_slots[kSlots];

/* The manager's side of one query: the pseudo-connection's protocol state. */
struct Query {
    size_t slot;
    uint16_t generation;
    NetkitResolveFn fn;
    void* arg;
    uint64_t deadline;
    NetkitTimer* timer; /* only shortens the manager's wait to the deadline */
    bool has_slot;
    bool delivered;
    char host[NETKIT_HOST_NAME_MAX + 1];
};

void on_connection_resolved(const char* host, const ip_addr_t* address, const char* error, void* arg);

uintptr_t ticket_of(size_t slot, uint16_t generation) {
    return (static_cast<uintptr_t>(generation) << 8) | slot;
}

/* On the stack's thread, with the core lock held. */
void on_found(const char* name, const ip_addr_t* address, void* arg) {
    (void)name;
    const auto ticket = reinterpret_cast<uintptr_t>(arg);
    const size_t index = ticket & 0xFF;
    const auto generation = static_cast<uint16_t>(ticket >> 8);
    if(index >= kSlots) return;
    Slot& slot = g_slots[index];
    if(slot.state != SlotState::Asking || slot.generation != generation) return;
    if(address != nullptr) {
        ip_addr_copy(slot.address, *address);
        slot.state = SlotState::Found;
    } else {
        slot.state = SlotState::NotFound;
    }
    /* Ends the manager's wait; when the channel is full, its next poll finds the answer. */
    netkit_wakeup(slot.mgr, slot.id, nullptr, 0);
}

void nothing(void*) {}

void deliver(NetkitConnection* c, Query* query, const ip_addr_t* address, const char* error) {
    query->delivered = true;
    c->is_closing = true;
    if(query->fn != nullptr) query->fn(query->host, address, error, query->arg);
}

void release_slot(Query* query) {
    if(!query->has_slot) return;
    LOCK_TCPIP_CORE();
    Slot& slot = g_slots[query->slot];
    if(slot.generation == query->generation) slot.state = SlotState::Free;
    UNLOCK_TCPIP_CORE();
    query->has_slot = false;
}

void check(NetkitConnection* c, Query* query, uint64_t now) {
    if(query->delivered || c->is_closing) return;
    SlotState state = SlotState::Refused;
    const char* refusal = "too many lookups";
    ip_addr_t address;
    ip_addr_set_zero(&address);
    if(query->has_slot) {
        LOCK_TCPIP_CORE();
        const Slot& slot = g_slots[query->slot];
        state = slot.state;
        refusal = slot.refusal;
        ip_addr_copy(address, slot.address);
        UNLOCK_TCPIP_CORE();
    }
    if(state == SlotState::Found) {
        release_slot(query);
        deliver(c, query, &address, nullptr);
    } else if(state == SlotState::NotFound) {
        release_slot(query);
        deliver(c, query, nullptr, "not found");
    } else if(state == SlotState::Refused) {
        release_slot(query);
        deliver(c, query, nullptr, refusal);
    } else if(now >= query->deadline) {
        release_slot(query);
        MIVO_LOG_W(NETKIT_TAG, "No address for %s in time", query->host);
        deliver(c, query, nullptr, "timed out");
    }
}

void query_handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    (void)fn_data;
    auto* query = static_cast<Query*>(c->protocol_state);
    if(query == nullptr) return;
    if(event == NetkitEventPoll || event == NetkitEventWakeup) {
        const uint64_t now = event == NetkitEventPoll ? *static_cast<const uint64_t*>(ev_data) : netkit_millis();
        check(c, query, now);
    } else if(event == NetkitEventClose) {
        release_slot(query);
        /* The connection that waited for this name no longer points here. */
        if(query->fn == on_connection_resolved) static_cast<NetkitConnection*>(query->arg)->resolver = nullptr;
        netkit_timer_free(c->mgr, query->timer);
        c->protocol_state = nullptr;
        free(query);
    }
}

/* Asks the stack; the slot says what became of it. Under the core lock. */
void ask(NetkitManager* mgr, NetkitConnection* c, Query* query) {
    for(size_t i = 0; i < kSlots; i++) {
        if(g_slots[i].state != SlotState::Free) continue;
        Slot& slot = g_slots[i];
        slot.generation++;
        slot.state = SlotState::Asking;
        slot.mgr = mgr;
        slot.id = c->id;
        query->slot = i;
        query->generation = slot.generation;
        query->has_slot = true;
        ip_addr_t address;
        const err_t result = dns_gethostbyname(query->host, &address,
            on_found, reinterpret_cast<void*>(ticket_of(i, slot.generation)));
        if(result == ERR_OK) {
            ip_addr_copy(slot.address, address);
            slot.state = SlotState::Found;
        } else if(result == ERR_MEM) {
            slot.state = SlotState::Refused;
            slot.refusal = "too many lookups";
        } else if(result != ERR_INPROGRESS) {
            /* No name server known (or a name the stack's own checks refuse). */
            slot.state = SlotState::Refused;
            slot.refusal = "no name server";
        }
        return;
    }
    MIVO_LOG_E(NETKIT_TAG, "Too many name lookups at once");
}

} // namespace

NetkitConnection* netkit_resolve(NetkitManager* mgr, const char* host, uint32_t timeout_ms, NetkitResolveFn fn, void* arg) {
    if(mgr == nullptr || host == nullptr) return nullptr;
    const size_t length = strlen(host);
    if(length == 0 || length > NETKIT_HOST_NAME_MAX) return nullptr;
    auto* query = static_cast<Query*>(calloc(1, sizeof(Query)));
    if(query == nullptr) return nullptr;
    memcpy(query->host, host, length + 1);
    query->fn = fn;
    query->arg = arg;
    query->deadline = netkit_millis() + timeout_ms;
    NetkitConnection* c = netkit_connection_alloc(mgr, -1, nullptr, nullptr);
    if(c == nullptr) {
        free(query);
        return nullptr;
    }
    c->is_pseudo = true;
    c->protocol_fn = query_handler;
    c->protocol_state = query;
    /* The answer interrupts the manager's wait through its wake-up channel. */
    netkit_wakeup_init(mgr);
    query->timer = netkit_timer_add(mgr, timeout_ms, 0, nothing, nullptr);
    /* A dotted quad needs no server: the stack answers it at once, as a cached name. */
    LOCK_TCPIP_CORE();
    ask(mgr, c, query);
    UNLOCK_TCPIP_CORE();
    /* An answer known at once goes out at the next poll, never from inside this call. */
    if(mgr->wakeup_queue != nullptr) netkit_wakeup(mgr, c->id, nullptr, 0);
    return c;
}

namespace {

void on_connection_resolved(const char* host, const ip_addr_t* address, const char* error, void* arg) {
    (void)host;
    (void)error;
    /* Still alive: a connection freed first cancels its query (netkit_resolve_cancel). */
    auto* c = static_cast<NetkitConnection*>(arg);
    c->resolver = nullptr;
    if(!c->is_resolving || c->is_closing) return;
    if(address == nullptr) {
        netkit_call(c, NetkitEventError, const_cast<char*>("name not resolved"));
        c->is_closing = true;
        return;
    }
    netkit_connection_start(c, address);
}

} // namespace

NetkitConnection* netkit_resolve_for(NetkitConnection* c, const char* host) {
    NetkitConnection* query = netkit_resolve(c->mgr, host, NETKIT_RESOLVE_TIMEOUT_MS, on_connection_resolved, c);
    if(query != nullptr) c->resolver = query;
    return query;
}

void netkit_resolve_cancel(NetkitConnection* query_connection) {
    auto* query = static_cast<Query*>(query_connection->protocol_state);
    if(query != nullptr) query->fn = nullptr;
    query_connection->is_closing = true;
}
