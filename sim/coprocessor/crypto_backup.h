/*
 * The simulated co-processor's user-data area: the far end of the channel CryptoBackup.
 *
 * A block of 20,480 bytes the co-processor keeps for itself, made at the first start and kept
 * in the state directory ("coprocessor_user_data.bin"). Every frame on the channel, both ways,
 * is one 524-byte event: cmd, address, data_size (little-endian words) and 512 data bytes. It
 * answers each request (NwpInit, Read, Write, UserDataWipe, NwpDeinit) with Ask, or Nack when the
 * request is malformed or comes outside the NWP mode NwpInit opens; a Read is followed by the
 * whole area in Read frames of 512 bytes.
 *
 * Switches for tests: a command answered with Nack or not at all, replies held back (they arrive
 * after the device gave up), Read frames spaced in time instead of back to back, and Read frames
 * that claim more data than a frame holds.
 */
#pragma once

#include <cstdint>
#include <vector>

#define SIM_USER_DATA_SIZE 20480u

typedef struct {
    int nack_cmd = -1;            /* this request is answered with Nack */
    int silent_cmd = -1;          /* this request is not answered */
    uint32_t reply_delay_ms = 0;  /* Ask and Nack go out this late */
    uint32_t read_spacing_ms = 0; /* between Read frames; 0: back to back with the Ask */
    uint32_t read_data_size = 512; /* what each Read frame claims to carry (512 bytes go out) */
} SimUserDataOptions;

void sim_coprocessor_user_data_set_options(const SimUserDataOptions& options);

/* The area as kept now (made when missing); replaced and saved by set. */
std::vector<uint8_t> sim_coprocessor_user_data(void);
void sim_coprocessor_user_data_set(const std::vector<uint8_t>& area);

typedef struct {
    uint32_t requests;
    uint32_t malformed; /* of the wrong size or with an unknown command */
    uint32_t wipes;
    uint32_t writes;
} SimUserDataCounters;
SimUserDataCounters sim_coprocessor_user_data_counters(void);
