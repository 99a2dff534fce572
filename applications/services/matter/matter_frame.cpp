/* The channel's frames, field by field at the offsets the co-processor reads them at. */
#include "matter_frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kTypeOffset = 0;
constexpr size_t kPayloadOffset = 2;
constexpr size_t kHwVersionNumOffset = 2;
constexpr size_t kHwVersionStrOffset = 3;
// The fields of the initialisation frame fill it to the end: version number at 2, version text at
// 3 to 22, one unused byte at 23, declaration at 24 to 535 and its size at 536 and 537, which
// makes 538 bytes.
constexpr size_t kCdOffset = 24;
constexpr size_t kCdSizeOffset = 536;
// In the pairing frame the success flag is at byte 2, the QR text starts at 3 and the manual code
// at 259, which leaves 256 bytes for the QR text.
constexpr size_t kQrCodeOffset = 3;
constexpr size_t kManualCodeOffset = 259;

// Must run before any field is written. It zeroes the entire frame, so the builders need not clear
// padding or pad short texts, and no old stack contents go out on the channel.
void clear(MatterFrame* frame, MatterFrameType type) {
    std::memset(frame->bytes, 0, sizeof(frame->bytes));
    frame->bytes[kTypeOffset] = type;
}

/* A text field of `size` bytes that the sender may have filled to the end without a NUL. */
void copy_text(char* out, size_t size, const uint8_t* field) {
    // The last byte of the field is given up for the NUL. A text that fills the field therefore
    // loses its final character, and a shorter one arrives whole.
    std::memcpy(out, field, size - 1);
    out[size - 1] = '\0';
}

} // namespace

void matter_frame_initialization(MatterFrame* frame, uint8_t version_num, const char* version_str,
    const uint8_t* cd, size_t cd_size) {
    clear(frame, MatterFrameTypeInitialization);
    frame->bytes[kHwVersionNumOffset] = version_num;
    // Stops at 19 characters, so the 20th byte of the field keeps the zero from clear and the text
    // is terminated in the frame.
    size_t length = strnlen(version_str, MATTER_HW_VERSION_STR_SIZE - 1);
    std::memcpy(&frame->bytes[kHwVersionStrOffset], version_str, length);
    cd_size = std::min<size_t>(cd_size, MATTER_CD_MAX_SIZE);
    // With a size of 0 the copy is skipped, so cd may then be null. The size field stays 0 and
    // tells the receiver that there is no declaration.
    if(cd_size) std::memcpy(&frame->bytes[kCdOffset], cd, cd_size);
    // Low byte first: a full declaration of 512 bytes is stored as 0x00, 0x02.
    frame->bytes[kCdSizeOffset] = uint8_t(cd_size & 0xFF);
    frame->bytes[kCdSizeOffset + 1] = uint8_t(cd_size >> 8);
}

void matter_frame_switch_state(MatterFrame* frame, MatterSwitchState state) {
    clear(frame, MatterFrameTypeSwitchState);
    frame->bytes[kPayloadOffset] = state;
}

void matter_frame_startup_mode(MatterFrame* frame, MatterSwitchStartupMode mode) {
    clear(frame, MatterFrameTypeSwitchStartupMode);
    frame->bytes[kPayloadOffset] = mode;
}

void matter_frame_empty(MatterFrame* frame, MatterFrameType type) {
    clear(frame, type);
}

// The size is tested before any byte is touched, and *out is left alone when it is wrong. After
// other failures *out has been cleared and holds the type, so callers must use it for
// MatterFrameReadOk alone.
MatterFrameRead matter_frame_read(const void* data, size_t size, MatterIncoming* out) {
    if(size != MATTER_FRAME_SIZE) return MatterFrameReadBadSize;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memset(out, 0, sizeof(*out));
    out->type = MatterFrameType(bytes[kTypeOffset]);
    // Every type with a payload has its first value at byte 2, so it is read once here.
    // BackendReady ignores it, and a fabric count accepts the full range of 0 to 255.
    const uint8_t value = bytes[kPayloadOffset];
    switch(out->type) {
    case MatterFrameTypeBackendReady: return MatterFrameReadOk;
    case MatterFrameTypeSwitchState:
        if(value != MatterSwitchStateOff && value != MatterSwitchStateOn) return MatterFrameReadBadValue;
        out->switch_state = MatterSwitchState(value);
        return MatterFrameReadOk;
    case MatterFrameTypePairingCodes:
        if(value > 1) return MatterFrameReadBadValue;
        out->pairing_codes.success = value == 1;
        copy_text(out->pairing_codes.qr_code, MATTER_QR_CODE_SIZE, &bytes[kQrCodeOffset]);
        copy_text(out->pairing_codes.manual_code, MATTER_MANUAL_CODE_SIZE, &bytes[kManualCodeOffset]);
        return MatterFrameReadOk;
    case MatterFrameTypeCommissionStatus:
        if(value > MatterCommissioningStatusFailed) return MatterFrameReadBadValue;
        out->commission_status = MatterCommissioningStatus(value);
        return MatterFrameReadOk;
    case MatterFrameTypeFabricCountUpdate: out->fabric_count = value; return MatterFrameReadOk;
    default: return MatterFrameReadBadType;
    }
}
