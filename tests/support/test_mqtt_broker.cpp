/*
 * Plays an MQTT 5 broker on a thread of its own, recording what clients send and answering with
 * the matching acknowledgements; it forwards no publication to subscribers. Socket events fill a
 * buffer per client, take_input() cuts it into packets and handle_packet() records and answers
 * each. Test threads read copies of the records under the lock. What they want sent or closed they
 * queue as actions, which the broker thread runs after each poll on the newest connection, so
 * connections are touched by that thread alone.
 */
#include "test_mqtt_broker.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "netkit_mqtt.h"
#include "network.h"

namespace test_mqtt {

namespace {

// Holds the mutex for a scope; the blocks around its uses keep network calls outside the lock.
struct Guard {
    explicit Guard(MivoMutex* m) : mutex(m) { mivo_mutex_acquire(mutex, MivoWaitForever); }
    ~Guard() { mivo_mutex_release(mutex); }
    MivoMutex* mutex;
};

/* Reads the client's packets' bodies (big-endian, length-prefixed strings). */
struct Reader {
    const uint8_t* p;
    size_t len;
    size_t pos = 0;
    // Goes false at the first read past the end and stays false. Reads after that remain within
    // bounds, so a parser can read all its fields and check this once at the end.
    bool ok = true;

    uint8_t byte() {
        // Clears `ok` and returns 0 in one step, leaving pos where it is.
        if(pos >= len) return static_cast<uint8_t>(ok = false);
        return p[pos++];
    }
    uint16_t u16() {
        // Read in a statement of its own, because the order of two byte() calls within one
        // expression is not fixed.
        const uint16_t hi = byte();
        return static_cast<uint16_t>((hi << 8) | byte());
    }
    // Seven bits a byte, lowest first, with the top bit set when another byte follows: 0x80 0x01
    // gives 0 + (1 << 7) = 128. It stops after four bytes, the longest form MQTT allows.
    uint32_t varint() {
        uint32_t v = 0;
        for(int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
            if((b & 0x80) == 0) break;
        }
        return v;
    }
    std::string bytes() {
        const uint16_t n = u16();
        // pos never exceeds len, so the subtraction cannot wrap, and a length of exactly the
        // remaining bytes is accepted.
        if(!ok || len - pos < n) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p + pos), n);
        pos += n;
        return s;
    }
    /* A property block, returned as a message whose properties the library walks. */
    NetkitString props() {
        const uint32_t n = varint();
        if(!ok || len - pos < n) {
            ok = false;
            return {};
        }
        // A view into the packet, not a copy: it is usable only as long as the packet's bytes are.
        NetkitString out{reinterpret_cast<const char*>(p + pos), n};
        pos += n;
        return out;
    }
};

std::optional<uint32_t> integer_prop(NetkitString props, uint8_t id) {
    // The library looks properties up in a message, so the block is wrapped in one that is
    // otherwise empty. An absent property gives nullopt, which differs from one present with value
    // 0.
    NetkitMqttMessage m{};
    m.props = props;
    NetkitMqttProperty prop;
    if(!netkit_mqtt_find_prop(&m, id, &prop)) return std::nullopt;
    return prop.integer;
}

std::optional<std::string> string_prop(NetkitString props, uint8_t id) {
    NetkitMqttMessage m{};
    m.props = props;
    NetkitMqttProperty prop;
    if(!netkit_mqtt_find_prop(&m, id, &prop)) return std::nullopt;
    // Copied, because the records outlive the packet this value points into.
    return std::string(prop.value.buf, prop.value.len);
}

