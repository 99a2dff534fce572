/* The MQTT client's protocol handler: CONNECT on connect, packets out of the receive buffer,
 * and the acknowledgements the client owes the broker. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/log.h"
#include "netkit_i.h"
#include "netkit_mqtt.h"

namespace {

// Runs an MQTT client as a protocol handler on a netkit connection. netkit_mqtt_connect encodes
// the CONNECT packet before the connection exists and parks it in a heap state, which adopt
// attaches at the first event. From then on protocol sends CONNECT, takes packets out of the
// receive buffer, answers those that need an acknowledgement, and passes them to the user's
// handler as MQTT events. The state lives until the Close event; publishing and subscribing use
// its identifier counter, so they fail before it is attached and after it is gone.
struct MqttState {
    NetkitIobuf connect; /* the CONNECT packet until the connection is up */
    // The last packet identifier handed out, shared by publishing and subscribing. It is raised
    // before use, so the first one is 1.
    uint16_t next_id;
    NetkitHandler user_fn;
    void* user_data;
};

MqttState* state_of(NetkitConnection* c) {
    return static_cast<MqttState*>(c->protocol_state);
}

// Builds the packet in a temporary buffer that is released here whether or not it was sent. If
// encoding fails, nothing is sent.
void send_packet(NetkitConnection* c, uint8_t first_byte, const uint8_t* body, size_t length) {
    NetkitIobuf out{};
    if(netkit_mqtt_encode_simple(&out, first_byte, body, length)) netkit_send(c, out.buf, out.len);
    netkit_iobuf_free(&out);
}

void send_ack(NetkitConnection* c, uint8_t first_byte, uint16_t id) {
    // The identifier goes high byte first: 0x1234 becomes 0x12, 0x34. Leaving out the reason code
    // means success in MQTT 5.
    const uint8_t body[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    send_packet(c, first_byte, body, sizeof(body));
}

void handle_packet(NetkitConnection* c, const NetkitMqttMessage& m) {
    switch(m.cmd) {
    case NetkitMqttCmdConnack: {
        const uint8_t reason = m.ack;
        netkit_call(c, NetkitEventMqttOpen, const_cast<uint8_t*>(&reason));
        break;
    }
    case NetkitMqttCmdPublish:
        /* Acknowledge first, so that a handler closing the connection cannot lose the answer. */
        if(m.qos == 1) send_ack(c, 0x40, m.id);
        if(m.qos == 2) send_ack(c, 0x50, m.id);
        netkit_call(c, NetkitEventMqttMsg, const_cast<NetkitMqttMessage*>(&m));
        break;
    case NetkitMqttCmdPubrec:
        // 0x62 is PUBREL, whose low four bits must be 0010. It answers the broker's PUBREC for a
        // QoS 2 publication of ours.
        send_ack(c, 0x62, m.id);
        netkit_call(c, NetkitEventMqttCmd, const_cast<NetkitMqttMessage*>(&m));
        break;
    case NetkitMqttCmdPubrel:
        // PUBCOMP ends the QoS 2 exchange of a publication the broker sent.
        send_ack(c, 0x70, m.id);
        netkit_call(c, NetkitEventMqttCmd, const_cast<NetkitMqttMessage*>(&m));
        break;
    default:
        netkit_call(c, NetkitEventMqttCmd, const_cast<NetkitMqttMessage*>(&m));
        break;
    }
}

// Handles complete packets from the front of recv and removes them in one go at the end. The
// message's strings point into recv, so its bytes must stay in place while the handler runs. The
// backlog is tested before each packet, since the previous one may have queued an answer.
void read_packets(NetkitConnection* c) {
    size_t offset = 0;
    while(!c->is_closing && offset < c->recv.len && c->send.len < NETKIT_MQTT_READ_PAUSE_BACKLOG) {
        NetkitMqttMessage m;
        const NetkitMqttParseResult result = netkit_mqtt_parse(c->recv.buf + offset, c->recv.len - offset, &m);
        if(result == NetkitMqttParseIncomplete) break;
        if(result == NetkitMqttParseMalformed) {
            netkit_call(c, NetkitEventError, const_cast<char*>("malformed MQTT packet"));
            c->is_closing = true;
            break;
        }
        handle_packet(c, m);
        // dgram spans the whole packet, fixed header included, so this lands on the next packet's
        // first byte.
        offset += m.dgram.len;
    }
    netkit_iobuf_del(&c->recv, 0, offset);
}

void protocol(NetkitConnection* c, int event, void*, void*) {
    MqttState* s = state_of(c);
    // After Close the state is gone, and later events must not touch it.
    if(s == nullptr) return;
    if(event == NetkitEventConnect) {
        netkit_send(c, s->connect.buf, s->connect.len);
        netkit_iobuf_free(&s->connect);
    } else if(event == NetkitEventRead || (event == NetkitEventPoll && c->recv.len > 0)) {
        /* A poll takes up what waited while the send buffer was full. */
        read_packets(c);
    } else if(event == NetkitEventClose) {
        netkit_iobuf_free(&s->connect);
        // The state came from calloc, so free matches it. Clearing the pointer makes later publish
        // and subscribe calls return false.
        free(s);
        c->protocol_state = nullptr;
    }
}

/* The first event of the connection (its Open) puts the protocol handler in front of the
 * user's, so it sees every event from then on. */
void adopt(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* s = static_cast<MqttState*>(fn_data);
    c->protocol_fn = protocol;
    c->protocol_state = s;
    c->fn = s->user_fn;
    c->fn_data = s->user_data;
    // Delivers the current event again, now to the user's handler, which would otherwise miss it.
    netkit_call(c, event, ev_data);
}

} // namespace

