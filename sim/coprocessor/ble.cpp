/* The BLE radio of the simulated co-processor: system requests, the GATT database the device
 * mirrors, link reports and the phone. */
#include "coprocessor/ble.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

/* The frame head on channel Ble: result, command, service index, number, source, type, size. */
constexpr size_t kHead = 14;
// This bound includes the head, so a frame from the device carries at most 1004 - 14 = 990 bytes
// of data; ble_on_frame refuses anything longer.
constexpr size_t kFrameMax = 1004;
// Each record in a pack starts with characteristic index (2 bytes), value size (2), type (1) and
// sequence number (4).
constexpr size_t kRecordHead = 9;
constexpr size_t kStateSize = 19;
// 17 characters of address and a closing zero. With the status byte in front this gives
// kStateSize.
constexpr size_t kAddressSize = 18;
constexpr size_t kUartValue = 237;

enum Source : uint8_t { SourceSystem = 1, SourceService = 2 };
enum Type : uint8_t { TypeRequest = 1, TypeResponse = 2 };
enum System : uint8_t {
    SysInit = 1, SysDeinit = 2, SysEnable = 3, SysDisable = 4, SysGetStatus = 5, SysSetStatus = 6,
    SysForget = 7, SysSetName = 8,
};
enum ServiceCommand : uint8_t { SvcInit = 1, SvcDeinit = 2, SvcRun = 3, SvcUpdate = 4 };
enum Status : uint8_t {
    StatusReset = 0, StatusReady = 2, StatusAdvertising = 3, StatusConnectable = 4, StatusConnected = 5,
};

/* Services by index, their characteristics' sizes, and which need a bonded link. */
constexpr std::array<std::array<uint16_t, 3>, 4> kCharSizes = {{
    {64, 64, 64}, /* Device Information: texts */
    {1, 3, 0},    /* Battery */
    {kUartValue, kUartValue, 4},
    {kUartValue, kUartValue, 0},
}};
// How many entries of a kCharSizes row are real. The 0 that fills a short row is no
// characteristic, so indexes are checked against this table and not against the row length.
constexpr std::array<uint8_t, 4> kCharCounts = {3, 2, 3, 2};
constexpr std::array<bool, 4> kSecured = {false, false, true, true};
constexpr unsigned kNordic = 2;
constexpr unsigned kHm10 = 3;
constexpr unsigned kRx = 0;
constexpr unsigned kTx = 1;
constexpr unsigned kCnt = 2;

struct Characteristic {
    std::vector<uint8_t> value;
    // One counter for both directions: it advances for each Request record taken from the device
    // and for each acknowledgement of a phone write.
    uint32_t seq = 0;
    // Set while a phone write to this characteristic is out. apply_pack accepts a Response record
    // only then.
    bool awaiting_ack = false;
};

struct PendingWrite {
    uint16_t index;
    std::vector<uint8_t> value;
};

struct Service {
    std::array<Characteristic, 3> chars{};
    bool ready = false;
    uint32_t num = 0;           /* this side's frame number */
    bool in_flight = false;     /* an Update request of ours waits for the device's answer */
    std::deque<PendingWrite> writes;
};

struct Radio {
    std::array<bool, SimBleFaultCount> faults{};
    SimBleStatus status{};
    std::array<Service, 4> services{};
    std::vector<std::vector<uint8_t>> held;
    SimBlePhoneInbox inbox{};
    std::vector<uint8_t> message; /* HM10 chunks of the message being reassembled */
    uint16_t next_chunk = 0;
};

// The sim_ functions take core().lock before they touch this. ble_reset, ble_clear and
// ble_on_frame take no lock themselves.
Radio g_radio;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Little-endian, without a bounds check: the caller makes sure that four bytes are there. The
// casts come before the shifts because a top byte of 0x80 or more would not fit a signed int.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void put32(std::vector<uint8_t>& v, uint32_t x) { for(int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i))); }

