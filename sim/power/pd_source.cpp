/*
 * Plays a USB-C charger's side of Power Delivery against the UCPD model. The sink's messages and
 * hard resets come in through kPartner's callbacks, which update the one shared `source` and
 * answer through send; the public functions steer or read that same state under `lock`. No thread
 * watches the time: run_timers checks for an expired programmable contract when a message arrives
 * or the status or voltage is read. Each reset path restarts message ids and drops the contract
 * before it sends anything new.
 */
#include "power/pd_source.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "kernel/kernel.h"
#include "power/pd_wire.h"

namespace {

using namespace sim_pd_wire;

// VBUS while attached without a contract.
constexpr uint32_t kSafeMv = 5000;

// The profile in force stays apart from next_profile, so a change cannot alter an offer the sink
// is already working with.
struct Source {
    SimPdSourceProfile profile{};
    SimPdSourceProfile next_profile{};
    bool attached = false;
    uint8_t cc_line = 0;
    uint8_t message_id = 0;
    uint8_t unacknowledged = 0; /* a bit per message id awaiting the sink's GoodCRC */
    bool soft_reset_sent = false;
    bool contract = false;
    SimPdRequest agreed{};
    uint32_t last_request_tick = 0;
    uint32_t vbus_mv = 0;
    SimPdAnswer answer = SimPdAnswerAccept;
    // Valid requests still to get `answer`; 0 means no such rule.
    uint32_t answer_count = 0;
    // 0 means no rule, since valid positions start at 1.
    uint8_t answer_position = 0;
    SimPdAnswer position_answer = SimPdAnswerAccept;
    std::vector<SimPdRequest> requests;
    std::vector<uint8_t> sink_messages;
    // Only the counts are kept up to date here; sim_pd_source_status fills in the other fields
    // from the live state.
    SimPdSourceStatus counters{};
};

// Guards `source`; the unnamed namespace's helpers expect it held. It is not recursive and the
// partner callbacks take it, so a sim_ucpd call made under it must not call them back on the same
// thread.
std::mutex lock;
Source source;

// Ticks are compared with a limit in milliseconds, so one tick counts as 1 ms.
uint32_t now() {
    return kernel_is_initialised() ? kernel_tick() : 0;
}

// Uses up a message id and marks it as awaiting GoodCRC, so call it once per message sent. Ids
// wrap at 8: id 7 sets bit 0x80 and the next is 0.
uint16_t next_header(uint8_t type, size_t count, bool extended, bool data) {
    Header h;
    h.type = type;
    h.data = data;
    h.object_count = uint8_t(count);
    h.extended = extended;
    h.revision = source.profile.revision;
    h.power_role_source = true;
    h.data_role_dfp = true;
    h.message_id = source.message_id;
    source.unacknowledged |= uint8_t(1u << source.message_id);
    source.message_id = uint8_t((source.message_id + 1) & 7);
    return encode_header(h);
}

void send(uint16_t header, const uint32_t* objects, size_t count) {
    std::vector<uint8_t> bytes = encode_message(header, objects, count);
    sim_ucpd_send(bytes.data(), bytes.size());
}

void send_control(uint8_t type) {
    send(next_header(type, 0, false, false), nullptr, 0);
}

void send_capabilities() {
    // A source without PD stays silent, and the counter does not move.
    if(source.profile.count == 0) return;
    uint32_t objects[SimPdSourceMaxObjects];
    // For example, 9 V 3 A fixed becomes 0x0402D12C: 180 units of 50 mV and 300 units of 10 mA.
    for(size_t i = 0; i < source.profile.count; i++) objects[i] = encode_source_object(source.profile.objects[i]);
    send(next_header(kDataSourceCapabilities, source.profile.count, false, true), objects, source.profile.count);
    source.counters.capabilities_sent++;
}

/* A reset of the protocol layer: message ids from 0 and no contract. */
void reset_protocol() {
    source.message_id = 0;
    source.unacknowledged = 0;
    source.soft_reset_sent = false;
    source.contract = false;
    // Leaving a contract brings its voltage back to 5 V; a detached source stays at 0.
    if(source.attached) source.vbus_mv = kSafeMv;
}

// The caller holds the lock. The reset comes before the offer, so the capabilities go out with id
// 0.
void send_hard_reset_locked() {
    sim_ucpd_send_hard_reset();
    reset_protocol();
    send_capabilities();
}

bool request_is_valid(const SimPdRequest& r) {
    // The range check must come first, as the position is used as an index below.
    if(r.position == 0 || r.position > source.profile.count) return false;
    const SimPdSourceObject& o = source.profile.objects[r.position - 1];
    if(o.is_pps != r.is_pps) return false;
    if(r.ma > o.max_ma) return false;
    return !o.is_pps || (r.mv >= o.min_mv && r.mv <= o.max_mv);
}

// For example, with the default profile 0x2004B12C asks for position 2 at 3000 mA, which is 9000
// mV.
void on_request(uint32_t rdo) {
    SimPdRequest r{};
    r.position = uint8_t(rdo >> 28);
    r.tick = now();
    // The request's layout depends on the kind of object it names, so the object is looked up
    // before decoding. A position out of range is decoded as fixed and then rejected.
    const SimPdSourceObject* o =
        r.position >= 1 && r.position <= source.profile.count ? &source.profile.objects[r.position - 1] : nullptr;
    r.is_pps = o && o->is_pps;
    decode_request(rdo, r.is_pps, &r.mv, &r.ma, &r.max_ma);
    // A fixed request carries no voltage; the object supplies it.
    if(o && !o->is_pps) r.mv = o->min_mv;
    bool valid = request_is_valid(r);
    r.answer = valid ? SimPdAnswerAccept : SimPdAnswerReject;
    // An invalid request uses up none of the count. With Wait and a count of 2, two valid requests
    // get Wait and the third falls to the position rule or Accept.
    if(valid && source.answer_count > 0) {
        r.answer = source.answer;
        source.answer_count--;
    } else if(valid && r.position == source.answer_position) {
        r.answer = source.position_answer;
    }
    source.requests.push_back(r);
    switch(r.answer) {
    case SimPdAnswerAccept:
        send_control(kControlAccept);
        source.contract = true;
        source.agreed = r;
        source.last_request_tick = r.tick;
        // The voltage changes before PS_RDY, so a sink that reads VBUS on that message sees the
        // new value.
        source.vbus_mv = r.mv;
        send_control(kControlPsRdy);
        break;
    // Reject and Wait leave a running contract as it was and do not restart its timeout.
    case SimPdAnswerReject: send_control(kControlReject); break;
    case SimPdAnswerWait: send_control(kControlWait); break;
    case SimPdAnswerHardReset: send_hard_reset_locked(); break;
    case SimPdAnswerSilence: break;
    }
}

/* A programmable supply drops a sink that stopped asking. */
void run_timers() {
    if(!source.attached || !source.contract || !source.agreed.is_pps) return;
    // The unsigned difference holds across a tick wrap. Exactly 15000 ticks still pass; 15001 do
    // not.
    if(now() - source.last_request_tick <= SimPdSourcePpsTimeoutMs) return;
    send_hard_reset_locked();
}

void on_message(const uint8_t* data, size_t size, void*) {
    std::lock_guard guard(lock);
    if(!source.attached || size < 2) return;
    Header h = decode_header(uint16_t(data[0] | data[1] << 8));
    if(!h.data && !h.extended && h.type == kControlGoodCrc) {
        uint8_t bit = uint8_t(1u << h.message_id);
        // Counts an acknowledgement once, and only for an id still outstanding. A GoodCRC is never
        // itself acknowledged.
        if(source.unacknowledged & bit) {
            source.unacknowledged &= uint8_t(~bit);
            source.counters.goodcrc_received++;
        }
        return;
    }
    /* Every other message is acknowledged first, with its own id. */
    Header ack;
    // Built by hand, not by next_header, because an acknowledgement must not use up an id of this
    // source.
    ack.type = kControlGoodCrc;
    ack.revision = source.profile.revision;
    ack.power_role_source = true;
    ack.data_role_dfp = true;
    ack.message_id = h.message_id;
    send(encode_header(ack), nullptr, 0);

    // Control and data types overlap, so bit 7 tells them apart: Accept is 0x03, Request is 0x82.
    source.sink_messages.push_back(uint8_t(h.type | (h.data ? 0x80 : 0)));
    // An expired contract ends before the message is handled, so a late Request gets a hard reset
    // first and is then answered as a new one.
    run_timers();
    // Trusts the bytes over the header: one object claimed in a 4-byte message gives (4 - 2) / 4 =
    // 0, and the Request is ignored.
    size_t count = std::min<size_t>(h.object_count, (size - 2) / 4);
    if(h.extended) {
        source.counters.messages_ignored++;
    } else if(h.data && h.type == kDataRequest && count >= 1) {
        on_request(read_object(data, 0));
    } else if(!h.data && h.type == kControlAccept && source.soft_reset_sent) {
        source.soft_reset_sent = false;
        source.counters.soft_resets_accepted++;
        send_capabilities();
    } else if(!h.data && h.type == kControlSoftReset) {
        // Resetting first sends Accept with id 0 and the capabilities with id 1.
        reset_protocol();
        send_control(kControlAccept);
        send_capabilities();
    } else {
        source.counters.messages_ignored++;
    }
}

void on_hard_reset(void*) {
    std::lock_guard guard(lock);
    if(!source.attached) return;
    source.counters.hard_resets_received++;
    // The flush comes before the new offer, so it acts only on earlier traffic.
    sim_ucpd_flush();
    reset_protocol();
    send_capabilities();
}

const SimUcpdPartner kPartner = {on_message, on_hard_reset};

// Runs its body once; concurrent first callers wait until the default profile and the partner are
// set.
void ensure_partner() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_pd_source_default_profile(&source.profile);
        source.next_profile = source.profile;
        sim_ucpd_set_partner(&kPartner, nullptr);
    });
}

