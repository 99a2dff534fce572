/* The debug-mode commands: pins driven by hand and the write-once OTP blocks. They touch the
 * hardware directly, so they exist in the registry only while debug mode is on. */
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "cli/board/cli_board.h"
#include "cli/board/cli_board_i.h"
#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "mivo/core/record.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_nvm.h"

namespace {

// Ties the name typed on the command line to a pin object. Both pointers are borrowed from objects
// defined elsewhere, so an entry owns nothing.
struct NamedPin {
    const char* name;
    const GpioPin* pin;
};

// cli_command_gpio searches this table and gpio_usage lists it, so a new row makes a pin both
// settable and visible in the help. Names are matched with exact case and must stay distinct.
const NamedPin gpios[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

void gpio_usage() {
    printf("Usage:\r\n");
    printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    printf("Pins: ");
    for(size_t i = 0; i < std::size(gpios); i++) printf(i == 0 ? "%s" : ", %s", gpios[i].name);
}

/* A block name "OTP1".."OTP4" in any case; 0 for anything else. */
uint32_t parse_block(const MivoString* word) {
    // Blocks count from 1, which leaves 0 free to mean "no such block" for the callers.
    for(uint32_t block = 1; block <= 4; block++) {
        // Room for "OTP", one digit and the terminating zero; a two-digit block number would be
        // cut short here.
        char name[5];
        snprintf(name, sizeof(name), "OTP%u", unsigned(block));
        if(mivo_string_cmpi_str(word, name) == 0) return block;
    }
    return 0;
}

// Value of one hex digit in either case, or -1 for another character: 'c' gives 99 - 97 + 10 = 12.
// The result is signed so that parse_hex can test for the -1.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Hex digits only, an even number, at least two, at most one block. */
bool parse_hex(const MivoString* word, std::vector<uint8_t>* out) {
    const char* text = mivo_string_get_cstr(word);
    size_t length = strlen(text);
    // The even length checked here is what keeps text[i + 1] below inside the string. The upper
    // limit counts bytes, hence the division by two.
    if(length < 2 || length % 2 != 0 || length / 2 > MIVO_HAL_FLASH_OTP_BLOCK_SIZE) return false;
    for(size_t i = 0; i < length; i += 2) {
        int high = hex_value(text[i]);
        int low = hex_value(text[i + 1]);
        // Bytes decoded before the bad digit stay in `out`, so a caller must not use the vector
        // after false.
        if(high < 0 || low < 0) return false;
        // The first digit is the high half: "4f" becomes 4 << 4 | 15 = 0x4f.
        out->push_back(uint8_t(high << 4 | low));
    }
    return true;
}

void otp_dump(MivoString* args) {
    MivoString* word = mivo_string_alloc();
    uint32_t block = args_read_string_and_trim(args, word) ? parse_block(word) : 0;
    if(block == 0) {
        printf("Usage:\r\n");
        printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
    } else {
        // The block is read straight from its memory address. It is printed in full as two digits
        // per byte without separators, the same form parse_hex accepts for programming.
        const auto* bytes = reinterpret_cast<const uint8_t*>(
            mivo_hal_flash_otp_get_block_address(MivoHalFlashOtpBlock(block)));
        for(size_t i = 0; i < MIVO_HAL_FLASH_OTP_BLOCK_SIZE; i++) printf("%02x", bytes[i]);
        printf("\r\n");
    }
    mivo_string_free(word);
}

// The order matters because programming cannot be undone: arguments, header size, magic and block
// index are checked first, then the user is asked, and the write comes last. Each failed step
// returns before the flash is touched.
void otp_program(PipeSide* pipe, MivoString* args) {
    MivoString* word = mivo_string_alloc();
    std::vector<uint8_t> data;
    uint32_t block = args_read_string_and_trim(args, word) ? parse_block(word) : 0;
    // `word` is used twice: the block number has already been taken from it when the data text
    // overwrites it. The && chain stops at the first missing or malformed argument.
    bool valid = block != 0 && args_read_string_and_trim(args, word) && parse_hex(word, &data);
    mivo_string_free(word);
    if(!valid) {
        printf("Usage:\r\n");
        printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
        return;
    }
    // Must come before the header bytes are indexed below, since parse_hex accepts data as short
    // as one byte.
    if(data.size() < sizeof(MivoHalFlashOtpHeader)) {
        printf("Error: Data too short for OTP header (min %zu bytes)\r\n", sizeof(MivoHalFlashOtpHeader));
        return;
    }
    // The magic is stored low byte first: data starting 34 12 would give 0x1234.
    uint16_t magic = uint16_t(data[0] | data[1] << 8);
    if(magic != MIVO_HAL_FLASH_OTP_MAGIC) {
        printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, MIVO_HAL_FLASH_OTP_MAGIC);
        return;
    }
    // The third byte must name the block being written, so data prepared for OTP2 is refused for
    // OTP3 even when its magic is right.
    if(data[2] != block) {
        printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", data[2], int(block));
        return;
    }
    printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, data[2], data[3]);
    printf("Warning! This operation is irreversible! Are you sure? y/n\r\n");
    bool answered = false;
    // False covers both a "no" and a lost pipe; `answered` separates them, so the cancel message
    // is printed just for a real answer.
    if(!cli_board_read_yes_no(pipe, &answered)) {
        if(answered) printf("\r\nCancelled.");
        return;
    }
    printf("Programming OTP...\r\n");
    // Passes the number of bytes typed, which may be less than a whole block.
    bool ok = mivo_hal_flash_otp_program(MivoHalFlashOtpBlock(block), data.data(), data.size());
    printf(ok ? "Done\r\n" : "Programming error\r\n");
}

} // namespace