// Reads the fields in their order on the wire, so no read may be moved or dropped, not even one
// whose result is unused. The flags tell which optional fields follow: 0xCE means user, password,
// a will with QoS (0xCE >> 3) & 3 = 1, and clean start. Another protocol name or level, or a body
// that is too short, gives nullopt.
std::optional<Connect> parse_connect(NetkitString body) {
    Reader r{reinterpret_cast<const uint8_t*>(body.buf), body.len};
    Connect out;
    if(r.bytes() != "MQTT" || r.byte() != 5) return std::nullopt;
    const uint8_t flags = r.byte();
    out.clean_start = (flags & 0x02) != 0;
    out.keepalive = r.u16();
    // The connection's own properties are not recorded, but must be stepped over to reach the
    // client id.
    r.props();
    out.client_id = r.bytes();
    if((flags & 0x04) != 0) {
        out.will_delay = integer_prop(r.props(), NetkitMqttPropWillDelay);
        out.will_topic = r.bytes();
        out.will_message = r.bytes();
        out.will_qos = static_cast<uint8_t>((flags >> 3) & 3);
    }
    if((flags & 0x80) != 0) out.user = r.bytes();
    if((flags & 0x40) != 0) out.password = r.bytes();
    if(!r.ok) return std::nullopt;
    return out;
}

} // namespace

/* One client connection, on the broker's thread. */
struct Client {
    NetkitConnection* c = nullptr;
    std::unique_ptr<test_tls::ServerSession> tls;
    // May end in the middle of a packet; the rest is added by a later read.
    std::string in; /* plain bytes not yet parsed */
    // True once a CONNACK with reason 0 was sent; until then run_actions() treats the client as
    // absent.
    bool session_open = false;
    // Packet id for the next publication with QoS above 0; it is never left at 0, which MQTT does
    // not allow as an id.
    uint16_t next_id = 1;
};

struct Broker::State {
    MivoMutex* lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    ~State() { mivo_mutex_free(lock); }
    std::optional<test_tls::ServerIdentity> identity;
    /* Under the lock: what was seen and what the broker is asked to do. */
    std::vector<uint32_t> accepts;
    std::vector<Connect> connects;
    std::vector<Subscribe> subscriptions;
    std::vector<Publish> publications;
    size_t pings = 0;
    std::vector<uint8_t> disconnects;
    std::string peer_common_name;
    bool has_session = false;
    uint8_t connack_reason = 0;
    bool reading = true;
    std::vector<std::function<void(Client*)>> actions;
    /* The broker's thread only. */
    std::map<unsigned long, Client> clients;
    // Id of the newest connection, the one that actions go to; 0 when that one has closed.
    unsigned long current = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> listening{false};
    std::atomic<uint16_t> port{0};
    MivoThread* thread = nullptr;
};

