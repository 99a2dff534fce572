/*
 * The simulated network co-processor: the far end of the intercom link, on threads of its own.
 *
 * It follows its reset line (PA4, active low) and boot strap (PC7) through the board's pin
 * model, and talks over USART1's far end (the board's peer socket) with hardware flow control:
 * it pulls the device's CTS (PB4) low while it can receive and sends only while the device's RTS
 * (PB3) is low.
 *
 * After a reset with the strap high it boots: presence on CTS, then the start-up handshake (each
 * byte of the device's revision text answered with the byte at the same place of its own revision
 * text, which is the same build's), then fixed 1024-byte frames: ChannelReady for each channel it
 * serves, a heartbeat every 5 s, and the channel parts below. With the strap low it starts its
 * serial bootloader on USART2 instead (coprocessor/bootloader.h) and leaves USART1 silent.
 *
 * Channel parts built so far: Input (key, switch and encoder reports), BLE (coprocessor/ble.h), Wi-Fi (WifiControl and
 * WifiData, coprocessor/wifi.h), StatusLights (preset and brightness commands, kept for
 * inspection), Cli (a small line shell with the packet-error-rate test firmware), SlInfo (its
 * information list, sent once the device has opened the channel), Matter (a node and its
 * smart-home controller, coprocessor/matter.h), CryptoBackup (its user-data area,
 * coprocessor/crypto_backup.h).
 *
 * Stepped time: everything it sends is handed to the device's port before the clock may move
 * (the board holds the clock still while it moves bytes); its own timed steps (the settling pause
 * after the handshake, heartbeats) wait on the kernel's clock.
 *
 * All functions are for outside threads (tests, the panel, the simulator's main) and are safe to
 * call from several of them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef enum {
    SimCoprocessorPhaseOff,        /* not started */
    SimCoprocessorPhaseReset,      /* reset line held low */
    SimCoprocessorPhaseBootloader, /* started with the strap low: the bootloader on USART2 */
    SimCoprocessorPhaseHandshake,  /* booted, answering the handshake */
    SimCoprocessorPhaseSettling,   /* handshake done, frames start shortly */
    SimCoprocessorPhaseFramed,     /* exchanging frames */
} SimCoprocessorPhase;

typedef enum {
    /* Never pulls CTS low: the device finds no peer. Applies from the next boot. */
    SimCoprocessorFaultAbsent,
    /* Answers the handshake with another revision text. Applies from the next boot. */
    SimCoprocessorFaultWrongRevision,
    /* Holds CTS high from now on while framed: the device's frames cannot leave. */
    SimCoprocessorFaultHoldCts,
    /* Sends one stray byte right after its last handshake answer. Applies from the next boot. */
    SimCoprocessorFaultStrayByte,
    /* Sends no heartbeats. */
    SimCoprocessorFaultSilent,
    /* The next frame it sends carries a wrong check. */
    SimCoprocessorFaultCorruptNextFrame,
    /* Sends its information list without the final frame. Applies from the next boot. */
    SimCoprocessorFaultInfoWithoutLast,
    /* Its firmware has no packet-error-rate test firmware: the shell knows neither start command. */
    SimCoprocessorFaultPerTestMissing,
    SimCoprocessorFaultCount,
} SimCoprocessorFault;

typedef enum {
    SimCoprocessorButtonOk = 0,
    SimCoprocessorButtonBack = 1,
    SimCoprocessorButtonStart = 2,
} SimCoprocessorButton;

typedef struct {
    /* The revision text it answers the handshake with; empty = this build's git hash. */
    std::string revision;
    /* The switch position (0..4) it reports once the device opens the Input channel; -1 = none
     * (the switch sits between positions). */
    int switch_position = 0;
    /* Pace both directions at the link's 11,250,000 baud (10 bits a byte), in host time. Only
     * meaningful with the real clock. */
    bool line_timing = false;
} SimCoprocessorConfig;

typedef struct {
    SimCoprocessorPhase phase;
    uint32_t boots;              /* resets ended with a boot, any strap */
    uint32_t frames_received;    /* valid frames from the device */
    uint32_t bad_frames;         /* frames from the device that failed the check */
    uint32_t heartbeats_received;
    uint32_t frames_sent;
    uint16_t device_ready_mask;  /* bit n: the device announced channel n */
    uint32_t phase_tick;         /* kernel tick at which the phase began */
    uint32_t last_frame_tick;    /* kernel tick of the last valid frame from the device (0: none) */
} SimCoprocessorStatus;

typedef struct {
    uint8_t preset;      /* last RunPreset: 0 off, 1 static colour, 2 fade, 3 rainbow, 4 blink */
    uint8_t r, g, b, a;  /* its colour */
    uint8_t brightness;  /* last SetBrightness, 100 at boot */
    uint32_t commands;   /* well-formed commands since boot */
    uint32_t malformed;  /* commands of the wrong size or with an unknown id */
} SimCoprocessorLights;

