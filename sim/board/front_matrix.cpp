#include "board/front_matrix.h"

#include <pthread.h>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "board/gpdma.h"
#include "board/nvic.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kPassBytes = SimLedChainLines;
constexpr size_t kTakeChunk = 4096;

struct Listener {
    void (*function)(void*) = nullptr;
    void* context = nullptr;
};

struct Matrix {
    SimLedChain chain;
    uint32_t octospi_cr = 0, octospi_dcr1 = 0, octospi_dcr2 = 0, octospi_ccr = 0, octospi_dlr = 0;
    std::array<std::array<uint32_t, SimTimRegCount>, SimTimCount> tim{};
    uint32_t spi2_cr1 = 0, spi2_cr2 = 0, spi2_cfg1 = 0x00070007u, spi2_cfg2 = 0;
    std::array<uint8_t, kPassBytes> codes{};
    uint8_t column_register = 0;
    bool stalled = false;
    uint32_t scan_passes = 0, transfers = 0, direct_bytes = 0;
    uint64_t changes = 0;
    /* Clock thread. */
    bool running = false;
    bool sleeping = false; /* waits on the kernel's clock, so it sees the next tick anyway */
    uint64_t waits = 0;
    /* Quiet: the last scan frame raised nothing, armed nothing and changed no column code, so
     * the next ones would do the same until a register write changes that. The clock thread
     * then sleeps off the kernel's clock; the frames it skips are counted on waking. */
    bool quiet = false;
    KernelTick quiet_since = 0; /* the tick of the last frame scanned */
    uint64_t stirs = 0;         /* register writes that end a quiet */
};

/* Never destroyed: the clock thread may still wait on them while the process exits. */
std::mutex& lock = *new std::mutex;
std::condition_variable& started = *new std::condition_variable;
Matrix matrix;
Listener change_listener;

bool octospi_ready(const Matrix& m) {
    return (m.octospi_cr & SimOctospiCrEn) && (m.octospi_cr & SimOctospiCrFmodeMask) == 0;
}

bool scan_counting(const Matrix& m) {
    return (m.tim[SimTim5][SimTimCR1] & SimTimCr1Cen) != 0;
}

bool gclk_running(const Matrix& m) {
    const auto& t8 = m.tim[SimTim8];
    bool triggered = (t8[SimTimSMCR] & SimTimSmcrSmsMask) == 6;
    bool output = (t8[SimTimCCER] & SimTimCcerCc4ne) && (t8[SimTimBDTR] & SimTimBdtrMoe);
    return scan_counting(m) && triggered && output;
}

void notify_change() {
    Listener l;
    {
        std::lock_guard guard(lock);
        matrix.changes++;
        l = change_listener;
    }
    if(l.function) l.function(l.context);
}

