/*
 * The simulated co-processor's key store: the far end of the channel TlsCrypto.
 *
 * Two P-256 keys, Intermediate and Device, with a chain from a test root (root -> intermediate
 * -> device), made at the first start and kept in the state directory ("coprocessor_keys/"),
 * so a device keeps its identity across restarts and deleting the state gives a new one. It
 * answers each 812-byte request with one 808-byte response: GetCertificate (the key's DER
 * certificate) or SignMessage (SHA-256 then ECDSA, DER), the private keys never leaving it.
 *
 * Fault switches for tests: silence, a late reply (held back and sent just before the next
 * request's reply), duplicate replies, a wrong id, a frame of the wrong size, and a length above
 * the area's size.
 */
#pragma once

#include <cstdint>
#include <string>

typedef enum {
    SimKeystoreFaultSilent, /* answers nothing */
    SimKeystoreFaultLate, /* each reply goes out only when the next request arrives */
    SimKeystoreFaultDuplicate, /* each reply is sent twice */
    SimKeystoreFaultWrongId, /* replies carry the request's id + 1 */
    SimKeystoreFaultWrongSize, /* replies are 807 bytes */
    SimKeystoreFaultBadLength, /* certificate length 801, signature length 81 */
    SimKeystoreFaultInternalError, /* replies carry status ErrorInternal */
    SimKeystoreFaultCount,
} SimKeystoreFault;

void sim_coprocessor_keystore_set_fault(SimKeystoreFault fault, bool on);
void sim_coprocessor_keystore_clear_faults(void);

/* The PEM certificate of the root the chain comes from (what a broker trusts for the device),
 * and those of the two keys; the keys are made when missing. Empty when they cannot be. */
std::string sim_coprocessor_keystore_root_pem(void);
std::string sim_coprocessor_keystore_certificate_pem(uint8_t key_id);

/* Requests answered and signatures made since start. */
typedef struct {
    uint32_t requests;
    uint32_t signatures;
    uint32_t malformed; /* requests of the wrong size or with an unknown type or key */
} SimKeystoreCounters;
SimKeystoreCounters sim_coprocessor_keystore_counters(void);