/* Attaches to the board's pins and link and boots as after power-on (the reset line is pulled up
 * by the co-processor itself). pre: not started. */
void sim_coprocessor_start(const SimCoprocessorConfig& config);
/* Detaches and ends its threads (tests); it can be started again. */
void sim_coprocessor_stop(void);
bool sim_coprocessor_running(void);

void sim_coprocessor_set_fault(SimCoprocessorFault fault, bool on);
bool sim_coprocessor_fault(SimCoprocessorFault fault);
void sim_coprocessor_clear_faults(void);

SimCoprocessorStatus sim_coprocessor_status(void);
SimCoprocessorLights sim_coprocessor_lights(void);

/* ---- Input: reports reach the device once it has opened its Input channel (else dropped) ---- */
void sim_coprocessor_button(SimCoprocessorButton button, bool pressed);
/* pre: position 0..4. Remembered, and reported. */
void sim_coprocessor_switch(int position);
int sim_coprocessor_switch_position(void);
void sim_coprocessor_encoder(int16_t delta);

typedef enum {
    SimCoprocessorInputButton,
    SimCoprocessorInputSwitch,
    SimCoprocessorInputEncoder,
} SimCoprocessorInputDevice;

/* One report the co-processor made of its keys, switch or encoder. */
typedef struct {
    uint64_t number;   /* running number in this process, from 0 */
    uint32_t tick;     /* kernel tick when it was made */
    SimCoprocessorInputDevice device;
    int value;         /* the button (SimCoprocessorButton), the switch position or the encoder delta */
    bool pressed;      /* buttons: press or release */
    bool delivered;    /* false: dropped, the device was not listening on Input */
} SimCoprocessorInputReport;

/* The reports from running number `from` on, oldest first (at most the last 256,
 * delivered or dropped); `next` gets the number the next report will have. */
std::vector<SimCoprocessorInputReport> sim_coprocessor_input_reports(uint64_t from, uint64_t* next);

/* Any payload on any channel, as the co-processor would send it (tests: malformed messages).
 * Sent only while framed; false otherwise. */
bool sim_coprocessor_send_raw(uint8_t channel, const void* data, size_t size);

/* ---- Test back doors ---- */
/* Sends `size` raw bytes as they are (a whole frame with any head and check, or a part of one).
 * Only while framed; false otherwise. */
bool sim_coprocessor_send_bytes(const void* data, size_t size);

typedef struct {
    uint8_t channel;
    std::vector<uint8_t> payload;
} SimCoprocessorFrame;
/* The valid data frames (not meta) received since start, oldest first: the last 64. */
std::vector<SimCoprocessorFrame> sim_coprocessor_received(void);

/* ---- Shell ---- */
/* Whether the device has a shell session open, and the lines the shell ran so far. */
bool sim_coprocessor_shell_session(void);
std::vector<std::string> sim_coprocessor_shell_history(void);
/* Writes `text` as shell output now (tests: output with no session, or a flood). False when the
 * link is not framed. */
bool sim_coprocessor_shell_output(const std::string& text);

/* ---- Packet-error-rate test firmware (run from the shell) ----
 * "ble_per_test" or "wifi_rf_test" starts it ("<tag> start_app: 1"); while a test runs it prints,
 * every 500 ms of the kernel's clock, transmitting "<tag> tx_dones: kSimPerTxPerReport", receiving
 * "<tag> crc_pass_cnt: kSimPerCrcPassPerReport", "<tag> crc_fail_cnt: kSimPerCrcFailPerReport"
 * and "<tag> rssi: kSimPerRssi". The tag is "ble_per" or "wifi_rf". BLE takes "channel",
 * "phy_rate", "payload_len", "payload_type", "mode", "hopping", "tx_power" (a number each), "tx",
 * "rx", "stop"; Wi-Fi "set_power", "set_rate", "set_channel", "set_mode" (a value each),
 * "tx_start", "rx <n>", "tx_stop"; both "exit", which ends the shell session. */
constexpr long kSimPerTxPerReport = 50;
constexpr long kSimPerCrcPassPerReport = 45;
constexpr long kSimPerCrcFailPerReport = 5;
constexpr long kSimPerRssi = -48;
typedef struct {
    std::string firmware; /* "ble_per_test", "wifi_rf_test" or "" */
    bool transmitting;
    bool receiving;
    uint32_t reports; /* counter reports printed since it started */
} SimCoprocessorPerTest;
SimCoprocessorPerTest sim_coprocessor_per_test(void);

/* ---- Information list: key/value pairs, in order ---- */
std::vector<std::pair<std::string, std::string>> sim_coprocessor_info(void);
