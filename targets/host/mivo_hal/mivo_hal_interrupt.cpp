/*
 * Routes interrupts in two steps. The kernel calls hal_vector_dispatch, which looks up a function
 * by interrupt number in vectors; for the registry's own interrupts that function is
 * registry_vector, which maps the number back to an id and runs the handler stored for it with its
 * context. mivo_hal_interrupt_init_early fills the vectors and must come before the first
 * dispatch, while mivo_hal_interrupt_set_isr_ex changes only the handler slot and the NVIC state.
 * The slots are atomics because the dispatch path reads them without entering the critical
 * section.
 */
#include "mivo_hal_interrupt.h"

#include <array>
#include <atomic>

#include "nvic_registers.h"
#include "hal_critical_i.h"
#include "hal_vectors_i.h"
#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

namespace {

constexpr const char* kTag = "MivoHalInterrupt";

/* The chip's interrupt number of each id; 0 marks an id without a vector (the GPU2D pair). */
constexpr std::array<uint16_t, MivoHalInterruptIdMax> kIrqNumber = {
    78,                                             /* SDMMC1 */
    29, 30, 31, 32, 33, 34, 35, 36,                 /* GPDMA1 channels 0-7 */
    80, 81, 82, 83, 84, 85, 86, 87,                 /* GPDMA1 channels 8-15 */
    114, 115, 116, 117,                             /* LPDMA1 channels 0-3 */
    118,                                            /* DMA2D */
    0, 0,                                           /* GPU2D, GPU2D error: never installed */
    61, 62, 63, 126, 64, 65,                        /* USART1, 2, 3, 6, UART4, 5 */
    9,                                              /* RCC */
    66,                                             /* LPUART1 */
    67, 68, 98, 110,                                /* LPTIM1-4 */
    106,                                            /* UCPD1 */
    73,                                             /* USB high-speed */
    48,                                             /* TIM5 */
};

// The NVIC treats a lower number as more urgent, so priorities are subtracted from this: Lowest
// gives 10 + 3 = 13, Highest 10 - 3 = 7 and KamiSama 10 - 6 = 4.
constexpr int kNvicPriorityBase = 10;
constexpr uint32_t kTampIrq = 4;
constexpr uint32_t kFpuIrq = 95;
constexpr uint8_t kTampNvicPriority = 0;
constexpr uint8_t kLowestNvicPriority = 15;

// A null isr marks a free slot; context counts only while isr is set.
struct Handler {
    std::atomic<MivoHalInterruptISR> isr{nullptr};
    std::atomic<void*> context{nullptr};
};

std::array<Handler, MivoHalInterruptIdMax> handlers;
std::array<std::atomic<HalVectorHandler>, SimNvicInterruptCount> vectors{};
/* Interrupt number -> id of the registry, for the registry's own vectors. */
std::array<int8_t, SimNvicInterruptCount> id_of_irq = [] {
    // Filled with -1 because 0 is a real id. Ids without a vector are skipped, or the GPU2D pair
    // would claim interrupt 0, which is WWDG.
    std::array<int8_t, SimNvicInterruptCount> ids{};
    ids.fill(-1);
    for(size_t id = 0; id < kIrqNumber.size(); id++) {
        if(kIrqNumber[id] != 0) ids[kIrqNumber[id]] = int8_t(id);
    }
    return ids;
}();

bool has_vector(MivoHalInterruptId id) {
    return uint32_t(id) < MivoHalInterruptIdMax && kIrqNumber[id] != 0;
}

// Accepts -3 to 3 and 6; the gap at 4 and 5 is refused.
bool priority_is_valid(MivoHalInterruptPriority priority) {
    return (priority >= MivoHalInterruptPriorityLowest &&
               priority <= MivoHalInterruptPriorityHighest) ||
           priority == MivoHalInterruptPriorityKamiSama;
}

void registry_vector(uint32_t irq) {
    int8_t id = id_of_irq[irq];
    mivo_check(id >= 0);
    Handler& handler = handlers[size_t(id)];
    // The acquire load pairs with the release store in mivo_hal_interrupt_set_isr_ex: once isr is
    // seen, the context stored before it is visible too, so a relaxed load is enough for that one.
    MivoHalInterruptISR isr = handler.isr.load(std::memory_order_acquire);
    mivo_check(isr != nullptr);
    isr(handler.context.load(std::memory_order_relaxed));
}

void fpu_vector(uint32_t) {
    mivo_crash("FpuFault");
}

void tamp_vector(uint32_t) {
    /* The tamper block's only source here is the 32 kHz crystal's security event; the simulated
     * crystal never fails, so there is nothing to clear. */
}

constexpr const char* kCoreExceptionNames[16] = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

/* The chip's vector names by interrupt number. */
constexpr const char* kIrqNames[SimNvicInterruptCount] = {
    "WWDG", "PVD_PVM", "RTC", "RTC_S", "TAMP", "RAMCFG", "FLASH", "FLASH_S", "GTZC", "RCC",
    "RCC_S", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4", "EXTI5", "EXTI6", "EXTI7", "EXTI8",
    "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15", "IWDG", "SAES",
    "GPDMA1_Channel0", "GPDMA1_Channel1", "GPDMA1_Channel2", "GPDMA1_Channel3",
    "GPDMA1_Channel4", "GPDMA1_Channel5", "GPDMA1_Channel6", "GPDMA1_Channel7", "ADC1", "DAC1",
    "FDCAN1_IT0", "FDCAN1_IT1", "TIM1_BRK", "TIM1_UP", "TIM1_TRG_COM", "TIM1_CC", "TIM2",
    "TIM3", "TIM4", "TIM5", "TIM6", "TIM7", "TIM8_BRK", "TIM8_UP", "TIM8_TRG_COM", "TIM8_CC",
    "I2C1_EV", "I2C1_ER", "I2C2_EV", "I2C2_ER", "SPI1", "SPI2", "USART1", "USART2", "USART3",
    "UART4", "UART5", "LPUART1", "LPTIM1", "LPTIM2", "TIM15", "TIM16", "TIM17", "COMP",
    "OTG_HS", "CRS", "FMC", "OCTOSPI1", "PWR_S3WU", "SDMMC1", "SDMMC2", "GPDMA1_Channel8",
    "GPDMA1_Channel9", "GPDMA1_Channel10", "GPDMA1_Channel11", "GPDMA1_Channel12",
    "GPDMA1_Channel13", "GPDMA1_Channel14", "GPDMA1_Channel15", "I2C3_EV", "I2C3_ER", "SAI1",
    "SAI2", "TSC", "AES", "RNG", "FPU", "HASH", "PKA", "LPTIM3", "SPI3", "I2C4_ER", "I2C4_EV",
    "MDF1_FLT0", "MDF1_FLT1", "MDF1_FLT2", "MDF1_FLT3", "UCPD1", "ICACHE", "OTFDEC1",
    "OTFDEC2", "LPTIM4", "DCACHE1", "ADF1", "ADC4", "LPDMA1_Channel0", "LPDMA1_Channel1",
    "LPDMA1_Channel2", "LPDMA1_Channel3", "DMA2D", "DCMI_PSSI", "OCTOSPI2", "MDF1_FLT4",
    "MDF1_FLT5", "CORDIC", "FMAC", "LSECSSD", "USART6", "I2C5_ER", "I2C5_EV", "I2C6_ER",
    "I2C6_EV", "HSPI1", "GPU2D", "GPU2D_ER", "GFXMMU", "LTDC", "LTDC_ER", "DSI", "DCACHE2",
    "GFXTIM", "JPEG",
};
// A list that is too short leaves null at its end, so a non-null last entry shows that the table
// is full.
static_assert(kIrqNames[SimNvicInterruptCount - 1] != nullptr, "one name per interrupt number");

} // namespace

