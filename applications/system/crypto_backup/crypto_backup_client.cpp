/* The channel to the co-processor's user-data area: one client per operation, the request steps,
 * and reading and writing the whole area. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto_backup_client_i.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

// Requests go out one at a time and wait for their answer, so the queue normally holds a single
// reply.
constexpr uint32_t kReplyQueueDepth = 4;

// Puts the number together byte by byte, which works at any alignment and on any byte order. The
// bytes 00 50 00 00 give 0x5000, or 20480.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* On the intercom's receive thread. */
void on_rx(const void* data, size_t size, void* context) {
    auto* client = static_cast<CryptoBackup*>(context);
    // Frames have one fixed size. Once this test has passed, the reads at fixed offsets below stay
    // inside the frame.
    if(size != sizeof(CryptoBackupEvent)) {
        MIVO_LOG_W(CRYPTO_BACKUP_TAG, "Dropped a frame of %zu bytes", size);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t cmd = le32(bytes);
    const uint32_t data_size = le32(bytes + 8);
    // Read data goes to the stream buffer and the other replies to the queue, so the area's
    // contents can't be mistaken for the answer to a request.
    if(cmd == CryptoBackupCmdRead) {
        // The length comes from the frame itself and has to be checked before it is used to copy
        // from the data field.
        if(data_size > CRYPTO_BACKUP_CHUNK_SIZE) {
            MIVO_LOG_W(CRYPTO_BACKUP_TAG, "Dropped Read data of %lu bytes", (unsigned long)data_size);
            return;
        }
        // No waiting, since this would hold up the receive thread. A short send means the buffer
        // is full; the flag then makes read_area reject the whole read.
        if(mivo_stream_buffer_send(client->rx_buffer, bytes + offsetof(CryptoBackupEvent, data), data_size, 0) !=
            data_size) {
            client->rx_overflow = true;
        }
        return;
    }
    // Write and Nack are queued too, although neither means success: they make a waiting request
    // fail at once instead of after the full time-out.
    if(cmd != CryptoBackupCmdWrite && cmd != CryptoBackupCmdAsk && cmd != CryptoBackupCmdNack) {
        MIVO_LOG_W(CRYPTO_BACKUP_TAG, "Dropped a reply with command %lu", (unsigned long)cmd);
        return;
    }
    if(mivo_message_queue_put(client->replies, &cmd, 0) != MivoStatusOk) {
        MIVO_LOG_W(CRYPTO_BACKUP_TAG, "Dropped a reply nobody waits for");
    }
}

// Redraws one line: \r goes back to its start, and the flush is needed because no newline follows.
// With 5120 bytes held it shows 25 %; 1500 ms left shows as 1 s.
void print_progress_read(size_t held, uint32_t remaining_ms) {
    printf("\rProgress: %d%%, timeout: %ld s ", int(held * 100 / CRYPTO_BACKUP_BLOCK_SIZE), long(remaining_ms / 1000));
    fflush(stdout);
}

const CryptoBackupStepText kNwpInitText = {"\033[31mError: NWP initialization timeout\r\n\033[0m",
    "\033[31mError: NWP initialization failed\r\n\033[0m"};
// These begin with a line break because a progress line may still be open when the area is closed.
const CryptoBackupStepText kNwpDeinitText = {"\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m",
    "\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m"};

bool nwp_deinit(CryptoBackup* client) {
    CryptoBackupEvent event = {};
    return crypto_backup_client_request(client, &event, CryptoBackupCmdNwpDeinit, kNwpDeinitText);
}

// The order is init, read request, data, deinit, and then the check of what came in. The buffer is
// filled only at the very end, so it stays untouched on an earlier failure.
bool read_area(CryptoBackup* client, uint8_t* buffer) {
    CryptoBackupEvent event = {};
    if(!crypto_backup_client_request(client, &event, CryptoBackupCmdNwpInit, kNwpInitText)) return false;
    event = {};
    if(!crypto_backup_client_request(client, &event, CryptoBackupCmdRead,
           {"\033[31mError: User data read timeout\r\n\033[0m", "\033[31mError: User data read failed\r\n\033[0m"})) {
        return false;
    }
    /* The data phase has one time-out in all, whatever pace the frames come at. */
    uint32_t remaining = CRYPTO_BACKUP_REPLY_TIMEOUT_MS;
    // Ends when the area is complete or the time is used up. remaining is unsigned, so the
    // time-out must be a multiple of the poll step; otherwise the subtraction would wrap past zero
    // and the wait go on.
    while(mivo_stream_buffer_bytes_available(client->rx_buffer) < CRYPTO_BACKUP_BLOCK_SIZE && remaining > 0) {
        mivo_delay_ms(CRYPTO_BACKUP_POLL_MS);
        print_progress_read(mivo_stream_buffer_bytes_available(client->rx_buffer), remaining);
        remaining -= CRYPTO_BACKUP_POLL_MS;
    }
    // Closed before the data is judged, so that a short read also ends the session on the
    // co-processor.
    if(!nwp_deinit(client)) return false;
    const size_t held = mivo_stream_buffer_bytes_available(client->rx_buffer);
    // The overflow flag matters even with the right count: a full buffer that had to turn bytes
    // away also holds exactly one area.
    if(held != CRYPTO_BACKUP_BLOCK_SIZE || client->rx_overflow) {
        printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m", int(held));
        return false;
    }
    printf("\rProgress: 100%% ");
    fflush(stdout);
    printf("\r\n");
    const size_t taken = mivo_stream_buffer_receive(client->rx_buffer, buffer, CRYPTO_BACKUP_BLOCK_SIZE, 0);
    if(taken != CRYPTO_BACKUP_BLOCK_SIZE) {
        printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m", int(taken));
        return false;
    }
    return true;
}

// Wipes the area, then writes it chunk by chunk, waiting for an answer to each. From the wipe on,
// the old contents are gone, so callers must have a complete buffer ready.
bool write_area(CryptoBackup* client, const uint8_t* buffer) {
    CryptoBackupEvent event = {};
    if(!crypto_backup_client_request(client, &event, CryptoBackupCmdNwpInit, kNwpInitText)) return false;
    event = {};
    if(!crypto_backup_client_request(client, &event, CryptoBackupCmdUserDataWipe,
           {"\033[31mError: User data wipe timeout\r\n\033[0m", "\033[31mError: User data wipe failed\r\n\033[0m"})) {
        return false;
    }
    uint32_t written = 0;
    // The area size must be a multiple of the chunk size, or the last copy would read past the
    // buffer and written would miss the exact total tested below.
    for(uint32_t offset = 0; offset < CRYPTO_BACKUP_BLOCK_SIZE; offset += CRYPTO_BACKUP_CHUNK_SIZE) {
        event = {};
        event.address = offset;
        event.data_size = CRYPTO_BACKUP_CHUNK_SIZE;
        memcpy(event.data, buffer + offset, CRYPTO_BACKUP_CHUNK_SIZE);
        if(!crypto_backup_client_request(client, &event, CryptoBackupCmdWrite,
               {"\033[31mError: User data write timeout\r\n\033[0m", "\033[31mError: User data write failed\r\n\033[0m"})) {
            // Leaves the loop rather than the function, so the deinit below still runs.
            break;
        }
        // Moves on only after the chunk was acknowledged, so it counts confirmed bytes. At 10240
        // the line shows 50 %.
        written = offset + CRYPTO_BACKUP_CHUNK_SIZE;
        printf("\rProgress: %d%%, write: %u bytes ", int(uint64_t(written) * 100 / CRYPTO_BACKUP_BLOCK_SIZE),
            unsigned(written));
        fflush(stdout);
    }
    if(written == CRYPTO_BACKUP_BLOCK_SIZE) printf("\rProgress: 100%%, write: %u bytes\r\n", unsigned(written));
    // Called on its own line: inside the && below it would be skipped after a failed write.
    const bool deinit = nwp_deinit(client);
    return written == CRYPTO_BACKUP_BLOCK_SIZE && deinit;
}

} // namespace

