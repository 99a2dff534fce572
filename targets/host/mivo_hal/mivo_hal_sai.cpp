/*
 * Plays a sample buffer in a loop through the chip's audio block, fed by one DMA channel, and
 * switches the amplifier behind it. One static instance holds the channel, buffer and callback for
 * all calls. Init configures the block and claims the channel, set_buffer records the source, and
 * start loads the channel and turns both on; the interrupt handler then passes half and full marks
 * to the callback. Init has to run before start or the amplifier calls, and a buffer must be set
 * before start.
 */
#include "mivo_hal_sai.h"

#include "gpdma_registers.h"
#include "sai_registers.h"
#include "hal_critical_i.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"

namespace {

constexpr const char* kTag = "MivoHalSAI";
constexpr uint32_t kKernelClockHz = 160000000u;
constexpr double kTargetRate = 44100.0;
constexpr uint32_t kMaxMckdiv = 63;
constexpr GpioAltFn kSaiAltFn = 13;
// A count of register reads, 91428, not a time.
constexpr uint32_t kPollLimit = (kKernelClockHz / 7000) * 4;
constexpr uint32_t kSilenceFrames = 8;
constexpr uint32_t kBitsPerFrame = 16;
constexpr uint32_t kHalfClockUs = 22;

constexpr uint32_t kDs16Bit = 4u << SimSaiCr1DsShift;
constexpr uint32_t kFrameLength32 = 31;             /* FRL */
constexpr uint32_t kActiveFrame16 = 15u << 8;        /* FSALL */
constexpr uint32_t kFsChannelId = 1u << 16;          /* FSDEF */
constexpr uint32_t kFsBeforeFirstBit = 1u << 18;     /* FSOFF */
constexpr uint32_t kTwoSlots = 1u << 8;              /* NBSLOT = 2 - 1 */
constexpr uint32_t kAllSlots = 0xFFFFu << 16;        /* SLOTEN */
constexpr uint32_t kHighPriority = 3u << SimGpdmaCcrPrioShift;
constexpr uint32_t kChannelInterrupts = SimGpdmaCcrTcie | SimGpdmaCcrHtie | SimGpdmaCcrDteie |
                                        SimGpdmaCcrUleie | SimGpdmaCcrUseie | SimGpdmaCcrToie;
constexpr uint32_t kErrorFlags = SimGpdmaCsrDtef | SimGpdmaCsrUlef | SimGpdmaCsrUsef | SimGpdmaCsrTof;

MivoHalSai sai;
bool dma_ready;

const GpioPin* const kPins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};

// Moves the clock, frame and data pins together between the block and hand-driven output.
void set_pin_driver(MivoHalSaiPinDriver driver) {
    for(const GpioPin* pin : kPins) {
        if(driver == MivoHalSaiPinDriverPeripheral) {
            mivo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, kSaiAltFn);
        } else {
            mivo_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh);
        }
    }
}

bool poll_enabled(bool enabled) {
    for(uint32_t poll = 0; poll < kPollLimit; poll++) {
        if(((sim_sai_read(SimSaiACR1) & SimSaiCr1Saien) != 0) == enabled) return true;
    }
    return false;
}

// Divides the kernel clock by 256 * 44100 in tenths and rounds up only when the first decimal is
// 9. Here 160 MHz gives 14.1, so 14, and a real rate of 160000000 / (14 * 256) = 44642 Hz, about
// 1.23% fast.
uint32_t master_clock_divider() {
    uint64_t x = uint64_t(kKernelClockHz) * 10;
    uint64_t mckdiv = x / 112896000u;
    if((x / 11289600u) % 10 > 8) mckdiv++;
    return uint32_t(mckdiv);
}

void dma_isr(void*) {
    uint32_t channel = sai.dma_channel;
    uintptr_t flags = sim_gpdma_read(channel, SimGpdmaCSR);
    if(flags & kErrorFlags) mivo_crash("SAI DMA error");
    if(flags & SimGpdmaCsrTcf) {
        // Cleared before the callback, so a mark raised while it runs stays pending. When both
        // flags are set, the full mark is reported first.
        sim_gpdma_write(channel, SimGpdmaCFCR, SimGpdmaCsrTcf);
        if(sai.callback) sai.callback(MivoHalSaiEventTransferComplete, sai.callback_context);
    }
    if(flags & SimGpdmaCsrHtf) {
        sim_gpdma_write(channel, SimGpdmaCFCR, SimGpdmaCsrHtf);
        if(sai.callback) sai.callback(MivoHalSaiEventHalfTransfer, sai.callback_context);
    }
}

} // namespace

