/* The key store client service: one API message at a time, one request in flight, answers
 * matched to their request by type and id. */
#include <cstdlib>
#include <cstring>

#include "intercom.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "tls_crypto_i.h"

namespace {

typedef enum : uint8_t {
    TlsCryptoApiMessageTypeGetCertificate = 0,
    TlsCryptoApiMessageTypeSignMessage = 1,
} TlsCryptoApiMessageType;

struct TlsCryptoApiMessage {
    TlsCryptoApiMessageType type;
    TlsCryptoStatus* status;
    MivoApiLock lock;
    TlsCryptoKeyId key_id;
    TlsCryptoCertificate* certificate;
    const void* data;
    size_t data_len;
    TlsCryptoSignature* signature;
};

const char* type_name(TlsCryptoApiMessageType type) {
    return type == TlsCryptoApiMessageTypeGetCertificate ? "GetCertificate" : "SignMessage";
}

} // namespace

struct TlsCrypto {
    MivoMessageQueue* api_queue;
    MivoMessageQueue* response_queue;
    IntercomChannel* channel;
    uint16_t current_request_id;
};

void tls_crypto_set_next_request_id(TlsCrypto* tls_crypto, uint16_t id) {
    tls_crypto->current_request_id = id;
}

namespace {

void on_frame(const void* data, size_t size, void* context) {
    auto* tls_crypto = static_cast<TlsCrypto*>(context);
    if(size != TLS_CRYPTO_RESPONSE_SIZE) {
        /* The peer's fault, not ours: the caller's wait ends in a time-out. */
        MIVO_LOG_E(TLS_CRYPTO_TAG, "Dropping a response of %u bytes", static_cast<unsigned>(size));
        return;
    }
    /* This runs on the link's receive thread, which must never wait: while it waits nothing else
     * comes in, and a co-processor answering what nobody asked would stall the whole link. The
     * caller empties the queue before each request, so an answer it waits for finds room. */
    if(mivo_message_queue_put(tls_crypto->response_queue, data, 0) != MivoStatusOk) {
        MIVO_LOG_W(TLS_CRYPTO_TAG, "Dropping response");
    }
}

/* Fills the caller's output from a matching response; the status of the answer, or Internal
 * when its length cannot be trusted. */
TlsCryptoStatus take_response(const TlsCryptoApiMessage& m, const uint8_t* response) {
    const TlsCryptoStatus status = tls_crypto_response_head(response).status;
    if(status != TlsCryptoStatusOk) return status;
    const bool ok = m.type == TlsCryptoApiMessageTypeGetCertificate ? tls_crypto_response_certificate(response, m.certificate)
                                                                  : tls_crypto_response_signature(response, m.signature);
    return ok ? TlsCryptoStatusOk : TlsCryptoStatusErrorInternal;
}

void serve(TlsCrypto* tls_crypto, const TlsCryptoApiMessage& m) {
    uint8_t request[TLS_CRYPTO_REQUEST_SIZE];
    const uint16_t id = tls_crypto->current_request_id++;
    const auto type = static_cast<TlsCryptoRequestType>(m.type);
    tls_crypto_encode_request(request, type, id, m.key_id, m.data, m.data_len);
    uint8_t response[TLS_CRYPTO_RESPONSE_SIZE];
    while(mivo_message_queue_get(tls_crypto->response_queue, response, 0) == MivoStatusOk) {
        /* late answers to earlier requests, or answers nobody asked for */
    }
    if(intercom_tx(tls_crypto->channel, request, sizeof(request), TLS_CRYPTO_TIMEOUT_MS) == sizeof(request)) {
        while(mivo_message_queue_get(tls_crypto->response_queue, response, TLS_CRYPTO_TIMEOUT_MS) == MivoStatusOk) {
            const TlsCryptoResponseHead head = tls_crypto_response_head(response);
            if(head.type != type || head.id != id) continue; /* late or foreign: thrown away */
            *m.status = take_response(m, response);
            if(*m.status == TlsCryptoStatusOk) {
                MIVO_LOG_D(TLS_CRYPTO_TAG, "%s OK", type_name(m.type));
            } else {
                MIVO_LOG_E(TLS_CRYPTO_TAG, "%s (%hu) failed with error: %d", type_name(m.type), id, *m.status);
            }
            break;
        }
    }
    if(*m.status == TlsCryptoStatusErrorTimeout) {
        MIVO_LOG_E(TLS_CRYPTO_TAG, "%s (%hu) failed with error: %d", type_name(m.type), id, *m.status);
    }
    mivo_api_lock_unlock(m.lock);
}

TlsCryptoStatus send_api_message(TlsCrypto* tls_crypto, TlsCryptoApiMessage* m) {
    TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
    m->status = &status;
    m->lock = mivo_api_lock_alloc_locked();
    const MivoStatus put = mivo_message_queue_put(tls_crypto->api_queue, m, TLS_CRYPTO_TIMEOUT_MS);
    if(put == MivoStatusErrorTimeout) {
        mivo_api_lock_unlock(m->lock);
    } else {
        mivo_check(put == MivoStatusOk);
    }
    mivo_api_lock_wait_unlock_and_free(m->lock);
    return status;
}

} // namespace

int32_t tls_crypto_srv(void* context) {
    (void)context;
    auto* tls_crypto = static_cast<TlsCrypto*>(calloc(1, sizeof(TlsCrypto)));
    mivo_check(tls_crypto != nullptr);
    tls_crypto->api_queue = mivo_message_queue_alloc(1, sizeof(TlsCryptoApiMessage));
    /* Room for a stray answer beside the one awaited. */
    tls_crypto->response_queue = mivo_message_queue_alloc(2, TLS_CRYPTO_RESPONSE_SIZE);
    auto* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    tls_crypto->channel = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, on_frame, tls_crypto);
    mivo_record_create(TLS_CRYPTO_RECORD, tls_crypto);
    for(;;) {
        TlsCryptoApiMessage m;
        mivo_check(mivo_message_queue_get(tls_crypto->api_queue, &m, MivoWaitForever) == MivoStatusOk);
        serve(tls_crypto, m);
    }
}

TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, TlsCryptoCertificate* certificate) {
    mivo_check(tls_crypto != nullptr && certificate != nullptr && key_id < TlsCryptoKeyIdMax);
    TlsCryptoApiMessage m = {};
    m.type = TlsCryptoApiMessageTypeGetCertificate;
    m.key_id = key_id;
    m.certificate = certificate;
    return send_api_message(tls_crypto, &m);
}

TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const void* data, size_t data_len,
    TlsCryptoSignature* signature) {
    mivo_check(tls_crypto != nullptr && key_id < TlsCryptoKeyIdMax && data != nullptr && signature != nullptr);
    mivo_check(data_len >= 1 && data_len <= TLS_CRYPTO_MESSAGE_SIZE);
    TlsCryptoApiMessage m = {};
    m.type = TlsCryptoApiMessageTypeSignMessage;
    m.key_id = key_id;
    m.data = data;
    m.data_len = data_len;
    m.signature = signature;
    return send_api_message(tls_crypto, &m);
}
