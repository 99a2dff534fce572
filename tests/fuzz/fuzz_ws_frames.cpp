/* The WebSocket receive side on arbitrary bytes: frames are taken one after the other as a
 * connection does, fragments joined; every step uses no more than it was given, a message
 * stays within the limit, and its view lies inside the input or the joined fragments.
 *
 * Each text message is also read as the command of a state stream client, which must agree with
 * the JSON library wherever that reads the same text as an object whose first member is
 * "enable": the stream starts or stops exactly as the client said. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http_api_status_ws_command.h"
#include "netkit/netkit_ws_frame.h"
#include "netkit_json.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

/* Texts the two readers may differ on by design: the library takes any control byte for white
 * space, and compares member names unescaped. */
bool outside_comparison(NetkitString text) {
    for(size_t i = 0; i < text.len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text.buf[i]);
        if(c == '\\' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return true;
    }
    return text.len == 0;
}

/* The command as the JSON library reads it, when the text is an object of no more nesting than
 * the device's reader takes and its first member is "enable". */
bool library_command(NetkitString text, bool* known, bool* enable) {
    *known = false;
    if(outside_comparison(text)) return false;
    cJSON* root = json_parse_bounded(text.buf, text.len, NETKIT_JSON_MAX_DEPTH);
    if(root == nullptr) return false;
    const cJSON* first = cJSON_IsObject(root) ? root->child : nullptr;
    if(first != nullptr && first->string != nullptr && std::strcmp(first->string, "enable") == 0) {
        *known = true;
        *enable = cJSON_IsTrue(first);
        const bool is_bool = cJSON_IsBool(first);
        cJSON_Delete(root);
        return is_bool;
    }
    cJSON_Delete(root);
    return false;
}

void check_command(NetkitString text) {
    bool enable = false;
    const bool read = http_api_status_ws_command(text, &enable);
    bool known = false, expected = false;
    const bool library_read = library_command(text, &known, &expected);
    if(!known) return;
    if(read != library_read || (read && enable != expected)) abort();
}

} // namespace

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
        if(step == NetkitWsStepMessage) {
            if(message.opcode == NetkitWsOpText) check_command(message.data);
            netkit_ws_assembler_reset(&assembler);
        }
        if(assembler.fragments.len > NETKIT_WS_MAX_MESSAGE) abort();
        at += used;
    }
    netkit_ws_assembler_reset(&assembler);
    return 0;
}
