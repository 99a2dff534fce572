/* Inside the crypto-backup client. */
#pragma once

#include "crypto_backup_client.h"
#include "intercom.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/stream_buffer.h"

#define CRYPTO_BACKUP_TAG "CryptoBackup"
#define CRYPTO_BACKUP_REPLY_TIMEOUT_MS 15000u
#define CRYPTO_BACKUP_POLL_MS 100u

/* One operation's state. Read data and replies arrive apart: data frames fill rx_buffer, Ask
 * and Nack go to replies, so an early data frame cannot stand in for (or overwrite) the reply
 * to the request it follows. */
typedef struct {
    IntercomChannel* intercom_ch;
    MivoStreamBuffer* rx_buffer;
    MivoMessageQueue* replies; /* CryptoBackupCmd of each reply, in order */
    bool rx_overflow;          /* more Read data than the area holds */
} CryptoBackup;

/* The failure lines of one request step. */
typedef struct {
    const char* timeout;
    const char* failed;
} CryptoBackupStepText;

CryptoBackup* crypto_backup_client_init(void);
void crypto_backup_client_deinit(CryptoBackup* client);
/* The event goes out whole within the reply time-out; false otherwise. */
bool crypto_backup_client_data_tx(CryptoBackup* client, const CryptoBackupEvent* event);
/* Sends `event` with `cmd` and waits for its Ask; prints the step's line and gives false on
 * silence, a short send or any other reply. */
bool crypto_backup_client_request(CryptoBackup* client, CryptoBackupEvent* event, CryptoBackupCmd cmd,
    const CryptoBackupStepText& text);