// The fields land at fixed offsets: result 0, command 1, service 2, number 4, source 8, type 9,
// size 10, data 14. ble_on_frame reads the same layout, and answer() patches the size at offset
// 10.
std::vector<uint8_t> frame(uint8_t result, uint8_t command, uint16_t service, uint32_t num, uint8_t source,
    uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.push_back(result);
    out.push_back(command);
    put16(out, service);
    put32(out, num);
    out.push_back(source);
    out.push_back(type);
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool framed() {
    return core().status.phase == SimCoprocessorPhaseFramed;
}

void send_now(const std::vector<uint8_t>& bytes) {
    // Outside the framed phase the bytes are dropped, not queued; the state change they describe
    // stands.
    if(framed()) send_frame_locked(ChannelBle, bytes);
}

/* An answer to a request of the device: the fault switches apply here. */
void answer(std::vector<uint8_t> bytes) {
    Radio& r = g_radio;
    // The order of the switches matters. Silent wins over the others, a wrong size is written
    // before the answer is held, and a held answer returns early, so it is not duplicated.
    if(r.faults[SimBleFaultSilent]) return;
    if(r.faults[SimBleFaultWrongSize]) {
        // An answer with 5 data bytes then claims 6 while its real length stays the same.
        const uint32_t claimed = get32(&bytes[10]) + 1;
        for(int i = 0; i < 4; i++) bytes[10 + i] = uint8_t(claimed >> (8 * i));
    }
    if(r.faults[SimBleFaultLateAnswer]) {
        r.held.push_back(std::move(bytes));
        r.status.held = uint32_t(r.held.size());
        return;
    }
    send_now(bytes);
    if(r.faults[SimBleFaultDuplicateAnswer]) send_now(bytes);
}

std::vector<uint8_t> state_bytes() {
    const SimBleStatus& s = g_radio.status;
    std::vector<uint8_t> data(kStateSize, 0);
    data[0] = s.status;
    // At most 17 characters are copied into the zeroed buffer, so the last byte stays zero and
    // ends the text. Without a link the whole address field is zero.
    if(s.linked) std::memcpy(&data[1], s.phone_address.data(), std::min(s.phone_address.size(), kAddressSize - 1));
    return data;
}

void report_status() {
    // Sent directly and not through answer(), so the fault switches leave link reports alone.
    send_now(frame(1, SysSetStatus, 0, 0, SourceSystem, TypeRequest, state_bytes()));
}

void set_status(uint8_t status) {
    // The status is stored first because the report is built from it. The link fields must be up
    // to date before this call for the same reason.
    g_radio.status.status = status;
    report_status();
}

/* The bond table is in the chip's flash, bounded as a chip's is: a new bond beyond it takes the
 * place of the oldest. */
void save_bonds() {
    auto& bonds = g_radio.status.bonds;
    // The oldest bonds stand first. With a limit of 16 and 17 entries, the range to erase is
    // exactly the first one.
    if(bonds.size() > kSimCoprocessorBondsMax) bonds.erase(bonds.begin(), bonds.end() - kSimCoprocessorBondsMax);
    flash_change([](SimCoprocessorFlash& f) { f.ble_bonds = g_radio.status.bonds; });
}

bool bonded(const std::string& address) {
    const auto& bonds = g_radio.status.bonds;
    return std::find(bonds.begin(), bonds.end(), address) != bonds.end();
}

// Ends the link and drops a half-received HM10 message, but leaves the status byte to the caller.
// Bonds and what is already in the inbox stay.
void unlink() {
    SimBleStatus& s = g_radio.status;
    s.linked = false;
    s.paired = false;
    s.phone_address.clear();
    g_radio.message.clear();
    g_radio.next_chunk = 0;
}

/* ---- The phone's side of what the device writes ---- */

void phone_chunk(const std::vector<uint8_t>& chunk) {
    Radio& r = g_radio;
    r.inbox.chunks++;
    // The chunk must fill the whole characteristic; its size field says how many of the bytes
    // after the head count. A chunk of another length leaves the message in progress untouched.
    if(chunk.size() != kUartValue) {
        r.inbox.bad_chunks++;
        return;
    }
    const uint16_t num = get16(&chunk[0]);
    const uint16_t count = get16(&chunk[2]);
    const uint16_t size = get16(&chunk[4]);
    // The head takes 6 bytes, so a chunk carries at most 231 bytes of message.
    if(count == 0 || num >= count || size > kUartValue - 6 || num != r.next_chunk) {
        r.inbox.bad_chunks++;
        r.message.clear();
        r.next_chunk = 0;
        // A valid chunk 0 in the wrong place still starts a new message. If chunk 2 was due and
        // chunk 0 of 2 arrives, it counts as bad, the old pieces are dropped, and it is stored as
        // the first piece with chunk 1 due next.
        if(num != 0 || count == 0 || size > kUartValue - 6) return;
    }
    r.message.insert(r.message.end(), chunk.begin() + 6, chunk.begin() + 6 + size);
    r.next_chunk = uint16_t(num + 1);
    if(r.next_chunk == count) {
        r.inbox.messages.push_back(std::move(r.message));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next message.
        r.message.clear();
        r.next_chunk = 0;
    }
}

void deliver_to_phone(unsigned service, unsigned index, const std::vector<uint8_t>& value) {
    Radio& r = g_radio;
    // The database already holds the value at this point; only the notification is withheld.
    if(!r.status.linked || (kSecured[service] && !r.status.paired)) return;
    if(service == kNordic && index == kTx) {
        r.inbox.uart.insert(r.inbox.uart.end(), value.begin(), value.end());
        r.inbox.uart_pieces.push_back(uint16_t(value.size()));
    } else if(service == kNordic && index == kCnt && value.size() == 4) {
        r.inbox.sessions.push_back(get32(value.data()));
    } else if(service == kHm10 && index == kTx) {
        phone_chunk(value);
    }
}

/* ---- Service frames ---- */

/* Sends the next queued phone write of a service when none is in flight. */
void pump_writes(unsigned index) {
    Service& svc = g_radio.services[index];
    // A write stays queued until all four conditions hold, so this may be called at any time,
    // after queueing as well as after an acknowledgement.
    if(svc.in_flight || svc.writes.empty() || !svc.ready || !framed()) return;
    PendingWrite write = std::move(svc.writes.front());
    svc.writes.pop_front();
    Characteristic& ch = svc.chars[write.index];
    std::vector<uint8_t> pack;
    // A pack with one record. A 5-byte write gives 4 + 9 + 5 = 18 bytes of data and a frame of 32.
    put32(pack, 1);
    put16(pack, write.index);
    put16(pack, uint16_t(write.value.size()));
    pack.push_back(TypeRequest);
    // The number is sent as it stands and advances only when the device's Response record arrives.
    put32(pack, ch.seq);
    pack.insert(pack.end(), write.value.begin(), write.value.end());
    // The new value can be read back at once, before the device has acknowledged it.
    ch.value = write.value;
    ch.awaiting_ack = true;
    svc.in_flight = true;
    send_now(frame(1, SvcUpdate, uint16_t(index), svc.num++, SourceService, TypeRequest, pack));
}

/* Applies a pack from the device; fills `acks` with a Response record for every Request record.
 * False when it is malformed (then nothing after the fault is applied). */
bool apply_pack(unsigned index, const uint8_t* data, size_t size, std::vector<uint8_t>* acks, uint32_t* ack_count) {
    Radio& r = g_radio;
    Service& svc = r.services[index];
    if(size < 4) return false;
    const uint32_t count = get32(data);
    size_t at = 4;
    for(uint32_t i = 0; i < count; i++) {
        // The offset never passes size, because each step checks what is left before moving on, so
        // this subtraction cannot wrap.
        if(size - at < kRecordHead) return false;
        const uint16_t ch_index = get16(data + at);
        const uint16_t value_size = get16(data + at + 2);
        const uint8_t type = data[at + 4];
        const uint32_t seq = get32(data + at + 5);
        at += kRecordHead;
        // The index is checked before it is used on the characteristics and the size table.
        if(size - at < value_size || ch_index >= kCharCounts[index]) return false;
        Characteristic& ch = svc.chars[ch_index];
        // A mismatch is only counted; the record is still applied.
        if(seq != ch.seq) r.status.seq_mismatches++;
        if(type == TypeRequest) {
            const uint16_t cap = kCharSizes[index][ch_index];
            if(value_size > cap) return false;
            ch.value.assign(data + at, data + at + value_size);
            put16(*acks, ch_index);
            put16(*acks, 0);
            acks->push_back(TypeResponse);
            // The acknowledgement carries this side's number from before the increment, also when
            // the device sent a different one.
            put32(*acks, ch.seq);
            (*ack_count)++;
            ch.seq++;
            deliver_to_phone(index, ch_index, ch.value);
        } else if(type == TypeResponse && ch.awaiting_ack && value_size == 0) {
            ch.awaiting_ack = false;
            ch.seq++;
        } else {
            return false;
        }
        at += value_size;
    }
    // Bytes left over after the last record make the pack malformed, although its records have
    // been applied by then.
    return at == size;
}

void on_service_frame(uint8_t command, uint16_t index, uint8_t type, const uint8_t* data, size_t size) {
    Radio& r = g_radio;
    if(index >= 4 || (command != SvcInit && command != SvcUpdate)) {
        r.status.malformed++;
        return;
    }
    // Checked after the command and index, so a frame with an unknown command or service still
    // counts as malformed while the radio is silent.
    if(r.faults[SimBleFaultSilent]) return;
    Service& svc = r.services[index];
    if(command == SvcInit && type == TypeRequest) {
        // The reset comes before the pack is applied, so the records of an Init are compared with
        // sequence number 0. Values and phone writes queued from before do not survive it.
        for(auto& ch : svc.chars) ch = Characteristic{};
        svc.writes.clear();
        svc.in_flight = false;
    }
    std::vector<uint8_t> acks;
    uint32_t ack_count = 0;
    if(!apply_pack(index, data, size, &acks, &ack_count)) {
        r.status.malformed++;
        // A refused request gets result 0 and a pack that counts zero records. A malformed
        // Response gets no answer.
        if(type == TypeRequest) answer(frame(0, command, index, svc.num++, SourceService, TypeResponse, {0, 0, 0, 0}));
        return;
    }
    r.status.requests++;
    if(type == TypeResponse) {
        /* The device's answer to our Update: the next phone write may go. */
        svc.in_flight = false;
        pump_writes(index);
        return;
    }
    if(command == SvcInit) {
        svc.ready = true;
        r.status.services_ready[index] = true;
    }
    std::vector<uint8_t> pack;
    put32(pack, ack_count);
    pack.insert(pack.end(), acks.begin(), acks.end());
    answer(frame(1, command, index, svc.num++, SourceService, TypeResponse, pack));
    if(command == SvcInit) pump_writes(index);
}

/* ---- System frames ---- */

void on_system_request(uint8_t command, const uint8_t* data, size_t size) {
    Radio& r = g_radio;
    if(r.faults[SimBleFaultSilent]) return;
    SimBleStatus& s = r.status;
    uint8_t result = 1;
    std::vector<uint8_t> reply;
    switch(command) {
    case SysInit:
        // A repeated Init succeeds without disturbing advertising or a link.
        if(s.status == StatusReset) s.status = StatusReady;
        break;
    case SysDeinit:
        unlink();
        s.status = StatusReset;
        break;
    case SysEnable:
        if(s.status == StatusReset) {
            result = 0;
            break;
        }
        if(s.status == StatusReady) s.status = StatusAdvertising;
        // The reply is the status now in force: Advertising after Ready, otherwise unchanged, so
        // enabling twice does not drop a phone.
        reply.push_back(s.status);
        break;
    case SysDisable:
        if(s.status == StatusReset) {
            result = 0;
            break;
        }
        unlink();
        s.status = StatusReady;
        break;
    case SysGetStatus: reply = state_bytes(); break;
    case SysForget:
        s.bonds.clear();
        save_bonds();
        break;
    case SysSetName:
        // The empty case is tested first, since the next test reads the last byte. The limit of 64
        // includes the closing zero, which leaves 63 characters and also stops the assignment
        // below from reading past the data.
        if(size == 0 || data[size - 1] != '\0' || size > 64) {
            result = 0;
            break;
        }
        s.device_name.assign(reinterpret_cast<const char*>(data));
        break;
    default:
        s.malformed++;
        return;
    }
    // Refused requests count here too, as they are well formed; an unknown command has returned
    // before this.
    s.requests++;
    // The answer is issued before the pairing change below is reported. While answers are held,
    // that report goes out first.
    answer(frame(result, command, 0, 0, SourceSystem, TypeResponse, reply));
    /* A forgotten bond leaves the phone linked without encryption. */
    if(command == SysForget && s.linked && s.paired) {
        s.paired = false;
        set_status(StatusConnectable);
    }
}

} // namespace

