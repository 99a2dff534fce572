/* The key store client against the simulated co-processor's key store: certificates and
 * signatures of both keys, and what its faults do to the caller, in stepped time. */
#include <cstring>
#include <string>
#include <vector>

#include "command_run.h"
#include "coprocessor/keystore.h"
#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_hal_random.h"
#include "pki/pki.h"
#include "tls_crypto.h"
#include "tls_crypto_i.h"

namespace {

class TlsCryptoTest : public LinkTest {
protected:
    // Brings up the co-processor and the intercom before the service, then waits for the link
    // before the record is opened. The checks here are not fatal, so a failed start can still
    // return null; that is why the callers assert on the result before using it.
    TlsCrypto* start() {
        start_coprocessor();
        start_intercom();
        start_service("TlsCryptoSrv", "tls_crypto", 3072, tls_crypto_srv);
        EXPECT_TRUE(wait_link_up());
        TlsCrypto* result = nullptr;
        EXPECT_TRUE(link_test::run([&] { result = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD)); }));
        return result;
    }
};

// Takes just the first `length` bytes, so the certificate must come from a call that succeeded;
// the rest of the array is not part of the DER data.
std::string pem_of(const TlsCryptoCertificate& c) {
    return sim_pki::der_to_pem(std::vector<uint8_t>(c.bytes, c.bytes + c.length));
}

TEST_F(TlsCryptoTest, CertificatesAndSignaturesComeFromTheKeyStore) {
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    // A failed ASSERT inside the lambda leaves the lambda alone, not the test.
    ASSERT_TRUE(link_test::run([&] {
        TlsCryptoCertificate device{};
        TlsCryptoCertificate intermediate{};
        ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &device), TlsCryptoStatusOk);
        ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdIntermediate, &intermediate), TlsCryptoStatusOk);
        EXPECT_EQ(pem_of(device), sim_coprocessor_keystore_certificate_pem(TlsCryptoKeyIdDevice));
        EXPECT_EQ(pem_of(intermediate), sim_coprocessor_keystore_certificate_pem(TlsCryptoKeyIdIntermediate));
        /* 800 bytes, the largest message, signed by the device key over its SHA-256. */
        std::vector<uint8_t> message(800);
        // The cast keeps the low byte, so i = 37 gives 259 - 256 = 3. The pattern repeats only
        // after 256 bytes, which makes a shifted or shortened message fail the signature check.
        for(size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
        TlsCryptoSignature signature{};
        ASSERT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, message.data(), message.size(), &signature),
            TlsCryptoStatusOk);
        const std::vector<uint8_t> sig(signature.bytes, signature.bytes + signature.length);
        EXPECT_TRUE(sim_pki::verify_sha256(pem_of(device), message.data(), message.size(), sig));
        // The counter-check: the same signature must fail under the other key's certificate,
        // otherwise a signature by the wrong key, or a verifier that accepts everything, would go
        // unnoticed.
        EXPECT_FALSE(sim_pki::verify_sha256(pem_of(intermediate), message.data(), message.size(), sig));
    }));
}

TEST_F(TlsCryptoTest, ASilentKeyStoreTimesOutAfterASecond) {
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    sim_coprocessor_keystore_set_fault(SimKeystoreFaultSilent, true);
    ASSERT_TRUE(link_test::run([&] {
        const uint8_t data[1] = {1};
        TlsCryptoSignature signature{};
        const uint32_t before = mivo_get_tick();
        EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, 1, &signature), TlsCryptoStatusErrorTimeout);
        // Unsigned subtraction gives the right duration even if the tick counter wraps between the
        // two readings.
        const uint32_t took = mivo_get_tick() - before;
        // The lower bound catches a call that gives up early, the upper one a call that waits a
        // second time; 100 ticks are left for scheduling.
        EXPECT_GE(took, 1000u);
        EXPECT_LE(took, 1100u);
    }));
}

