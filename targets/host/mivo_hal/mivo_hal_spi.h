/*
 * SPI1, the back display's bus. A user acquires its handle (bus locked, clock on, peripheral set
 * up from the handle's preset, chip select low), transmits and releases it. Transmit only.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/mutex.h"
#include "mivo_hal_gpio.h"

typedef enum {
    MivoHalSpiBusEventInit = 0,
    MivoHalSpiBusEventDeinit = 1,
    MivoHalSpiBusEventLock = 2,
    MivoHalSpiBusEventUnlock = 3,
    MivoHalSpiBusEventActivate = 4,
    MivoHalSpiBusEventDeactivate = 5,
} MivoHalSpiBusEvent;

typedef enum {
    MivoHalSpiBusHandleEventInit = 0,
    MivoHalSpiBusHandleEventDeinit = 1,
    MivoHalSpiBusHandleEventActivate = 2,
    MivoHalSpiBusHandleEventDeactivate = 3,
} MivoHalSpiBusHandleEvent;

/* A preset: each field is the chip's own register field value. */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} MivoHalSpiBusCfg;

typedef struct MivoHalSpiBus MivoHalSpiBus;
typedef struct MivoHalSpiBusHandle MivoHalSpiBusHandle;

typedef void (*MivoHalSpiBusEventCallback)(MivoHalSpiBus* bus, MivoHalSpiBusEvent event);
typedef void (*MivoHalSpiBusHandleEventCallback)(MivoHalSpiBusHandle* handle,
    MivoHalSpiBusHandleEvent event);

struct MivoHalSpiBus {
    uint32_t spi; /* 1 = SPI1 */
    MivoHalSpiBusHandle* current_handle;
    MivoHalSpiBusEventCallback callback;
    MivoMutex* mutex;
};

struct MivoHalSpiBusHandle {
    MivoHalSpiBus* bus;
    MivoHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /* NULL: none */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
    const MivoHalSpiBusCfg* cfg;
};

/* Master, transmit only, 8 bits, SPI mode 3, software chip select, /2, MSB first, no CRC. */
extern const MivoHalSpiBusCfg mivo_hal_spi_preset_back_display;
extern MivoHalSpiBus mivo_hal_spi_bus_1;
extern MivoHalSpiBusHandle mivo_hal_spi_bus_handle_back_display;

void mivo_hal_spi_config_init_early(void);
void mivo_hal_spi_config_init(void);

void mivo_hal_spi_acquire(MivoHalSpiBusHandle* handle);
void mivo_hal_spi_release(MivoHalSpiBusHandle* handle);
/* pre: the handle holds the bus; buffer and size > 0. `timeout_ms` is not used. */
bool mivo_hal_spi_bus_tx(MivoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
    uint32_t timeout_ms);
