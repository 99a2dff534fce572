/* The WebSocket layer: the upgrade, frames in both directions, fragments and the close. */
#include "netkit_ws.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstdlib>
#include <cstring>

#include "netkit_http.h"
#include "netkit_http_i.h"
#include "netkit_i.h"
#include "netkit_printf.h"
#include "netkit_ws_i.h"

namespace {

// Hashed after the client's key when the accept value is made. The peer computes the same value,
// so any change to this text breaks the handshake.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

void give(NetkitConnection* c, int event, NetkitWsMessage* message) {
    if(c->fn != nullptr) c->fn(c, event, message, c->fn_data);
}

} // namespace

// SHA-1 over the key text and the constant gives 20 bytes. Base64 turns 20 bytes into 7 groups of
// 4 characters, 28 in all, which is why out has 29 places.
void netkit_ws_accept_key(const char* key, size_t key_length, char out[29]) {
    struct sha1_ctx sha;
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_init(&sha);
    sha1_update(&sha, key_length, reinterpret_cast<const uint8_t*>(key));
    sha1_update(&sha, sizeof(kGuid) - 1, reinterpret_cast<const uint8_t*>(kGuid));
    sha1_digest(&sha, sizeof(digest), digest);
    base64_encode_raw(out, sizeof(digest), digest);
    // base64_encode_raw writes no terminator, and the reply prints this buffer with %s.
    out[28] = '\0';
}

bool netkit_ws_upgrade(NetkitConnection* c, const NetkitHttpMessage* hm) {
    NetkitHttpConnState* state = netkit_http_state(c);
    if(state == nullptr || !netkit_http_is_websocket_upgrade(hm)) return false;
    const NetkitString* key = netkit_http_get_header(hm, "Sec-WebSocket-Key");
    char accept[29];
    netkit_ws_accept_key(key->buf, key->len, accept);
    // Zeroed memory is the valid start state: nothing to skip, no message in progress, no
    // fragments.
    auto* ws = static_cast<NetkitWsState*>(calloc(1, sizeof(NetkitWsState)));
    // True although the upgrade failed: the request has been dealt with by closing, and false
    // would mean that nothing was done.
    if(ws == nullptr) {
        netkit_close(c);
        return true;
    }
    /* The request's bytes leave the buffer only after this event: its views are still in use. */
    ws->skip = hm->message.len;
    // The state and the flag are set and the 101 is queued before the handler runs, so a frame it
    // sends from the open event passes the check in netkit_ws_send and follows the reply.
    state->ws = ws;
    state->detached = true;
    c->is_websocket = true;
    netkit_printf(c,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: %s\r\n\r\n",
        accept);
    if(c->fn != nullptr) c->fn(c, NetkitEventWsOpen, const_cast<NetkitHttpMessage*>(hm), c->fn_data);
    return true;
}

// Each call makes one complete frame, with the final bit set and the mask bit clear. The length
// takes the shortest form: 125 fits in the second byte, 300 becomes 126, 1, 44, and 70000 becomes
// 127 and eight bytes ending in 1, 0x11, 0x70.
bool netkit_ws_send(NetkitConnection* c, const void* data, size_t length, NetkitWsOpcode opcode) {
    if(!c->is_websocket) return false;
    uint8_t header[10];
    size_t header_length = 2;
    header[0] = static_cast<uint8_t>(0x80 | opcode);
    if(length < 126) {
        header[1] = static_cast<uint8_t>(length);
    } else if(length <= 0xFFFF) {
        header[1] = 126;
        header[2] = static_cast<uint8_t>(length >> 8);
        header[3] = static_cast<uint8_t>(length);
        header_length = 4;
    } else {
        header[1] = 127;
        for(int i = 0; i < 8; ++i) header[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (56 - 8 * i));
        header_length = 10;
    }
    if(!netkit_send(c, header, header_length)) return false;
    return length == 0 || netkit_send(c, data, length);
}

void netkit_ws_close(NetkitConnection* c, uint16_t code) {
    // The code goes high byte first: 1009 is sent as 0x03, 0xF1.
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
    netkit_ws_send(c, payload, sizeof(payload), NetkitWsOpClose);
    netkit_close_after_send(c);
}

void netkit_ws_on_read(NetkitConnection* c, NetkitWsState* ws) {
    if(ws->skip > 0) {
        // The request may leave in parts: with 300 bytes to skip and 200 in the buffer, 100 remain
        // for the next call.
        const size_t skip = ws->skip < c->recv.len ? ws->skip : c->recv.len;
        netkit_iobuf_del(&c->recv, 0, skip);
        ws->skip -= skip;
        if(ws->skip > 0) return;
    }
    // The flags are tested again for each frame because a handler may have closed the connection
    // during the last one.
    while(!c->is_closing && !c->is_draining && c->recv.len > 0) {
        size_t used = 0;
        NetkitWsMessage message;
        const NetkitWsStep step = netkit_ws_step(&ws->assembler, c->recv.buf, c->recv.len, &used, &message);
        switch(step) {
        // The bytes stay in the buffer, and the next call starts again at the same frame header.
        case NetkitWsStepIncomplete: return;
        case NetkitWsStepProtocolError:
        case NetkitWsStepTooBig:
            netkit_ws_close(c, step == NetkitWsStepTooBig ? 1009 : 1002);
            // After a bad frame the start of the next one is unknown, so everything received is
            // dropped.
            netkit_iobuf_del(&c->recv, 0, c->recv.len);
            return;
        case NetkitWsStepControl:
            // At most the two code bytes are echoed; a reason text is left out, and a payload
            // shorter than two bytes gets an empty close.
            if(message.opcode == NetkitWsOpClose) {
                /* The close is echoed once (with its code), then the connection ends. */
                netkit_ws_send(c, message.data.buf, message.data.len >= 2 ? 2 : 0, NetkitWsOpClose);
                netkit_close_after_send(c);
            }
            give(c, NetkitEventWsControl, &message);
            break;
        case NetkitWsStepMessage: give(c, NetkitEventWsMessage, &message); break;
        case NetkitWsStepFragment: break;
        }
        /* A joined message lives in the assembler, so the frame's bytes may go now. */
        netkit_iobuf_del(&c->recv, 0, used);
        // The reset waits until the handler has returned, since the message may point into the
        // fragments. A control frame between fragments must not cause it, or the half-joined
        // message would be lost.
        if(step == NetkitWsStepMessage) netkit_ws_assembler_reset(&ws->assembler);
    }
}

void netkit_ws_free(NetkitWsState* ws) {
    if(ws == nullptr) return;
    netkit_ws_assembler_reset(&ws->assembler);
    free(ws);
}
