/* The MQTT 5 decoder: every length is checked against the packet, every property against its
 * identifier's type. */
#include "netkit_mqtt_i.h"

// Turns received bytes into a NetkitMqttMessage whose strings point into the caller's buffer, so
// the message is valid only while those bytes stay in place. netkit_mqtt_parse reads the fixed
// header, waits until the whole packet is there, decodes the body by packet type and insists that
// it is used up exactly. The small readers share a cursor that moves past what they read. Property
// blocks are checked while parsing and walked again on demand by netkit_mqtt_next_prop and
// netkit_mqtt_find_prop. This function gives the wire type of each known property identifier and
// refuses the others.
bool netkit_mqtt_prop_type(uint8_t id, NetkitMqttPropType* type) {
    using PropType = NetkitMqttPropType;
    switch(id) {
    case 0x01: case 0x17: case 0x19: case 0x24: case 0x25: case 0x28: case 0x29: case 0x2A:
        *type = PropType::Byte;
        return true;
    case 0x13: case 0x21: case 0x22: case 0x23:
        *type = PropType::Two;
        return true;
    case 0x02: case 0x11: case 0x18: case 0x27:
        *type = PropType::Four;
        return true;
    case 0x0B:
        *type = PropType::Varint;
        return true;
    case 0x03: case 0x08: case 0x12: case 0x15: case 0x1A: case 0x1C: case 0x1F:
        *type = PropType::String;
        return true;
    case 0x09: case 0x16:
        *type = PropType::Binary;
        return true;
    case 0x26:
        *type = PropType::Pair;
        return true;
    default:
        return false;
    }
}

namespace {

using PropType = NetkitMqttPropType;

/* Reads a variable byte integer (at most four bytes); 0 when malformed or cut off, else the
 * number of bytes it took. */
size_t read_varint(const uint8_t* p, size_t len, uint32_t* value) {
    uint32_t v = 0;
    for(size_t i = 0; i < 4; ++i) {
        if(i >= len) return 0;
        // Each byte carries seven bits, lowest group first. 0xC1 0x02 gives 0x41 + (2 << 7) = 65 +
        // 256 = 321.
        v |= static_cast<uint32_t>(p[i] & 0x7F) << (7 * i);
        if((p[i] & 0x80) == 0) {
            *value = v;
            return i + 1;
        }
    }
    // The fourth byte still announced another one, which the format does not allow.
    return 0;
}

bool read_u16(const uint8_t* p, size_t len, size_t* pos, uint16_t* value) {
    // With the cursor past the end the subtraction wraps to a huge number and passes the first
    // test; the second one catches that case.
    if(len - *pos < 2 || *pos > len) return false;
    *value = static_cast<uint16_t>((p[*pos] << 8) | p[*pos + 1]);
    *pos += 2;
    return true;
}

// Reads a two-byte length and that many bytes after it. On failure the cursor may already stand
// past the length, so callers give up on the packet.
bool read_bytes(const uint8_t* p, size_t len, size_t* pos, NetkitString* out) {
    uint16_t n = 0;
    if(!read_u16(p, len, pos, &n) || len - *pos < n) return false;
    out->buf = reinterpret_cast<const char*>(p + *pos);
    out->len = n;
    *pos += n;
    return true;
}

/* One property at *pos of p[0..len); false when malformed. */
bool read_prop(const uint8_t* p, size_t len, size_t* pos, NetkitMqttProperty* prop) {
    if(*pos >= len) return false;
    *prop = NetkitMqttProperty{};
    // The protocol defines the identifier as a variable byte integer, but all known ones are below
    // 0x80 and so take a single byte.
    prop->id = p[(*pos)++];
    PropType type;
    if(!netkit_mqtt_prop_type(prop->id, &type)) return false;
    switch(type) {
    case PropType::Byte:
        if(*pos >= len) return false;
        prop->integer = p[(*pos)++];
        return true;
    case PropType::Two: {
        uint16_t v = 0;
        if(!read_u16(p, len, pos, &v)) return false;
        prop->integer = v;
        return true;
    }
    case PropType::Four:
        if(len - *pos < 4) return false;
        // Highest byte first: 00 01 00 00 is 65536.
        prop->integer = (static_cast<uint32_t>(p[*pos]) << 24) | (static_cast<uint32_t>(p[*pos + 1]) << 16) |
                        (static_cast<uint32_t>(p[*pos + 2]) << 8) | p[*pos + 3];
        *pos += 4;
        return true;
    case PropType::Varint: {
        const size_t n = read_varint(p + *pos, len - *pos, &prop->integer);
        if(n == 0) return false;
        *pos += n;
        return true;
    }
    case PropType::String:
    // Strings and binary data have the same layout on the wire, a two-byte length and then the
    // bytes.
    case PropType::Binary:
        return read_bytes(p, len, pos, &prop->value);
    case PropType::Pair:
        return read_bytes(p, len, pos, &prop->key) && read_bytes(p, len, pos, &prop->value);
    }
    return false;
}

/* Reads the property block at *pos (its length, then the properties, each checked). */
bool read_props(const uint8_t* p, size_t len, size_t* pos, NetkitString* out) {
    uint32_t n = 0;
    const size_t used = read_varint(p + *pos, len - *pos, &n);
    if(used == 0) return false;
    *pos += used;
    // Comparing with what is left, instead of adding first, keeps a huge length from wrapping.
    if(len - *pos < n) return false;
    const size_t end = *pos + n;
    size_t at = *pos;
    while(at < end) {
        NetkitMqttProperty prop;
        // The limit is the end of the block, not of the packet. A block of length 2 that starts
        // with a two-byte property is refused, even though more packet bytes follow.
        if(!read_prop(p, end, &at, &prop)) return false;
    }
    // The result leaves out the block's length prefix, so walking it starts at offset 0 with an
    // identifier.
    out->buf = reinterpret_cast<const char*>(p + *pos);
    out->len = n;
    *pos = end;
    return true;
}

} // namespace

