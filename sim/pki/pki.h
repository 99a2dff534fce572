/* Keys and X.509 certificates made at run time: a root, intermediates and leaves on P-256,
 * with the names a server needs (DNS names and addresses). Texts are PEM, binaries DER. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim_pki {

/* A P-256 key with its certificate. */
struct Identity {
    std::string key_pem;
    std::string cert_pem;
    std::vector<uint8_t> cert_der;
};

struct Subject {
    std::string common_name;
    std::vector<std::string> dns_names;
    std::vector<std::string> addresses; /* IPv4 literals */
    bool is_ca = false;
    bool is_server = false; /* server or client authentication */
};

/* A self-signed root. Empty key_pem on failure. */
Identity make_root(const std::string& common_name);
/* A certificate for a new key signed by `issuer`. Empty key_pem on failure. */
Identity issue(const Identity& issuer, const Subject& subject);

/* A P-256 ECDSA signature (SHA-256, DER) of `message` with a PEM key; empty on failure. */
std::vector<uint8_t> sign_sha256(const std::string& key_pem, const uint8_t* message, size_t length);
/* Whether `signature` is a valid SHA-256 ECDSA signature of `message` by the certificate's key. */
bool verify_sha256(const std::string& cert_pem, const uint8_t* message, size_t length,
    const std::vector<uint8_t>& signature);

/* PEM text of one DER certificate. */
std::string der_to_pem(const std::vector<uint8_t>& der);

} // namespace sim_pki