bool mivo_hal_sai_disable(void) {
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) & ~SimSaiCr1Saien);
    // The block finishes its current frame before the enable bit reads back as 0, hence the poll.
    return poll_enabled(false);
}

bool mivo_hal_sai_init(void) {
    /* Kernel clock: PLL1 P, 160 MHz. */
    mivo_hal_bus_enable(MivoHalBusSAI1);
    set_pin_driver(MivoHalSaiPinDriverPeripheral);
    if(!sai.ns4168) sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);
    // The configuration below may be written only while the block is off.
    if(!mivo_hal_sai_disable()) {
        MIVO_LOG_E(kTag, "mivo_hal_sai_disable failed");
        return false;
    }

    uint32_t mckdiv = master_clock_divider();
    mivo_check(mckdiv <= kMaxMckdiv);
    double rate = double(kKernelClockHz) / (double(mckdiv) * 256.0);
    MIVO_LOG_I(kTag, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)rate);
    MIVO_LOG_I(kTag, "error: %.2f%%", (rate - kTargetRate) / kTargetRate * 100.0);

    /* Master transmitter, 16-bit mono, strobing on the other edge. */
    sim_sai_write(SimSaiACR1, kDs16Bit | SimSaiCr1Mono | SimSaiCr1Ckstr | (mckdiv << SimSaiCr1MckdivShift));
    sim_sai_write(SimSaiACR2, 0); /* FIFO threshold: empty */
    // A frame is 32 clocks for two 16-bit slots. In mono the block repeats one sample in both, so
    // each frame takes one buffer entry.
    sim_sai_write(SimSaiAFRCR, kFrameLength32 | kActiveFrame16 | kFsChannelId | kFsBeforeFirstBit);
    sim_sai_write(SimSaiASLOTR, kTwoSlots | kAllSlots);

    // Init can run again: the channel, like the amplifier driver, is kept from the first run.
    if(!dma_ready) {
        mivo_check(mivo_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
        dma_ready = true;
    }
    sim_gpdma_write(sai.dma_channel, SimGpdmaCCR, kChannelInterrupts | kHighPriority);
    MivoHalInterruptId interrupt = mivo_hal_dma_get_gpdma_interrupt_id(sai.dma_channel);
    mivo_hal_interrupt_set_isr(interrupt, nullptr, nullptr);
    mivo_hal_interrupt_set_isr(interrupt, dma_isr, nullptr);
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) | SimSaiCr1Dmaen);
    MIVO_LOG_I(kTag, "mivo_hal_sai_init done");
    return true;
}

void mivo_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth) {
    mivo_check(buffer != nullptr && depth > 0);
    // Only noted here; start loads it. The samples are not copied, so the buffer must stay valid
    // while it plays, and the DMA reads this field again after each block.
    sai.dma_data_ptr = reinterpret_cast<uintptr_t>(buffer);
    sai.dma_data_size = depth * uint32_t(sizeof(int16_t));
}

void mivo_hal_sai_set_callback(MivoHalSaiCallback callback, void* context) {
    // Keeps the interrupt from pairing a new function with the old context.
    HalCritical critical;
    sai.callback = callback;
    sai.callback_context = context;
}

