/* Start-up: reset the co-processor, wait for its presence on CTS, then the echo handshake on the
 * firmware's revision text. Byte by byte, without DMA, within one 2000 ms budget. */
#include <cstring>

#include "intercom_i.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_power.h"
#include "version/version.h"

namespace {

/* The peer is present once this many more low than high CTS samples were seen. */
constexpr uint32_t kPresenceThreshold = 9;
constexpr uint32_t kPresenceSampleMs = 1;
constexpr uint32_t kEchoPollMs = 1;

class Budget {
public:
    explicit Budget(uint32_t ms) : start_(mivo_get_tick()), ticks_(mivo_ms_to_ticks(ms)) {}
    uint32_t left() const {
        uint32_t elapsed = mivo_get_tick() - start_;
        return elapsed >= ticks_ ? 0 : ticks_ - elapsed;
    }

private:
    uint32_t start_;
    uint32_t ticks_;
};

bool wait_for_presence(MivoHalSerialHandle* serial, const Budget& budget) {
    uint32_t counter = 0;
    for(;;) {
        if(budget.left() == 0) return false;
        if(!mivo_hal_serial_get_pin_state(serial, MivoHalSerialPinCts)) {
            if(counter + 1 > kPresenceThreshold) return true;
            counter++;
        } else if(counter > 0) {
            counter--;
        }
        mivo_delay_ms(kPresenceSampleMs);
    }
}

/* Reads until `expected` arrives; every other byte is dropped. */
bool wait_for_echo(MivoHalSerialHandle* serial, uint8_t expected, const Budget& budget) {
    for(;;) {
        while(mivo_hal_serial_rx_available(serial)) {
            if(mivo_hal_serial_rx(serial) == expected) return true;
        }
        if(budget.left() == 0) return false;
        mivo_delay_ms(kEchoPollMs);
    }
}

bool handshake(MivoHalSerialHandle* serial, const Budget& budget) {
    const char* control = version_get_githash(version_get());
    for(size_t i = 0; control[i] != '\0'; i++) {
        const uint8_t byte = uint8_t(control[i]);
        uint32_t left = budget.left();
        if(left == 0 || mivo_hal_serial_tx(serial, &byte, 1, left) != 1) return false;
        if(!mivo_hal_serial_tx_wait_complete(serial, budget.left())) return false;
        if(!wait_for_echo(serial, byte, budget)) return false;
    }
    return true;
}

} // namespace

bool intercom_sync_serial(Intercom* intercom) {
    mivo_hal_power_reset_917(false);
    Budget budget(INTERCOM_SYNC_BUDGET_MS);
    if(!wait_for_presence(intercom->serial, budget)) {
        MIVO_LOG_E(INTERCOM_SYNC_TAG, "No presence signal from the other side");
        return false;
    }
    if(!handshake(intercom->serial, budget)) {
        MIVO_LOG_E(INTERCOM_SYNC_TAG, "Handshake failure, possible version mismatch");
        return false;
    }
    /* Whatever came after the last echo (line noise, a late byte) would shift every frame that
     * follows: frame reception starts on an empty receiver. */
    mivo_hal_serial_clear(intercom->serial, MivoHalSerialDirectionRx);
    return true;
}
