/* The Kermit sender on its own: encodings, checks, packets, the receiver of the peer's answers,
 * and whole transfers against a scripted peer. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kermit.h"
#include "kermit_packet.h"

namespace {

using kermit::Receiver;

// Builds a string from numbers, so that bytes above 0x7F and zeros can stand next to characters
// without escapes.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for(int b : list) s.push_back(char(b));
    return s;
}

// A quoted control byte is sent as '#' and the byte with bit 6 flipped: 0x0D becomes 0x4D, 'M',
// and 0x7F becomes 0x3F, '?'. The top bit stays as it is, so 0x8D gives 0xCD. '#' is only doubled.
// 0xA0 and 0xFF go through unquoted.
TEST(KermitEncoding, QuotesControlBytesDelAndTheQuoteOnly) {
    struct Case {
        uint8_t byte;
        std::string encoded;
    } cases[] = {
        {0x0D, "#M"}, {0x23, "##"}, {0x7F, "#?"}, {0x8D, bytes({'#', 0xCD})}, {0x41, "A"}, {0x00, "#@"},
        {0x1F, "#_"}, {0x80, bytes({'#', 0xC0})}, {0x9F, bytes({'#', 0xDF})}, {0xA0, bytes({0xA0})},
        {0xFF, bytes({0xFF})}, {0x20, " "},
    };
    for(const Case& c : cases) {
        std::string out;
        kermit::encode_byte(c.byte, out);
        EXPECT_EQ(out, c.encoded) << "byte " << int(c.byte);
        // Decoding has to give the same single byte back, so both directions are held to one
        // table.
        std::string back;
        ASSERT_TRUE(kermit::decode(reinterpret_cast<const uint8_t*>(out.data()), out.size(), back));
        EXPECT_EQ(back, std::string(1, char(c.byte)));
    }
}

// The result counts source bytes taken, not bytes written. With room for 3, "ab" leaves one place
// and "#M" needs two, so 2 are taken; with room for 4 the pair fits and 3 are taken. A pair is
// never split between packets.
TEST(KermitEncoding, StopsBeforeAQuotedByteThatWouldNotFit) {
    const uint8_t data[] = {'a', 'b', 0x0D, 'c'};
    std::string out;
    EXPECT_EQ(kermit::encode(data, sizeof(data), 3, out), 2u);
    EXPECT_EQ(out, "ab");
    out.clear();
    EXPECT_EQ(kermit::encode(data, sizeof(data), 4, out), 3u);
    EXPECT_EQ(out, "ab#M");
}

TEST(KermitPacket, NormalPacketHasTheKnownBlockCheck) {
    /* An acknowledgement of packet 0: LEN '#' (3), SEQ ' ', TYPE 'Y'; sum 0x23+0x20+0x59 = 0x9C,
     * (0x9C + 2) & 63 = 30, check '>'. */
    EXPECT_EQ(kermit::build_packet(0, 'Y', ""), bytes({0x01, '#', ' ', 'Y', '>', 0x0D}));
    // The check runs from LEN to the end of the data; the mark in front is left out.
    EXPECT_EQ(kermit::block_check(reinterpret_cast<const uint8_t*>("# Y"), 3), uint8_t('>'));
}

// The extended length counts the data and the check byte, as two base-95 digits with 32 added to
// each. 93 bytes give 94, digits 0 and 94; 94 bytes give 95, digits 1 and 0; 9023 bytes give 9024,
// digits 94 and 94, the most that two digits hold.
TEST(KermitPacket, ExtendedLengthsAreBase95AndCountTheCheck) {
    struct Case {
        size_t data;
        uint8_t lenx1, lenx2;
    } cases[] = {{0, 32, 33}, {93, 32, 32 + 94}, {94, 33, 32}, {9023, 32 + 94, 32 + 94}};
    for(const Case& c : cases) {
        std::string p = kermit::build_extended_packet(5, 'D', std::string(c.data, 'x'));
        // Mark, six header bytes, the data, then the check and the carriage return.
        ASSERT_EQ(p.size(), 1 + 6 + c.data + 2);
        EXPECT_EQ(uint8_t(p[1]), 32) << "LEN is a space";
        EXPECT_EQ(uint8_t(p[2]), 32 + 5);
        EXPECT_EQ(uint8_t(p[4]), c.lenx1) << c.data;
        EXPECT_EQ(uint8_t(p[5]), c.lenx2) << c.data;
        // The header has a check of its own over the five bytes from LEN to the second length
        // digit. The final check covers all between the mark and itself, this header check
        // included.
        EXPECT_EQ(uint8_t(p[6]), kermit::block_check(reinterpret_cast<const uint8_t*>(p.data() + 1), 5));
        EXPECT_EQ(uint8_t(p[p.size() - 2]),
            kermit::block_check(reinterpret_cast<const uint8_t*>(p.data() + 1), p.size() - 3));
    }
}