NetkitConnection* netkit_mqtt_connect(NetkitManager* mgr, const char* url, const NetkitMqttOptions* options,
    NetkitHandler fn, void* fn_data) {
    auto* s = static_cast<MqttState*>(calloc(1, sizeof(MqttState)));
    if(s == nullptr) return nullptr;
    // Encoding first means bad options fail before a connection is opened, and the option strings
    // are not needed after this call.
    if(!netkit_mqtt_encode_connect(&s->connect, options)) {
        netkit_iobuf_free(&s->connect);
        free(s);
        MIVO_LOG_E(NETKIT_TAG, "MQTT options cannot be encoded");
        return nullptr;
    }
    s->user_fn = fn;
    s->user_data = fn_data;
    NetkitConnection* c = netkit_connect(mgr, url, adopt, s);
    if(c == nullptr) {
        netkit_iobuf_free(&s->connect);
        free(s);
        return nullptr;
    }
    return c;
}

bool netkit_mqtt_pub(NetkitConnection* c, NetkitString topic, NetkitString data, uint8_t qos, bool retain,
    const NetkitMqttProperty* props, size_t props_count, uint16_t* id_out) {
    MqttState* s = state_of(c);
    if(s == nullptr) return false;
    uint16_t id = 0;
    if(qos > 0) {
        // Identifier 0 is not allowed, so after 65535 the counter wraps to 0 and is moved on to 1.
        // QoS 0 carries no identifier and uses none up.
        if(++s->next_id == 0) s->next_id = 1;
        id = s->next_id;
    }
    NetkitIobuf out{};
    const bool ok = netkit_mqtt_encode_publish(&out, topic, data, qos, retain, id, props, props_count) &&
                    netkit_send(c, out.buf, out.len);
    netkit_iobuf_free(&out);
    if(ok && id_out != nullptr) *id_out = id;
    return ok;
}

bool netkit_mqtt_sub(NetkitConnection* c, NetkitString topic, uint8_t qos) {
    MqttState* s = state_of(c);
    if(s == nullptr) return false;
    // The identifier is used up even if encoding or sending then fails; it is not reported to the
    // caller.
    if(++s->next_id == 0) s->next_id = 1;
    NetkitIobuf out{};
    const bool ok = netkit_mqtt_encode_subscribe(&out, s->next_id, topic, qos) && netkit_send(c, out.buf, out.len);
    netkit_iobuf_free(&out);
    return ok;
}

void netkit_mqtt_ping(NetkitConnection* c) {
    send_packet(c, 0xC0, nullptr, 0);
}

void netkit_mqtt_pong(NetkitConnection* c) {
    send_packet(c, 0xD0, nullptr, 0);
}

void netkit_mqtt_disconnect(NetkitConnection* c) {
    // Reason code 0 is a normal disconnection. This queues the packet and leaves closing the
    // connection to the caller.
    const uint8_t body[1] = {0};
    send_packet(c, 0xE0, body, sizeof(body));
}
