/*
 * Builds P-256 keys and X.509 certificates with GnuTLS, and signs or checks messages with them.
 * make_root and issue take the same path: a new key, fill for the certificate's fields, a
 * signature, then export_identity; they differ in who signs. world_root reads a ready pair from
 * disk instead, which can then serve as the issuer for issue. Keys and certificates pass between
 * calls as PEM or DER and are parsed again each time, so no GnuTLS handle outlives a call. A
 * failure gives an empty or false result without an error code.
 */
#include "pki/pki.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim_pki {

namespace {

/* GnuTLS handles freed at the end of a scope. */
struct Key {
    gnutls_x509_privkey_t key = nullptr;
    Key() { gnutls_x509_privkey_init(&key); }
    ~Key() { gnutls_x509_privkey_deinit(key); }
};
struct Cert {
    gnutls_x509_crt_t crt = nullptr;
    Cert() { gnutls_x509_crt_init(&crt); }
    ~Cert() { gnutls_x509_crt_deinit(crt); }
};

// Borrows the string's bytes without a copy, so the string must outlive the datum.
gnutls_datum_t datum(const std::string& text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
        static_cast<unsigned int>(text.size())};
}

// Copies a buffer that GnuTLS allocated and frees it; d.data dangles afterwards, so d may only be
// filled again.
std::string take_text(gnutls_datum_t& d) {
    std::string text(reinterpret_cast<char*>(d.data), d.size);
    gnutls_free(d.data);
    return text;
}

// On failure `out` may be half filled; make_root and issue then return a fresh Identity, which
// keeps an empty key_pem as the sign of failure.
bool export_identity(gnutls_x509_privkey_t key, gnutls_x509_crt_t crt, Identity* out) {
    gnutls_datum_t d{};
    if(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &d) < 0) return false;
    out->key_pem = take_text(d);
    if(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &d) < 0) return false;
    out->cert_pem = take_text(d);
    if(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d) < 0) return false;
    out->cert_der.assign(d.data, d.data + d.size);
    gnutls_free(d.data);
    return true;
}

// Sets the fields the signature will cover, so it must run before gnutls_x509_crt_sign2.
bool fill(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const Subject& subject, Validity validity) {
    static unsigned serial = 1;
    unsigned char serial_bytes[8];
    // Seconds above a 16-bit counter keep serials apart within one second: time 0x65000000 with
    // counter 1 gives the bytes 00 00 65 00 00 00 00 01.
    const uint64_t value = (static_cast<uint64_t>(time(nullptr)) << 16) | (serial++ & 0xFFFF);
    for(int i = 0; i < 8; ++i) serial_bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    // A DER integer is signed, so a set top bit would make the serial negative.
    serial_bytes[0] &= 0x7F;
    const time_t now = time(nullptr);
    // The start an hour back leaves room for a peer whose clock runs slightly behind. Path length
    // -1 sets no limit on the intermediates below a CA.
    bool ok = gnutls_x509_crt_set_version(crt, 3) >= 0 && gnutls_x509_crt_set_serial(crt, serial_bytes, 8) >= 0 &&
              gnutls_x509_crt_set_activation_time(crt, validity.from != 0 ? time_t(validity.from) : now - 3600) >= 0 &&
              gnutls_x509_crt_set_expiration_time(
                  crt, validity.until != 0 ? time_t(validity.until) : now + 10L * 365 * 24 * 3600) >= 0 &&
              gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, subject.common_name.data(),
                  static_cast<unsigned>(subject.common_name.size())) >= 0 &&
              gnutls_x509_crt_set_key(crt, key) >= 0 && gnutls_x509_crt_set_basic_constraints(crt, subject.is_ca, -1) >= 0;
    if(!ok) return false;
    if(subject.is_ca) {
        ok = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN) >= 0;
    } else {
        // An ECDSA leaf only signs in a TLS handshake, so it needs no encipherment usage; the
        // purpose ties it to one side, server or client.
        ok = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE) >= 0 &&
             gnutls_x509_crt_set_key_purpose_oid(crt, subject.is_server ? GNUTLS_KP_TLS_WWW_SERVER : GNUTLS_KP_TLS_WWW_CLIENT,
                 0) >= 0;
    }
    for(const std::string& name : subject.dns_names) {
        // Appending keeps the names set before; the addresses below join the same list.
        ok = ok && gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name.data(),
                       static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND) >= 0;
    }
    for(const std::string& address : subject.addresses) {
        unsigned char bytes[4];
        ok = ok && inet_pton(AF_INET, address.c_str(), bytes) == 1 &&
             gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, bytes, 4, GNUTLS_FSAN_APPEND) >= 0;
    }
    ok = ok && gnutls_x509_crt_set_subject_key_id(crt, serial_bytes, 8) >= 0;
    return ok;
}

} // namespace

