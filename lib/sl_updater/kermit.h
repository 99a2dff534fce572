/*
 * The Kermit file sender the co-processor's serial bootloader receives images with: type-1 block
 * checks, control-character quoting with '#', no 8-bit prefixing, long (extended) data packets
 * (normal ones to a peer without long packets), every packet from mark to check within the length
 * the peer asked for, no sliding window. The sender only ever sends; the peer answers each packet
 * with 'Y' or 'N'.
 *
 * Not thread safe: one owner feeds it the peer's bytes and it answers through comms_send on the
 * same thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct {
    /* Reads up to `length` bytes of the file; 0 at its end. */
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    /* Sends `length` bytes to the peer; returns the bytes that went out. */
    size_t (*comms_send)(void* context, const uint8_t* data, size_t length);
} KermitIo;

typedef enum {
    KermitTransferStateIdle = 0,
    KermitTransferStateSyncParams = 1,
    KermitTransferStateSendFileName = 2,
    KermitTransferStateSendFileData = 3,
    KermitTransferStateSendFileEof = 4,
    KermitTransferStateSendBreak = 5,
    KermitTransferStateDone = 6,
} KermitTransferState;

typedef struct kermit_t kermit_t;

/* What this side offers and starts from: normal packets of 94, long packets of 9024. */
#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u
/* The name the bootloader is given whatever the image file is called. */
#define KERMIT_FILE_NAME "FIRMWA.RPS"

kermit_t* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(kermit_t* kermit);
/* Sends the send-init packet; false when it did not go out whole. */
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
/* The peer's bytes, in any pieces. False on a protocol error (the transfer is then over). */
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
/* True from start until the break packet was acknowledged or an error ended the transfer. */
bool kermit_is_active(const kermit_t* kermit);
bool kermit_is_done(const kermit_t* kermit);
KermitTransferState kermit_transfer_state(const kermit_t* kermit);
/* Back to Idle with this side's defaults, ready for kermit_start. */
void kermit_reset_state(kermit_t* kermit);
/* The lengths in force (after the peer's send-init acknowledgement: what it asked for). */
size_t kermit_max_packet_length(const kermit_t* kermit);
size_t kermit_max_ext_packet_length(const kermit_t* kermit);
