/*
 * Turns writes to the transmit register into bytes handed to one listener, with the registers,
 * flags and byte count behind one lock. The first register access or reset sets the pin levels and
 * attaches the display, whose listener the write path then calls. A byte leaves only while the
 * peripheral is enabled, started and master, and it is complete at once, so there is no queue.
 */
#include "board/spi.h"

#include <atomic>
#include <mutex>

#include "board/gpio.h"
#include "board/ssd1320.h"
#include "board/ssd1320_tearing.h"

namespace {

constexpr uint32_t kPortA = 0;
constexpr uint32_t kSckPin = 5;
constexpr uint32_t kMosiPin = 7;

struct Spi {
    uint32_t cr1 = 0, cr2 = 0, cfg1 = 0x00070007u, cfg2 = 0, crcpoly = 0x107;
    uint32_t flags = 0;
    SimSpiListener listener = nullptr;
    void* context = nullptr;
    uint32_t sent = 0;
};

std::mutex lock;
Spi spi;

/* The board: SCK and MOSI are the peripheral's outputs, the back display listens. */
void wire_board() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_gpio_set_peripheral_level(kPortA, kSckPin, true);
        sim_gpio_set_peripheral_level(kPortA, kMosiPin, false);
        sim_ssd1320_attach();
        sim_ssd1320_tearing_attach();
    });
}

} // namespace

uint32_t sim_spi_read(SimSpiReg reg) {
    // Comes before the lock: attaching the display calls sim_spi_set_listener, which takes the
    // same non-recursive mutex.
    wire_board();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimSpiCR1: return spi.cr1;
    case SimSpiCR2: return spi.cr2;
    case SimSpiCFG1: return spi.cfg1;
    case SimSpiCFG2: return spi.cfg2;
    case SimSpiSR: {
        uint32_t sr = spi.flags;
        // These two bits follow the enable bit and are not stored, so clearing flags through IFCR
        // does not affect them.
        if(spi.cr1 & SimSpiCr1Spe) sr |= SimSpiSrTxp | SimSpiSrTxc;
        return sr;
    }
    case SimSpiCRCPOLY: return spi.crcpoly;
    case SimSpiIFCR:
    case SimSpiTXDR: return 0;
    }
    return 0;
}

void sim_spi_write(SimSpiReg reg, uint32_t value) {
    wire_board();
    SimSpiListener listener = nullptr;
    void* context = nullptr;
    {
        std::lock_guard guard(lock);
        bool running = (spi.cr1 & SimSpiCr1Spe) != 0;
        switch(reg) {
        case SimSpiCR1:
            // Disabling also drops the start bit, so a later enable has to set it again before
            // bytes go out.
            if(!(value & SimSpiCr1Spe)) value &= ~SimSpiCr1Cstart;
            spi.cr1 = value;
            break;
        case SimSpiCR2: spi.cr2 = value; break;
        /* The set-up registers only take writes while the peripheral is off. */
        case SimSpiCFG1: if(!running) spi.cfg1 = value; break;
        case SimSpiCFG2: if(!running) spi.cfg2 = value; break;
        case SimSpiCRCPOLY: if(!running) spi.crcpoly = value; break;
        case SimSpiIFCR: spi.flags &= ~value; break;
        case SimSpiTXDR:
            if(running && (spi.cr1 & SimSpiCr1Cstart) && (spi.cfg2 & SimSpiCfg2Master)) {
                listener = spi.listener;
                context = spi.context;
                spi.sent++;
                spi.flags |= SimSpiSrEot | SimSpiSrTxtf;
            }
            break;
        case SimSpiSR: break;
        }
    }
    // Called with the lock released, so the listener may call back into this module. Only the low
    // eight bits go out: 0x1A5 is sent as 0xA5.
    if(listener) listener(uint8_t(value), context);
}

void sim_spi_set_listener(SimSpiListener listener, void* context) {
    std::lock_guard guard(lock);
    spi.listener = listener;
    spi.context = context;
}

uint32_t sim_spi_bytes_sent(void) {
    std::lock_guard guard(lock);
    return spi.sent;
}

void sim_spi_reset(void) {
    wire_board();
    std::lock_guard guard(lock);
    SimSpiListener listener = spi.listener;
    void* context = spi.context;
    // The listener is carried over because wire_board attaches it only once per process.
    spi = Spi{};
    spi.listener = listener;
    spi.context = context;
}
