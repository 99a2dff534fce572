/* The Kermit sender's transfer: send-init, file header, data, end of file, break. */
#include "kermit.h"

#include <cstdlib>
#include <string>

#include "kermit_packet.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

#define TAG "Kermit"

using kermit::tochar;
using kermit::unchar;

struct kermit_t {
    size_t max_packet_length;
    size_t max_ext_packet_length;
    uint8_t seq_counter; /* the next sequence number to send, 0..63 */
    KermitIo io;
    void* context;
    kermit::Receiver receiver;
    KermitTransferState state;
    bool failed;
    bool long_packets; /* the peer takes extended packets */
};

namespace {

std::string send_init_data(uint8_t timeout_seconds) {
    std::string d;
    d.push_back(char(tochar(KERMIT_MAX_PACKET_LENGTH))); /* MAXL */
    d.push_back(char(tochar(timeout_seconds)));          /* TIME */
    d.push_back(char(tochar(0)));                        /* NPAD */
    d.push_back(char(64));                               /* PADC */
    d.push_back(char(tochar(kermit::kEol)));             /* EOL */
    d.push_back(char(kermit::kQuote));                   /* QCTL */
    d.push_back('N');                                    /* QBIN: no 8-bit prefixing */
    d.push_back('1');                                    /* CHKT */
    d.push_back(' ');                                    /* REPT: no repeat counts */
    d.push_back(char(tochar(2)));                        /* CAPAS: long packets */
    d.push_back(char(tochar(0)));                        /* WINDO */
    d.push_back(char(tochar(KERMIT_MAX_EXT_PACKET_LENGTH / 95)));
    d.push_back(char(tochar(KERMIT_MAX_EXT_PACKET_LENGTH % 95)));
    return d;
}

bool fail(kermit_t* k) {
    k->failed = true;
    return false;
}

bool send(kermit_t* k, const std::string& packet) {
    size_t sent = k->io.comms_send(k->context, reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    if(sent != packet.size()) {
        MIVO_LOG_E(TAG, "Short send: %zu of %zu", sent, packet.size());
        return fail(k);
    }
    k->seq_counter = (k->seq_counter + 1) & 63;
    return true;
}

bool send_normal(kermit_t* k, uint8_t type, const std::string& data) {
    return send(k, kermit::build_packet(k->seq_counter, type, data));
}

/* The peer's send-init answer: its lengths, never above what this side offered. The bootloader
 * answers with the 13 fields this side sends; other receivers add fields after them (and may
 * continue CAPAS over more bytes), which are skipped. */
bool take_params(kermit_t* k, const kermit::Packet& p) {
    /* A receiver without long packets may stop before them (before CAPAS even): all it must
     * give is its MAXL. */
    if(p.size < 1) {
        MIVO_LOG_E(TAG, "Invalid ACK packet size: %ld", long(p.size));
        return fail(k);
    }
    size_t capas_end = 9;
    while(capas_end < p.size && p.data[capas_end] >= 32 && (unchar(p.data[capas_end]) & 1)) capas_end++;
    const size_t windo = capas_end + 1;
    size_t maxl = p.data[0] >= 32 ? unchar(p.data[0]) : 0;
    /* CAPAS bit 1: long packets. A peer without them gets the data in normal packets. */
    const bool has_lengths = windo + 2 < p.size && p.data[windo + 1] >= 32 && p.data[windo + 2] >= 32;
    const bool long_packets = p.size > 9 && p.data[9] >= 32 && (unchar(p.data[9]) & 2) && has_lengths;
    size_t maxlx = 0;
    if(long_packets) maxlx = unchar(p.data[windo + 1]) * 95 + unchar(p.data[windo + 2]);
    /* Every packet needs room for at least one quoted byte besides its frame. */
    if(maxl < 10 || (long_packets && maxlx < kermit::kExtendedOverhead + 2)) {
        MIVO_LOG_E(TAG, "Invalid ACK parameters: max len %ld, max ext len %ld", long(maxl), long(maxlx));
        return fail(k);
    }
    k->long_packets = long_packets;
    k->max_packet_length = maxl < KERMIT_MAX_PACKET_LENGTH ? maxl : KERMIT_MAX_PACKET_LENGTH;
    k->max_ext_packet_length = maxlx < KERMIT_MAX_EXT_PACKET_LENGTH ? maxlx : KERMIT_MAX_EXT_PACKET_LENGTH;
    k->receiver.set_max_length(k->max_packet_length);
    MIVO_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", long(k->max_packet_length),
        long(k->max_ext_packet_length));
    return true;
}

/* The next data packet, or the end of file. */
bool send_next_data(kermit_t* k) {
    /* The whole packet, mark to check, stays within the peer's maximum. */
    const size_t max_chars = k->long_packets ? k->max_ext_packet_length - kermit::kExtendedOverhead
                                             : k->max_packet_length - kermit::kNormalOverhead;
    const size_t piece = max_chars / 2;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(piece > 0 ? piece : 1));
    mivo_check(buffer != nullptr);
    size_t got = k->io.src_file_read(k->context, buffer, piece);
    if(got > piece) got = piece;
    bool ok;
    if(got == 0) {
        MIVO_LOG_I(TAG, "EOF packet");
        k->state = KermitTransferStateSendFileEof;
        ok = send_normal(k, 'Z', "");
    } else {
        std::string data;
        size_t taken = kermit::encode(buffer, got, max_chars, data);
        mivo_check(taken == got);
        ok = send(k, k->long_packets ? kermit::build_extended_packet(k->seq_counter, 'D', data)
                                     : kermit::build_packet(k->seq_counter, 'D', data));
    }
    free(buffer);
    return ok;
}