/* Answers that must not be taken as they are. */
TEST_F(TlsCryptoTest, UntrustworthyAnswersAreErrorsAndLaterOnesStillMatch) {
    struct Case {
        const char* name;
        SimKeystoreFault fault;
        TlsCryptoStatus expected;
    };
    // The expected status tells two kinds apart. A wrong id or frame size does not count as an
    // answer, so the caller waits until its time-out; a bad length or a reported error ends the
    // request with an internal error.
    const Case cases[] = {
        {"length above the area", SimKeystoreFaultBadLength, TlsCryptoStatusErrorInternal},
        {"wrong id", SimKeystoreFaultWrongId, TlsCryptoStatusErrorTimeout},
        {"frame of the wrong size", SimKeystoreFaultWrongSize, TlsCryptoStatusErrorTimeout},
        {"internal error", SimKeystoreFaultInternalError, TlsCryptoStatusErrorInternal},
    };
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    for(const Case& test : cases) {
        SCOPED_TRACE(test.name);
        sim_coprocessor_keystore_set_fault(test.fault, true);
        // Both request kinds run under the same fault, because certificate and signature are read
        // from the response by separate decoders with bounds of their own.
        ASSERT_TRUE(link_test::run([&] {
            TlsCryptoCertificate certificate{};
            EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), test.expected);
            const uint8_t data[4] = {1, 2, 3, 4};
            TlsCryptoSignature signature{};
            EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, sizeof(data), &signature), test.expected);
        }));
        // The fault must be gone before the next request, so that its outcome depends on what the
        // service kept from the failed ones. The same service runs through all the cases, so a
        // leftover would also show in a later case.
        sim_coprocessor_keystore_clear_faults();
        /* The service is not thrown off: the next request is answered. */
        ASSERT_TRUE(link_test::run([&] {
            TlsCryptoCertificate certificate{};
            EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusOk);
        }));
    }
}

TEST_F(TlsCryptoTest, DuplicateAndLateAnswersAreDiscardedByTheirId) {
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    for(SimKeystoreFault fault : {SimKeystoreFaultDuplicate, SimKeystoreFaultLate}) {
        // The key store lives on between the rounds, so the fault of the previous round is removed
        // first; the duplicate fault would otherwise still be on during the late round.
        sim_coprocessor_keystore_clear_faults();
        sim_coprocessor_keystore_set_fault(fault, true);
        ASSERT_TRUE(link_test::run([&] {
            const uint8_t data[1] = {9};
            TlsCryptoSignature signature{};
            const TlsCryptoStatus first = tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, 1, &signature);
            /* Late: the first answer comes only with the second request. */
            EXPECT_EQ(first, fault == SimKeystoreFaultLate ? TlsCryptoStatusErrorTimeout : TlsCryptoStatusOk);
            // Needed in the late round, where the certificate request must get its own answer in
            // time. In the duplicate round this leaves the duplicate fault on, so the certificate
            // is fetched under it as well.
            sim_coprocessor_keystore_set_fault(SimKeystoreFaultLate, false);
            TlsCryptoCertificate certificate{};
            /* The stale answer (a signature, or the earlier id) is not taken for this one. */
            EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusOk);
            // The status alone would not show a mix-up; comparing the content proves that the
            // bytes are the certificate and not those of an older answer.
            EXPECT_EQ(pem_of(certificate), sim_coprocessor_keystore_certificate_pem(TlsCryptoKeyIdDevice));
        }));
    }
}

TEST_F(TlsCryptoTest, RequestIdsWrapAt65536) {
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    // The counter is read as a baseline and only the difference is compared, so requests made
    // before this point do not matter.
    const uint32_t before = sim_coprocessor_keystore_counters().requests;
    tls_crypto_set_next_request_id(tls_crypto, 65533);
    constexpr uint32_t kRequests = 6; /* ids 65533, 65534, 65535, 0, 1, 2 */
    ASSERT_TRUE(link_test::run([&] {
        TlsCryptoCertificate certificate{};
        for(uint32_t i = 0; i < kRequests; ++i) {
            ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdIntermediate, &certificate),
                TlsCryptoStatusOk)
                << i;
        }
    }));
    /* Every one of them was answered and matched, across the wrap of the id. */
    EXPECT_EQ(sim_coprocessor_keystore_counters().requests - before, kRequests);
}

