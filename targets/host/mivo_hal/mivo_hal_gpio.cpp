/*
 * Holds the board's pin table and controls pins, their levels and their edge interrupts through
 * the port and external-interrupt registers. One handler serves every line: it derives the line
 * from the interrupt number, acknowledges the edge and calls the callback stored for that line. A
 * line belongs to a pin number and not to a port, so pins with the same number on different ports
 * share one callback slot. The early init has to come first, since it turns on the port clocks and
 * installs the handler.
 */
#include "mivo_hal_gpio.h"

#include <array>
#include <atomic>

#include "gpio_registers.h"
#include "hal_critical_i.h"
#include "hal_vectors_i.h"
#include "mivo/core/check.h"
#include "mivo_hal_bus.h"
#include "nvic_registers.h"

/* ---- The board's pin table ---- */
#define PIN(port, number) {GpioPort##port, uint16_t(1u << (number))}
const GpioPin gpio_usart1_tx = PIN(B, 6), gpio_usart1_rx = PIN(B, 7);
const GpioPin gpio_usart1_rts = PIN(B, 3), gpio_usart1_cts = PIN(B, 4);
const GpioPin gpio_usart2_tx = PIN(A, 2), gpio_usart2_rx = PIN(A, 3);
const GpioPin gpio_log_usart_tx = PIN(C, 3), gpio_log_usart_rx = PIN(C, 2);
const GpioPin gpio_917_rst = PIN(A, 4), gpio_917_swo = PIN(C, 7);
const GpioPin gpio_i2c_scl = PIN(B, 8), gpio_i2c_sda = PIN(B, 9);
const GpioPin gpio_bq25798_irq = PIN(C, 6);
const GpioPin gpio_back_display_spi_sclk = PIN(A, 5), gpio_back_display_spi_sdin = PIN(A, 7);
const GpioPin gpio_back_display_cs = PIN(A, 6), gpio_back_display_dc = PIN(C, 4);
const GpioPin gpio_back_display_fr = PIN(C, 5), gpio_back_display_vcc_en = PIN(C, 0);
const GpioPin gpio_front_display_dclk_ospi_clk = PIN(B, 10), gpio_front_display_sdi_ospi_d0 = PIN(B, 1);
const GpioPin gpio_front_display_le_ospi_d1 = PIN(B, 0), gpio_front_display_gclk = PIN(B, 2);
const GpioPin gpio_front_display_scan_latch = PIN(A, 1), gpio_front_display_scan_clk = PIN(B, 13);
const GpioPin gpio_front_display_scan_sdi = PIN(C, 1), gpio_front_display_power_en = PIN(B, 12);
const GpioPin gpio_i2s_sck = PIN(A, 8), gpio_i2s_fs = PIN(A, 9), gpio_i2s_sd = PIN(A, 10);
const GpioPin gpio_audio_en = PIN(H, 3);
const GpioPin gpio_sd_card_d0 = PIN(C, 8), gpio_sd_card_d1 = PIN(C, 9);
const GpioPin gpio_sd_card_d2 = PIN(C, 10), gpio_sd_card_d3 = PIN(C, 11);
const GpioPin gpio_sd_card_ck = PIN(C, 12), gpio_sd_card_cmd = PIN(D, 2);
const GpioPin gpio_usb_dm = PIN(A, 11), gpio_usb_dp = PIN(A, 12);
const GpioPin gpio_ucpd_cc1 = PIN(A, 15), gpio_ucpd_cc2 = PIN(B, 15);
#undef PIN