namespace {

// Takes a complete MQTT packet in clear; with an identity, the client's TLS session does the
// sending.
void send_plain(Client& client, const NetkitIobuf& packet) {
    if(client.tls) {
        client.tls->send(packet.buf, packet.len);
    } else {
        netkit_send(client.c, packet.buf, packet.len);
    }
}

void send_simple(Client& client, uint8_t first_byte, const uint8_t* body, size_t length) {
    NetkitIobuf out{};
    netkit_mqtt_encode_simple(&out, first_byte, body, length);
    send_plain(client, out);
    netkit_iobuf_free(&out);
}

void send_ack(Client& client, uint8_t first_byte, uint16_t id) {
    // The packet id goes high byte first: 300 is sent as 0x01 0x2C.
    const uint8_t body[] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
    send_simple(client, first_byte, body, sizeof(body));
}

void handle_packet(Broker::State* state, Client& client, const NetkitMqttMessage& m) {
    switch(m.cmd) {
    case NetkitMqttCmdConnect: {
        std::optional<Connect> connect = parse_connect(m.data);
        if(!connect) {
            // A CONNECT that cannot be read is neither recorded nor answered.
            netkit_close(client.c);
            return;
        }
        connect->tick = mivo_get_tick();
        uint8_t reason = 0;
        {
            Guard guard(state->lock);
            state->connects.push_back(*connect);
            // Copied under the lock, so the answer, the session state and the close below follow
            // the same value even if a test changes it meanwhile.
            reason = state->connack_reason;
            if(reason == 0) state->has_session = true;
        }
        // No session present, the reason, and an empty property block. The broker keeps no session
        // between connections, so the first byte is 0 even when the client did not ask for a clean
        // start.
        const uint8_t body[] = {0, reason, 0};
        send_simple(client, 0x20, body, sizeof(body));
        client.session_open = reason == 0;
        // The close waits for the CONNACK to go out, so that the client can learn the reason.
        if(reason != 0) netkit_close_after_send(client.c);
        break;
    }
    case NetkitMqttCmdSubscribe: {
        Reader r{reinterpret_cast<const uint8_t*>(m.data.buf), m.data.len};
        const uint16_t id = r.u16();
        r.props();
        std::vector<uint8_t> reasons;
        // A packet may hold several filters, each followed by an options byte whose low two bits
        // are the QoS.
        while(r.ok && r.pos < r.len) {
            Subscribe s;
            s.filter = r.bytes();
            s.qos = r.byte() & 3;
            if(!r.ok) break;
            reasons.push_back(s.qos);
            Guard guard(state->lock);
            state->subscriptions.push_back(s);
        }
        // The SUBACK repeats the packet id, has an empty property block, and then gives one reason
        // per filter in request order. Each is the requested QoS, which means that it was granted
        // in full.
        std::vector<uint8_t> body = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF), 0};
        body.insert(body.end(), reasons.begin(), reasons.end());
        send_simple(client, 0x90, body.data(), body.size());
        break;
    }
    case NetkitMqttCmdPublish: {
        Publish p;
        p.topic.assign(m.topic.buf, m.topic.len);
        p.payload.assign(m.data.buf, m.data.len);
        p.qos = m.qos;
        p.expiry = integer_prop(m.props, NetkitMqttPropMessageExpiry);
        p.response_topic = string_prop(m.props, NetkitMqttPropResponseTopic);
        p.correlation_data = string_prop(m.props, NetkitMqttPropCorrelationData);
        {
            Guard guard(state->lock);
            // Recorded on arrival for every QoS, without filtering repeats: a publication that the
            // client sends again appears twice.
            state->publications.push_back(p);
        }
        // QoS 1 is finished by this PUBACK. QoS 2 gets a PUBREC here, and its PUBCOMP when the
        // client's PUBREL arrives; QoS 0 gets no answer.
        if(m.qos == 1) send_ack(client, 0x40, m.id);
        if(m.qos == 2) send_ack(client, 0x50, m.id);
        break;
    }
    case NetkitMqttCmdPubrel:
        send_ack(client, 0x70, m.id);
        break;
    case NetkitMqttCmdPubrec:
        // For QoS 2 publications sent by the broker: the client's PUBREC is answered with PUBREL.
        // The low bits 2 in 0x62 are required by MQTT for this packet.
        send_ack(client, 0x62, m.id);
        break;
    case NetkitMqttCmdPingreq: {
        {
            Guard guard(state->lock);
            ++state->pings;
        }
        send_simple(client, 0xD0, nullptr, 0);
        break;
    }
    case NetkitMqttCmdDisconnect: {
        Guard guard(state->lock);
        // Only recorded; the connection is left for the client to close.
        state->disconnects.push_back(m.ack);
        break;
    }
    default:
        break; /* PUBACK, PUBCOMP, PINGRESP */
    }
}

void take_input(Broker::State* state, Client& client) {
    {
        Guard guard(state->lock);
        // While reading is off the bytes stay in the connection's receive buffer, so nothing is
        // parsed or acknowledged, and a TLS handshake stands still too.
        if(!state->reading) return;
    }
    if(client.tls) {
        if(!client.tls->on_read()) return;
        if(client.tls->established()) {
            Guard guard(state->lock);
            state->peer_common_name = client.tls->peer_common_name;
        }
        client.in += client.tls->plain();
        client.tls->plain().clear();
    } else {
        client.in.append(reinterpret_cast<const char*>(client.c->recv.buf), client.c->recv.len);
        netkit_iobuf_del(&client.c->recv, 0, client.c->recv.len);
    }
    for(;;) {
        NetkitMqttMessage m;
        const NetkitMqttParseResult r =
            netkit_mqtt_parse(reinterpret_cast<const uint8_t*>(client.in.data()), client.in.size(), &m);
        // The unfinished packet stays buffered: of 30 bytes holding two packets of 12, both are
        // handled and 6 wait for more input.
        if(r == NetkitMqttParseIncomplete) return;
        if(r == NetkitMqttParseMalformed) {
            netkit_close(client.c);
            return;
        }
        const size_t used = m.dgram.len;
        handle_packet(state, client, m);
        // Removed only after handling, since the parsed message refers to bytes in this buffer.
        client.in.erase(0, used);
    }
}