/* The octal SPI's DMA request: in indirect write the whole block goes out at once. */
void on_octospi_dma(void*) {
    {
        std::lock_guard guard(lock);
        if(!octospi_ready(matrix) || !(matrix.octospi_cr & SimOctospiCrDmaen) || matrix.stalled) return;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[kTakeChunk];
    for(;;) {
        size_t got = sim_gpdma_peripheral_take(SimOctospiDmaRequest, chunk, sizeof(chunk));
        bytes.insert(bytes.end(), chunk, chunk + got);
        if(got < sizeof(chunk)) break;
    }
    {
        std::lock_guard guard(lock);
        matrix.chain.feed(bytes.data(), bytes.size());
        matrix.chain.idle();
        matrix.transfers++;
    }
    notify_change();
}

/* The scan frames that passed since the scan fell quiet (none once the kernel has stopped). */
uint32_t passes_while_quiet(const Matrix& m) {
    if(!m.quiet || !kernel_is_running()) return 0;
    int32_t passed = int32_t(kernel_tick() - m.quiet_since);
    return passed > 0 ? uint32_t(passed) : 0;
}

/* A register write that may make the next scan frame do something: ends a quiet; true when the
 * clock thread was asleep off the clock. pre: the lock is held. */
bool end_quiet() {
    matrix.stirs++;
    if(!matrix.quiet) return false;
    matrix.scan_passes += passes_while_quiet(matrix);
    matrix.quiet = false;
    started.notify_all();
    return true;
}

void wait_for_clock_thread(std::unique_lock<std::mutex>& guard, uint64_t waits_before);

/* While quiet the column table is not read at each tick: a look at the matrix reads it, so a
 * change the core made to it in memory, with no register write, shows at the next look. */
void look_while_quiet() {
    bool changed = false;
    {
        std::lock_guard guard(lock);
        bool pass = (matrix.spi2_cr1 & SimSpiCr1Spe) && (matrix.spi2_cfg1 & SimSpiCfg1Txdmaen);
        if(!matrix.quiet || !pass) return;
        std::array<uint8_t, kPassBytes> codes{};
        if(sim_gpdma_peripheral_peek(SimSpi2TxDmaRequest, codes.data(), codes.size()) != codes.size()) return;
        changed = codes != matrix.codes;
        matrix.codes = codes;
        matrix.column_register = codes.back();
    }
    if(changed) notify_change();
}

/* The column port's DMA channel was set up anew (its interrupts among it). */
void on_scan_dma_control(void*) {
    std::unique_lock guard(lock);
    uint64_t waits_before = matrix.waits;
    if(end_quiet() && matrix.running && kernel_is_running()) wait_for_clock_thread(guard, waits_before);
}

void attach() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_gpdma_set_request_listener(SimOctospiDmaRequest, on_octospi_dma, nullptr);
        sim_gpdma_set_control_listener(SimSpi2TxDmaRequest, on_scan_dma_control, nullptr);
    });
}

/* One scan frame at `tick`: the compare interrupt that was armed, then one pass of the column
 * table. A frame that did nothing the next one would not repeat makes the scan quiet. */
void scan_tick(KernelTick tick) {
    bool fire_compare = false, pass = false;
    uint64_t stirs;
    {
        std::lock_guard guard(lock);
        stirs = matrix.stirs;
        auto& t5 = matrix.tim[SimTim5];
        fire_compare = (t5[SimTimDIER] & SimTimDierCc1ie) != 0;
        if(fire_compare) t5[SimTimSR] |= SimTimSrCc1if;
        pass = (matrix.spi2_cr1 & SimSpiCr1Spe) && (matrix.spi2_cfg1 & SimSpiCfg1Txdmaen);
    }
    if(fire_compare) sim_nvic_raise(SimTim5Irq);
    bool dma_armed = false, changed = false;
    if(pass) {
        dma_armed = sim_gpdma_request_interrupt_enabled(SimSpi2TxDmaRequest);
        std::array<uint8_t, kPassBytes> codes{};
        size_t got = sim_gpdma_peripheral_take(SimSpi2TxDmaRequest, codes.data(), codes.size());
        if(got == codes.size()) {
            std::lock_guard guard(lock);
            changed = codes != matrix.codes;
            matrix.codes = codes;
            matrix.column_register = codes.back();
            matrix.scan_passes++;
        }
    }
    if(changed) notify_change();
    if(fire_compare || dma_armed || changed) return;
    std::lock_guard guard(lock);
    if(matrix.stirs != stirs || !matrix.running) return;
    matrix.quiet = true;
    matrix.quiet_since = tick;
}

void clock_thread() {
    pthread_setname_np(pthread_self(), "front-scan");
    for(;;) {
        KernelTick next;
        {
            std::unique_lock guard(lock);
            if(!matrix.running || matrix.quiet) {
                guard.unlock();
                kernel_outside_done();
                guard.lock();
                started.wait(guard, [] { return matrix.running && !matrix.quiet; });
            }
            next = kernel_tick() + 1;
            matrix.waits++;
            matrix.sleeping = true;
            started.notify_all();
        }
        bool woke = kernel_outside_wait_until(next);
        {
            std::unique_lock guard(lock);
            matrix.sleeping = false;
            if(!woke && !kernel_is_running()) matrix.running = false;
            if(!matrix.running) continue;
        }
        scan_tick(next);
    }
}

