/*
 * The access point's name server: answers one DNS query from the names it is configured with.
 *
 * Pure, for the access point, the tests' own name servers and the fuzzer. A query that is not a
 * plain standard query of one question is not answered at all (the device's resolver then times
 * out, as it would with a server that drops what it cannot read).
 */
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DnsName {
    std::string name; /* compared without regard to letter case; no trailing dot */
    in_addr address{};
};

/* Time to live of every answer, in seconds. */
constexpr uint32_t kDnsAnswerTtl = 60;
/* Longest query taken (the classic UDP limit). */
constexpr size_t kDnsQueryMax = 512;

/* The reply to `query`: an A record for a known name asked for A (or any type), an empty answer
 * for a known name asked for another type, NXDOMAIN for an unknown name. Nothing for a reply, a
 * truncated or malformed query, another opcode, more or fewer than one question, a compressed
 * or over-long name, a class other than IN, or a query over kDnsQueryMax bytes. */
std::optional<std::vector<uint8_t>> dns_answer(const uint8_t* query, size_t length, const std::vector<DnsName>& names);

/* The names of a configuration text: one "name [A.B.C.D]" a line ("#" starts a comment), the
 * address `fallback` when absent. Lines with a bad name or address are skipped. */
std::vector<DnsName> dns_names_parse(const std::string& text, in_addr fallback);

} // namespace sim