void ble_load_config() {
    // The copy is made before the lock is taken, so only the assignment happens under it.
    std::vector<std::string> bonds = sim_coprocessor_flash().ble_bonds;
    std::lock_guard guard(core().lock);
    g_radio.status.bonds = bonds;
}

void ble_reset() {
    Radio& r = g_radio;
    // Bonds and the two frame counters outlive a reset. The fault switches and the phone's inbox
    // lie outside what is cleared and stay as well.
    const auto bonds = r.status.bonds;
    const uint32_t requests = r.status.requests;
    const uint32_t malformed = r.status.malformed;
    r.status = SimBleStatus{};
    r.status.bonds = bonds;
    r.status.requests = requests;
    r.status.malformed = malformed;
    r.services = {};
    r.held.clear();
    r.message.clear();
    r.next_chunk = 0;
}

void ble_clear() {
    // Clears everything, also faults, inbox and the bonds in memory; ble_load_config brings the
    // bonds back from flash.
    g_radio = Radio{};
}

void ble_on_frame(std::span<const uint8_t> bytes) {
    Radio& r = g_radio;
    // This must come first: the head is read at fixed offsets, and the size comparison below
    // subtracts kHead.
    if(bytes.size() < kHead || bytes.size() > kFrameMax) {
        r.status.malformed++;
        return;
    }
    const uint8_t* p = bytes.data();
    const uint8_t command = p[1];
    const uint16_t index = get16(p + 2);
    const uint8_t source = p[8];
    const uint8_t type = p[9];
    const uint32_t size = get32(p + 10);
    // The claimed size must match exactly: a frame of 33 bytes has to claim 19.
    if(size != bytes.size() - kHead || (type != TypeRequest && type != TypeResponse)) {
        r.status.malformed++;
        return;
    }
    if(source == SourceSystem && type == TypeRequest) {
        on_system_request(command, p + kHead, size);
    } else if(source == SourceService) {
        on_service_frame(command, index, type, p + kHead, size);
    } else {
        r.status.malformed++;
    }
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_ble_set_fault(SimBleFault fault, bool on) {
    if(fault >= SimBleFaultCount) return;
    std::lock_guard guard(core().lock);
    // Switching the late answers off does not send those already held; that takes
    // sim_coprocessor_ble_release_held.
    g_radio.faults[fault] = on;
}

bool sim_coprocessor_ble_fault(SimBleFault fault) {
    std::lock_guard guard(core().lock);
    return fault < SimBleFaultCount && g_radio.faults[fault];
}

void sim_coprocessor_ble_release_held(void) {
    std::lock_guard guard(core().lock);
    auto held = std::move(g_radio.held);
    g_radio.held.clear();
    g_radio.status.held = 0;
    // Sent in the order they were made and past answer(), so the switches do not act on them a
    // second time.
    for(const auto& bytes : held) send_now(bytes);
}

SimBleStatus sim_coprocessor_ble_status(void) {
    std::lock_guard guard(core().lock);
    return g_radio.status;
}

std::vector<uint8_t> sim_coprocessor_ble_value(unsigned service, unsigned characteristic) {
    std::lock_guard guard(core().lock);
    if(service >= 4 || characteristic >= kCharCounts[service]) return {};
    return g_radio.services[service].chars[characteristic].value;
}

bool sim_coprocessor_ble_phone_connect(const std::string& address) {
    std::lock_guard guard(core().lock);
    SimBleStatus& s = g_radio.status;
    // Of the address only the length of 17 is checked, not its form.
    if(s.linked || s.status != StatusAdvertising || address.size() != kAddressSize - 1) return false;
    s.linked = true;
    s.phone_address = address;
    s.paired = bonded(address);
    // The link fields are set before this because the report carries the address. A known bond
    // goes straight to Connected.
    set_status(s.paired ? StatusConnected : StatusConnectable);
    return true;
}

bool sim_coprocessor_ble_phone_disconnect(void) {
    std::lock_guard guard(core().lock);
    if(!g_radio.status.linked) return false;
    // The link is cleared first, so the report that follows carries an empty address.
    unlink();
    set_status(StatusAdvertising);
    return true;
}

bool sim_coprocessor_ble_phone_pair(void) {
    std::lock_guard guard(core().lock);
    SimBleStatus& s = g_radio.status;
    if(!s.linked) return false;
    // Pairing a paired phone succeeds without a second report or flash write.
    if(!s.paired) {
        if(!bonded(s.phone_address)) s.bonds.push_back(s.phone_address);
        save_bonds();
        s.paired = true;
        set_status(StatusConnected);
    }
    return true;
}

namespace {

// True means the write was queued, not that the device has it. The index must be valid for the
// service, as it is used on the size table unchecked.
bool phone_write(unsigned service, uint16_t index, const std::vector<uint8_t>& value) {
    Radio& r = g_radio;
    if(!r.status.linked || !r.status.paired || value.empty() || value.size() > kCharSizes[service][index]) {
        return false;
    }
    r.services[service].writes.push_back(PendingWrite{index, value});
    pump_writes(service);
    return true;
}

} // namespace

bool sim_coprocessor_ble_phone_write(SimBleUart uart, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(core().lock);
    return phone_write(uart == SimBleUartNordic ? kNordic : kHm10, kRx, bytes);
}

bool sim_coprocessor_ble_phone_write_session(uint32_t value) {
    std::lock_guard guard(core().lock);
    std::vector<uint8_t> bytes;
    put32(bytes, value);
    return phone_write(kNordic, kCnt, bytes);
}

SimBlePhoneInbox sim_coprocessor_ble_phone_inbox(bool take) {
    std::lock_guard guard(core().lock);
    SimBlePhoneInbox out = g_radio.inbox;
    // Copy and clearing share one lock, so nothing received in between is lost. A message still
    // being reassembled is kept outside the inbox and can complete later.
    if(take) g_radio.inbox = SimBlePhoneInbox{};
    return out;
}