void ensure_thread() {
    attach();
    static std::once_flag once;
    std::call_once(once, [] { std::thread(clock_thread).detach(); });
}

/* A start returns once the clock thread waits on the kernel's clock, so the stepped clock does
 * not pass the first scan frame before it is counted. */
void wait_for_clock_thread(std::unique_lock<std::mutex>& guard, uint64_t waits_before) {
    uint32_t sleepers_before = kernel_outside_sleeper_count();
    started.wait(guard, [&] { return matrix.waits != waits_before || !matrix.running; });
    guard.unlock();
    kernel_outside_wait_for_sleeper(sleepers_before);
}

} // namespace

uint32_t sim_octospi_read(SimOctospiReg reg) {
    attach();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimOctospiCR: return matrix.octospi_cr;
    case SimOctospiDCR1: return matrix.octospi_dcr1;
    case SimOctospiDCR2: return matrix.octospi_dcr2;
    case SimOctospiCCR: return matrix.octospi_ccr;
    case SimOctospiDLR: return matrix.octospi_dlr;
    case SimOctospiSR: return 0; /* never busy: every byte leaves at once */
    case SimOctospiFCR: return 0;
    }
    return 0;
}

void sim_octospi_write(SimOctospiReg reg, uint32_t value) {
    attach();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimOctospiCR:
        if(value & SimOctospiCrAbort) value &= ~SimOctospiCrAbort;
        matrix.octospi_cr = value;
        break;
    case SimOctospiDCR1: matrix.octospi_dcr1 = value; break;
    case SimOctospiDCR2: matrix.octospi_dcr2 = value; break;
    case SimOctospiCCR: matrix.octospi_ccr = value; break;
    case SimOctospiDLR: matrix.octospi_dlr = value; break;
    case SimOctospiSR:
    case SimOctospiFCR: break;
    }
}

void sim_octospi_write_data(uint8_t byte) {
    attach();
    {
        std::lock_guard guard(lock);
        if(!octospi_ready(matrix)) return;
        matrix.chain.feed(&byte, 1);
        matrix.chain.idle();
    }
    notify_change();
}

uint32_t sim_tim_read(SimTim tim, SimTimReg reg) {
    std::lock_guard guard(lock);
    return tim < SimTimCount && reg < SimTimRegCount ? matrix.tim[tim][reg] : 0;
}

void sim_tim_write(SimTim tim, SimTimReg reg, uint32_t value) {
    if(tim >= SimTimCount || reg >= SimTimRegCount) return;
    ensure_thread();
    std::unique_lock guard(lock);
    auto& t = matrix.tim[tim];
    uint64_t waits_before = matrix.waits;
    bool starting = false;
    if(reg == SimTimSR) {
        t[SimTimSR] &= value; /* flags clear by writing 0 */
    } else {
        t[reg] = value;
    }
    if(tim == SimTim5 && reg == SimTimCR1) {
        bool now = (value & SimTimCr1Cen) != 0;
        starting = now && !matrix.running && !matrix.sleeping && kernel_is_running();
        matrix.running = now;
        started.notify_all();
    }
    bool waking = tim == SimTim5 && end_quiet() && matrix.running && kernel_is_running();
    if(starting) {
        wait_for_clock_thread(guard, waits_before);
        return;
    }
    if(waking) {
        wait_for_clock_thread(guard, waits_before);
    } else {
        guard.unlock();
    }
    if(tim == SimTim8 || (tim == SimTim5 && reg == SimTimCR1)) notify_change();
}

uint32_t sim_spi2_read(SimSpiReg reg) {
    std::lock_guard guard(lock);
    switch(reg) {
    case SimSpiCR1: return matrix.spi2_cr1;
    case SimSpiCR2: return matrix.spi2_cr2;
    case SimSpiCFG1: return matrix.spi2_cfg1;
    case SimSpiCFG2: return matrix.spi2_cfg2;
    case SimSpiSR: return (matrix.spi2_cr1 & SimSpiCr1Spe) ? (SimSpiSrTxp | SimSpiSrTxc) : 0;
    default: return 0;
    }
}