void on_event(NetkitConnection* c, int event, void*, void* fn_data) {
    auto* state = static_cast<Broker::State*>(fn_data);
    if(event == NetkitEventAccept) {
        Client& client = state->clients[c->id];
        client.c = c;
        if(state->identity) client.tls = std::make_unique<test_tls::ServerSession>(*state->identity, c);
        // A new connection takes over at once, even while an older one is still open; packets of
        // the older one are still answered.
        state->current = c->id;
        Guard guard(state->lock);
        state->accepts.push_back(mivo_get_tick());
        return;
    }
    auto it = state->clients.find(c->id);
    if(it == state->clients.end()) return;
    if(event == NetkitEventRead || event == NetkitEventPoll) {
        // Polls matter here because of set_reading(): bytes that arrived while reading was off are
        // picked up by the next poll, without waiting for new ones.
        if(event == NetkitEventPoll && c->recv.len == 0) return;
        take_input(state, it->second);
    } else if(event == NetkitEventClose) {
        // A late close of a replaced connection must not end the new session: if 8 has followed 7,
        // the close of 7 leaves `current` and has_session alone.
        if(state->current == c->id) {
            state->current = 0;
            Guard guard(state->lock);
            state->has_session = false;
        }
        state->clients.erase(it);
    }
}

void run_actions(Broker::State* state) {
    std::vector<std::function<void(Client*)>> actions;
    {
        Guard guard(state->lock);
        // Taken out under the lock and run without it, so test threads can queue more while these
        // send.
        actions.swap(state->actions);
    }
    auto it = state->clients.find(state->current);
    // Without an open session the actions get null and do nothing. They are not kept for the next
    // session, so a test should see has_session() before it queues one.
    Client* client = it != state->clients.end() && it->second.session_open ? &it->second : nullptr;
    for(auto& action : actions) action(client);
}

int32_t broker_thread(void* context) {
    auto* state = static_cast<Broker::State*>(context);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    NetkitConnection* listener = netkit_listen(mgr, "tcp://127.0.0.1:0", on_event, state);
    if(listener != nullptr) state->port = listener->local_port;
    // Raised after the port is stored, and also when listening failed: start() waits for this flag
    // and then reads the port.
    state->listening = true;
    while(!state->stop && listener != nullptr) {
        // The 10 ms limit bounds how long a queued action or a stop request waits on a quiet
        // network.
        netkit_poll(mgr, 10);
        run_actions(state);
    }
    netkit_manager_free(mgr);
    state->clients.clear();
    network_deinit_current_thread(network);
    mivo_record_close(NETWORK_RECORD);
    return 0;
}

} // namespace

Broker::Broker(std::optional<test_tls::ServerIdentity> tls) : state_(new State) {
    state_->identity = std::move(tls);
}

Broker::~Broker() {
    // The thread uses the state through a raw pointer, so it must have ended before the delete.
    stop();
    delete state_;
}

void Broker::start() {
    state_->thread = mivo_thread_alloc_ex("TestMqttBroker", 16384, broker_thread, state_);
    mivo_thread_start(state_->thread);
    while(!state_->listening) mivo_delay_ms(1);
    port_ = state_->port;
}

void Broker::stop() {
    // Covers a broker never started and a second stop(), such as the one from the destructor.
    if(state_->thread == nullptr) return;
    state_->stop = true;
    mivo_thread_join(state_->thread);
    mivo_thread_free(state_->thread);
    state_->thread = nullptr;
}