// A new client for one operation starts with an empty queue, an empty buffer and a cleared
// overflow flag, so nothing carries over from an earlier one.
CryptoBackup* crypto_backup_client_init(void) {
    auto* client = static_cast<CryptoBackup*>(calloc(1, sizeof(CryptoBackup)));
    mivo_check(client != nullptr);
    client->replies = mivo_message_queue_alloc(kReplyQueueDepth, sizeof(uint32_t));
    // Holds exactly one area, which is what lets a surplus byte show up as an overflow.
    client->rx_buffer = mivo_stream_buffer_alloc(CRYPTO_BACKUP_BLOCK_SIZE, 1);
    auto* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    // Opened last, because on_rx can run from here on and uses both the queue and the buffer.
    client->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, on_rx, client);
    return client;
}

void crypto_backup_client_deinit(CryptoBackup* client) {
    mivo_check(client != nullptr);
    /* A late reply (after a time-out) finds no callback: it never reaches this client. */
    intercom_channel_release(client->intercom_ch);
    mivo_record_close(INTERCOM_RECORD);
    mivo_stream_buffer_free(client->rx_buffer);
    mivo_message_queue_free(client->replies);
    free(client);
}

// Succeeds only when the whole frame went out; a partial send is logged and counts as a failure.
bool crypto_backup_client_data_tx(CryptoBackup* client, const CryptoBackupEvent* event) {
    const size_t sent = intercom_tx(client->intercom_ch, event, sizeof(*event), CRYPTO_BACKUP_REPLY_TIMEOUT_MS);
    if(sent == sizeof(*event)) return true;
    MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Sent %zu of %zu bytes", sent, sizeof(*event));
    return false;
}

// One step of the exchange: sets the command, sends the frame and waits for the answer. Ask is the
// sole reply taken as success. A failed send or another reply prints text.failed, silence prints
// text.timeout, so callers need no message of their own. The caller fills the other event fields
// beforehand.
bool crypto_backup_client_request(CryptoBackup* client, CryptoBackupEvent* event, CryptoBackupCmd cmd,
    const CryptoBackupStepText& text) {
    event->cmd = cmd;
    if(!crypto_backup_client_data_tx(client, event)) {
        printf("%s", text.failed);
        return false;
    }
    uint32_t reply = CryptoBackupCmdError;
    if(mivo_message_queue_get(client->replies, &reply, CRYPTO_BACKUP_REPLY_TIMEOUT_MS) != MivoStatusOk) {
        printf("%s", text.timeout);
        return false;
    }
    if(reply != CryptoBackupCmdAsk) {
        printf("%s", text.failed);
        return false;
    }
    return true;
}

// Opens a channel for this one read and closes it again on success and failure alike. The size
// must be the whole area; other sizes fail the check.
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size) {
    mivo_check(buffer != nullptr && size == CRYPTO_BACKUP_BLOCK_SIZE);
    CryptoBackup* client = crypto_backup_client_init();
    const bool ok = read_area(client, buffer);
    crypto_backup_client_deinit(client);
    return ok;
}

// The counterpart of the read, with the same rule for the size. A false result can mean a partly
// written area or just a failed deinit.
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size) {
    mivo_check(buffer != nullptr && size == CRYPTO_BACKUP_BLOCK_SIZE);
    CryptoBackup* client = crypto_backup_client_init();
    const bool ok = write_area(client, buffer);
    crypto_backup_client_deinit(client);
    return ok;
}
