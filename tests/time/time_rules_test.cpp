/* What needs no running service: local time by zone across daylight-saving changes, and the SNTP
 * packets between the client and the access point's time server. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "access_point/sntp_answer.h"
#include "datetime/datetime.h"
#include "netkit_sntp.h"
#include "time_service.h"

namespace {

DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime dt = {};
    utz_date_init(year, month, day, &dt.date);
    dt.time = {hour, minute, second};
    return dt;
}

TEST(TimeLocal, TheZonesOffsetAtThatMomentIsAdded) {
    struct Case {
        const char* zone;
        DateTime utc;
        const char* local; /* formatted with its offset */
    };
    const Case cases[] = {
        /* Summer in a +01:00 zone: +02:00. */
        {"Berlin", utc(2024, 7, 1, 12, 0, 0), "2024-07-01T14:00:00+02:00"},
        /* The spring change at 01:00 UTC: the second before, and the second it happens. */
        {"Berlin", utc(2024, 3, 31, 0, 59, 59), "2024-03-31T01:59:59+01:00"},
        {"Berlin", utc(2024, 3, 31, 1, 0, 0), "2024-03-31T03:00:00+02:00"},
        /* The autumn change at 01:00 UTC: local 02:59:59 summer time, then 02:00:00 again. */
        {"Berlin", utc(2024, 10, 27, 0, 59, 59), "2024-10-27T02:59:59+02:00"},
        {"Berlin", utc(2024, 10, 27, 1, 0, 0), "2024-10-27T02:00:00+01:00"},
        /* West of UTC the date goes back; the change is at 2:00 local standard time. */
        {"New York", utc(2024, 3, 10, 6, 59, 59), "2024-03-10T01:59:59-05:00"},
        {"New York", utc(2024, 3, 10, 7, 0, 0), "2024-03-10T03:00:00-04:00"},
        {"New York", utc(2024, 1, 1, 3, 0, 0), "2023-12-31T22:00:00-05:00"},
        {"Universal", utc(2024, 3, 31, 1, 0, 0), "2024-03-31T01:00:00+00:00"},
    };
    for(const Case& c : cases) {
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone)) << c.zone;
        const LocalTime local = time_local_time_of(&zone, &c.utc);
        char text[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&local, text);
        EXPECT_STREQ(text, c.local) << c.zone;
    }
}

TEST(TimeSettingsRules, TheDefaultsAreValid) {
    TimeSettings settings;
    time_settings_default(&settings);
    EXPECT_TRUE(time_settings_valid(&settings));
    EXPECT_STREQ(settings.timezone.name, "Universal");
    EXPECT_STREQ(settings.server_address, TIME_DEFAULT_SERVER_ADDRESS);
}

int64_t ask(uint64_t nonce, int64_t server_ms, const char** error) {
    uint8_t request[NETKIT_SNTP_PACKET_SIZE];
    netkit_sntp_request(request, nonce);
    auto reply = sim::sntp_answer(request, sizeof(request), server_ms);
    EXPECT_TRUE(reply.has_value());
    int64_t got = -1;
    *error = netkit_sntp_parse(reply->data(), reply->size(), nonce, &got);
    return got;
}

TEST(SntpPackets, TheServersTimeArrivesToTheMillisecond) {
    const int64_t times[] = {
        1718000000123LL, /* 2024 */
        2085978495999LL, /* 2036-02-07 06:28:15.999, the last second of the protocol's first era */
        2085978496500LL, /* half a second into the next */
        4102444800500LL, /* 2100 */
    };
    for(int64_t t : times) {
        const char* error = "unset";
        EXPECT_EQ(ask(0x1122334455667788ULL, t, &error), t);
        EXPECT_EQ(error, nullptr) << t;
    }
}

TEST(SntpPackets, RepliesThatAreNoAnswerAreRefused) {
    uint8_t request[NETKIT_SNTP_PACKET_SIZE];
    const uint64_t nonce = 42;
    netkit_sntp_request(request, nonce);
    const std::vector<uint8_t> good = *sim::sntp_answer(request, sizeof(request), 1718000000000LL);
    struct Case {
        const char* name;
        size_t at; /* byte changed, or SIZE_MAX for a cut */
        uint8_t value;
        const char* error;
    };
    const Case cases[] = {
        {"short", SIZE_MAX, 0, "bad length"},
        {"a client request", 0, 0x23, "not a server reply"},
        {"a kiss without a known code (stratum 0)", 1, 0, "server not synchronised"},
        {"an unsynchronised server", 0, 0xE4, "server not synchronised"},
        {"another request's reply", 31, 43, "not our request"},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> reply = good;
        if(c.at == SIZE_MAX) {
            reply.resize(47);
        } else {
            reply[c.at] = c.value;
        }
        int64_t got = 7;
        EXPECT_STREQ(netkit_sntp_parse(reply.data(), reply.size(), nonce, &got), c.error) << c.name;
        EXPECT_EQ(got, 7) << c.name;
    }
    /* A kiss is read only from a reply to our own request: a stray one is no answer at all. */
    struct Kiss {
        const char* code;
        uint64_t echoed;
        const char* error;
    };
    const Kiss kisses[] = {
        {"DENY", nonce, NETKIT_SNTP_KISS_DENY},
        {"RSTR", nonce, NETKIT_SNTP_KISS_RSTR},
        {"RATE", nonce, NETKIT_SNTP_KISS_RATE},
        {"INIT", nonce, "server not synchronised"},
        {"DENY", nonce + 1, "not our request"},
    };
    for(const Kiss& k : kisses) {
        uint8_t other[NETKIT_SNTP_PACKET_SIZE];
        netkit_sntp_request(other, k.echoed);
        std::vector<uint8_t> reply = *sim::sntp_answer(other, sizeof(other), 1718000000000LL);
        reply[1] = 0;
        memcpy(reply.data() + 12, k.code, 4);
        int64_t got = 7;
        EXPECT_STREQ(netkit_sntp_parse(reply.data(), reply.size(), nonce, &got), k.error) << k.code;
        EXPECT_EQ(got, 7);
    }
    /* The server answers requests only. */
    EXPECT_FALSE(sim::sntp_answer(good.data(), good.size(), 1).has_value());
}

} // namespace
