/* The clock over the API: setting the RTC, the local time in the zone setting, the zone list. */
#include <string>

#include "card/card.h"
#include "http_api_services_fixture.h"
#include "mivo/core/kernel.h"
#include "sysctl.h"

using namespace web_test;

namespace {

const char* const kBad = "{\"error\":\"Bad Request\"}\n";

class HttpApiTimeTest : public HttpApiServicesTest {};

TEST_F(HttpApiTimeTest, TheClockIsSetAndReadInTheZoneSetting) {
    struct Step {
        const char* method;
        std::string target;
        int status;
        std::string body; /* a prefix of the expected body */
    };
    const Step steps[] = {
        /* Winter: Berlin is an hour ahead of UTC. */
        {"POST", "/api/time/timestamp?timestamp=2031-02-03T04:05:06%2B01:00", 200, "{\"result\":\"OK\"}\n"},
        {"POST", "/api/time/timezone?timezone=Universal", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "/api/time", 200, "{\"timestamp\":\"2031-02-03T03:05:0"},
        {"POST", "/api/time/timezone?timezone=Berlin", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "/api/time", 200, "{\"timestamp\":\"2031-02-03T04:05:0"},
        {"GET", "/api/time/timezone", 200, "{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}"},
        /* An unknown zone changes nothing. */
        {"POST", "/api/time/timezone?timezone=Olympus%20Mons", 400, kBad},
        {"POST", "/api/time/timezone", 400, kBad},
        {"POST", "/api/time/timezone?timezone=" + std::string(48, 'a'), 400, kBad},
        {"GET", "/api/time/timezone", 200, "{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}"},
        /* Summer: the rule in force follows the clock. */
        {"POST", "/api/time/timestamp?timestamp=20310704T100000Z", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "/api/time/timezone", 200, "{\"name\":\"Berlin\",\"offset\":\"+02:00\",\"abbr\":\"CEST\"}"},
        {"GET", "/api/time", 200, "{\"timestamp\":\"2031-07-04T12:00:0"},
        /* Unparsable, missing and over-long timestamps leave the clock alone. */
        {"POST", "/api/time/timestamp?timestamp=yesterday", 400, kBad},
        {"POST", "/api/time/timestamp?timestamp=2031-07-04T10:00:00", 400, kBad},
        {"POST", "/api/time/timestamp", 400, kBad},
        {"POST", "/api/time/timestamp?timestamp=2031-07-04T10:00:00.000000%2B00:00", 400, kBad},
        {"GET", "/api/time", 200, "{\"timestamp\":\"2031-07-04T12:00:0"},
        {"POST", "/api/time", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"GET", "/api/time/timestamp", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    };
    for(const Step& s : steps) {
        const Reply reply = api(s.method, s.target);
        EXPECT_EQ(reply.status, s.status) << s.method << " " << s.target << ": " << reply.body;
        EXPECT_EQ(reply.body.substr(0, s.body.size()), s.body) << s.method << " " << s.target;
    }
    EXPECT_EQ(api("POST", "/api/time").header("Allow"), "GET");
    EXPECT_EQ(api("GET", "/api/time/timestamp").header("Allow"), "POST");
}

TEST_F(HttpApiTimeTest, AZoneTheCardCannotKeepIsAnErrorReplyAndTheOldZoneStays) {
    ASSERT_EQ(api("POST", "/api/time/timestamp?timestamp=2031-02-03T04:05:06Z").status, 200);
    ASSERT_EQ(api("POST", "/api/time/timezone?timezone=Berlin").status, 200);
    sim_card_set_full(true);
    const Reply refused = api("POST", "/api/time/timezone?timezone=New%20York");
    sim_card_set_full(false);
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.body, "{\"error\":\"Cannot save the time settings\"}\n");
    const std::string berlin = "{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}";
    EXPECT_EQ(api("GET", "/api/time/timezone").body.substr(0, berlin.size()), berlin);
}

TEST_F(HttpApiTimeTest, TheZoneListIsOrderedByOffsetThenName) {
    ASSERT_EQ(api("POST", "/api/time/timestamp?timestamp=2031-01-15T12:00:00Z").status, 200);
    const Reply reply = api("GET", "/api/time/tzlist");
    ASSERT_EQ(reply.status, 200);
    const std::string& body = reply.body;
    ASSERT_EQ(body.substr(0, 18), "{\"list\":[{\"name\":\"");
    ASSERT_EQ(body.substr(body.size() - 2), "]}");
    EXPECT_NE(body.find("{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}"), std::string::npos);
    EXPECT_NE(body.find("{\"name\":\"New York\",\"offset\":\"-05:00\",\"abbr\":\"EST\"}"), std::string::npos);
    /* Offsets in minutes never fall along the list; names rise within one offset. */
    int previous_minutes = -24 * 60;
    std::string previous_name;
    size_t entries = 0;
    for(size_t at = body.find("{\"name\":\""); at != std::string::npos; at = body.find("{\"name\":\"", at + 1)) {
        const size_t name_start = at + 9;
        const std::string name = body.substr(name_start, body.find('"', name_start) - name_start);
        const size_t offset_at = body.find("\"offset\":\"", at) + 10;
        const int sign = body[offset_at] == '-' ? -1 : 1;
        const int minutes = sign * (std::stoi(body.substr(offset_at + 1, 2)) * 60 + std::stoi(body.substr(offset_at + 4, 2)));
        EXPECT_GE(minutes, previous_minutes) << name;
        if(minutes == previous_minutes) {
            EXPECT_LT(previous_name, name);
        }
        previous_minutes = minutes;
        previous_name = name;
        ++entries;
    }
    EXPECT_GT(entries, 100u);
    EXPECT_EQ(api("POST", "/api/time/tzlist").status, 405);
}

} // namespace

namespace {

TEST_F(HttpApiTimeTest, TheFullAccessLogShowsTheTimeInTheZoneSetting) {
    ASSERT_EQ(api("POST", "/api/time/timestamp?timestamp=2031-02-03T04:05:06Z").status, 200);
    struct Case {
        const char* zone;
        const char* logged; /* the time part of the line */
    };
    const Case cases[] = {
        {"Universal", "[2031-02-03T04:05:0"},
        {"Berlin", "[2031-02-03T05:05:0"},
    };
    for(const Case& c : cases) {
        ASSERT_EQ(api("POST", std::string("/api/time/timezone?timezone=") + c.zone).status, 200);
        ASSERT_TRUE(run([&] {
            sysctl_set_websrv_accesslog_level(3);
            mivo_test::LogCapture log;
            StackThread stack;
            request(Via::Usb, "GET", "/api/access");
            mivo_delay_ms(20);
            sysctl_set_websrv_accesslog_level(0);
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.zone << "\n" << log.text();
        }));
    }
}

} // namespace