// Stops at the first result that is not Pending and leaves the rest of the text unfed. Pending at
// the end means the text ran out before a packet was complete.
Receiver::Result feed_all(Receiver& rx, const std::string& text) {
    Receiver::Result last = Receiver::Result::Pending;
    for(char c : text) {
        last = rx.feed(uint8_t(c));
        if(last != Receiver::Result::Pending) return last;
    }
    return last;
}

TEST(KermitReceiver, TakesAValidPacketAfterLineNoise) {
    Receiver rx;
    rx.reset(94);
    std::string packet = kermit::build_packet(7, 'Y', "abc");
    EXPECT_EQ(feed_all(rx, "\r\nnoise" + packet), Receiver::Result::Packet);
    EXPECT_EQ(rx.packet().seq, 7);
    EXPECT_EQ(rx.packet().type, 'Y');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rx.packet().data), rx.packet().size), "abc");
}

TEST(KermitReceiver, RejectsMalformedPacketsAndStaysFailed) {
    std::string good = kermit::build_packet(1, 'Y', "ab");
    std::string bad_check = good;
    // The check is the last byte but one, with the carriage return behind it.
    bad_check[good.size() - 2] ^= 1;
    std::string bad_eol = good;
    bad_eol.back() = 'x';
    // The two length cases end right after LEN, so the refusal has to come from that byte alone.
    // The least LEN is 3, for sequence, type and check. A space stands for 0, the sign of an
    // extended packet, which is not taken from the peer.
    struct Case {
        const char* name;
        size_t max;
        std::string text;
        const char* error;
    } cases[] = {
        {"check", 94, bad_check, "Invalid block check"},
        {"end", 94, bad_eol, "Invalid end of packet"},
        {"shorter than its header", 94, bytes({0x01, 32 + 2}), "Invalid packet length: 2 < 3"},
        {"extended from the peer", 94, bytes({0x01, ' '}), "Invalid packet length: 0 < 3"},
    };
    for(const Case& c : cases) {
        Receiver rx;
        rx.reset(c.max);
        EXPECT_EQ(feed_all(rx, c.text), Receiver::Result::Error) << c.name;
        EXPECT_STREQ(rx.error(), c.error) << c.name;
        // Even a good packet is refused after an error; only reset() makes the receiver usable
        // again, as the checks below do.
        EXPECT_EQ(feed_all(rx, kermit::build_packet(2, 'Y', "")), Receiver::Result::Error) << c.name;
    }
    /* Too long for the agreed length: LEN of "ab" is 5, one over a limit of 4 (5 itself passes). */
    Receiver rx;
    rx.reset(5);
    EXPECT_EQ(feed_all(rx, good), Receiver::Result::Packet);
    rx.reset(4);
    EXPECT_EQ(feed_all(rx, good), Receiver::Result::Error);
    EXPECT_STREQ(rx.error(), "Invalid packet length: 5 > 4");
}

/* A peer that answers every packet the sender sends, decoding the file as a receiver would. */
struct Peer {
    std::string file;
    std::vector<uint8_t> sent; /* the sender's bytes not yet parsed */
    std::vector<std::string> types;
    // Stays 0 while only normal packets arrive.
    size_t max_lenx_seen = 0;
    uint32_t offered_ext = 9024;
    size_t short_send_at = SIZE_MAX; /* the packet count at which the line takes fewer bytes */
    size_t packets = 0;
    std::string source;
    size_t source_pos = 0;

    // Hands out the source in pieces as large as asked for, then 0 once all of it is read.
    static size_t read(void* context, uint8_t* buffer, size_t length) {
        auto* p = static_cast<Peer*>(context);
        size_t n = std::min(length, p->source.size() - p->source_pos);
        std::copy_n(p->source.data() + p->source_pos, n, buffer);
        p->source_pos += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* data, size_t length) {
        auto* p = static_cast<Peer*>(context);
        // The count starts at 0, so a value of 3 hits the fourth send. That packet is not stored
        // either, and the peer never sees it.
        if(p->packets++ == p->short_send_at) return length - 1;
        p->sent.insert(p->sent.end(), data, data + length);
        return length;
    }