void hal_vector_set(uint32_t irq, HalVectorHandler handler) {
    mivo_check(irq < SimNvicInterruptCount);
    vectors[irq].store(handler, std::memory_order_release);
}

// An interrupt number without a vector stops here; one with a registry vector but no handler stops
// in registry_vector.
void hal_vector_dispatch(uint32_t irq) {
    mivo_check(irq < SimNvicInterruptCount);
    sim_nvic_acknowledge(irq);
    HalVectorHandler handler = vectors[irq].load(std::memory_order_acquire);
    mivo_check(handler != nullptr);
    handler(irq);
}

void mivo_hal_interrupt_init_early(void) {
    for(uint16_t irq : kIrqNumber) {
        if(irq != 0) hal_vector_set(irq, registry_vector);
    }
    hal_vector_set(kTampIrq, tamp_vector);
    hal_vector_set(kFpuIrq, fpu_vector);
    // Handed over last, so a dispatch finds the vectors above already in place.
    kernel_irq_set_dispatcher(hal_vector_dispatch);
}

void mivo_hal_interrupt_init(void) {
    sim_nvic_set_priority(kTampIrq, kTampNvicPriority);
    sim_nvic_enable(kTampIrq);
    /* All FPU exception sources are masked, so this vector never fires in practice. */
    sim_nvic_set_priority(kFpuIrq, kLowestNvicPriority);
    sim_nvic_enable(kFpuIrq);
    MIVO_LOG_I(kTag, "Init OK");
}

