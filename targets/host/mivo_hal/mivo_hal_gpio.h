/*
 * Pins: configuration, reading and writing, external-interrupt callbacks, and the board's pin
 * table. Every other part of the hardware layer names pins by the constants below.
 */
#pragma once

#include <cstdint>

/* The GPIO blocks of the chip. */
typedef enum : uint8_t {
    GpioPortA = 0,
    GpioPortB,
    GpioPortC,
    GpioPortD,
    GpioPortE,
    GpioPortF,
    GpioPortG,
    GpioPortH,
    GpioPortI,
    GpioPortJ,
    GpioPortCount,
} GpioPort;

typedef struct {
    GpioPort port;
    uint16_t pin; /* bit mask, one bit set */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum { GpioPullNo = 0, GpioPullUp = 1, GpioPullDown = 2 } GpioPull;
typedef enum { GpioSpeedLow = 0, GpioSpeedMedium = 1, GpioSpeedHigh = 2, GpioSpeedVeryHigh = 3 } GpioSpeed;
/* The chip's alternate-function numbers 0-15. */
typedef uint8_t GpioAltFn;
#define GpioAltFnUnused ((GpioAltFn)16)

typedef void (*GpioExtiCallback)(void* context);

/* ---- The board's signals ---- */
extern const GpioPin gpio_usart1_tx, gpio_usart1_rx, gpio_usart1_rts, gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx, gpio_usart2_rx;
extern const GpioPin gpio_log_usart_tx, gpio_log_usart_rx;
extern const GpioPin gpio_917_rst, gpio_917_swo;
extern const GpioPin gpio_i2c_scl, gpio_i2c_sda;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_back_display_spi_sclk, gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs, gpio_back_display_dc, gpio_back_display_fr;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_front_display_dclk_ospi_clk, gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1, gpio_front_display_gclk;
extern const GpioPin gpio_front_display_scan_latch, gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_sdi, gpio_front_display_power_en;
extern const GpioPin gpio_i2s_sck, gpio_i2s_fs, gpio_i2s_sd;
extern const GpioPin gpio_audio_en;
extern const GpioPin gpio_sd_card_d0, gpio_sd_card_d1, gpio_sd_card_d2, gpio_sd_card_d3;
extern const GpioPin gpio_sd_card_ck, gpio_sd_card_cmd;
extern const GpioPin gpio_usb_dm, gpio_usb_dp;
extern const GpioPin gpio_ucpd_cc1, gpio_ucpd_cc2;

/* Port clocks on, the sixteen external-interrupt vectors installed and enabled at Normal. */
void mivo_hal_resources_init_early(void);
void mivo_hal_resources_deinit_early(void);

/* pre (all): a known port and a mask with one bit set ("invalid argument" crash otherwise). */
void mivo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
void mivo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);
void mivo_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
    GpioAltFn alt_fn);

/* An atomic set or reset of the output; the input register's level. */
void mivo_hal_gpio_write(const GpioPin* pin, bool state);
bool mivo_hal_gpio_read(const GpioPin* pin);

/* pre: no callback yet on this pin number (one line serves the same number of every port). */
void mivo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
/* Masks the line, drops its pending edges and forgets the callback. */
void mivo_hal_gpio_remove_int_callback(const GpioPin* pin);
void mivo_hal_gpio_enable_int_callback(const GpioPin* pin);
void mivo_hal_gpio_disable_int_callback(const GpioPin* pin);
