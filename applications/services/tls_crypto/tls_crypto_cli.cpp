/* The command "tls_crypto_test": signs 800 bytes of fresh random data with the device key over
 * and over, to watch the key store hold up over time. Failures are counted; a run of 64 in a row
 * ends a round, which is told with its duration and started again after a second. */
#include <cinttypes>
#include <cstdio>

#include "cli/cli_args.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_hal_random.h"
#include "tls_crypto.h"

namespace {

constexpr uint32_t kMaxErrors = 64;
constexpr uint32_t kRounds = 10;
constexpr uint32_t kRoundPauseMs = 1000;

} // namespace

void tls_crypto_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)args;
    (void)context;
    auto* tls_crypto = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD));
    uint8_t data[TLS_CRYPTO_MESSAGE_SIZE];
    TlsCryptoSignature signature;
    uint32_t rounds = 0;
    uint32_t errors = 0;
    uint32_t round_start = mivo_get_tick();
    while(rounds < kRounds && !cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        mivo_hal_random_fill_buf(data, sizeof(data));
        if(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, sizeof(data), &signature) != TlsCryptoStatusOk) {
            printf("\033[31mFailed to sign data\r\n\033[0m");
            if(++errors < kMaxErrors) continue;
            printf("\033[33mMax error count reached in %lu s, retrying ...\r\n\033[0m",
                static_cast<unsigned long>((mivo_get_tick() - round_start) / 1000));
            mivo_delay_ms(kRoundPauseMs);
            errors = 0;
            ++rounds;
            round_start = mivo_get_tick();
        } else if(errors > 0) {
            printf("\033[32mRecovered after %lu errors\r\n\033[0m", static_cast<unsigned long>(errors));
            errors = 0;
        }
    }
    mivo_record_close(TLS_CRYPTO_RECORD);
}