// The priority is fixed at installation: a handler set before the kernel runs keeps NVIC level 4
// afterwards, one set later gets 10.
void mivo_hal_interrupt_set_isr(MivoHalInterruptId id, MivoHalInterruptISR isr, void* context) {
    MivoHalInterruptPriority priority = kernel_is_running() ? MivoHalInterruptPriorityNormal
                                                            : MivoHalInterruptPriorityKamiSama;
    mivo_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

void mivo_hal_interrupt_set_isr_ex(MivoHalInterruptId id, MivoHalInterruptPriority priority,
    MivoHalInterruptISR isr, void* context) {
    mivo_check(has_vector(id));
    mivo_check(priority_is_valid(priority));
    uint32_t irq = kIrqNumber[id];
    Handler& handler = handlers[id];

    // Covers both the check for a free slot and the store into it, so two installers cannot both
    // find it empty.
    HalCritical critical;
    if(isr == nullptr) {
        // The interrupt is silenced and its pending state cleared before isr becomes null, because
        // a vector that ran with an empty slot would crash in registry_vector.
        sim_nvic_disable(irq);
        sim_nvic_clear_pending(irq);
        handler.isr.store(nullptr, std::memory_order_release);
        handler.context.store(nullptr, std::memory_order_relaxed);
        return;
    }
    // A handler is not replaced in place: remove the old one with a null isr first.
    mivo_check(handler.isr.load(std::memory_order_acquire) == nullptr);
    handler.context.store(context, std::memory_order_relaxed);
    handler.isr.store(isr, std::memory_order_release);
    // Drops a request left from before the installation. Enabling comes last, when handler and
    // priority are set.
    sim_nvic_clear_pending(irq);
    sim_nvic_set_priority(irq, uint8_t(kNvicPriorityBase - int(priority)));
    sim_nvic_enable(irq);
}

uint32_t mivo_hal_interrupt_get_irq_number(MivoHalInterruptId id) {
    mivo_check(has_vector(id));
    return kIrqNumber[id];
}

const char* mivo_hal_interrupt_get_name(uint32_t exception_number) {
    // Example: 89 gives 89 - 16 = 73, which is OTG_HS. Reserved core numbers such as 7 give null,
    // as does a number past the table.
    if(exception_number < 16) return kCoreExceptionNames[exception_number];
    uint32_t irq = exception_number - 16;
    return irq < SimNvicInterruptCount ? kIrqNames[irq] : nullptr;
}

uint32_t mivo_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}