bool on_ack(kermit_t* k, const kermit::Packet& p) {
    switch(k->state) {
    case KermitTransferStateSyncParams:
        if(!take_params(k, p)) return false;
        k->state = KermitTransferStateSendFileData;
        return send_normal(k, 'F', KERMIT_FILE_NAME);
    case KermitTransferStateSendFileData: return send_next_data(k);
    case KermitTransferStateSendFileEof:
        k->state = KermitTransferStateSendBreak;
        return send_normal(k, 'B', "");
    case KermitTransferStateSendBreak:
        MIVO_LOG_I(TAG, "File transfer done");
        k->state = KermitTransferStateDone;
        return true;
    default:
        MIVO_LOG_E(TAG, "Invalid state for ACK packet: %d", int(k->state));
        return fail(k);
    }
}

bool on_packet(kermit_t* k, const kermit::Packet& p) {
    if(((p.seq + 1) & 63) != k->seq_counter) {
        MIVO_LOG_E(TAG, "Broken sequencing");
        return fail(k);
    }
    if(p.type == 'N') {
        MIVO_LOG_E(TAG, "NAK received");
        return fail(k);
    }
    if(p.type != 'Y') {
        MIVO_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", p.type >= 32 && p.type < 127 ? p.type : '?',
            unsigned(p.type));
        return fail(k);
    }
    return on_ack(k, p);
}

} // namespace

kermit_t* kermit_alloc(const KermitIo* io, void* context) {
    mivo_check(io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    auto* k = new kermit_t{};
    k->io = *io;
    k->context = context;
    kermit_reset_state(k);
    return k;
}

void kermit_free(kermit_t* kermit) {
    delete kermit;
}

void kermit_reset_state(kermit_t* k) {
    k->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    k->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    k->seq_counter = 0;
    k->receiver.reset(k->max_packet_length);
    k->state = KermitTransferStateIdle;
    k->failed = false;
    k->long_packets = true;
}

bool kermit_start(kermit_t* k, uint8_t timeout_seconds) {
    kermit_reset_state(k);
    k->state = KermitTransferStateSyncParams;
    return send_normal(k, 'S', send_init_data(timeout_seconds));
}

bool kermit_feed_serial_data(kermit_t* k, const uint8_t* data, size_t length) {
    for(size_t i = 0; i < length; i++) {
        if(k->failed) return false;
        switch(k->receiver.feed(data[i])) {
        case kermit::Receiver::Result::Pending: break;
        case kermit::Receiver::Result::Error:
            MIVO_LOG_E(TAG, "%s", k->receiver.error());
            return fail(k);
        case kermit::Receiver::Result::Packet:
            if(k->state == KermitTransferStateDone) break; /* nothing is owed an answer any more */
            if(!on_packet(k, k->receiver.packet())) return false;
            break;
        }
    }
    return !k->failed;
}

bool kermit_is_active(const kermit_t* k) {
    return k->state != KermitTransferStateDone && k->state != KermitTransferStateIdle && !k->failed;
}

bool kermit_is_done(const kermit_t* k) {
    return k->state == KermitTransferStateDone;
}

KermitTransferState kermit_transfer_state(const kermit_t* k) {
    return k->state;
}

size_t kermit_max_packet_length(const kermit_t* k) {
    return k->max_packet_length;
}

size_t kermit_max_ext_packet_length(const kermit_t* k) {
    return k->max_ext_packet_length;
}
