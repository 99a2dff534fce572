/* The MQTT packet decoder on arbitrary bytes: a decode ends, every view lies inside the packet
 * it came from, and the properties of a decoded packet walk to their end without a fault. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "netkit/netkit_mqtt_packet.h"

namespace {

void inside(NetkitString s, const uint8_t* begin, size_t length) {
    if(s.len == 0) return;
    const auto* p = reinterpret_cast<const uint8_t*>(s.buf);
    if(p < begin || p + s.len > begin + length) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    while(offset < size) {
        NetkitMqttMessage m;
        const NetkitMqttParseResult result = netkit_mqtt_parse(data + offset, size - offset, &m);
        if(result != NetkitMqttParseOk) break;
        if(m.dgram.len == 0 || m.dgram.len > size - offset) abort();
        const uint8_t* packet = data + offset;
        inside(m.topic, packet, m.dgram.len);
        inside(m.props, packet, m.dgram.len);
        inside(m.data, packet, m.dgram.len);
        size_t at = 0;
        NetkitMqttProperty prop;
        while(netkit_mqtt_next_prop(&m, &prop, &at)) {
            inside(prop.value, packet, m.dgram.len);
            inside(prop.key, packet, m.dgram.len);
        }
        if(at != m.props.len) abort();
        offset += m.dgram.len;
    }
    return 0;
}
