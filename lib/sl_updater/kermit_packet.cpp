/*
 * Turns bytes into Kermit packets and back. The builders expect data already quoted by encode and
 * add the framing and block checks. Receiver works the other way, one byte at a time, and hands
 * over normal packets with their data still quoted; decode undoes the quoting.
 */
#include "kermit_packet.h"

#include <cstdio>

namespace kermit {

namespace {

bool is_control(uint8_t byte) {
    // Matches 0x00-0x1F and, because bit 7 is not looked at, 0x80-0x9F, plus 0x7F.
    return (byte & 0x60) == 0 || byte == 0x7F;
}

std::string check_over(const std::string& packet_from_len) {
    uint8_t check = block_check(reinterpret_cast<const uint8_t*>(packet_from_len.data()), packet_from_len.size());
    return std::string(1, char(check));
}

} // namespace

uint8_t block_check(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for(size_t i = 0; i < size; i++) sum += data[i];
    sum &= 0xFF;
    // Folds the top two bits of the 8-bit sum into the low six, giving one printable character.
    // For an empty 'Z' packet with sequence 0 the sum is 35 + 32 + 90 = 157; 157 + 2 = 159, and
    // 159 & 63 = 31, sent as '?'.
    return tochar((sum + (sum >> 6)) & 63);
}

void encode_byte(uint8_t byte, std::string& out) {
    if(is_control(byte)) {
        out.push_back(char(kQuote));
        // Flipping bit 6 makes the byte printable: 0x0D goes out as "#M", and decode flips it
        // back.
        out.push_back(char(byte ^ 64));
    } else if(byte == kQuote) {
        out.push_back(char(kQuote));
        out.push_back(char(kQuote));
    } else {
        out.push_back(char(byte));
    }
}

size_t encode(const uint8_t* data, size_t size, size_t max_chars, std::string& out) {
    size_t taken = 0;
    const size_t start = out.size();
    while(taken < size) {
        // Must agree with what encode_byte emits. Counting the pair beforehand keeps a quote from
        // being parted from its byte at the limit.
        size_t need = (is_control(data[taken]) || data[taken] == kQuote) ? 2 : 1;
        if(out.size() - start + need > max_chars) break;
        encode_byte(data[taken], out);
        taken++;
    }
    return taken;
}

bool decode(const uint8_t* data, size_t size, std::string& out) {
    for(size_t i = 0; i < size; i++) {
        if(data[i] != kQuote) {
            out.push_back(char(data[i]));
            continue;
        }
        // A quote as the last character has nothing to apply to, so the data is malformed; out
        // keeps what was decoded so far.
        if(++i == size) return false;
        uint8_t next = data[i];
        out.push_back(char(next == kQuote ? next : next ^ 64));
    }
    return true;
}

std::string build_packet(uint8_t seq, uint8_t type, const std::string& data) {
    std::string body;
    // LEN counts sequence, type, data and check, hence the 3. It must fit one printable character,
    // so data may be at most 91 characters, giving 94.
    body.push_back(char(tochar(uint32_t(data.size()) + 3)));
    body.push_back(char(tochar(seq & 63)));
    body.push_back(char(type));
    body += data;
    return std::string(1, char(kMark)) + body + check_over(body) + char(kEol);
}

std::string build_extended_packet(uint8_t seq, uint8_t type, const std::string& data) {
    // The extended length counts the data and the final check, written as two base-95 digits: 9000
    // characters give 9001, sent as 94 and 71.
    const uint32_t lenx = uint32_t(data.size()) + 1;
    std::string head;
    head.push_back(char(tochar(0)));
    head.push_back(char(tochar(seq & 63)));
    head.push_back(char(type));
    head.push_back(char(tochar(lenx / 95)));
    head.push_back(char(tochar(lenx % 95)));
    // The header has a check of its own, and the final check covers that one too.
    std::string body = head + check_over(head) + data;
    return std::string(1, char(kMark)) + body + check_over(body) + char(kEol);
}

void Receiver::reset(size_t max_length) {
    state_ = State::Mark;
    error_ = "";
    set_max_length(max_length);
}

void Receiver::set_max_length(size_t max_length) {
    // The cap keeps every accepted packet within the fixed buffer used for the check. The parsing
    // state is left alone, so the limit can change between packets.
    max_length_ = max_length > kNormalMax ? kNormalMax : max_length;
}

Receiver::Result Receiver::fail(const char* reason) {
    // The error sticks until reset. Only the pointer is kept, so reason must be a literal or
    // error_text_.
    state_ = State::Error;
    error_ = reason;
    return Result::Error;
}

Receiver::Result Receiver::feed(uint8_t byte) {
    switch(state_) {
    case State::Mark:
        // Anything before a mark is skipped silently, such as noise between packets.
        if(byte == kMark) state_ = State::Len;
        return Result::Pending;
    case State::Len: {
        /* A byte below the printable range cannot be a length (and extended packets, whose LEN
         * is a space, are not taken from the peer). */
        uint32_t len = byte >= 32 ? unchar(byte) : 0;
        if(len > max_length_) {
            snprintf(error_text_, sizeof(error_text_), "Invalid packet length: %u > %lu", unsigned(len),
                (unsigned long)max_length_);
            return fail(error_text_);
        }
        if(len < 3) {
            snprintf(error_text_, sizeof(error_text_), "Invalid packet length: %u < 3", unsigned(len));
            return fail(error_text_);
        }
        len_ = uint8_t(len);
        packet_.size = 0;
        state_ = State::Seq;
        break;
    }
    case State::Seq:
        if(byte < 32 || unchar(byte) > 63) return fail("Invalid sequence number");
        packet_.seq = uint8_t(unchar(byte));
        state_ = State::Type;
        break;
    case State::Type:
        packet_.type = byte;
        // A LEN of 3 means no data, so the next byte is already the check.
        state_ = len_ == 3 ? State::Check : State::Data;
        break;
    case State::Data:
        packet_.data[packet_.size++] = byte;
        if(packet_.size == size_t(len_) - 3) state_ = State::Check;
        break;
    case State::Check: {
        /* The check covers LEN, SEQ, TYPE and the data. */
        uint8_t covered[kNormalMax + 1];
        covered[0] = tochar(len_);
        covered[1] = tochar(packet_.seq);
        covered[2] = packet_.type;
        for(size_t i = 0; i < packet_.size; i++) covered[3 + i] = packet_.data[i];
        if(byte != block_check(covered, 3 + packet_.size)) return fail("Invalid block check");
        state_ = State::Eol;
        return Result::Pending;
    }
    case State::Eol:
        if(byte != kEol) return fail("Invalid end of packet");
        // Ready for the next mark before the packet is reported. The caller must use packet_
        // before feeding on, as the next packet overwrites it.
        state_ = State::Mark;
        return Result::Packet;
    case State::Error: return Result::Error;
    }
    return Result::Pending;
}

} // namespace kermit
