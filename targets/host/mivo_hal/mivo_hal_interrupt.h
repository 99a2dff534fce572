/*
 * The interrupt registry: handlers are installed on the chip's vectors at run time. A vector that
 * fires without a handler is a crash.
 */
#pragma once

#include <cstdint>

typedef enum {
    MivoHalInterruptIdSdMmc1 = 0,
    MivoHalInterruptIdGPDMA1Channel0 = 1,
    MivoHalInterruptIdGPDMA1Channel1,
    MivoHalInterruptIdGPDMA1Channel2,
    MivoHalInterruptIdGPDMA1Channel3,
    MivoHalInterruptIdGPDMA1Channel4,
    MivoHalInterruptIdGPDMA1Channel5,
    MivoHalInterruptIdGPDMA1Channel6,
    MivoHalInterruptIdGPDMA1Channel7,
    MivoHalInterruptIdGPDMA1Channel8,
    MivoHalInterruptIdGPDMA1Channel9,
    MivoHalInterruptIdGPDMA1Channel10,
    MivoHalInterruptIdGPDMA1Channel11,
    MivoHalInterruptIdGPDMA1Channel12,
    MivoHalInterruptIdGPDMA1Channel13,
    MivoHalInterruptIdGPDMA1Channel14,
    MivoHalInterruptIdGPDMA1Channel15 = 16,
    MivoHalInterruptIdLPDMA1Channel0 = 17,
    MivoHalInterruptIdLPDMA1Channel1,
    MivoHalInterruptIdLPDMA1Channel2,
    MivoHalInterruptIdLPDMA1Channel3 = 20,
    MivoHalInterruptIdDMA2D = 21,
    MivoHalInterruptIdGPU2D = 22,
    MivoHalInterruptIdGPU2DError = 23,
    MivoHalInterruptIdUsart1 = 24,
    MivoHalInterruptIdUsart2 = 25,
    MivoHalInterruptIdUsart3 = 26,
    MivoHalInterruptIdUsart6 = 27,
    MivoHalInterruptIdUart4 = 28,
    MivoHalInterruptIdUart5 = 29,
    MivoHalInterruptIdRcc = 30,
    MivoHalInterruptIdLpUart1 = 31,
    MivoHalInterruptIdLpTim1 = 32,
    MivoHalInterruptIdLpTim2 = 33,
    MivoHalInterruptIdLpTim3 = 34,
    MivoHalInterruptIdLpTim4 = 35,
    MivoHalInterruptIdUcpd1 = 36,
    MivoHalInterruptIdUsbHs = 37,
    MivoHalInterruptIdTim5 = 38,
    MivoHalInterruptIdMax = 39,
} MivoHalInterruptId;

typedef enum : int8_t {
    MivoHalInterruptPriorityLowest = -3,
    MivoHalInterruptPriorityLower = -2,
    MivoHalInterruptPriorityLow = -1,
    MivoHalInterruptPriorityNormal = 0,
    MivoHalInterruptPriorityHigh = 1,
    MivoHalInterruptPriorityHigher = 2,
    MivoHalInterruptPriorityHighest = 3,
    /* Above every kernel-aware level: what handlers installed before the kernel runs get. */
    MivoHalInterruptPriorityKamiSama = 6,
} MivoHalInterruptPriority;

typedef void (*MivoHalInterruptISR)(void* context);

/* Installs the vector table and the core's exception priorities. */
void mivo_hal_interrupt_init_early(void);
/* On the Init thread: the tamper/clock-security interrupt, PendSV, FPU and fault exceptions. */
void mivo_hal_interrupt_init(void);

/* Installs (a null isr removes) a handler: priority Normal once the kernel runs, KamiSama before.
 * pre: id < MivoHalInterruptIdMax and the id has a vector; nothing installed there yet. */
void mivo_hal_interrupt_set_isr(MivoHalInterruptId id, MivoHalInterruptISR isr, void* context);
void mivo_hal_interrupt_set_isr_ex(MivoHalInterruptId id, MivoHalInterruptPriority priority,
    MivoHalInterruptISR isr, void* context);

/* The chip's interrupt number of an id (pre: a valid id with a vector). */
uint32_t mivo_hal_interrupt_get_irq_number(MivoHalInterruptId id);

/* Name of an exception number (core exceptions below 16, then 16 + interrupt number), or NULL. */
const char* mivo_hal_interrupt_get_name(uint32_t exception_number);
/* Time spent in handlers; not accounted on this board. */
uint32_t mivo_hal_interrupt_get_time_in_isr_total(void);