std::string Broker::url() const {
    return std::string(state_->identity ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<uint32_t> Broker::accepts() const {
    Guard guard(state_->lock);
    return state_->accepts;
}

std::vector<Connect> Broker::connects() const {
    Guard guard(state_->lock);
    return state_->connects;
}

std::vector<Subscribe> Broker::subscriptions() const {
    Guard guard(state_->lock);
    return state_->subscriptions;
}

std::vector<Publish> Broker::publications() const {
    Guard guard(state_->lock);
    return state_->publications;
}

std::vector<Publish> Broker::publications(const std::string& topic) const {
    std::vector<Publish> out;
    // Filters the copy returned by the other overload, which does the locking; the lock is not
    // held during the comparison.
    for(const Publish& p : publications()) {
        if(p.topic == topic) out.push_back(p);
    }
    return out;
}

size_t Broker::pings() const {
    Guard guard(state_->lock);
    return state_->pings;
}

std::vector<uint8_t> Broker::disconnects() const {
    Guard guard(state_->lock);
    return state_->disconnects;
}

std::string Broker::peer_common_name() const {
    Guard guard(state_->lock);
    return state_->peer_common_name;
}

bool Broker::has_session() const {
    Guard guard(state_->lock);
    return state_->has_session;
}

// Forgets what was recorded, not how the broker is set: the session flag, the CONNACK reason, the
// reading switch, the peer's common name and queued actions stay.
void Broker::clear() {
    Guard guard(state_->lock);
    state_->accepts.clear();
    state_->connects.clear();
    state_->subscriptions.clear();
    state_->publications.clear();
    state_->pings = 0;
    state_->disconnects.clear();
}

void Broker::set_connack_reason(uint8_t reason) {
    Guard guard(state_->lock);
    // Applies to every later CONNECT until it is changed; an open session is not affected.
    state_->connack_reason = reason;
}

void Broker::set_reading(bool reading) {
    Guard guard(state_->lock);
    state_->reading = reading;
}

void Broker::send(const Publish& publish) {
    Guard guard(state_->lock);
    // Captured by value, because the action runs later on the broker's thread, when the caller's
    // object may be gone. The property values below point into this copy.
    state_->actions.push_back([publish](Client* client) {
        if(client == nullptr) return;
        // One slot for each optional property handled below; another property needs a larger
        // array.
        NetkitMqttProperty props[3];
        size_t count = 0;
        if(publish.expiry) {
            props[count] = NetkitMqttProperty{};
            props[count].id = NetkitMqttPropMessageExpiry;
            props[count++].integer = *publish.expiry;
        }
        if(publish.response_topic) {
            props[count] = NetkitMqttProperty{};
            props[count].id = NetkitMqttPropResponseTopic;
            props[count++].value = NetkitString{publish.response_topic->data(), publish.response_topic->size()};
        }
        if(publish.correlation_data) {
            props[count] = NetkitMqttProperty{};
            props[count].id = NetkitMqttPropCorrelationData;
            props[count++].value = NetkitString{publish.correlation_data->data(), publish.correlation_data->size()};
        }
        // With QoS 0 the id is 0 and the counter stays. After 65535 the 16-bit counter wraps to 0,
        // and the next line moves it on to 1.
        const uint16_t id = publish.qos > 0 ? client->next_id++ : 0;
        if(client->next_id == 0) client->next_id = 1;
        NetkitIobuf out{};
        netkit_mqtt_encode_publish(&out, NetkitString{publish.topic.data(), publish.topic.size()},
            NetkitString{publish.payload.data(), publish.payload.size()}, publish.qos, false, id, props, count);
        send_plain(*client, out);
        netkit_iobuf_free(&out);
    });
}

void Broker::ping_client() {
    Guard guard(state_->lock);
    state_->actions.push_back([](Client* client) {
        // A PINGREQ, in MQTT the client's packet to send; handle_packet() ignores a PINGRESP to
        // it.
        if(client != nullptr) send_simple(*client, 0xC0, nullptr, 0);
    });
}

void Broker::drop_client() {
    Guard guard(state_->lock);
    state_->actions.push_back([](Client* client) {
        // Closes without sending a DISCONNECT first, so to the client the connection is simply
        // lost.
        if(client != nullptr) netkit_close(client->c);
    });
}

} // namespace test_mqtt
