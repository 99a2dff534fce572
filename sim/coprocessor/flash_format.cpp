/* The co-processor's flash file format and the factory's security setting, as texts and bytes
 * alone (no state folder), for the flash and for fuzzing. */
#include <zlib.h>

#include <cstring>
#include <sstream>

#include "coprocessor/flash.h"

namespace {

// Turns a SimCoprocessorFlash into bytes and back, and applies a text of security settings.
// Encoding builds a payload of tagged records and puts a 16-byte head with magic, format, payload
// size and CRC before it. Decoding hands a 64-byte image without that magic to the first format's
// reader; otherwise it checks head and CRC, then lays the records over a blank flash. A failed
// decode returns nothing but a reason in why, so a half-read flash does not get out.
constexpr uint8_t kMagic[4] = {'Z', 'B', 'C', 'F'};
constexpr uint16_t kFormat = 2;
constexpr size_t kHeadSize = 16;
constexpr size_t kPayloadMax = kSimCoprocessorFlashFileMax - kHeadSize;

/* The first format: a magic and the installed version text, zero-filled; all zero when nothing
 * was installed. */
constexpr size_t kFormat1Size = 64;
constexpr uint32_t kFormat1Magic = 0x464C5331; /* "FLS1" */

// These numbers are stored in files, so renumbering one changes how existing files read. A new
// number is skipped by a decoder that does not know it.
enum : uint8_t { TagNwpVersion = 1, TagSecurity = 2, TagMatterFabrics = 3, TagBleBond = 4 };

constexpr size_t kBondSize = 17;

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
uint32_t get16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t get32(const uint8_t* p) {
    return get16(p) | get16(p + 2) << 16;
}

// A record is the tag, a two-byte length with the low byte first, and the value: "1.2" under tag 1
// becomes 01 03 00 31 2E 32.
void put_record(std::vector<uint8_t>& out, uint8_t tag, const std::string& bytes) {
    out.push_back(tag);
    put16(out, uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

/* Printable, without spaces: what the chip writes as a version or a security value. */
bool is_word(const std::string& text, size_t max) {
    if(text.size() > max) return false;
    for(char c : text) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative, so
        // below the space, or above '~'. An empty text passes.
        if(c <= ' ' || c > '~') return false;
    }
    return true;
}

/* A phone's address as the radio reports it: "XX:XX:XX:XX:XX:XX". */
bool is_bond(const std::string& text) {
    return text.size() == kBondSize && is_word(text, kBondSize);
}

std::optional<SimCoprocessorFlash> decode_format1(std::span<const uint8_t> bytes, std::string* why) {
    SimCoprocessorFlash flash = sim_coprocessor_flash_blank();
    const uint32_t magic = get32(bytes.data());
    if(magic == 0) {
        for(uint8_t byte : bytes) {
            if(byte != 0) {
                *why = "not a flash image of this chip";
                return std::nullopt;
            }
        }
        return flash;
    }
    if(magic != kFormat1Magic) {
        *why = "not a flash image of this chip";
        return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(bytes.data() + 4);
    // The text may fill all 60 bytes after the magic with no terminator, so the search is bounded.
    flash.nwp_version.assign(text, strnlen(text, kFormat1Size - 4));
    if(!is_word(flash.nwp_version, kSimCoprocessorVersionMax)) {
        *why = "the installed version is damaged";
        return std::nullopt;
    }
    return flash;
}

// A break leads to the refusal at the end. A repeated version, security or fabrics record replaces
// the earlier value, while each bond record adds an entry.
bool decode_record(uint8_t tag, const std::string& value, SimCoprocessorFlash& flash, std::string* why) {
    switch(tag) {
    case TagNwpVersion:
        if(!is_word(value, kSimCoprocessorVersionMax)) break;
        flash.nwp_version = value;
        return true;
    case TagSecurity: {
        // The first byte is the index into security and the rest is the text, which may be empty:
        // 02 61 65 73 sets entry 2 to "aes".
        if(value.empty() || uint8_t(value[0]) >= flash.security.size()) break;
        const std::string text = value.substr(1);
        if(!is_word(text, kSimCoprocessorSecurityValueMax)) break;
        flash.security[uint8_t(value[0])] = text;
        return true;
    }
    case TagMatterFabrics:
        if(value.size() != 1) break;
        flash.matter_fabrics = uint8_t(value[0]);
        return true;
    case TagBleBond:
        if(!is_bond(value) || flash.ble_bonds.size() >= kSimCoprocessorBondsMax) break;
        flash.ble_bonds.push_back(value);
        return true;
    default:
        /* A later chip's record: this one has no use for it. */
        return true;
    }
    *why = "record " + std::to_string(tag) + " is out of bounds";
    return false;
}

} // namespace

SimCoprocessorFlash sim_coprocessor_flash_blank(void) {
    return SimCoprocessorFlash{"", {"false", "false", "aes", "false"}, 0, {}};
}

std::vector<uint8_t> sim_coprocessor_flash_encode(const SimCoprocessorFlash& flash) {
    std::vector<uint8_t> payload;
    if(!flash.nwp_version.empty()) put_record(payload, TagNwpVersion, flash.nwp_version);
    // Empty values are written too: left out, they would come back as the blank flash's defaults,
    // such as "aes" for entry 2.
    for(size_t i = 0; i < flash.security.size(); i++) {
        put_record(payload, TagSecurity, std::string(1, char(i)) + flash.security[i]);
    }
    put_record(payload, TagMatterFabrics, std::string(1, char(flash.matter_fabrics)));
    for(const std::string& bond : flash.ble_bonds) put_record(payload, TagBleBond, bond);
    // The head has the magic at 0, format at 4, two zero bytes at 6, payload size at 8 and CRC at
    // 12. A blank flash gives records of 9, 9, 7, 9 and 4 bytes: a payload of 38, a file of 54.
    std::vector<uint8_t> file(std::begin(kMagic), std::end(kMagic));
    put16(file, kFormat);
    put16(file, 0);
    put32(file, uint32_t(payload.size()));
    put32(file, uint32_t(crc32(0, payload.data(), uInt(payload.size()))));
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

std::optional<SimCoprocessorFlash> sim_coprocessor_flash_decode(std::span<const uint8_t> bytes, std::string* why) {
    // A file of the current format can also be 64 bytes long, with a 48-byte payload, so the size
    // alone does not settle it.
    if(bytes.size() == kFormat1Size && memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return decode_format1(bytes, why);
    }
    if(bytes.size() < kHeadSize) {
        *why = "the file is cut short (" + std::to_string(bytes.size()) + " bytes)";
        return std::nullopt;
    }
    if(memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        *why = "not a flash image of this chip";
        return std::nullopt;
    }
    const uint32_t format = get16(bytes.data() + 4);
    if(format != kFormat) {
        *why = "format " + std::to_string(format) + " is unknown to this chip";
        return std::nullopt;
    }
    const size_t size = get32(bytes.data() + 8);
    if(size > kPayloadMax || bytes.size() != kHeadSize + size) {
        *why = "the file is " + std::to_string(bytes.size()) + " bytes where its head says " +
               std::to_string(kHeadSize + std::min(size, kPayloadMax + 1));
        return std::nullopt;
    }
    const uint8_t* payload = bytes.data() + kHeadSize;
    if(uint32_t(crc32(0, payload, uInt(size))) != get32(bytes.data() + 12)) {
        *why = "the file is damaged (CRC mismatch)";
        return std::nullopt;
    }
    SimCoprocessorFlash flash = sim_coprocessor_flash_blank();
    for(size_t at = 0; at < size;) {
        // Three bytes must remain before the length can be read. With a 10-byte payload and at =
        // 6, one byte is left for the value, so a length of 2 fails.
        if(size - at < 3 || size - at - 3 < get16(payload + at + 1)) {
            *why = "a record runs past the end";
            return std::nullopt;
        }
        const uint8_t tag = payload[at];
        const size_t length = get16(payload + at + 1);
        const std::string value(reinterpret_cast<const char*>(payload + at + 3), length);
        if(!decode_record(tag, value, flash, why)) return std::nullopt;
        at += 3 + length;
    }
    return flash;
}

// Each line is a key and a value; blank lines and text after # are ignored. Good lines take effect
// even when others are bad, and a later line for the same key wins. bad_lines may be null and is
// appended to, with lines counted from 1.
bool sim_coprocessor_security_setting_apply(
    const std::string& text, std::array<std::string, 4>& security, std::vector<int>* bad_lines) {
    bool changed = false;
    std::istringstream lines(text);
    std::string line;
    for(int number = 1; std::getline(lines, line); number++) {
        const size_t hash = line.find('#');
        if(hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key, value, extra;
        if(!(words >> key)) continue;
        words >> value;
        size_t index = kSimCoprocessorSecurityKeys.size();
        for(size_t i = 0; i < kSimCoprocessorSecurityKeys.size(); i++) {
            if(key == kSimCoprocessorSecurityKeys[i]) index = i;
        }
        if(index == kSimCoprocessorSecurityKeys.size() || value.empty() || (words >> extra) ||
            !is_word(value, kSimCoprocessorSecurityValueMax)) {
            if(bad_lines) bad_lines->push_back(number);
            continue;
        }
        // A lone dash stands for the empty value, since a missing one makes the line bad.
        if(value == "-") value.clear();
        if(security[index] != value) {
            security[index] = value;
            changed = true;
        }
    }
    return changed;
}