TEST_F(TlsCryptoTest, MessageLengthsOutsideOneTo800AreFatal) {
    TlsCrypto* tls_crypto = start();
    ASSERT_NE(tls_crypto, nullptr);
    // The values just outside the range at either end. The explicit size_t gives the list one
    // element type.
    for(size_t length : {size_t(0), size_t(801)}) {
        MIVO_EXPECT_CRASH(
            {
                link_test::run([&] {
                    // The buffer really holds 801 bytes and its pointer is not null even for
                    // length 0, so the crash has to come from the length itself and not from
                    // reading past the data.
                    std::vector<uint8_t> data(801);
                    TlsCryptoSignature signature{};
                    tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), length, &signature);
                });
            },
            "");
    }
}

} // namespace

namespace {

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(TlsCryptoTest, TheSigningCommandCountsFailuresInRoundsAndTellsARecovery) {
    ASSERT_NE(start(), nullptr);
    {
        /* The random generator is made once per boot, as the hardware layer's start makes it. */
        mivo_test::LastingSetUp start_up;
        ASSERT_TRUE(link_test::run([] { mivo_hal_random_init(); }));
    }
    const std::string kFailed = "\033[31mFailed to sign data\r\n";
    // Set before the command starts, so its very first signature already fails and the round
    // contains failures only.
    sim_coprocessor_keystore_set_fault(SimKeystoreFaultSilent, true);
    ASSERT_TRUE(link_test::run(
        [&] {
            mivo_test::CommandRun cmd(tls_crypto_cli_command, "");
            /* 64 time-outs of a second each end the first round. */
            std::string out;
            // Stops as soon as the message appears; 80 takes of 1000 leave room beyond the 64 s
            // that the time-outs need, and bound the loop if it never comes.
            for(int i = 0; i < 80 && out.find("Max error count") == std::string::npos; ++i) out += cmd.take(1000);
            const size_t max_at = out.find("\033[33mMax error count reached in ");
            ASSERT_NE(max_at, std::string::npos);
            // Cut at the message, because the last take may already hold failures of the following
            // round.
            EXPECT_EQ(count_of(out.substr(0, max_at), kFailed), 64u);
            const std::string round = out.substr(max_at);
            // With position 0, rfind matches only at the very start. 64 time-outs of 1000 ticks
            // make 64 s; a small delay on each can carry the total into the 65th second, so both
            // texts are accepted.
            EXPECT_TRUE(round.rfind("\033[33mMax error count reached in 64 s, retrying ...\r\n", 0) == 0 ||
                        round.rfind("\033[33mMax error count reached in 65 s, retrying ...\r\n", 0) == 0)
                << round;

            /* A few more in the next round, then the key store answers again. */
            std::string tail = out.substr(max_at) + cmd.take(4500);
            // The tail begins at the round's end message, so the 64 earlier failures are not in
            // it. About four time-outs fit into 4500 ticks; two are enough here.
            EXPECT_GE(count_of(tail, "Failed to sign data"), 2u);
            sim_coprocessor_keystore_set_fault(SimKeystoreFaultSilent, false);
            // Long enough for a request that was sent while the key store was silent to time out,
            // and for the next one to be answered.
            tail += cmd.take(1500);
            const size_t recovered_at = tail.find("\033[32mRecovered after ");
            ASSERT_NE(recovered_at, std::string::npos) << tail;
            // The expected number is taken from the output itself, as it depends on where the
            // fault was lifted. It covers this round only: after 5 new failures the text must say
            // 5, not 69.
            const size_t failures = count_of(tail.substr(0, recovered_at), "Failed to sign data");
            EXPECT_EQ(tail.find("\033[32mRecovered after " + std::to_string(failures) + " errors\r\n"), recovered_at);
            // A recovery does not end the command; it goes on signing until it is interrupted.
            EXPECT_FALSE(cmd.finished());
            cmd.send("\x03");
            // The command may be in the middle of a request when the key arrives, so it gets up to
            // 50 short takes to finish.
            for(int i = 0; i < 50 && !cmd.finished(); ++i) cmd.take(100);
            EXPECT_TRUE(cmd.finished()) << "Ctrl-C ends it";
        },
        10 * 60 * 1000));
}

} // namespace