bool cli_board_read_yes_no(PipeSide* pipe, bool* answered) {
    *answered = false;
    for(;;) {
        char c = 0;
        // Anything but one received byte ends the question as false, so a lost session cannot
        // confirm a destructive command.
        if(pipe_receive(pipe, &c, 1) != 1) return false;
        if(c == 'y' || c == 'Y') {
            *answered = true;
            return true;
        }
        if(c == 'n' || c == 'N') {
            *answered = true;
            return false;
        }
    }
}

bool cli_board_debug_mode_or_refuse(const char* command_name) {
    // The flag is read on every call, not remembered from registration. Callers must return at
    // once on false.
    if(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) return true;
    printf("\033[31mcould not find command `%s`, try `help`\033[0m\r\n", command_name);
    return false;
}

// Looks the pin up first and then the value; the pin is written only when both were understood,
// otherwise the usage text is printed.
void cli_command_gpio(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    if(!cli_board_debug_mode_or_refuse("gpio")) return;
    MivoString* name = mivo_string_alloc();
    const NamedPin* found = nullptr;
    // -1 stands for "no valid value". Only the exact words "0" and "1" replace it, so "01" or "2"
    // ends in the usage text.
    int value = -1;
    if(args_read_string_and_trim(args, name)) {
        for(const NamedPin& entry : gpios) {
            if(mivo_string_equal_str(name, entry.name)) found = &entry;
        }
    }
    MivoString* word = mivo_string_alloc();
    if(found && args_read_string_and_trim(args, word)) {
        if(mivo_string_equal_str(word, "0")) value = 0;
        if(mivo_string_equal_str(word, "1")) value = 1;
    }
    if(found && value >= 0) {
        /* Through the set/reset register: the pin's mode stays as it is. */
        mivo_hal_gpio_write(found->pin, value == 1);
        printf("Pin %s => %u\r\n", found->name, unsigned(value));
    } else {
        gpio_usage();
    }
    mivo_string_free(word);
    mivo_string_free(name);
}

// Takes the first word as the subcommand, in any case, and hands on the rest of `args`, from which
// that word is already removed. Programming also needs the pipe, to read the y/n answer.
void cli_command_otp(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    if(!cli_board_debug_mode_or_refuse("otp")) return;
    MivoString* word = mivo_string_alloc();
    bool read = args_read_string_and_trim(args, word);
    if(read && mivo_string_cmpi_str(word, "dump") == 0) {
        otp_dump(args);
    } else if(read && mivo_string_cmpi_str(word, "program") == 0) {
        otp_program(pipe, args);
    } else {
        printf("Usage:\r\n");
        printf("otp <cmd>\r\n");
        printf("Cmd list:\r\n");
        printf("\tdump - dump OTP content\r\n");
        printf("\tprogram - program OTP\r\n");
    }
    mivo_string_free(word);
}

// Brings the registry in line with the debug flag. It has to be called after the flag changes, as
// nothing here watches it. Repeated calls do no harm: adding replaces a command of the same name,
// and deleting an absent one does nothing.
void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(mivo_record_open(CLI_RECORD));
    if(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) {
        cli_registry_add_command(registry, "gpio", CliCommandFlagParallelSafe, cli_command_gpio, nullptr);
        cli_registry_add_command(registry, "factory_reset", CliCommandFlagParallelSafe, cli_command_factory_reset,
            nullptr);
        cli_registry_add_command(registry, "otp", CliCommandFlagParallelSafe, cli_command_otp, nullptr);
    } else {
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "factory_reset");
        cli_registry_delete_command(registry, "otp");
    }
    mivo_record_close(CLI_RECORD);
}