// Call after attached, cc_line and profile are set. At most one line shows Rp; with cc_line 0 both
// show 0.
void show_cc() {
    uint8_t rp = source.attached ? source.profile.rp_vstate : uint8_t(SimUcpdVstateNone);
    sim_ucpd_set_cc(source.cc_line == 1 ? rp : 0, source.cc_line == 2 ? rp : 0);
}

} // namespace

void sim_pd_source_default_profile(SimPdSourceProfile* profile) {
    *profile = SimPdSourceProfile{};
    profile->objects[0] = {false, 5000, 5000, 3000};
    profile->objects[1] = {false, 9000, 9000, 3000};
    profile->count = 2;
    profile->rp_vstate = SimUcpdVstate3A0;
    profile->revision = kRevision30;
}

void sim_pd_source_set_profile(const SimPdSourceProfile* profile) {
    // send_capabilities copies into an array of this size, and the header's count field has 3
    // bits, so 7 is the limit.
    if(profile->count > SimPdSourceMaxObjects) {
        fprintf(stderr, "sim_pd_source: %zu objects\n", profile->count);
        _exit(1);
    }
    ensure_partner();
    std::lock_guard guard(lock);
    source.next_profile = *profile;
}

// Starts a new session with the waiting profile; counters, recorded requests and answer rules
// carry over from the last one.
void sim_pd_source_attach(uint8_t cc_line) {
    if(cc_line != 1 && cc_line != 2) {
        fprintf(stderr, "sim_pd_source: no CC line %u\n", cc_line);
        _exit(1);
    }
    ensure_partner();
    std::lock_guard guard(lock);
    sim_ucpd_flush();
    source.profile = source.next_profile;
    source.attached = true;
    source.cc_line = cc_line;
    reset_protocol();
    source.vbus_mv = kSafeMv;
    show_cc();
    send_capabilities();
}

