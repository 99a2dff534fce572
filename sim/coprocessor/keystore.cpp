/* The key store: its keys on disk, its answers on the channel TlsCrypto. */
#include "coprocessor/keystore.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "board/board.h"
#include "coprocessor_i.h"
#include "pki/pki.h"

namespace coprocessor {

namespace {

// Answers certificate and signing requests with keys made once and kept on disk. keystore_on_frame
// checks a request, answer builds the reply from the identity that keys() loads or creates, and
// the fault switches alter, hold, repeat or suppress it. g_faults, g_held and g_counters go with
// core().lock, g_keys with g_keys_lock. The first lock is taken before the second, so keys() must
// not take core().lock.
constexpr size_t kRequestSize = 812;
constexpr size_t kResponseSize = 808;
constexpr uint8_t kGetCertificate = 0;
constexpr uint8_t kSignMessage = 1;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusInternal = 2;

struct Keys {
    std::string root_pem;
    sim_pki::Identity intermediate;
    sim_pki::Identity device;
};

std::mutex g_keys_lock;
std::optional<Keys> g_keys;
std::array<bool, SimKeystoreFaultCount> g_faults{};
std::optional<std::vector<uint8_t>> g_held; /* a late reply */
SimKeystoreCounters g_counters{};

std::filesystem::path folder() {
    return std::filesystem::path(sim_board_state_dir()) / "coprocessor_keys";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<uint8_t> pem_to_der(const std::string& pem);

/* Made once per state directory; the root's key is not kept: nothing more is issued. */
const Keys* keys() {
    std::lock_guard guard(g_keys_lock);
    if(g_keys) return &*g_keys;
    const std::filesystem::path dir = folder();
    Keys k;
    // device.key marks a finished set: it is written last below, so a creation cut short before it
    // starts over at the next call.
    if(std::filesystem::exists(dir / "device.key")) {
        k.root_pem = read_file(dir / "root.crt");
        k.intermediate = {read_file(dir / "intermediate.key"), read_file(dir / "intermediate.crt"), {}};
        k.device = {read_file(dir / "device.key"), read_file(dir / "device.crt"), {}};
        k.intermediate.cert_der = pem_to_der(k.intermediate.cert_pem);
        k.device.cert_der = pem_to_der(k.device.cert_pem);
    } else {
        const sim_pki::Identity root = sim_pki::make_root("Zolt Bar Test Root");
        k.root_pem = root.cert_pem;
        k.intermediate = sim_pki::issue(root, {"Zolt Bar Test Intermediate", {}, {}, true, false});
        k.device = sim_pki::issue(k.intermediate, {"Zolt Bar Device", {}, {}, false, false});
        if(k.device.key_pem.empty() || k.intermediate.key_pem.empty()) return nullptr;
        std::filesystem::create_directories(dir);
        write_file(dir / "root.crt", k.root_pem);
        write_file(dir / "intermediate.crt", k.intermediate.cert_pem);
        write_file(dir / "intermediate.key", k.intermediate.key_pem);
        write_file(dir / "device.crt", k.device.cert_pem);
        write_file(dir / "device.key", k.device.key_pem);
    }
    // g_keys is filled only after this check, so a failed load or creation is tried again at the
    // next call.
    if(k.device.cert_der.empty() || k.intermediate.cert_der.empty()) return nullptr;
    g_keys = std::move(k);
    return &*g_keys;
}

// Decodes the first certificate in the text and returns nothing when either marker is missing. The
// 27 below is the length of the BEGIN marker.
std::vector<uint8_t> pem_to_der(const std::string& pem) {
    const size_t begin = pem.find("-----BEGIN CERTIFICATE-----");
    const size_t end = pem.find("-----END CERTIFICATE-----");
    if(begin == std::string::npos || end == std::string::npos) return {};
    std::string body = pem.substr(begin + 27, end - begin - 27);
    std::vector<uint8_t> der;
    uint32_t acc = 0;
    int bits = 0;
    for(char ch : body) {
        int v;
        if(ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if(ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if(ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if(ch == '+') v = 62;
        else if(ch == '/') v = 63;
        else continue;
        // Each character adds six bits, and a byte leaves as soon as eight are there: "MII" gives
        // 12, 8 and 8, so 0x30 comes out after the second character and 0x82 after the third. Line
        // breaks and padding were skipped above, and bits left at the end are dropped.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if(bits >= 8) {
            bits -= 8;
            der.push_back(uint8_t(acc >> bits));
        }
    }
    return der;
}

void put_u32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

/* The reply to one well-formed request. */
std::vector<uint8_t> answer(uint8_t type, uint16_t id, uint8_t key_id, std::span<const uint8_t> request) {
    // The request has its type at 0, id at 2, key at 4, message at 8 and message length at 808.
    // The reply has type, status and id, then either 800 bytes for a certificate with its length
    // at 804, or 80 bytes for a signature with its length at 84. Numbers go low byte first.
    std::vector<uint8_t> reply(kResponseSize, 0);
    reply[0] = type;
    reply[1] = kStatusOk;
    reply[2] = uint8_t(id);
    reply[3] = uint8_t(id >> 8);
    const Keys* k = keys();
    const sim_pki::Identity* identity = k == nullptr ? nullptr : key_id == 0 ? &k->intermediate : &k->device;
    if(identity == nullptr) {
        reply[1] = kStatusInternal;
    } else if(type == kGetCertificate) {
        const std::vector<uint8_t>& der = identity->cert_der;
        if(der.size() > 800) {
            reply[1] = kStatusInternal;
        } else {
            memcpy(reply.data() + 4, der.data(), der.size());
            put_u32(reply.data() + 804, g_faults[SimKeystoreFaultBadLength] ? 801 : uint32_t(der.size()));
        }
    } else {
        uint32_t length = 0;
        for(int i = 0; i < 4; ++i) length |= uint32_t(request[808 + i]) << (8 * i);
        std::vector<uint8_t> signature;
        // A length outside 1 to 800 leaves the signature empty, so it ends in the same internal
        // error as a failed signing.
        if(length >= 1 && length <= 800) signature = sim_pki::sign_sha256(identity->key_pem, request.data() + 8, length);
        if(signature.empty() || signature.size() > 80) {
            reply[1] = kStatusInternal;
        } else {
            g_counters.signatures++;
            memcpy(reply.data() + 4, signature.data(), signature.size());
            put_u32(reply.data() + 84, g_faults[SimKeystoreFaultBadLength] ? 81 : uint32_t(signature.size()));
        }
    }
    if(g_faults[SimKeystoreFaultInternalError]) reply[1] = kStatusInternal;
    if(g_faults[SimKeystoreFaultWrongId]) {
        const uint16_t wrong = uint16_t(id + 1);
        reply[2] = uint8_t(wrong);
        reply[3] = uint8_t(wrong >> 8);
    }
    if(g_faults[SimKeystoreFaultWrongSize]) reply.resize(kResponseSize - 1);
    return reply;
}

} // namespace

// Takes no lock itself: the caller must hold core().lock. The size is tested first so that the
// bytes read after it exist. A malformed request is counted and gets no reply.
void keystore_on_frame(std::span<const uint8_t> payload) {
    if(payload.size() != kRequestSize || payload[0] > kSignMessage || payload[4] > 1) {
        g_counters.malformed++;
        return;
    }
    g_counters.requests++;
    if(g_faults[SimKeystoreFaultSilent]) return;
    const uint16_t id = uint16_t(payload[2] | (payload[3] << 8));
    std::vector<uint8_t> reply = answer(payload[0], id, payload[4], payload);
    // The first request gets no frame; the second sends the first one's reply and holds its own.
    // This returns before the duplicate switch is looked at, so with both set a reply goes out
    // once.
    if(g_faults[SimKeystoreFaultLate]) {
        if(g_held) send_frame_locked(ChannelTlsCrypto, *g_held);
        g_held = std::move(reply);
        return;
    }
    send_frame_locked(ChannelTlsCrypto, reply);
    if(g_faults[SimKeystoreFaultDuplicate]) send_frame_locked(ChannelTlsCrypto, reply);
}

// Clears the keys in memory but not their files, so a start with the same directory loads the same
// identity. Pointers from keys() end here.
void keystore_reset() {
    g_held.reset();
    g_faults = {};
    std::lock_guard guard(g_keys_lock);
    /* The next start may use another state directory. */
    g_keys.reset();
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_keystore_set_fault(SimKeystoreFault fault, bool on) {
    std::lock_guard guard(core().lock);
    if(fault < SimKeystoreFaultCount) g_faults[fault] = on;
}

// A held reply is dropped too, so it cannot surface when the late switch is set again.
void sim_coprocessor_keystore_clear_faults(void) {
    std::lock_guard guard(core().lock);
    g_faults = {};
    g_held.reset();
}

std::string sim_coprocessor_keystore_root_pem(void) {
    const Keys* k = keys();
    return k != nullptr ? k->root_pem : "";
}

std::string sim_coprocessor_keystore_certificate_pem(uint8_t key_id) {
    const Keys* k = keys();
    if(k == nullptr) return "";
    return key_id == 0 ? k->intermediate.cert_pem : k->device.cert_pem;
}

SimKeystoreCounters sim_coprocessor_keystore_counters(void) {
    std::lock_guard guard(core().lock);
    return g_counters;
}
