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

/* A certificate's validity period, seconds since 1970 UTC; 0 is an hour ago (from) and ten
 * years from now (until) by the host's clock. */
struct Validity {
    int64_t from = 0;
    int64_t until = 0;
};

/* A self-signed root. Empty key_pem on failure. */
Identity make_root(const std::string& common_name, Validity validity = {});
/* A certificate for a new key signed by `issuer`. Empty key_pem on failure. */
Identity issue(const Identity& issuer, const Subject& subject, Validity validity = {});

/* The simulated world's own root, made once into the build tree by sim-world-root and laid on
 * every new card beside the public roots: the simulated world's servers get their certificates
 * from it, so a new device trusts them out of the box. It spans every date the device's clock
 * can show (2000 to 2099); the servers' certificates it signs are dated by this machine's clock
 * as usual. Tests that need a root of their own make one with make_root. */
constexpr const char* kWorldRootName = "Zolt Bar Simulated World Root";
constexpr const char* kWorldRootCertFile = "root.crt";
constexpr const char* kWorldRootKeyFile = "root.key";
constexpr Validity kWorldRootValidity{946684800, 4102444799}; /* 2000-01-01 to 2099-12-31 */
/* The world root of this build (its key and certificate); empty key_pem when it was not made. */
Identity world_root();

/* A P-256 ECDSA signature (SHA-256, DER) of `message` with a PEM key; empty on failure. */
std::vector<uint8_t> sign_sha256(const std::string& key_pem, const uint8_t* message, size_t length);
/* Whether `signature` is a valid SHA-256 ECDSA signature of `message` by the certificate's key. */
bool verify_sha256(const std::string& cert_pem, const uint8_t* message, size_t length,
    const std::vector<uint8_t>& signature);

/* PEM text of one DER certificate. */
std::string der_to_pem(const std::vector<uint8_t>& der);

} // namespace sim_pki
