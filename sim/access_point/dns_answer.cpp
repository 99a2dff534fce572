/* One DNS reply from a table of names: the question is read with every length checked. */
#include "access_point/dns_answer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace sim {

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kNameMax = 255;
constexpr size_t kLabelMax = 63;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint8_t kRcodeNxDomain = 3;

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// Sizes are compared first, so the walk never runs past the end of `b`. The casts matter because
// std::tolower is undefined for a negative char.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// `label` counts the characters since the last dot, so a leading dot, two dots in a row and a
// trailing dot all fail as empty labels.
bool valid_name(const std::string& name) {
    if(name.empty() || name.size() > kNameMax) return false;
    size_t label = 0;
    for(char ch : name) {
        if(ch == '.') {
            if(label == 0) return false;
            label = 0;
            continue;
        }
        if(!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
        if(++label > kLabelMax) return false;
    }
    return label > 0;
}

} // namespace

std::optional<std::vector<uint8_t>> dns_answer(const uint8_t* query, size_t length, const std::vector<DnsName>& names) {
    if(query == nullptr || length < kHeader || length > kDnsQueryMax) return std::nullopt;
    const uint16_t flags = be16(query + 2);
    const bool is_reply = flags & 0x8000;
    const unsigned opcode = (flags >> 11) & 0xF;
    // The top bit marks a reply and the four bits below it hold the opcode, where 0 is a standard
    // query. The count at offset 4 must be exactly one, as only one question is read below.
    if(is_reply || opcode != 0 || be16(query + 4) != 1) return std::nullopt;

    /* The question's name, label by label. */
    std::string name;
    size_t at = kHeader;
    for(;;) {
        if(at >= length) return std::nullopt;
        const uint8_t label = query[at++];
        if(label == 0) break;
        /* A pointer (or the reserved forms) has no place in a question of one name. */
        if(label > kLabelMax || length - at < label) return std::nullopt;
        if(!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(query + at), label);
        if(name.size() > kNameMax) return std::nullopt;
        at += label;
    }
    // The root name (a lone zero byte) gets no reply. Type and class need four more bytes.
    if(name.empty() || length - at < 4) return std::nullopt;
    const uint16_t type = be16(query + at);
    const uint16_t klass = be16(query + at + 2);
    if(klass != kClassIn) return std::nullopt;
    // Anything after the question is left out of the reply, which is why its last two record
    // counts are zero.
    const size_t question_end = at + 4;

    const DnsName* found = nullptr;
    // With duplicate names the first entry wins.
    for(const DnsName& entry : names) {
        if(same_name(entry.name, name)) {
            found = &entry;
            break;
        }
    }
    // A known name asked for, say, type 28 gets no record but no error code either, which tells
    // the asker that the name exists.
    const bool answers = found != nullptr && (type == kTypeA || type == kTypeAny);

    std::vector<uint8_t> out;
    // The 16 bytes are the answer record: 2 each for name, type and class, 4 for the time to live,
    // 2 for the data length and 4 for the address.
    out.reserve(question_end + 16);
    out.insert(out.end(), query, query + 2);
    /* Reply, authoritative, the asker's recursion wish kept, recursion offered. */
    uint16_t reply_flags = 0x8000 | 0x0400 | (flags & 0x0100) | 0x0080;
    if(found == nullptr) reply_flags |= kRcodeNxDomain;
    put16(out, reply_flags);
    put16(out, 1);
    put16(out, answers ? 1 : 0);
    put16(out, 0);
    put16(out, 0);
    out.insert(out.end(), query + kHeader, query + question_end);
    if(answers) {
        // The two top bits mark a pointer and the rest is an offset from the start of the message:
        // 0xC00C points at the question's name, right after the header.
        put16(out, 0xC000 | kHeader); /* the name: the question's */
        put16(out, kTypeA);
        put16(out, kClassIn);
        put16(out, uint16_t(kDnsAnswerTtl >> 16));
        put16(out, uint16_t(kDnsAnswerTtl));
        put16(out, 4);
        const uint32_t address = ntohl(found->address.s_addr);
        put16(out, uint16_t(address >> 16));
        put16(out, uint16_t(address));
    }
    return out;
}

std::vector<DnsName> dns_names_parse(const std::string& text, in_addr fallback) {
    std::vector<DnsName> names;
    std::istringstream lines(text);
    std::string line;
    while(std::getline(lines, line)) {
        const size_t hash = line.find('#');
        if(hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        std::string name;
        std::string address_text;
        if(!(fields >> name)) continue;
        fields >> address_text;
        // dns_answer builds names without a final dot, so one written here would never match. A
        // lone "." becomes empty and is rejected next.
        if(!name.empty() && name.back() == '.') name.pop_back();
        if(!valid_name(name)) continue;
        DnsName entry{name, fallback};
        // A malformed address drops the whole line instead of using the fallback.
        if(!address_text.empty() && inet_pton(AF_INET, address_text.c_str(), &entry.address) != 1) continue;
        names.push_back(entry);
    }
    return names;
}

} // namespace sim
