/* The MQTT 5 packets: what the encoders write decodes back with its properties, and every
 * malformed or cut-off packet is refused or waited for, never read past. */
#include <gtest/gtest.h>

#include <string>

#include "netkit_mqtt.h"

namespace {

// The tests hold the encoders and the parser against each other and against packets written out
// byte by byte. A publish makes the full round trip, a connect is checked in its encoded bytes,
// and a table of broken packets goes straight to the parser. The encoders fill a buffer that the
// test frees at its end. The parser's three answers matter to its caller: a message, wait for more
// bytes, or refuse.
NetkitString str(const char* s) {
    return NetkitString{s, strlen(s)};
}

// Copies by length and not up to a terminator, because packets contain zero bytes.
std::string bytes(const NetkitIobuf& b) {
    return std::string(reinterpret_cast<const char*>(b.buf), b.len);
}

TEST(NetkitMqttPacketTest, APublishWithPropertiesDecodesAsItWasEncoded) {
    NetkitIobuf out{};
    const NetkitMqttProperty props[] = {
        {NetkitMqttPropMessageExpiry, 30, {}, {}},
        {NetkitMqttPropResponseTopic, 0, str("sessions/s/up/v1/a/b"), {}},
        {NetkitMqttPropCorrelationData, 0, NetkitString{"\0id", 3}, {}},
    };
    ASSERT_TRUE(netkit_mqtt_encode_publish(&out, str("devices/x/down/v1/zolt"), str("{}"), 2, false, 77, props, 3));
    NetkitMqttMessage m;
    ASSERT_EQ(netkit_mqtt_parse(out.buf, out.len, &m), NetkitMqttParseOk);
    EXPECT_EQ(m.cmd, NetkitMqttCmdPublish);
    EXPECT_EQ(m.qos, 2);
    EXPECT_EQ(m.id, 77);
    EXPECT_EQ(std::string(m.topic.buf, m.topic.len), "devices/x/down/v1/zolt");
    EXPECT_EQ(std::string(m.data.buf, m.data.len), "{}");
    // The message's extent has to match what the encoder wrote, as this is how much of a stream
    // one packet takes up.
    EXPECT_EQ(m.dgram.len, out.len);
    NetkitMqttProperty p;
    ASSERT_TRUE(netkit_mqtt_find_prop(&m, NetkitMqttPropMessageExpiry, &p));
    EXPECT_EQ(p.integer, 30u);
    ASSERT_TRUE(netkit_mqtt_find_prop(&m, NetkitMqttPropCorrelationData, &p));
    // Built with an explicit length: the value starts with a zero byte, and without the 3 the
    // expected string would be empty.
    EXPECT_EQ(std::string(p.value.buf, p.value.len), std::string("\0id", 3));
    ASSERT_TRUE(netkit_mqtt_find_prop(&m, NetkitMqttPropResponseTopic, &p));
    EXPECT_EQ(std::string(p.value.buf, p.value.len), "sessions/s/up/v1/a/b");
    /* Every shorter prefix is incomplete, not malformed. */
    for(size_t n = 0; n < out.len; ++n) EXPECT_EQ(netkit_mqtt_parse(out.buf, n, &m), NetkitMqttParseIncomplete) << n;
    netkit_iobuf_free(&out);
}

TEST(NetkitMqttPacketTest, ConnectCarriesTheWillAndItsDelay) {
    NetkitIobuf out{};
    // A delay of 0 is given as a property all the same, and the test expects it to be written and
    // not dropped as a default.
    const NetkitMqttProperty delay{NetkitMqttPropWillDelay, 0, {}, {}};
    // Starts zeroed, so the password stays empty and its flag must stay clear.
    NetkitMqttOptions o{};
    o.client_id = str("zoltbar-1");
    o.user = str("ZoltBar device ab");
    o.keepalive = 600;
    o.clean = true;
    o.will_topic = str("devices/ab/up/v1/presence");
    o.will_message = str("{\"status\":\"offline\"}");
    o.will_qos = 1;
    o.will_props = &delay;
    o.will_props_count = 1;
    ASSERT_TRUE(netkit_mqtt_encode_connect(&out, &o));
    // The flags byte lies five bytes after the start of "MQTT", behind the four letters and the
    // version byte. The will's properties are looked for as their length 5, the identifier 0x18
    // and four zero bytes.
    const std::string packet = bytes(out);
    /* Flags: user name, will QoS 1, will, clean start; no password when the token is empty. */
    EXPECT_EQ(static_cast<uint8_t>(packet[packet.find("MQTT") + 5]), 0x80 | 0x08 | 0x04 | 0x02);
    EXPECT_NE(packet.find(std::string("\x05\x18\x00\x00\x00\x00", 6)), std::string::npos);
    EXPECT_NE(packet.find("devices/ab/up/v1/presence"), std::string::npos);
    netkit_iobuf_free(&out);
}

TEST(NetkitMqttPacketTest, MalformedPacketsAreRefused) {
    struct Case {
        const char* name;
        std::string packet;
    };
    // Apart from the two cases about the length field itself, each packet is as long as it
    // declares, so the parser cannot answer that it is incomplete. In "topic longer than the
    // packet" three bytes follow, but the topic claims nine with one present. The oversized length
    // decodes to 1 + 0 + 2 * 16384 = 32769 and has to be refused from the header alone, because
    // waiting for a body that cannot fit would never end.
    const Case cases[] = {
        {"reserved type 0", std::string("\x00\x00", 2)},
        {"five length bytes", std::string("\x30\xff\xff\xff\xff\x01", 6)},
        {"longer than a receive buffer", std::string("\x30\x81\x80\x02", 4)},
        {"publish QoS 3", std::string("\x36\x05\x00\x01t\x00\x01", 7)},
        {"topic longer than the packet", std::string("\x30\x03\x00\x09t", 5)},
        {"QoS 1 without an id", std::string("\x32\x03\x00\x01t", 5)},
        {"packet id 0", std::string("\x32\x06\x00\x01t\x00\x00\x00", 8)},
        {"property length past the end", std::string("\x30\x05\x00\x01t\x09\x01", 7)},
        {"unknown property", std::string("\x30\x06\x00\x01t\x02\x7f\x00", 8)},
        {"string property cut short", std::string("\x30\x08\x00\x01t\x04\x08\x00\x05x", 10)},
        {"ping with a body", std::string("\xd0\x01\x00", 3)},
        {"suback without a reason", std::string("\x90\x03\x00\x01\x00", 5)},
        {"connack too short", std::string("\x20\x01\x00", 3)},
    };
    for(const Case& test : cases) {
        NetkitMqttMessage m;
        EXPECT_EQ(netkit_mqtt_parse(reinterpret_cast<const uint8_t*>(test.packet.data()), test.packet.size(), &m),
            NetkitMqttParseMalformed)
            << test.name;
    }
}

} // namespace