    /* Parses one whole packet of the sender's; its type and seq, with the data decoded. */
    bool take(uint8_t* seq, uint8_t* type, std::string* data) {
        // Nothing waiting means the sender has not sent the packet that was due.
        if(sent.empty()) return false;
        EXPECT_EQ(sent[0], 0x01);
        size_t len = sent[1] - 32;
        size_t head, body;
        if(len == 0) {
            // The inverse of the two base-95 digits: characters 33 and 32 give 1 * 95 + 0 = 95.
            size_t lenx = (sent[4] - 32) * 95 + (sent[5] - 32);
            max_lenx_seen = std::max(max_lenx_seen, lenx);
            EXPECT_EQ(sent[6], kermit::block_check(sent.data() + 1, 5));
            head = 7;
            // The extended length includes the check byte, hence the 1. LEN of a normal packet
            // also counts sequence and type, hence the 3 below: an acknowledgement with LEN 3 has
            // no data.
            body = lenx - 1;
        } else {
            head = 4;
            body = len - 3;
        }
        *seq = sent[2] - 32;
        *type = sent[3];
        // Two more for the check and the carriage return.
        size_t total = head + body + 2;
        EXPECT_GE(sent.size(), total);
        EXPECT_EQ(sent[head + body], kermit::block_check(sent.data() + 1, head + body - 1));
        EXPECT_EQ(sent[total - 1], 0x0D);
        data->clear();
        EXPECT_TRUE(kermit::decode(sent.data() + head, body, *data));
        // Removes just this packet, and only after its data is decoded, since the decoder reads
        // from the same buffer.
        sent.erase(sent.begin(), sent.begin() + long(total));
        types.push_back(std::string(1, char(*type)));
        return true;
    }
};

// The peer's parameters, in the order in which the sender makes its own offer. The long length is
// split into base-95 digits: 300 becomes 3 and 15, sent as 35 and 47. Neither digit may pass 94,
// so 9024 is the largest value.
std::string init_answer(uint32_t maxl, uint32_t maxlx) {
    std::string d;
    d.push_back(char(32 + maxl));
    d += bytes({32 + 5, 32, '@', 32 + 13, '#', 'N', '1', ' ', 32 + 2, 32});
    d.push_back(char(32 + maxlx / 95));
    d.push_back(char(32 + maxlx % 95));
    return d;
}

/* Runs a transfer: the peer acknowledges each packet (answer() may replace an answer). */
template <typename Answer>
bool transfer(Peer& peer, kermit_t* k, Answer answer) {
    if(!kermit_start(k, 2)) return false;
    // The guard only ends a transfer that would go on for ever.
    for(int guard = 0; guard < 100000 && kermit_is_active(k); guard++) {
        uint8_t seq, type;
        std::string data;
        // One packet is taken and one answer given per round, since the sender waits for each
        // answer before it sends on.
        if(!peer.take(&seq, &type, &data)) return false;
        if(type == 'F') {
            EXPECT_EQ(data, KERMIT_FILE_NAME);
        }
        if(type == 'D') peer.file += data;
        std::string reply = answer(seq, type);
        // An empty string from answer() stands for the usual acknowledgement. Only the answer to
        // 'S' carries parameters, and without them the sender cannot go on.
        if(reply.empty()) {
            reply = kermit::build_packet(seq, 'Y', type == 'S' ? init_answer(94, peer.offered_ext) : "");
        }
        if(!kermit_feed_serial_data(k, reinterpret_cast<const uint8_t*>(reply.data()), reply.size())) return false;
    }
    return kermit_is_done(k);
}

// 7 is odd, so each run of 256 bytes holds every value once. i / 256 shifts each run by one, so a
// lost or repeated block of 256 would show.
std::string every_byte_file(size_t size) {
    std::string s;
    for(size_t i = 0; i < size; i++) s.push_back(char((i * 7 + i / 256) & 0xFF));
    return s;
}

TEST(KermitSender, SendsAWholeFileOverMoreThan64PacketsWithinTheAgreedLength) {
    Peer peer;
    peer.offered_ext = 300;
    peer.source = every_byte_file(30000);
    KermitIo io = {Peer::read, Peer::send};
    kermit_t* k = kermit_alloc(&io, &peer);
    ASSERT_TRUE(transfer(peer, k, [](uint8_t, uint8_t) { return std::string(); }));
    EXPECT_EQ(peer.file, peer.source);
    EXPECT_EQ(kermit_max_ext_packet_length(k), 300u);
    EXPECT_LE(peer.max_lenx_seen, 300u);
    size_t data_packets = std::count(peer.types.begin(), peer.types.end(), "D");
    // Sequence numbers run from 0 to 63. At most 299 data bytes fit in a packet of length 300, so
    // 30000 bytes need at least 101 packets.
    EXPECT_GT(data_packets, 64u) << "the sequence numbers wrapped";
    EXPECT_EQ(peer.types.front(), "S");
    EXPECT_EQ(peer.types[1], "F");
    EXPECT_EQ(*(peer.types.end() - 2), "Z");
    EXPECT_EQ(peer.types.back(), "B");
    kermit_free(k);
}

