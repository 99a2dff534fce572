/*
 * The LED driver chain's serial protocol: how a front frame and the chips' register writes are
 * laid out as bit pairs for the octal SPI (odd bit = LE, even bit = SDI, most significant pair
 * first, four clock cycles per byte). Pure functions over caller-owned buffers.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)

constexpr size_t FrontDisplayWordBytes = 4;
constexpr size_t FrontDisplayGroupBytes = 9 * FrontDisplayWordBytes;       /* 36 */
constexpr size_t FrontDisplayGroupCount = 384;
constexpr size_t FrontDisplayTransferSize = FrontDisplayGroupCount * FrontDisplayGroupBytes; /* 13,824 */
constexpr size_t FrontDisplaySlotCount = FrontDisplayGroupCount * 3;       /* 1152 */
constexpr size_t FrontDisplayGammaSize = 256;
constexpr size_t FrontDisplayRegisterWriteSize = 10 * FrontDisplayWordBytes; /* 40 */
constexpr uint8_t FrontDisplayBrightnessMax = 100;

/* The LE pulse length, in clock cycles, of each command. */
typedef enum : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/* The configuration registers, fields from bit 0 upward. */
typedef struct {
    uint16_t test_0_2 : 3, pwm_c : 1, data_mapping_en : 2, opt_lvl : 2, scan_line : 5, test_13 : 1,
        open_det_en : 1, reserved : 1;
} LedDriverCfg1;
typedef struct {
    uint16_t text_ghost_opt_dis : 1, igain : 8, i_div4n : 1, blanking : 5, reserved : 1;
} LedDriverCfg2;
typedef struct {
    uint16_t test_cfg : 2, up_sel : 1, test_3 : 1, pwm_add : 4, reg_en : 1, reg_map_sel : 1,
        test_10_11 : 2, test_12_14 : 3, reserved_15 : 1;
} LedDriverCfg3;
typedef struct {
    uint16_t mapping_en : 1, trim_adj : 2, trim_add_en : 1, dn_sel : 2, dn_en : 1, open_scan : 1,
        test_8_9 : 2, test_10_11 : 2, test_12 : 1, test_13 : 1, pwm_add_en : 1, reserved : 1;
} LedDriverCfg4;

/* The one byte of a Vsync sent on its own: LE high for three cycles, data 0. */
constexpr uint8_t FrontDisplayVsyncByte = 0xA8;

/* Gamma for `brightness` (above 100 acts as 100): entry i = (b x 65535 / 100) x (i / 255)^(1 / 0.35). */
void front_display_gamma_build(uint16_t* gamma, uint8_t brightness);
/* For each pixel slot of the transfer order, the pixel's index y x 72 + x in the front frame. */
void front_display_index_build(uint16_t* index);
/* One 16-bit word as 4 bytes of bit pairs, MSB first, with `command`'s LE pulse at its end. */
void front_display_encode_word(uint8_t* out, uint16_t word, LedDriverCommand command);
/* A front frame (3456 bytes, blue, green, red per pixel) into 13,824 bytes of transfer. */
void front_display_encode_frame(uint8_t* out, const uint8_t* frame, const uint16_t* gamma, const uint16_t* index);
/* A register write: 0x0000 with Preactive, then the blue, green and red chips' values three
 * times, `command` closing the last word. pre: command's pulse fits one word (<= 16). */
void front_display_encode_register_write(uint8_t* out, LedDriverCommand command, uint16_t red, uint16_t green,
    uint16_t blue);