// `agreed` keeps the last contract's request, so read it only together with `contract`.
void sim_pd_source_detach(void) {
    ensure_partner();
    std::lock_guard guard(lock);
    source.attached = false;
    source.cc_line = 0;
    reset_protocol();
    source.vbus_mv = 0;
    sim_ucpd_flush();
    show_cc();
}

void sim_pd_source_send_hard_reset(void) {
    ensure_partner();
    std::lock_guard guard(lock);
    if(source.attached) send_hard_reset_locked();
}

void sim_pd_source_send_soft_reset(void) {
    ensure_partner();
    std::lock_guard guard(lock);
    if(!source.attached) return;
    reset_protocol();
    send_control(kControlSoftReset);
    // Set after reset_protocol, which clears it; the sink's Accept then brings a new offer.
    source.soft_reset_sent = true;
}

// Sends even when detached and tracks no id: its GoodCRC counts only if the id is outstanding, as
// after sim_pd_source_header.
void sim_pd_source_send_raw(uint16_t header, const uint32_t* objects, size_t count) {
    ensure_partner();
    std::lock_guard guard(lock);
    send(header, objects, count);
}

// Each call uses up an id, even if the header is never sent.
uint16_t sim_pd_source_header(uint8_t type, size_t object_count, bool extended) {
    ensure_partner();
    std::lock_guard guard(lock);
    return next_header(type, object_count, extended, object_count > 0);
}

