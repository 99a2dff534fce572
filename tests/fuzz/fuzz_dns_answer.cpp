/* The access point's name server on any query, and its reading of a names file.
 *
 * Input: a datagram. An answer keeps the query's id and question, says it is a reply, and has at
 * most the one A record; the same bytes read as a names file give only valid names. */
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_point/dns_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    in_addr self{};
    inet_pton(AF_INET, "10.0.2.2", &self);
    static const std::vector<sim::DnsName> names = {{"time.zoltbar.example", self}, {"a", self}};
    auto reply = sim::dns_answer(data, size, names);
    if(reply) {
        if(reply->size() < 12 || reply->size() > size + 16) abort();
        if(std::memcmp(reply->data(), data, 2) != 0) abort();
        if(((*reply)[2] & 0x80) == 0) abort();
        const unsigned answers = unsigned((*reply)[6] << 8 | (*reply)[7]);
        if(answers > 1) abort();
    }
    const std::vector<sim::DnsName> parsed =
        sim::dns_names_parse(std::string(reinterpret_cast<const char*>(data), size), self);
    for(const sim::DnsName& name : parsed) {
        if(name.name.empty() || name.name.size() > 255) abort();
    }
    return 0;
}
