/* The Matter service's reading of a frame from the co-processor, on any bytes.
 *
 * A frame read as good has a type the co-processor sends, values in their ranges and pairing
 * codes that end inside their fields. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matter_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MatterIncoming in;
    if(matter_frame_read(data, size, &in) != MatterFrameReadOk) return 0;
    if(size != MATTER_FRAME_SIZE) abort();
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
