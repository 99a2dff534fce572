/*
 * Gathers the device's identity once into a single shared state and serves it through plain
 * getters. Init reads the chip's unique id, checks the four OTP blocks, then takes the model code,
 * version text and USB MAC from the first block or from fallbacks. Getters for the remaining OTP
 * fields go back to the record itself, through accessors that give null for a block that failed
 * its check. Init has to run first: before it the validity flags are false and the texts are
 * empty.
 */
#include "mivo_hal_version.h"

#include <cstdio>
#include <cstring>

#include "identity_registers.h"
#include "mivo/core/log.h"
#include "version/version.h"

// The records are laid straight over the OTP bytes, so padding or a resized field would shift
// everything behind it. Otp1Data, for example, is a 4-byte header plus 4 + 6 + 8 + 4 bytes, 26 in
// all.
static_assert(sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10, "OTP record sizes");
static_assert(sizeof(Otp3Data) == 61 && sizeof(Otp4Data) == 128, "OTP record sizes");

namespace {

constexpr const char* kTag = "MivoHalVersion";
constexpr const char* kUnknown = "Unknown";
constexpr size_t kKeySize = 56;
constexpr size_t kSignatureSize = 56;
constexpr size_t kUidSize = 12;
/* Locally administered prefix of the fallback MAC: an address no vendor owns. */
constexpr uint8_t kMacPrefix[3] = {0x02, 0x5A, 0x42};
constexpr const char* kFccId = "SIMULATED-FCC-0000";
constexpr const char* kIcId = "SIMULATED-IC-0000";

MivoHalVersionState state;

// Points into the OTP block itself, with no copy and no check; the fields mean something only once
// block_valid has passed for that block.
template <class Record>
const Record* block(MivoHalFlashOtpBlock number) {
    return reinterpret_cast<const Record*>(mivo_hal_flash_otp_get_block_address(number));
}

// A block counts only if its header holds the magic and the block's own number, so a record
// written to another block's place is refused. A block of nothing but 0xFF is taken as unwritten.
template <class Record>
bool block_valid(MivoHalFlashOtpBlock number) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(block<Record>(number));
    bool all_erased = true;
    for(size_t i = 0; i < sizeof(Record); i++) {
        if(bytes[i] != 0xFF) all_erased = false;
    }
    const auto* header = reinterpret_cast<const MivoHalFlashOtpHeader*>(bytes);
    return !all_erased && header->magic == MIVO_HAL_FLASH_OTP_MAGIC && header->index == number;
}

const Otp1Data* otp1() {
    return state.otp1_valid ? block<Otp1Data>(MivoHalOtpBlockOtp1) : nullptr;
}
const Otp2Data* otp2() {
    return state.otp2_valid ? block<Otp2Data>(MivoHalOtpBlockOtp2) : nullptr;
}
const Otp3Data* otp3() {
    return state.otp3_valid ? block<Otp3Data>(MivoHalOtpBlockOtp3) : nullptr;
}
const Otp4Data* otp4() {
    return state.otp4_valid ? block<Otp4Data>(MivoHalOtpBlockOtp4) : nullptr;
}

const char* valid_text(bool valid) {
    return valid ? "valid" : "empty";
}

} // namespace

