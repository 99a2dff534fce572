/* The Matter service's reading of a frame from the co-processor, on any bytes. Byte 0 odd: the
 * rest as it is, of any size; even: the rest laid into a frame of the link's size, so that most
 * inputs get past the size check to the fields.
 *
 * A frame read as good has a type the co-processor sends, values in their ranges and pairing
 * codes that end inside their fields. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matter_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const bool as_is = (data[0] & 1) != 0;
    /* The frame lives in an allocation of its exact size, so a read past it is caught. */
    const size_t frame_size = as_is ? size - 1 : MATTER_FRAME_SIZE;
    auto* frame = static_cast<uint8_t*>(malloc(frame_size ? frame_size : 1));
    memset(frame, 0, frame_size);
    memcpy(frame, data + 1, size - 1 < frame_size ? size - 1 : frame_size);
    MatterIncoming in;
    const MatterFrameRead read = matter_frame_read(frame, frame_size, &in);
    free(frame);
    if(read != MatterFrameReadOk) return 0;
    if(frame_size != MATTER_FRAME_SIZE) abort();
    switch(in.type) {
    case MatterFrameTypeBackendReady:
    case MatterFrameTypeFabricCountUpdate: break;
    case MatterFrameTypeSwitchState:
        if(in.switch_state != MatterSwitchStateOff && in.switch_state != MatterSwitchStateOn) abort();
        break;
    case MatterFrameTypeCommissionStatus:
        if(in.commission_status > MatterCommissioningStatusFailed) abort();
        break;
    case MatterFrameTypePairingCodes:
        if(strnlen(in.pairing_codes.qr_code, sizeof(in.pairing_codes.qr_code)) >= sizeof(in.pairing_codes.qr_code)) abort();
        if(strnlen(in.pairing_codes.manual_code, sizeof(in.pairing_codes.manual_code)) >=
            sizeof(in.pairing_codes.manual_code)) {
            abort();
        }
        break;
    default: abort();
    }
    return 0;
}
