/*
 * Kermit packet building and parsing, without any transfer state: the character encoding, the
 * type-1 block check, normal and extended packets, and the byte-wise receiver for the short
 * packets the peer answers with.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kermit {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr uint8_t kQuote = '#';
constexpr size_t kSendInitSize = 13;
/* The longest normal packet: LEN counts SEQ, TYPE, data and the check. */
constexpr size_t kNormalMax = 94;
constexpr size_t kNormalDataMax = kNormalMax - 3;
/* What a packet holds besides its data, from the mark to the check: MARK LEN SEQ TYPE CHECK, and
 * for an extended packet also LENX1 LENX2 HCHECK. A receiver's maximum covers all of it. */
constexpr size_t kNormalOverhead = 5;
constexpr size_t kExtendedOverhead = 8;
/* An extended length is two base-95 digits. */
constexpr size_t kExtendedMax = 95 * 95 - 1;

constexpr uint8_t tochar(uint32_t x) { return uint8_t(x + 32); }
constexpr uint32_t unchar(uint8_t c) { return uint32_t(c) - 32; }

/* The type-1 block check of `size` bytes, as a printable character. */
uint8_t block_check(const uint8_t* data, size_t size);

/* Appends the encoding of one file byte: control characters and DEL as '#' and the byte XOR 64,
 * '#' as two '#', the rest as it is. */
void encode_byte(uint8_t byte, std::string& out);
/* Encodes bytes of `data` while the encoding stays within `max_chars`; returns how many it took. */
size_t encode(const uint8_t* data, size_t size, size_t max_chars, std::string& out);
/* The inverse of encode_byte over a whole field; false on a '#' without a following character. */
bool decode(const uint8_t* data, size_t size, std::string& out);

/* A normal packet (pre: data.size() <= kNormalDataMax). */
std::string build_packet(uint8_t seq, uint8_t type, const std::string& data);
/* An extended packet (pre: data.size() + 1 <= kExtendedMax). */
std::string build_extended_packet(uint8_t seq, uint8_t type, const std::string& data);

struct Packet {
    uint8_t seq;
    uint8_t type;
    size_t size;
    uint8_t data[kNormalDataMax];
};

/* The receiver of the peer's packets, one byte at a time: normal packets only, each with its
 * check verified. After an error every further byte fails until reset. */
class Receiver {
public:
    enum class Result { Pending, Packet, Error };

    void reset(size_t max_length);
    /* Never above kNormalMax. */
    void set_max_length(size_t max_length);
    Result feed(uint8_t byte);
    const Packet& packet() const { return packet_; }
    /* The reason of the last Error. */
    const char* error() const { return error_; }

private:
    enum class State { Mark, Len, Seq, Type, Data, Check, Eol, Error };
    Result fail(const char* reason);

    State state_ = State::Mark;
    size_t max_length_ = kNormalMax;
    uint8_t len_ = 0;
    Packet packet_{};
    const char* error_ = "";
    char error_text_[64] = {};
};

} // namespace kermit