void mivo_hal_sai_start(void) {
    mivo_check(sai.dma_data_ptr != 0);
    HalCritical critical;
    uint32_t channel = sai.dma_channel;
    mivo_check(!(sim_gpdma_read(channel, SimGpdmaCCR) & SimGpdmaCcrEn));
    /* Buffer into the data register, 16-bit, source bursts of 8. */
    sim_gpdma_write(channel, SimGpdmaCTR1, (1u << SimGpdmaCtr1SdwShift) | SimGpdmaCtr1Sinc |
                                               (7u << SimGpdmaCtr1SblShift) | (1u << SimGpdmaCtr1DdwShift));
    sim_gpdma_write(channel, SimGpdmaCTR2, uint32_t(SimSaiDmaRequest) | SimGpdmaCtr2Dreq);
    sim_gpdma_write(channel, SimGpdmaCBR1, sai.dma_data_size);
    sim_gpdma_write(channel, SimGpdmaCSAR, sai.dma_data_ptr);
    /* One linked item, the instance's source address: after each block the buffer starts over. */
    uintptr_t item = reinterpret_cast<uintptr_t>(&sai.dma_data_ptr);
    // The item's address is split: upper bits in the base register, the low part in the link
    // register. Only the source is marked for reload, so the item is a single word, the field
    // itself.
    sim_gpdma_write(channel, SimGpdmaCLBAR, item & ~uintptr_t(0xFFFF));
    sim_gpdma_write(channel, SimGpdmaCLLR, (item & SimGpdmaCllrLaMask) | SimGpdmaCllrUsa);
    sim_gpdma_write(channel, SimGpdmaCCR, kChannelInterrupts | kHighPriority | SimGpdmaCcrEn);
    // The channel is already running when the block asks for its first sample.
    sim_sai_write(SimSaiACR1, sim_sai_read(SimSaiACR1) | SimSaiCr1Saien);
    if(!poll_enabled(true)) mivo_crash("SAI enable timeout");
}

void mivo_hal_sai_stop(void) {
    HalCritical critical;
    // The block stops first, so it makes no more requests while the channel is taken down.
    if(!mivo_hal_sai_disable()) mivo_crash("SAI disable timeout");
    uint32_t channel = sai.dma_channel;
    if(sim_gpdma_read(channel, SimGpdmaCCR) & SimGpdmaCcrEn) {
        // An active channel has to be suspended before it is reset. The reset also clears its
        // settings, so the interrupt enables and the priority are put back afterwards.
        sim_gpdma_write(channel, SimGpdmaCCR, sim_gpdma_read(channel, SimGpdmaCCR) | SimGpdmaCcrSusp);
        bool suspended = false;
        for(uint32_t poll = 0; poll < kPollLimit && !suspended; poll++) {
            suspended = sim_gpdma_read(channel, SimGpdmaCSR) & SimGpdmaCsrSuspf;
        }
        if(!suspended) mivo_crash("SAI DMA suspend timeout");
        sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
        sim_gpdma_write(channel, SimGpdmaCCR, kChannelInterrupts | kHighPriority);
    }
}

void mivo_hal_sai_enable_amplifier(void) {
    mivo_check(sai.ns4168 != nullptr);
    /* Not one critical section over the whole start (about 16 ms): the driver masks interrupts
     * for its pulse train only, and the burst below is not timed to the cycle (a clock period
     * that an interrupt stretches is only a slower clock to the amplifier). */
    ns4168_power_on(sai.ns4168, Ns4168Hpf_65Hz);
    /* A burst of silent frames by hand lets the amplifier lock onto the clock. */
    set_pin_driver(MivoHalSaiPinDriverManual);
    mivo_hal_gpio_write(&gpio_i2s_sd, false);
    // Eight words of 16 clocks at 44 us take about 5.6 ms. The frame line alternates, high on the
    // odd ones, while data stays low.
    for(uint32_t frame = 1; frame <= kSilenceFrames; frame++) {
        mivo_hal_gpio_write(&gpio_i2s_fs, frame % 2 == 1);
        for(uint32_t bit = 0; bit < kBitsPerFrame; bit++) {
            mivo_hal_gpio_write(&gpio_i2s_sck, true);
            mivo_delay_us(kHalfClockUs);
            mivo_hal_gpio_write(&gpio_i2s_sck, false);
            mivo_delay_us(kHalfClockUs);
        }
    }
    // Without this the block's own output would not reach the pins.
    set_pin_driver(MivoHalSaiPinDriverPeripheral);
}

void mivo_hal_sai_disable_amplifier(void) {
    mivo_check(sai.ns4168 != nullptr);
    HalCritical critical;
    ns4168_power_off(sai.ns4168);
}
