/* TLS for an "mqtts" broker: the CA bundle, the server's name, and the client certificate by
 * its type. With the default type the chain comes from the co-processor's key store and the
 * handshake's CertificateVerify is signed there ("ECDSA_HW"): the device key never leaves it. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mqtt_i.h"
#include "netkit_tls.h"
#include "storage.h"
#include "tls_crypto.h"

namespace {

/* The host of "scheme://host[:port][/...]"; empty when there is none. */
std::string url_host(const char* url) {
    const char* sep = strstr(url, "://");
    if(sep == nullptr) return "";
    const char* host = sep + 3;
    return std::string(host, strcspn(host, ":/"));
}

// Installed as options.sign by mqtt_tls_init for the default certificate type. It opens the key
// store's record anew for each signature and writes *signature_length only on success.
NetkitTlsSignResult sign_with_hw_crypto(void*, NetkitTlsHash hash, const uint8_t* message, size_t length,
    uint8_t* signature, size_t size, size_t* signature_length) {
    if(hash != NetkitTlsHashSha256) {
        MIVO_LOG_E(MQTT_TLS_TAG, "Unsupported MD algorithm 0x%02X", static_cast<unsigned>(hash));
        return NetkitTlsSignUnsupported;
    }
    // The message itself, not a digest of it, goes to the key store, so its length has to lie
    // between 1 and TLS_CRYPTO_MESSAGE_SIZE.
    if(length == 0 || length > TLS_CRYPTO_MESSAGE_SIZE) return NetkitTlsSignInternal;
    auto* tls_crypto = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD));
    TlsCryptoSignature out;
    const TlsCryptoStatus status = tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, message, length, &out);
    mivo_record_close(TLS_CRYPTO_RECORD);
    if(status == TlsCryptoStatusErrorTimeout) {
        MIVO_LOG_E(MQTT_TLS_TAG, "Failed to sign with hw crypto: timeout");
        return NetkitTlsSignTimeout;
    }
    if(status != TlsCryptoStatusOk) {
        MIVO_LOG_E(MQTT_TLS_TAG, "Failed to sign with hw crypto: internal error");
        return NetkitTlsSignInternal;
    }
    // Compared before the copy, since the signature's length is known only once it is made and the
    // buffer belongs to the caller.
    if(out.length > size) return NetkitTlsSignBufferTooSmall;
    memcpy(signature, out.bytes, out.length);
    *signature_length = out.length;
    return NetkitTlsSignOk;
}

// An Ok status with zero length counts as a failure too, and is logged as "internal error".
bool fetch_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, TlsCryptoCertificate* out) {
    const TlsCryptoStatus status = tls_crypto_get_certificate(tls_crypto, key_id, out);
    if(status == TlsCryptoStatusOk && out->length > 0) return true;
    MIVO_LOG_E(MQTT_TLS_TAG, "Failed to get certificate from hw crypto: %s",
        status == TlsCryptoStatusErrorTimeout ? "timeout" : "internal error");
    return false;
}

/* Reads a whole file of the service's assets; empty (logged with `what`) when it cannot. */
std::string read_asset(const char* path, const char* what) {
    Storage* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::string text;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(MQTT_TLS_TAG, "%s file error: %s", what, storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        // At most 65536 bytes are taken. A larger file, an empty one and a short read all leave
        // `text` empty and share the one log line below.
        if(size <= 64 * 1024) {
            text.resize(size);
            if(storage_file_read(file, text.data(), size) != size) text.clear();
        }
        if(text.empty()) MIVO_LOG_E(MQTT_TLS_TAG, "%s file read error", what);
    }
    // Reached after a failed open as well, so the file object and the storage record are given
    // back on every path.
    storage_file_close(file);
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return text;
}

// Closes the connection but does not leave the caller, which still has to return false itself.
void fail(NetkitConnection* c, const char* text) {
    MIVO_LOG_E(MQTT_TLS_TAG, "%s", text);
    netkit_close(c);
}

} // namespace

// Fills `options` by certificate type, then starts TLS. On a failure found here the connection is
// already closed when false is returned; otherwise the result is that of netkit_tls_init.
bool mqtt_tls_init(Mqtt* mqtt, NetkitConnection* c) {
    const std::string host = url_host(mqtt->connection_url);
    if(host.empty()) {
        fail(c, "Failed to parse hostname");
        return false;
    }
    NetkitTlsOptions options{};
    options.ca_pem = mqtt->ca_bundle;
    // A missing bundle gives length 0, because strlen must not be given a null pointer.
    options.ca_pem_length = mqtt->ca_bundle != nullptr ? strlen(mqtt->ca_bundle) : 0;
    options.host = host.c_str();
    options.alpn = "mqtt";
    options.log_tag = MQTT_TLS_TAG;

    // Declared outside the switch because `options` only points into them: inside a case they
    // would be gone before netkit_tls_init reads them.
    TlsCryptoCertificate device{};
    TlsCryptoCertificate intermediate{};
    NetkitTlsBytes chain[2];
    std::string cert_pem;
    std::string key_pem;
    switch(mqtt->settings.config.client_cert_type) {
    case MqttClientCertTypeDefault: {
        auto* tls_crypto = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD));
        // The intermediate is not fetched once the device certificate has failed. The record is
        // closed before `ok` is tested, so both outcomes release it.
        const bool ok = fetch_certificate(tls_crypto, TlsCryptoKeyIdDevice, &device) &&
                        fetch_certificate(tls_crypto, TlsCryptoKeyIdIntermediate, &intermediate);
        mivo_record_close(TLS_CRYPTO_RECORD);
        if(!ok) {
            fail(c, "Failed to load certificates");
            return false;
        }
        // The device's own certificate goes first and its issuer second, the order TLS expects of
        // a chain.
        chain[0] = NetkitTlsBytes{device.bytes, device.length};
        chain[1] = NetkitTlsBytes{intermediate.bytes, intermediate.length};
        options.chain = chain;
        options.chain_length = 2;
        options.sign = sign_with_hw_crypto;
        options.sign_context = mqtt;
        break;
    }
    case MqttClientCertTypeCustom:
        cert_pem = read_asset(MQTT_CUSTOM_CERT_PATH, "Cert");
        // The key file is left unread when the certificate could not be loaded.
        key_pem = cert_pem.empty() ? "" : read_asset(MQTT_CUSTOM_KEY_PATH, "Key");
        if(cert_pem.empty() || key_pem.empty()) {
            fail(c, "Failed to load certificates");
            return false;
        }
        options.cert_pem = cert_pem.c_str();
        options.cert_pem_length = cert_pem.size();
        options.key_pem = key_pem.c_str();
        options.key_pem_length = key_pem.size();
        break;
    default:
        break; /* no client certificate */
    }
    const bool ok = netkit_tls_init(c, &options);
    // Has to stay after netkit_tls_init, which reads the key through options.key_pem.
    std::fill(key_pem.begin(), key_pem.end(), '\0');
    return ok;
}
