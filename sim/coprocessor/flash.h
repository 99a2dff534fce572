/*
 * The simulated co-processor's own flash: what the chip keeps without power, in the state folder
 * as "coprocessor_flash.bin", so that it survives every reset of the device and every new start
 * of the simulator on the same folder, as the chip's flash does. Deleting the file is a chip
 * fresh from the factory.
 *
 * It holds the radio stack the bootloader installed last, the chip's security configuration
 * (the four values of its information list), the Matter node's fabric count and the BLE bonds.
 *
 * The file: a 16-byte head ("ZBCF", format version, payload size, CRC-32 of the payload), then
 * records of {tag, 16-bit size, bytes}. A file that is short, foreign, of an unknown version,
 * damaged or holding a record out of bounds is not used: the chip starts with a blank flash and
 * the simulator says why on its standard error. The first format (a magic and a version text, 64
 * bytes) is still read.
 *
 * The security configuration is the factory's: "coprocessor_security.txt" in the state folder,
 * when present at the co-processor's start, programs it. One "key value" a line ('#' starts a
 * comment) for any of "sl_nwp_signature", "sl_m4_signature", "sl_nwp_encrypt" and
 * "sl_m4_encrypt"; the value is one word of at most 32 characters, "-" leaves the key out of the
 * information list. Keys not named keep what the flash held. A blank flash holds "false",
 * "false", "aes", "false": radio firmware encrypted, nothing signed.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr const char* kSimCoprocessorFlashFile = "coprocessor_flash.bin";
constexpr const char* kSimCoprocessorSecurityFile = "coprocessor_security.txt";

/* The information list's security keys, in the order the chip reports them. */
constexpr std::array<const char*, 4> kSimCoprocessorSecurityKeys = {
    "sl_nwp_signature", "sl_m4_signature", "sl_nwp_encrypt", "sl_m4_encrypt"};
constexpr size_t kSimCoprocessorSecurityValueMax = 32;
constexpr size_t kSimCoprocessorBondsMax = 16;
constexpr size_t kSimCoprocessorVersionMax = 59;
/* Larger than any file the chip writes: a reader need look no further. */
constexpr size_t kSimCoprocessorFlashFileMax = 16 + 4096;

typedef struct {
    std::string nwp_version; /* installed by the bootloader; "" while none was */
    /* By kSimCoprocessorSecurityKeys; "" leaves the key out of the information list. */
    std::array<std::string, 4> security;
    uint8_t matter_fabrics;
    std::vector<std::string> ble_bonds; /* "XX:XX:XX:XX:XX:XX", oldest first */
} SimCoprocessorFlash;

/* A chip fresh from the factory. */
SimCoprocessorFlash sim_coprocessor_flash_blank(void);

/* The file's bytes for `flash`, and back. decode gives nullopt for a file the chip cannot use,
 * with the reason in `why`. */
std::vector<uint8_t> sim_coprocessor_flash_encode(const SimCoprocessorFlash& flash);
std::optional<SimCoprocessorFlash> sim_coprocessor_flash_decode(std::span<const uint8_t> bytes, std::string* why);

/* The factory's setting (the text of kSimCoprocessorSecurityFile) over `security`; true when it
 * changed a value. The numbers of the lines it could not take go to `bad_lines`. */
bool sim_coprocessor_security_setting_apply(
    const std::string& text, std::array<std::string, 4>& security, std::vector<int>* bad_lines);

/* What the flash holds now (read from the state folder when not yet read). */
SimCoprocessorFlash sim_coprocessor_flash(void);
/* Why the last reading of the file started with a blank flash; "" when it did not. */
std::string sim_coprocessor_flash_note(void);
