/* The MQTT 5 encoders of what the client sends (and what test peers answer). */
#include <cstring>
#include <vector>

#include "netkit_mqtt.h"
#include "netkit_mqtt_i.h"

// Builds packets in two stages: an encoder collects the body in a Writer, then finish puts the
// fixed header in front, because its length field depends on the finished body. The encoders check
// their input before finish first touches the output buffer. Property layouts come from the same
// type table the decoder uses. The assertion ties the largest accepted packet to the receive
// buffer: reading stops at that limit, so a longer packet could never become complete.
static_assert(NETKIT_MQTT_MAX_PACKET <= NETKIT_RECV_LIMIT, "a packet must fit in one receive buffer");

namespace {

using PropType = NetkitMqttPropType;

struct Writer {
    std::vector<uint8_t> bytes;
    void byte(uint8_t b) { bytes.push_back(b); }
    void u16(uint16_t v) {
        byte(static_cast<uint8_t>(v >> 8));
        byte(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    // Writes seven bits at a time, lowest first, with the top bit set while more follow: 321
    // becomes 0xC1, 0x02. Zero still takes one byte. The four-byte limit is left to the callers.
    void varint(uint32_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            if(v != 0) b |= 0x80;
            byte(b);
        } while(v != 0);
    }
    bool text(NetkitString s) {
        // The length prefix has two bytes, so 65535 is the longest text. The test comes before any
        // output.
        if(s.len > 0xFFFF) return false;
        u16(static_cast<uint16_t>(s.len));
        raw(s.buf, s.len);
        return true;
    }
    void raw(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        if(length > 0) bytes.insert(bytes.end(), p, p + length);
    }
};

// Collects the properties in a Writer of their own, because their total length must stand before
// them. An unknown identifier fails, since its layout is not known.
bool write_props(Writer& w, const NetkitMqttProperty* props, size_t count) {
    Writer body;
    for(size_t i = 0; i < count; ++i) {
        const NetkitMqttProperty& prop = props[i];
        PropType type;
        if(!netkit_mqtt_prop_type(prop.id, &type)) return false;
        body.byte(prop.id);
        switch(type) {
        case PropType::Byte:
            body.byte(static_cast<uint8_t>(prop.integer));
            break;
        case PropType::Two:
            body.u16(static_cast<uint16_t>(prop.integer));
            break;
        case PropType::Four:
            body.u32(prop.integer);
            break;
        case PropType::Varint:
            // 268435455 is 128^4 - 1, the largest value four length bytes can hold.
            if(prop.integer > 268435455) return false;
            body.varint(prop.integer);
            break;
        case PropType::String:
        case PropType::Binary:
            if(!body.text(prop.value)) return false;
            break;
        case PropType::Pair:
            if(!body.text(prop.key) || !body.text(prop.value)) return false;
            break;
        }
    }
    // With no properties this writes a single 0, which the format requires.
    w.varint(static_cast<uint32_t>(body.bytes.size()));
    w.raw(body.bytes.data(), body.bytes.size());
    return true;
}

bool finish(NetkitIobuf* out, uint8_t first_byte, const Writer& body) {
    if(body.bytes.size() > 268435455) return false;
    Writer head;
    head.byte(first_byte);
    head.varint(static_cast<uint32_t>(body.bytes.size()));
    // The second append reads out->len after the first has raised it, so the body lands behind the
    // header. After a failure the buffer may hold the header alone and should be discarded.
    return netkit_iobuf_add(out, out->len, head.bytes.data(), head.bytes.size()) &&
           netkit_iobuf_add(out, out->len, body.bytes.data(), body.bytes.size());
}

NetkitString str(const char* s) {
    return NetkitString{s, strlen(s)};
}


} // namespace

bool netkit_mqtt_encode_connect(NetkitIobuf* out, const NetkitMqttOptions* o) {
    Writer w;
    w.text(str("MQTT"));
    // Protocol version 5.
    w.byte(5);
    const bool has_will = o->will_topic.len > 0;
    // One bit tells the broker about each optional field that follows. User, password and clean
    // together give 0x80 | 0x40 | 0x02 = 0xC2.
    uint8_t flags = 0;
    if(o->user.len > 0) flags |= 0x80;
    if(o->pass.len > 0) flags |= 0x40;
    if(has_will) {
        if(o->will_qos > 2) return false;
        // The will's QoS sits in bits 3 and 4: QoS 1 gives 0x04 | 0x08 = 0x0C.
        flags |= 0x04 | static_cast<uint8_t>(o->will_qos << 3);
        if(o->will_retain) flags |= 0x20;
    }
    if(o->clean) flags |= 0x02;
    w.byte(flags);
    w.u16(o->keepalive);
    // Tells the broker the largest packet the client takes, the same limit above which the decoder
    // refuses one.
    const NetkitMqttProperty maximum{NetkitMqttPropMaximumPacketSize, NETKIT_MQTT_MAX_PACKET, {}, {}};
    if(!write_props(w, &maximum, 1)) return false;
    // The payload order is fixed: client identifier, will, user, password. The identifier is
    // written even when empty; the others must match the flags set above.
    if(!w.text(o->client_id)) return false;
    if(has_will) {
        if(!write_props(w, o->will_props, o->will_props_count) || !w.text(o->will_topic) || !w.text(o->will_message)) {
            return false;
        }
    }
    if(o->user.len > 0 && !w.text(o->user)) return false;
    if(o->pass.len > 0 && !w.text(o->pass)) return false;
    return finish(out, 0x10, w);
}

bool netkit_mqtt_encode_publish(NetkitIobuf* out, NetkitString topic, NetkitString data, uint8_t qos, bool retain,
    uint16_t id, const NetkitMqttProperty* props, size_t props_count) {
    // An identifier of 0 is refused where the packet has to carry one; at QoS 0 it is ignored.
    if(qos > 2 || (qos > 0 && id == 0)) return false;
    Writer w;
    if(!w.text(topic)) return false;
    if(qos > 0) w.u16(id);
    if(!write_props(w, props, props_count)) return false;
    w.raw(data.buf, data.len);
    // QoS 1 with retain gives 0x30 | 0x02 | 0x01 = 0x33. The DUP bit is never set here.
    return finish(out, static_cast<uint8_t>(0x30 | (qos << 1) | (retain ? 1 : 0)), w);
}

bool netkit_mqtt_encode_subscribe(NetkitIobuf* out, uint16_t id, NetkitString topic, uint8_t qos) {
    if(qos > 2 || id == 0) return false;
    Writer w;
    w.u16(id);
    w.byte(0); /* no properties */
    if(!w.text(topic)) return false;
    w.byte(qos);
    // SUBSCRIBE is type 8, and its low four bits must be 0010.
    return finish(out, 0x82, w);
}

// The caller supplies the type and flag bits together in first_byte. A null body is fine with
// length 0, as for a ping.
bool netkit_mqtt_encode_simple(NetkitIobuf* out, uint8_t first_byte, const uint8_t* body, size_t length) {
    Writer w;
    w.raw(body, length);
    return finish(out, first_byte, w);
}
