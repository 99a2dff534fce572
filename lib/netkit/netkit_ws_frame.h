/* WebSocket frames as a peer sends them: the header reader and the joining of fragments into
 * messages. Pure functions over the caller's bytes (the fuzzer takes them as they are). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"
#include "netkit_str.h"

/* Largest message (all fragments together) a peer may send. */
#define NETKIT_WS_MAX_MESSAGE (16 * 1024)

typedef enum : uint8_t {
    NetkitWsOpContinue = 0,
    NetkitWsOpText = 1,
    NetkitWsOpBinary = 2,
    NetkitWsOpClose = 8,
    NetkitWsOpPing = 9,
    NetkitWsOpPong = 10,
} NetkitWsOpcode;

typedef struct {
    NetkitString data; /* valid during the event only */
    NetkitWsOpcode opcode; /* Text or Binary for messages; Ping, Pong or Close for control */
} NetkitWsMessage;

/* One frame at the start of `buf`, as a peer sends it. */
typedef struct {
    bool fin;
    uint8_t opcode;
    bool masked;
    uint8_t mask[4];
    size_t header_length;
    uint64_t payload_length;
} NetkitWsFrameHeader;

typedef enum {
    NetkitWsParseIncomplete = 0,
    NetkitWsParseOk = 1,
    NetkitWsParseError = -1,
} NetkitWsParseResult;

/* Reads a frame header: Ok when the header and `max_payload` or fewer payload bytes are all
 * in `buf`, Incomplete while more are needed, Error for a frame that breaks the rules above. */
NetkitWsParseResult netkit_ws_parse_header(const uint8_t* buf, size_t len, size_t max_payload,
    NetkitWsFrameHeader* header);

/* What the receive side keeps between frames. */
typedef struct {
    bool in_message; /* a fragmented message is being joined */
    NetkitWsOpcode opcode; /* of that message */
    NetkitIobuf fragments;
} NetkitWsAssembler;

typedef enum {
    NetkitWsStepIncomplete, /* more bytes needed; nothing used */
    NetkitWsStepFragment, /* a fragment was stored */
    NetkitWsStepMessage, /* `message` is a whole text or binary message */
    NetkitWsStepControl, /* `message` is a ping, pong or close */
    NetkitWsStepProtocolError, /* close with 1002 */
    NetkitWsStepTooBig, /* close with 1009 */
} NetkitWsStep;

/* Takes one frame from the start of `buf` (unmasking it in place): `*used` bytes of it belong
 * to that frame. `message` points into `buf` or into the assembler, valid until the next step
 * or netkit_ws_assembler_reset. */
NetkitWsStep netkit_ws_step(NetkitWsAssembler* assembler, uint8_t* buf, size_t len, size_t* used,
    NetkitWsMessage* message);
void netkit_ws_assembler_reset(NetkitWsAssembler* assembler);