// Incomplete means that more bytes may still make a packet, so the caller keeps what it has;
// Malformed means that no further input can help. The message is cleared first, so fields absent
// from the packet read as zero or empty.
NetkitMqttParseResult netkit_mqtt_parse(const uint8_t* buf, size_t len, NetkitMqttMessage* m) {
    *m = NetkitMqttMessage{};
    if(len < 2) return NetkitMqttParseIncomplete;
    uint32_t remaining = 0;
    const size_t used = read_varint(buf + 1, len - 1, &remaining);
    if(used == 0) {
        /* A cut-off length is incomplete; a fifth length byte is malformed. */
        return len - 1 >= 4 ? NetkitMqttParseMalformed : NetkitMqttParseIncomplete;
    }
    const size_t head = 1 + used;
    // Refused as soon as the length is known, without waiting for the body. The limit includes the
    // header, which is at most five bytes.
    if(remaining > NETKIT_MQTT_MAX_PACKET - head) return NetkitMqttParseMalformed;
    // The length bytes were found inside the buffer, so head is at most len and the subtraction
    // cannot wrap.
    if(len - head < remaining) return NetkitMqttParseIncomplete;
    const size_t total = head + remaining;
    const uint8_t* p = buf;
    size_t pos = head;
    m->cmd = buf[0] >> 4;
    const uint8_t flags = buf[0] & 0x0F;
    m->dgram = NetkitString{reinterpret_cast<const char*>(buf), total};
    switch(m->cmd) {
    case NetkitMqttCmdConnack:
        if(remaining < 2) return NetkitMqttParseMalformed;
        // The first byte holds the acknowledge flags and is skipped; the reason code is the
        // second.
        m->ack = p[pos + 1];
        pos += 2;
        if(pos < total && !read_props(p, total, &pos, &m->props)) return NetkitMqttParseMalformed;
        break;
    case NetkitMqttCmdPublish:
        // The low bits are DUP, two bits of QoS, and RETAIN. A first byte of 0x3D has flags 1101:
        // DUP set, QoS 2, RETAIN set.
        m->qos = (flags >> 1) & 3;
        if(m->qos == 3) return NetkitMqttParseMalformed;
        m->dup = (flags & 8) != 0;
        m->retain = (flags & 1) != 0;
        if(!read_bytes(p, total, &pos, &m->topic)) return NetkitMqttParseMalformed;
        // The identifier is present only above QoS 0, and 0 is not a valid one.
        if(m->qos > 0 && (!read_u16(p, total, &pos, &m->id) || m->id == 0)) return NetkitMqttParseMalformed;
        if(!read_props(p, total, &pos, &m->props)) return NetkitMqttParseMalformed;
        // The payload has no length of its own: it is whatever follows the properties, possibly
        // nothing.
        m->data = NetkitString{reinterpret_cast<const char*>(p + pos), total - pos};
        pos = total;
        break;
    case NetkitMqttCmdPuback:
    case NetkitMqttCmdPubrec:
    case NetkitMqttCmdPubrel:
    case NetkitMqttCmdPubcomp:
        if(!read_u16(p, total, &pos, &m->id)) return NetkitMqttParseMalformed;
        // The reason code and the properties may be left out. A missing code stays 0, which means
        // success.
        if(pos < total) m->ack = p[pos++];
        if(pos < total && !read_props(p, total, &pos, &m->props)) return NetkitMqttParseMalformed;
        break;
    case NetkitMqttCmdSuback:
    case NetkitMqttCmdUnsuback:
        // At least one reason code must follow the properties. data gets all of them and ack the
        // first.
        if(!read_u16(p, total, &pos, &m->id) || !read_props(p, total, &pos, &m->props) || pos >= total) {
            return NetkitMqttParseMalformed;
        }
        m->data = NetkitString{reinterpret_cast<const char*>(p + pos), total - pos};
        m->ack = p[pos];
        pos = total;
        break;
    case NetkitMqttCmdPingreq:
    case NetkitMqttCmdPingresp:
        if(remaining != 0) return NetkitMqttParseMalformed;
        break;
    case NetkitMqttCmdDisconnect:
    case NetkitMqttCmdAuth:
        if(pos < total) m->ack = p[pos++];
        if(pos < total && !read_props(p, total, &pos, &m->props)) return NetkitMqttParseMalformed;
        break;
    case NetkitMqttCmdConnect:
    case NetkitMqttCmdSubscribe:
    case NetkitMqttCmdUnsubscribe:
        /* A client's packets (a broker never sends them): the body as it is, for test peers. */
        m->data = NetkitString{reinterpret_cast<const char*>(p + pos), total - pos};
        pos = total;
        break;
    default:
        return NetkitMqttParseMalformed; /* 0 is reserved */
    }
    // Bytes left over after the fields of a packet type make it malformed.
    if(pos != total) return NetkitMqttParseMalformed;
    return NetkitMqttParseOk;
}

// Start with *offset at 0 and pass the same variable again; each success moves it to the next
// property, and the end gives false. A packet without properties gives false at once.
bool netkit_mqtt_next_prop(const NetkitMqttMessage* m, NetkitMqttProperty* prop, size_t* offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(m->props.buf);
    if(p == nullptr || *offset >= m->props.len) return false;
    return read_prop(p, m->props.len, offset, prop);
}

// Returns the first match when an identifier occurs more than once. The search writes into *prop
// as it goes, so after false it may hold some other property.
bool netkit_mqtt_find_prop(const NetkitMqttMessage* m, uint8_t id, NetkitMqttProperty* prop) {
    size_t offset = 0;
    while(netkit_mqtt_next_prop(m, prop, &offset)) {
        if(prop->id == id) return true;
    }
    return false;
}