void mivo_hal_version_init(void) {
    state = MivoHalVersionState{};
    uint32_t words[3];
    sim_board_uid_words(words);
    uint8_t registers[kUidSize];
    memcpy(registers, words, sizeof(registers));
    // The last register byte comes first: hw_uid[0] is registers[11] and hw_uid[11] is
    // registers[0].
    for(size_t i = 0; i < kUidSize; i++) state.hw_uid[i] = registers[kUidSize - 1 - i];

    // The flags must be set before otp1() is called below; with a false flag it gives null and the
    // fallbacks would be chosen.
    state.otp1_valid = block_valid<Otp1Data>(MivoHalOtpBlockOtp1);
    state.otp2_valid = block_valid<Otp2Data>(MivoHalOtpBlockOtp2);
    state.otp3_valid = block_valid<Otp3Data>(MivoHalOtpBlockOtp3);
    state.otp4_valid = block_valid<Otp4Data>(MivoHalOtpBlockOtp4);

    if(const Otp1Data* data = otp1()) {
        memcpy(state.model_code, data->hw_model, sizeof(data->hw_model));
        // hw_model may fill all 8 bytes without a terminator, so model_code has a ninth byte for
        // it.
        state.model_code[sizeof(data->hw_model)] = '\0';
        // The longest text, "255.F255.B255.C255", has 18 characters and fits the 20-byte buffer
        // with its terminator.
        snprintf(state.hw_version_code, sizeof(state.hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu",
            data->hw_version, data->hw_target, data->hw_body, data->hw_connect);
        memcpy(state.usb_mac, data->u5_usb_mac, sizeof(state.usb_mac));
    } else {
        snprintf(state.model_code, sizeof(state.model_code), "%s", kUnknown);
        snprintf(state.hw_version_code, sizeof(state.hw_version_code), "%s", kUnknown);
        memcpy(state.usb_mac, kMacPrefix, sizeof(kMacPrefix));
        // The rest of the MAC comes from the unique id, so it stays the same over restarts. Words
        // 0x00120034 and 0x00560000 give 02:5A:42:12:34:56.
        state.usb_mac[3] = uint8_t(words[0] >> 16);
        state.usb_mac[4] = uint8_t(words[0]);
        state.usb_mac[5] = uint8_t(words[1] >> 16);
    }
    MIVO_LOG_I(kTag, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", valid_text(state.otp1_valid),
        valid_text(state.otp2_valid), valid_text(state.otp3_valid), valid_text(state.otp4_valid));
}

bool mivo_hal_version_is_otp_valid(uint32_t number) {
    switch(number) {
    case 1: return state.otp1_valid;
    case 2: return state.otp2_valid;
    case 3: return state.otp3_valid;
    case 4: return state.otp4_valid;
    default: return false;
    }
}

uint8_t mivo_hal_version_get_hw_version(void) {
    return otp1() ? otp1()->hw_version : 0;
}
uint8_t mivo_hal_version_get_hw_target(void) {
    return otp1() ? otp1()->hw_target : version_get_target(version_get());
}
// Gives 0 without a valid block instead of the build target, so a caller can tell a programmed
// target from the fallback.
uint8_t mivo_hal_version_get_hw_target_otp(void) {
    return otp1() ? otp1()->hw_target : 0;
}
uint8_t mivo_hal_version_get_hw_body(void) {
    return otp1() ? otp1()->hw_body : 0;
}
uint8_t mivo_hal_version_get_hw_connect(void) {
    return otp1() ? otp1()->hw_connect : 0;
}
uint32_t mivo_hal_version_get_hw_timestamp(void) {
    return otp1() ? otp1()->hw_timestamp : 0;
}
const char* mivo_hal_version_get_hw_version_code(void) {
    return state.hw_version_code;
}
const char* mivo_hal_version_get_name_ptr(void) {
    return state.model_code;
}
const char* mivo_hal_version_get_model_code(void) {
    return state.model_code;
}

uint32_t mivo_hal_version_get_hw_timestamp_qc(void) {
    return otp2() ? otp2()->hw_timestamp_qc : 0;
}
uint8_t mivo_hal_version_get_hw_color(void) {
    return otp2() ? otp2()->hw_color : 0;
}
uint8_t mivo_hal_version_get_hw_region(void) {
    return otp2() ? otp2()->hw_region : 0;
}

MivoHalVersionKeyCurve mivo_hal_version_get_sign_curve(void) {
    return otp3() ? MivoHalVersionKeyCurve(otp3()->hw_otp3_curve) : MivoHalVersionKeyCurveNone;
}
const uint8_t* mivo_hal_version_get_sign_pubkey(void) {
    return otp3() ? otp3()->hw_otp3_pkey : nullptr;
}
// The size stays the same when there is no key, so callers must test the key pointer and not this
// value.
size_t mivo_hal_version_get_sign_pubkey_size(void) {
    return kKeySize;
}

const uint8_t* mivo_hal_version_get_otp_mcu_uid(void) {
    return otp4() ? otp4()->hw_otp4_mcu_uid : nullptr;
}
const uint8_t* mivo_hal_version_get_otp1_signature(void) {
    return otp4() ? otp4()->hw_otp1_signature : nullptr;
}
const uint8_t* mivo_hal_version_get_otp2_signature(void) {
    return otp4() ? otp4()->hw_otp2_signature : nullptr;
}
size_t mivo_hal_version_get_signature_size(void) {
    return kSignatureSize;
}

const uint8_t* mivo_hal_version_uid(void) {
    return state.hw_uid;
}
size_t mivo_hal_version_uid_size(void) {
    return kUidSize;
}
const uint8_t* mivo_hal_version_get_usb_mac(void) {
    return state.usb_mac;
}

const char* mivo_hal_version_get_fcc_id(void) {
    return kFccId;
}
const char* mivo_hal_version_get_ic_id(void) {
    return kIcId;
}