void sim_pd_source_answer_next_requests(SimPdAnswer answer, uint32_t count) {
    ensure_partner();
    std::lock_guard guard(lock);
    source.answer = answer;
    source.answer_count = count;
}

// One rule exists at a time: a new call replaces it, and Accept clears it whatever the position.
void sim_pd_source_answer_object(uint8_t position, SimPdAnswer answer) {
    ensure_partner();
    std::lock_guard guard(lock);
    source.answer_position = answer == SimPdAnswerAccept ? 0 : position;
    source.position_answer = answer;
}

void sim_pd_source_status(SimPdSourceStatus* status) {
    ensure_partner();
    std::lock_guard guard(lock);
    // Reading the status can itself end an expired contract, so the copy below already shows the
    // reset.
    run_timers();
    *status = source.counters;
    status->attached = source.attached;
    status->cc_line = source.cc_line;
    status->contract = source.contract;
    status->agreed = source.agreed;
    status->vbus_mv = source.vbus_mv;
}

// When capacity is too small, the newest requests are left out.
size_t sim_pd_source_requests(SimPdRequest* out, size_t capacity) {
    std::lock_guard guard(lock);
    size_t n = std::min(capacity, source.requests.size());
    std::copy_n(source.requests.begin(), n, out);
    return n;
}

size_t sim_pd_source_request_count(void) {
    std::lock_guard guard(lock);
    return source.requests.size();
}

size_t sim_pd_source_sink_messages(uint8_t* out, size_t capacity) {
    std::lock_guard guard(lock);
    size_t n = std::min(capacity, source.sink_messages.size());
    std::copy_n(source.sink_messages.begin(), n, out);
    return n;
}

void sim_pd_source_reset(void) {
    ensure_partner();
    std::lock_guard guard(lock);
    source = Source{};
    // ensure_partner will not run its body again, so the default profile is set here; the partner
    // stays registered.
    sim_pd_source_default_profile(&source.profile);
    source.next_profile = source.profile;
    sim_ucpd_flush();
    show_cc();
}

uint32_t sim_pd_source_vbus_mv(void) {
    ensure_partner();
    std::lock_guard guard(lock);
    // A programmable contract last asked for 15001 ticks ago therefore reads 5000, not its old
    // voltage.
    run_timers();
    return source.vbus_mv;
}