TEST(KermitSender, NeverGoesBeyondItsOwnOfferWhateverThePeerAsks) {
    Peer peer;
    // 9024, the largest length that two base-95 digits can express.
    peer.offered_ext = 95 * 95 - 1;
    peer.source = std::string(40000, '\r'); /* every byte doubles */
    KermitIo io = {Peer::read, Peer::send};
    kermit_t* k = kermit_alloc(&io, &peer);
    ASSERT_TRUE(transfer(peer, k, [](uint8_t, uint8_t) { return std::string(); }));
    EXPECT_EQ(peer.file, peer.source);
    EXPECT_LE(peer.max_lenx_seen, size_t(KERMIT_MAX_EXT_PACKET_LENGTH));
    kermit_free(k);
}

TEST(KermitSender, FailsOnAnswersItCannotAccept) {
    struct Case {
        const char* name;
        /* The answer to the packet of this type (seq of the packet given). */
        char at_type;
        // Used for packets of at_type only; the others get the usual acknowledgement. An agreed
        // long length of 1 has room for the check byte and for no data.
        std::string (*answer)(uint8_t seq);
    } cases[] = {
        {"NAK of data", 'D', [](uint8_t seq) { return kermit::build_packet(seq, 'N', ""); }},
        {"wrong sequence", 'D', [](uint8_t seq) { return kermit::build_packet((seq + 3) & 63, 'Y', ""); }},
        {"error packet", 'F', [](uint8_t seq) { return kermit::build_packet(seq, 'E', "no"); }},
        {"empty send-init answer", 'S', [](uint8_t seq) { return kermit::build_packet(seq, 'Y', ""); }},
        {"no room for long packets", 'S',
            [](uint8_t seq) { return kermit::build_packet(seq, 'Y', init_answer(94, 1)); }},
        {"corrupt check", 'Z',
            [](uint8_t seq) {
                std::string p = kermit::build_packet(seq, 'Y', "");
                p[p.size() - 2] ^= 1;
                return p;
            }},
    };
    for(const Case& c : cases) {
        Peer peer;
        peer.source = every_byte_file(5000);
        KermitIo io = {Peer::read, Peer::send};
        kermit_t* k = kermit_alloc(&io, &peer);
        char at = c.at_type;
        auto answer = c.answer;
        EXPECT_FALSE(transfer(peer, k, [&](uint8_t seq, uint8_t type) {
            return type == uint8_t(at) ? answer(seq) : std::string();
        })) << c.name;
        // A failed transfer ends neither done nor active. For 'Z' this holds even though all the
        // data has been delivered by then.
        EXPECT_FALSE(kermit_is_done(k)) << c.name;
        EXPECT_FALSE(kermit_is_active(k)) << c.name;
        kermit_free(k);
    }
}

TEST(KermitSender, AShortSendEndsTheTransfer) {
    Peer peer;
    // Two data packets carry at most 2 * 9023 = 18046 bytes, so a second one is sure to be sent.
    peer.source = every_byte_file(20000);
    peer.short_send_at = 3; /* S, F, D, then the second D goes out short */
    KermitIo io = {Peer::read, Peer::send};
    kermit_t* k = kermit_alloc(&io, &peer);
    EXPECT_FALSE(transfer(peer, k, [](uint8_t, uint8_t) { return std::string(); }));
    EXPECT_FALSE(kermit_is_active(k));
    kermit_free(k);
}

TEST(KermitSender, SendInitOffersTheFixedParameters) {
    Peer peer;
    KermitIo io = {Peer::read, Peer::send};
    kermit_t* k = kermit_alloc(&io, &peer);
    // kermit_start sends the first packet itself, before any answer is fed.
    ASSERT_TRUE(kermit_start(k, 2));
    std::string raw(peer.sent.begin(), peer.sent.end());
    /* MARK, LEN 16, SEQ 0, 'S', then MAXL 94, TIME 2, NPAD 0, PADC 64, EOL 13, '#', 'N', '1', ' ',
     * CAPAS long packets, WINDO 0, 9024 as 94 * 95 + 94. */
    EXPECT_EQ(raw.substr(0, 4 + 13), bytes({0x01, 32 + 16, 32, 'S', 32 + 94, 32 + 2, 32, 64, 32 + 13, '#', 'N', '1', ' ',
                                         32 + 2, 32, 32 + 94, 32 + 94}));
    // Four bytes up to the type, 13 of parameters, then the check and the carriage return. LEN is
    // 16 because it counts the parameters plus sequence, type and check.
    EXPECT_EQ(raw.size(), 4u + 13 + 2);
    EXPECT_TRUE(kermit_is_active(k));
    kermit_free(k);
}

} // namespace