Identity make_root(const std::string& common_name, Validity validity) {
    Identity out;
    Key key;
    Cert cert;
    Subject subject{common_name, {}, {}, true, false};
    // Passing the certificate as its own issuer is what makes it self-signed.
    if(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0 ||
        !fill(cert.crt, key.key, subject, validity) || gnutls_x509_crt_sign2(cert.crt, cert.crt, key.key, GNUTLS_DIG_SHA256, 0) < 0 ||
        !export_identity(key.key, cert.crt, &out)) {
        return Identity{};
    }
    return out;
}

// The result holds the new certificate alone, not the chain: a server that must present an
// intermediate has to add the issuer's cert_pem itself.
Identity issue(const Identity& issuer, const Subject& subject, Validity validity) {
    Identity out;
    Key issuer_key;
    Cert issuer_cert;
    const gnutls_datum_t issuer_key_text = datum(issuer.key_pem);
    const gnutls_datum_t issuer_cert_text = datum(issuer.cert_pem);
    // An issuer left empty by an earlier failure stops here, so a failure carries down a chain of
    // calls.
    if(gnutls_x509_privkey_import(issuer_key.key, &issuer_key_text, GNUTLS_X509_FMT_PEM) < 0 ||
        gnutls_x509_crt_import(issuer_cert.crt, &issuer_cert_text, GNUTLS_X509_FMT_PEM) < 0) {
        return Identity{};
    }
    Key key;
    Cert cert;
    if(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0 ||
        !fill(cert.crt, key.key, subject, validity) ||
        gnutls_x509_crt_sign2(cert.crt, issuer_cert.crt, issuer_key.key, GNUTLS_DIG_SHA256, 0) < 0 ||
        !export_identity(key.key, cert.crt, &out)) {
        return Identity{};
    }
    return out;
}

Identity world_root() {
    const std::filesystem::path dir = SIM_PKI_WORLD_DIR;
    const auto read = [](const std::filesystem::path& path) {
        // A missing file reads as empty text, which the checks below turn into an empty Identity.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    Identity out;
    out.cert_pem = read(dir / kWorldRootCertFile);
    out.key_pem = read(dir / kWorldRootKeyFile);
    Cert cert;
    const gnutls_datum_t text = datum(out.cert_pem);
    gnutls_datum_t der{};
    // The certificate is parsed because its DER is needed; the key is only checked for being
    // there, and is first parsed when something signs with it.
    if(out.key_pem.empty() || gnutls_x509_crt_import(cert.crt, &text, GNUTLS_X509_FMT_PEM) < 0 ||
        gnutls_x509_crt_export2(cert.crt, GNUTLS_X509_FMT_DER, &der) < 0) {
        return Identity{};
    }
    out.cert_der.assign(der.data, der.data + der.size);
    gnutls_free(der.data);
    return out;
}

// GnuTLS hashes the message itself, so pass the message and not its digest. The DER signature
// varies in length; use the vector's size.
std::vector<uint8_t> sign_sha256(const std::string& key_pem, const uint8_t* message, size_t length) {
    gnutls_privkey_t key = nullptr;
    std::vector<uint8_t> signature;
    const gnutls_datum_t text = datum(key_pem);
    const gnutls_datum_t data{const_cast<unsigned char*>(message), static_cast<unsigned int>(length)};
    gnutls_datum_t out{};
    if(gnutls_privkey_init(&key) >= 0 && gnutls_privkey_import_x509_raw(key, &text, GNUTLS_X509_FMT_PEM, nullptr, 0) >= 0 &&
        gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &out) >= 0) {
        signature.assign(out.data, out.data + out.size);
        gnutls_free(out.data);
    }
    gnutls_privkey_deinit(key);
    return signature;
}

// Checks the signature alone: the certificate's dates, names and issuer play no part. The
// algorithm is fixed, so a certificate with an RSA key gives false, as does one that cannot be
// parsed.
bool verify_sha256(const std::string& cert_pem, const uint8_t* message, size_t length,
    const std::vector<uint8_t>& signature) {
    gnutls_pubkey_t key = nullptr;
    Cert cert;
    const gnutls_datum_t text = datum(cert_pem);
    const gnutls_datum_t data{const_cast<unsigned char*>(message), static_cast<unsigned int>(length)};
    const gnutls_datum_t sig{const_cast<unsigned char*>(signature.data()), static_cast<unsigned int>(signature.size())};
    bool ok = gnutls_pubkey_init(&key) >= 0 && gnutls_x509_crt_import(cert.crt, &text, GNUTLS_X509_FMT_PEM) >= 0 &&
              gnutls_pubkey_import_x509(key, cert.crt, 0) >= 0 &&
              gnutls_pubkey_verify_data2(key, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &sig) >= 0;
    gnutls_pubkey_deinit(key);
    return ok;
}

std::string der_to_pem(const std::vector<uint8_t>& der) {
    Cert cert;
    const gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    gnutls_datum_t out{};
    // The bytes are parsed, not just wrapped in Base64, so malformed DER gives an empty text.
    if(gnutls_x509_crt_import(cert.crt, &d, GNUTLS_X509_FMT_DER) < 0) return "";
    if(gnutls_x509_crt_export2(cert.crt, GNUTLS_X509_FMT_PEM, &out) < 0) return "";
    return take_text(out);
}

} // namespace sim_pki