void sim_spi2_write(SimSpiReg reg, uint32_t value) {
    std::unique_lock guard(lock);
    uint64_t waits_before = matrix.waits;
    switch(reg) {
    case SimSpiCR1: matrix.spi2_cr1 = value & ~SimSpiCr1Cstart; break;
    case SimSpiCR2: matrix.spi2_cr2 = value; break;
    case SimSpiCFG1: matrix.spi2_cfg1 = value; break;
    case SimSpiCFG2: matrix.spi2_cfg2 = value; break;
    case SimSpiTXDR:
        if(matrix.spi2_cr1 & SimSpiCr1Spe) {
            matrix.column_register = uint8_t(value);
            matrix.direct_bytes++;
        }
        break;
    default: break;
    }
    /* Enabling the port or its DMA request makes the next scan frame pass the column table. */
    if((reg == SimSpiCR1 || reg == SimSpiCFG1) && end_quiet() && matrix.running && kernel_is_running()) {
        wait_for_clock_thread(guard, waits_before);
    }
}

void sim_front_matrix_pwm(uint16_t* rgb_words) {
    look_while_quiet();
    std::lock_guard guard(lock);
    matrix.chain.visible_pwm(matrix.codes.data(), gclk_running(matrix), rgb_words);
}

void sim_front_matrix_image(uint8_t* rgb) {
    std::array<uint16_t, SimFrontMatrixWidth * SimFrontMatrixHeight * 3> words;
    sim_front_matrix_pwm(words.data());
    for(size_t i = 0; i < words.size(); i++) rgb[i] = sim_led_chain_emitted_level(words[i]);
}

SimFrontMatrixStatus sim_front_matrix_status(void) {
    look_while_quiet();
    std::lock_guard guard(lock);
    SimFrontMatrixStatus status{};
    status.chain = matrix.chain.counts();
    status.scan_running = scan_counting(matrix);
    status.gclk_running = gclk_running(matrix);
    status.scan_outputs_on = false;
    for(uint8_t code : matrix.codes) status.scan_outputs_on |= sim_led_chain_column_of(code) >= 0;
    status.scan_passes = matrix.scan_passes + passes_while_quiet(matrix);
    status.transfers = matrix.transfers;
    status.column_port_direct_bytes = matrix.direct_bytes;
    return status;
}

uint16_t sim_front_matrix_chip_config(uint32_t chip, uint32_t reg) {
    std::lock_guard guard(lock);
    if(chip >= SimLedChainChips || reg < 1 || reg > 4) return 0;
    return matrix.chain.chip(chip).cfg[reg - 1];
}

bool sim_front_matrix_chip_outputs_on(uint32_t chip) {
    std::lock_guard guard(lock);
    return chip < SimLedChainChips && matrix.chain.chip(chip).outputs_on;
}

void sim_front_matrix_column_codes(uint8_t* codes24) {
    look_while_quiet();
    std::lock_guard guard(lock);
    for(size_t i = 0; i < kPassBytes; i++) codes24[i] = matrix.codes[i];
}

void sim_front_matrix_set_stalled(bool stalled) {
    std::lock_guard guard(lock);
    matrix.stalled = stalled;
}

void sim_front_matrix_set_change_listener(void (*listener)(void*), void* context) {
    std::lock_guard guard(lock);
    change_listener = Listener{listener, context};
}

uint64_t sim_front_matrix_change_count(void) {
    std::lock_guard guard(lock);
    return matrix.changes;
}

void sim_front_matrix_reset(void) {
    std::lock_guard guard(lock);
    /* The kernel forgets world-busy holds when it starts again; so does the scan clock. */
    uint64_t waits = matrix.waits;
    uint64_t changes = matrix.changes;
    uint64_t stirs = matrix.stirs;
    bool sleeping = matrix.sleeping;
    matrix = Matrix{};
    matrix.waits = waits;
    matrix.changes = changes;
    matrix.stirs = stirs + 1;
    matrix.sleeping = sleeping;
    started.notify_all();
}