namespace {

constexpr uint8_t kExtiNvicPriority = 10;

// Read by the interrupt handler while other code may change it. A callback that is not null marks
// the line as taken.
struct ExtiHandler {
    std::atomic<GpioExtiCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
};
std::array<ExtiHandler, SimExtiLineCount> exti_handlers;

uint32_t pin_number(const GpioPin* pin) {
    // A mask with one bit set shares no bit with itself minus one: 0x40 & 0x3F is 0, and its
    // trailing zeros give pin 6. A mask such as 0x60 leaves 0x40 and crashes.
    if(pin == nullptr || pin->port >= GpioPortCount || pin->pin == 0 ||
        (pin->pin & (pin->pin - 1)) != 0) {
        mivo_crash("invalid argument");
    }
    return uint32_t(__builtin_ctz(pin->pin));
}

// Replaces one field and keeps the other pins' bits. The read and the write are separate steps, so
// the caller must hold a critical section.
void write_field(uint32_t port, SimGpioReg reg, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << shift;
    sim_gpio_write(port, reg, (sim_gpio_read(port, reg) & ~mask) | ((value << shift) & mask));
}

SimExtiReg exticr_of(uint32_t line) {
    return SimExtiReg(SimExtiEXTICR1 + line / 4);
}

uint32_t exti_source(uint32_t line) {
    return (sim_exti_read(exticr_of(line)) >> ((line % 4) * 8)) & 0xFFu;
}

// A read and a write in two steps, so this too needs the caller's critical section. The pending
// registers are written directly instead, because there a 1 clears the bit.
void set_bit(SimExtiReg reg, uint32_t bit, bool on) {
    uint32_t value = sim_exti_read(reg);
    sim_exti_write(reg, on ? (value | bit) : (value & ~bit));
}

void exti_vector(uint32_t irq) {
    uint32_t line = irq - SimExtiFirstIrq;
    uint32_t bit = 1u << line;
    ExtiHandler& handler = exti_handlers[line];
    /* A change that is both edges at once is reported twice, as two pending bits. */
    for(SimExtiReg pending : {SimExtiRPR1, SimExtiFPR1}) {
        if(sim_exti_read(pending) & bit) {
            // Acknowledged before the callback runs, so an edge that arrives during the callback
            // becomes pending again and is not lost. An edge without a callback is simply dropped.
            sim_exti_write(pending, bit);
            GpioExtiCallback callback = handler.callback.load(std::memory_order_acquire);
            if(callback) callback(handler.context.load(std::memory_order_relaxed));
        }
    }
}

// Relies on the order of the enumeration: the interrupt and event modes are the unbroken range 6
// to 11.
bool is_interrupt_mode(GpioMode mode) {
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

} // namespace

void mivo_hal_resources_init_early(void) {
    for(uint32_t bus = MivoHalBusGPIOA; bus <= MivoHalBusGPIOJ; bus++) {
        mivo_hal_bus_enable(MivoHalBus(bus));
    }
    for(uint32_t line = 0; line < SimExtiLineCount; line++) {
        uint32_t irq = SimExtiFirstIrq + line;
        // The handler is in place before its interrupt is enabled. Single lines are still gated by
        // the mask register, which mivo_hal_gpio_add_int_callback opens.
        hal_vector_set(irq, exti_vector);
        sim_nvic_set_priority(irq, kExtiNvicPriority);
        sim_nvic_enable(irq);
    }
}

void mivo_hal_resources_deinit_early(void) {
    for(uint32_t bus = MivoHalBusGPIOA; bus <= MivoHalBusGPIOJ; bus++) {
        mivo_hal_bus_disable(MivoHalBus(bus));
    }
}

void mivo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // No alternate function is given, so asking for an alternate-function mode here crashes in the
    // check of mivo_hal_gpio_init_ex.
    mivo_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void mivo_hal_gpio_write(const GpioPin* pin, bool state) {
    // The low half of this register sets pins and the high half resets them, with zeros ignored.
    // Pin 5 is set by 0x20 and reset by 0x200000; one write is enough, so no critical section is
    // needed.
    sim_gpio_write(pin->port, SimGpioBSRR, state ? pin->pin : uint32_t(pin->pin) << 16);
}

bool mivo_hal_gpio_read(const GpioPin* pin) {
    return (sim_gpio_read(pin->port, SimGpioIDR) & pin->pin) != 0;
}

void mivo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    mivo_hal_gpio_init_ex(pin, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

void mivo_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
    GpioAltFn alt_fn) {
    uint32_t number = pin_number(pin);
    mivo_check(uint32_t(mode) <= GpioModeEventRiseFall);
    mivo_check(uint32_t(pull) <= GpioPullDown && uint32_t(speed) <= GpioSpeedVeryHigh);
    uint32_t port = pin->port;
    uint32_t bit = 1u << number;

    // Held to the end of the function: the port and line registers changed below are shared with
    // other pins.
    HalCritical critical;
    write_field(port, SimGpioOSPEEDR, number * 2, 2, speed);
    write_field(port, SimGpioPUPDR, number * 2, 2, pull);

    uint32_t moder;
    if(is_interrupt_mode(mode)) {
        moder = SimGpioModeInput;
        bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        SimExtiReg exticr = exticr_of(number);
        uint32_t shift = (number % 4) * 8;
        // Connects the line to this pin's port, taking it over from whichever port had it. The
        // interrupt modes do not unmask the line here.
        sim_exti_write(exticr, (sim_exti_read(exticr) & ~(0xFFu << shift)) | (port << shift));
        set_bit(SimExtiRTSR1, bit, rise);
        set_bit(SimExtiFTSR1, bit, fall);
        if(mode >= GpioModeEventRise) set_bit(SimExtiEMR1, bit, true);
    } else {
        // The line is shut down only if it is routed to this very port. Otherwise making PB6 a
        // UART pin would silence an interrupt on PC6. The stored callback stays until it is
        // removed.
        if(exti_source(number) == port && (sim_exti_read(SimExtiIMR1) & bit)) {
            set_bit(SimExtiIMR1, bit, false);
            sim_exti_write(SimExtiRPR1, bit);
            sim_exti_write(SimExtiFPR1, bit);
            set_bit(SimExtiRTSR1, bit, false);
            set_bit(SimExtiFTSR1, bit, false);
        }
        switch(mode) {
        case GpioModeInput: moder = SimGpioModeInput; break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain: moder = SimGpioModeOutput; break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain: moder = SimGpioModeAlternate; break;
        // Only the analog mode gets here: the range check above and the interrupt branch have
        // taken all other values.
        default: moder = SimGpioModeAnalog; break;
        }
    }
    if(moder == SimGpioModeAlternate) {
        mivo_check(alt_fn < GpioAltFnUnused);
        // Four bits per pin, eight pins per register: pin 10 uses the high register at bit 8.
        if(number < 8) {
            write_field(port, SimGpioAFRL, number * 4, 4, alt_fn);
        } else {
            write_field(port, SimGpioAFRH, (number - 8) * 4, 4, alt_fn);
        }
    }
    bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
    write_field(port, SimGpioOTYPER, number, 1, open_drain ? 1 : 0);
    // The mode is switched last, so the pin takes up its new role with pull, speed, output type
    // and function already set.
    write_field(port, SimGpioMODER, number * 2, 2, moder);
}

void mivo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    uint32_t number = pin_number(pin);
    mivo_check(callback != nullptr);
    HalCritical critical;
    ExtiHandler& handler = exti_handlers[number];
    // Also fails when a pin of the same number on another port has a callback; remove that one
    // first.
    mivo_check(handler.callback.load(std::memory_order_acquire) == nullptr);
    handler.context.store(context, std::memory_order_relaxed);
    // The context is stored before the callback is published, so a handler that sees the callback
    // also sees its context. The line is unmasked only after both.
    handler.callback.store(callback, std::memory_order_release);
    set_bit(SimExtiIMR1, 1u << number, true);
}

void mivo_hal_gpio_remove_int_callback(const GpioPin* pin) {
    uint32_t number = pin_number(pin);
    HalCritical critical;
    // Masked first, so no new interrupt is raised for this line while its edges and callback are
    // dropped.
    set_bit(SimExtiIMR1, 1u << number, false);
    /* Edges seen while masked belong to the callback that goes. */
    sim_exti_write(SimExtiRPR1, 1u << number);
    sim_exti_write(SimExtiFPR1, 1u << number);
    exti_handlers[number].callback.store(nullptr, std::memory_order_release);
    exti_handlers[number].context.store(nullptr, std::memory_order_relaxed);
}

void mivo_hal_gpio_enable_int_callback(const GpioPin* pin) {
    uint32_t number = pin_number(pin);
    HalCritical critical;
    // Enabling and disabling change only the mask; the callback and pending edges are left alone,
    // unlike on removal.
    set_bit(SimExtiIMR1, 1u << number, true);
}

void mivo_hal_gpio_disable_int_callback(const GpioPin* pin) {
    uint32_t number = pin_number(pin);
    HalCritical critical;
    set_bit(SimExtiIMR1, 1u << number, false);
}
