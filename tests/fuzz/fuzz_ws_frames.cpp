/* The WebSocket receive side on arbitrary bytes: frames are taken one after the other as a
 * connection does, fragments joined; every step uses no more than it was given, a message
 * stays within the limit, and its view lies inside the input or the joined fragments. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "netkit/netkit_ws_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 4 * NETKIT_WS_MAX_MESSAGE) return 0;
    std::vector<uint8_t> buffer(data, data + size);
    NetkitWsAssembler assembler = {};
    size_t at = 0;
    while(at < buffer.size()) {
        size_t used = 0;
        NetkitWsMessage message;
        const NetkitWsStep step = netkit_ws_step(&assembler, buffer.data() + at, buffer.size() - at, &used, &message);
        if(step == NetkitWsStepIncomplete || step == NetkitWsStepProtocolError || step == NetkitWsStepTooBig) break;
        if(used == 0 || used > buffer.size() - at) abort();
        if(step == NetkitWsStepMessage || step == NetkitWsStepControl) {
            if(message.data.len > NETKIT_WS_MAX_MESSAGE) abort();
            const auto* begin = reinterpret_cast<const char*>(buffer.data() + at);
            const bool in_input = message.data.buf >= begin && message.data.buf + message.data.len <= begin + used;
            const auto* joined = reinterpret_cast<const char*>(assembler.fragments.buf);
            const bool in_joined = message.data.len == 0 ||
                                   (joined != nullptr && message.data.buf >= joined &&
                                       message.data.buf + message.data.len <= joined + assembler.fragments.len);
            if(!in_input && !in_joined) abort();
            if(step == NetkitWsStepControl && message.data.len > 125) abort();
        }
        if(step == NetkitWsStepMessage) netkit_ws_assembler_reset(&assembler);
        if(assembler.fragments.len > NETKIT_WS_MAX_MESSAGE) abort();
        at += used;
    }
    netkit_ws_assembler_reset(&assembler);
    return 0;
}
