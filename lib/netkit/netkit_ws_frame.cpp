/*
 * Decodes masked client frames and joins fragments into whole messages. The step function first
 * has the header reader confirm that a complete, permitted frame is in the buffer, then unmasks
 * the payload in place and sorts the frame by opcode. Control frames and unfragmented messages are
 * handed out as views into the caller's buffer, while fragments are copied into the assembler
 * until the final one arrives. The assembler is the one state kept between calls, and the caller
 * has to reset it after a joined message before the next message starts.
 */
#include "netkit_ws_frame.h"

#include <cstring>

namespace {

// Bit 3 separates the groups: close, ping and pong are 8 to 10, the data opcodes 0 to 2.
bool is_control(uint8_t opcode) {
    return (opcode & 0x08) != 0;
}

} // namespace

// The header's fields are filled in as the bytes are read, so they are complete only when the
// result is Ok.
NetkitWsParseResult netkit_ws_parse_header(const uint8_t* buf, size_t len, size_t max_payload,
    NetkitWsFrameHeader* header) {
    if(len < 2) return NetkitWsParseIncomplete;
    header->fin = (buf[0] & 0x80) != 0;
    header->opcode = buf[0] & 0x0F;
    header->masked = (buf[1] & 0x80) != 0;
    /* No extension was agreed, so the reserved bits stay clear. */
    if((buf[0] & 0x70) != 0) return NetkitWsParseError;
    switch(header->opcode) {
    case NetkitWsOpContinue:
    case NetkitWsOpText:
    case NetkitWsOpBinary:
    case NetkitWsOpClose:
    case NetkitWsOpPing:
    case NetkitWsOpPong: break;
    default: return NetkitWsParseError;
    }
    if(!header->masked) return NetkitWsParseError;
    const uint8_t short_length = buf[1] & 0x7F;
    size_t at = 2;
    if(short_length == 126) {
        if(len < 4) return NetkitWsParseIncomplete;
        // Big-endian: the bytes 0x01, 0x2C give 300.
        header->payload_length = (static_cast<uint64_t>(buf[2]) << 8) | buf[3];
        at = 4;
    } else if(short_length == 127) {
        if(len < 10) return NetkitWsParseIncomplete;
        header->payload_length = 0;
        for(int i = 0; i < 8; ++i) header->payload_length = (header->payload_length << 8) | buf[2 + i];
        at = 10;
    } else {
        header->payload_length = short_length;
    }
    // This stands before the size limit and does not depend on it, so an overlong control frame
    // remains an error when netkit_ws_step parses again without a limit.
    if(is_control(header->opcode) && (!header->fin || header->payload_length > 125)) return NetkitWsParseError;
    // Tested before the payload has arrived, so an oversized frame is refused from its length
    // field instead of being buffered first.
    if(header->payload_length > max_payload) return NetkitWsParseError;
    if(len < at + 4) return NetkitWsParseIncomplete;
    memcpy(header->mask, buf + at, 4);
    header->header_length = at + 4;
    // The check above ensures len covers the header, so the subtraction cannot wrap; adding a huge
    // payload length to the header length could.
    if(len - header->header_length < header->payload_length) return NetkitWsParseIncomplete;
    return NetkitWsParseOk;
}

NetkitWsStep netkit_ws_step(NetkitWsAssembler* assembler, uint8_t* buf, size_t len, size_t* used,
    NetkitWsMessage* message) {
    *used = 0;
    NetkitWsFrameHeader header;
    // The limit covers the whole message: with 10000 bytes already joined, the next frame may
    // bring 6384. Stored fragments have passed this same test, so the difference does not go below
    // zero.
    const size_t room = NETKIT_WS_MAX_MESSAGE - assembler->fragments.len;
    const NetkitWsParseResult result = netkit_ws_parse_header(buf, len, room, &header);
    if(result == NetkitWsParseIncomplete) return NetkitWsStepIncomplete;
    if(result == NetkitWsParseError) {
        /* The same frame without the size limit tells a frame too large from a broken one. */
        NetkitWsFrameHeader unbounded;
        return netkit_ws_parse_header(buf, len, SIZE_MAX, &unbounded) == NetkitWsParseError ? NetkitWsStepProtocolError
                                                                                              : NetkitWsStepTooBig;
    }
    uint8_t* payload = buf + header.header_length;
    const size_t length = static_cast<size_t>(header.payload_length);
    // Reached only with the whole frame present. A frame still incomplete is left masked, so a
    // retry does not unmask it twice.
    for(size_t i = 0; i < length; ++i) payload[i] ^= header.mask[i & 3];
    *used = header.header_length + length;
    // Handled before the fragment state is looked at, so a ping between two fragments leaves the
    // assembler as it was.
    if(is_control(header.opcode)) {
        message->data = {reinterpret_cast<const char*>(payload), length};
        message->opcode = static_cast<NetkitWsOpcode>(header.opcode);
        return NetkitWsStepControl;
    }
    const bool continuation = header.opcode == NetkitWsOpContinue;
    /* A continuation without a start, or a new message inside a fragmented one. */
    if(continuation != assembler->in_message) return NetkitWsStepProtocolError;
    if(!continuation) assembler->opcode = static_cast<NetkitWsOpcode>(header.opcode);
    if(header.fin && !continuation) {
        message->data = {reinterpret_cast<const char*>(payload), length};
        message->opcode = assembler->opcode;
        return NetkitWsStepMessage;
    }
    // Running out of memory here is also reported as too big.
    if(!netkit_iobuf_add(&assembler->fragments, assembler->fragments.len, payload, length)) return NetkitWsStepTooBig;
    assembler->in_message = !header.fin;
    if(!header.fin) return NetkitWsStepFragment;
    message->data = {reinterpret_cast<const char*>(assembler->fragments.buf), assembler->fragments.len};
    message->opcode = assembler->opcode;
    return NetkitWsStepMessage;
}

// The opcode may stay: the first frame of the next message overwrites it.
void netkit_ws_assembler_reset(NetkitWsAssembler* assembler) {
    netkit_iobuf_free(&assembler->fragments);
    assembler->in_message = false;
}
