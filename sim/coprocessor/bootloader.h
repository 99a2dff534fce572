/*
 * The co-processor's serial bootloader on USART2, started when the boot strap is low across a
 * reset. It talks through the board's USART2 peer socket (no flow control).
 *
 * The dialogue: after boot, and again for any byte that is not the leader, it asks for the leader
 * ("Enter 'U' ..."). On 'U' it prints its version and menu. 'b' opens the baud-rate menu; a row's
 * character moves its own line to that rate; the device then sends 'U' at the new rate, the
 * bootloader answers with a 0x55 frame (for the device's automatic baud detection), and the
 * device's second 'U' brings the success text and the menu back. 'B' (radio stack) or '4'
 * (application) asks for the image slot, a slot character asks for the file, and the file comes
 * by Kermit: send-init, file header, data (normal or long packets), end of file, break. Every
 * packet's check is verified and a long packet may not exceed the length it agreed to.
 *
 * The received image is accepted when it holds at least the 64-byte header and its last four bytes
 * are the CRC-32 (little-endian) of everything before them; after the install time it reports
 * "Upgradation Successful" or "Upgradation Failed". A radio-stack image's version (header bytes
 * 12-15 and 44-47) becomes "sl_nwp_firmware" in the information list from the next normal boot.
 *
 * Stepped time: it takes the device's bytes at the next tick and answers before the clock moves
 * on; the install time runs on the kernel's clock.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct {
    /* From the end of the transfer to the verdict. */
    uint32_t install_ms = 500;
    /* The longest long packet it accepts (offered in its send-init answer). */
    uint32_t max_ext_packet_length = 9024;
    /* The data packet (counting from 0) it answers with 'N'; -1: none. */
    int nak_data_packet = -1;
    /* The data packet it acknowledges with a wrong sequence number; -1: none. */
    int wrong_seq_data_packet = -1;
    /* Says nothing more after the first menu (a hung bootloader). */
    bool silent_after_menu = false;
    /* Never sends its verdict (an install that does not end). */
    bool silent_install = false;
} SimBootloaderOptions;

typedef struct {
    bool active;            /* booted into the bootloader and not reset since */
    uint32_t line_baud;     /* the rate its line runs at */
    uint32_t data_packets;  /* data packets taken in the current or last transfer */
    uint32_t max_lenx_seen; /* the longest long packet's length field */
    std::string file_name;  /* of the last file header */
    std::vector<uint8_t> image; /* the last file received whole */
    char image_type;        /* 'B' radio stack, '4' application, 0 none */
    uint32_t installs_ok;
    uint32_t installs_failed;
    std::vector<std::string> errors; /* protocol faults it saw, oldest first */
} SimBootloaderStatus;

void sim_coprocessor_bootloader_set_options(const SimBootloaderOptions& options);
SimBootloaderStatus sim_coprocessor_bootloader_status(void);
/* The version text of the radio-stack image installed last ("" while none was); kept in the
 * chip's flash (the state folder), so it survives resets and new starts. */
std::string sim_coprocessor_installed_nwp_version(void);
/* The radio stack's version before any was installed. */
extern const char* const kSimCoprocessorNwpVersion;
/* The version text it prints after "BootLoader Version ". */
extern const char* const kSimBootloaderVersion;
