/* The link's wire frame: always 1024 bytes, little-endian fields, a CRC-16 at a fixed place. */
#pragma once

#include <cstddef>
#include <cstdint>

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_PAYLOAD_MAX 1019u

typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_PAYLOAD_MAX];
    uint16_t check; /* CRC-16 of channel_id .. data[data_size - 1] */
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "the frame is the wire's 1024 bytes");

typedef enum : uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
} IntercomMetaFrameType;

/* The payload of a frame on the meta channel. */
typedef struct __attribute__((packed)) {
    uint8_t type;       /* IntercomMetaFrameType */
    uint8_t channel_id; /* the announced channel for ChannelReady, 0 for Heartbeat */
} IntercomMetaFrame;

/* Polynomial 0x0007, initial value 0, MSB first, no reflection, no final XOR. */
uint16_t intercom_crc16(const void* data, size_t size);

/* Fills the frame with `size` bytes of payload (pre: size <= INTERCOM_FRAME_PAYLOAD_MAX) and its
 * check. The payload bytes beyond `size` are zeroed, so no earlier frame's bytes go out again. */
void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size);

/* The size is within bounds and the check matches. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

/* Writes the frame's head, its payload up to data_size (none for the channels that carry
 * secrets) and its check to the log output. */
void intercom_frame_dump(const IntercomFrame* frame);
