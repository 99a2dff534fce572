/* The time service in stepped time: its triggers, the re-arming after each outcome, a silent
 * server, its settings and their ranges, and the RTC it sets. The time server is the access
 * point's own answer, served on the IP stack's loopback; the Wi-Fi service is a stand-in state. */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access_point/sntp_answer.h"
#include "heap_leak_check.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_random.h"
#include "mivo_hal_rtc.h"
#include "network.h"
#include "storage_fixture.h"
#include "time_service.h"
#include "time_wifi_link.h"
#include "wifi.h"

namespace {

constexpr const char* kFile = "/ext/apps_data/time/settings.json";
/* The time server's clock at tick 0: 2030-06-01 12:00:00 UTC. */
constexpr int64_t kServerBaseMs = 1906545600000LL;
constexpr uint32_t kSecond = 1000;

MivoState* g_wifi_state = nullptr;

/* A time server on 127.0.0.1:123 of the stack, answering from its clock (or not at all). */
class TimeServer {
public:
    TimeServer() {
        LOCK_TCPIP_CORE();
        pcb_ = udp_new();
        ip_addr_t loopback = IPADDR4_INIT(PP_HTONL(IPADDR_LOOPBACK));
        udp_bind(pcb_, &loopback, 123);
        udp_recv(pcb_, on_request, this);
        UNLOCK_TCPIP_CORE();
    }
    std::atomic<bool> silent{false};
    std::atomic<int64_t> base_ms{kServerBaseMs};
    /* A kiss code ("DENY", ...) answered instead of the time, or NULL. */
    std::atomic<const char*> kiss{nullptr};

    std::vector<uint32_t> request_ticks() {
        std::lock_guard<std::mutex> guard(lock_);
        return ticks_;
    }
    std::vector<uint16_t> source_ports() {
        std::lock_guard<std::mutex> guard(lock_);
        return ports_;
    }
    size_t requests() { return request_ticks().size(); }

private:
    static void on_request(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* from, u16_t port) {
        auto* self = static_cast<TimeServer*>(arg);
        std::vector<uint8_t> request(p->tot_len);
        pbuf_copy_partial(p, request.data(), p->tot_len, 0);
        pbuf_free(p);
        const uint32_t now = mivo_get_tick();
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->ticks_.push_back(now);
            self->ports_.push_back(port);
        }
        if(self->silent) return;
        auto reply = sim::sntp_answer(request.data(), request.size(), self->base_ms + now);
        if(!reply) return;
        if(const char* code = self->kiss.load()) {
            (*reply)[1] = 0;
            std::memcpy(reply->data() + 12, code, 4);
        }
        struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(reply->size()), PBUF_RAM);
        pbuf_take(out, reply->data(), static_cast<u16_t>(reply->size()));
        udp_sendto(pcb, out, from, port);
        pbuf_free(out);
    }
    std::mutex lock_;
    std::vector<uint32_t> ticks_;
    std::vector<uint16_t> ports_;
    struct udp_pcb* pcb_ = nullptr;
};

std::string settings_json(const std::string& values) {
    return "{\"version\": 1, \"values\": {\"server_address\": \"udp://127.0.0.1:123\"" +
           (values.empty() ? "" : ", " + values) + "}}";
}

class TimeServiceTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        mivo_test::LastingSetUp set_up;
        log_ = std::make_unique<mivo_test::LogCapture>();
        run([this] {
            /* The triggers and outcomes are told at Debug and Trace. */
            mivo_log_set_level(MivoLogLevelTrace);
            mivo_hal_random_init();
            network_on_system_start();
            server = std::make_unique<TimeServer>();
            g_wifi_state = mivo_state_alloc(sizeof(WifiInfo));
            mivo_record_create("wifi", g_wifi_state);
        });
    }
    void TearDown() override {
        log_.reset();
        StorageTest::TearDown();
    }

    /* The service, on the settings file `values` (keys of "values" beside the test's server). */
    void start_service(const std::string& values = "") {
        put_host_file(kFile, settings_json(values));
        mivo_test::LastingSetUp set_up;
        run([this] {
            MivoThread* thread = mivo_thread_alloc_service("TimeSrv", 2048, time_srv, nullptr);
            mivo_thread_set_appid(thread, "time");
            mivo_thread_start(thread);
            time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
        });
    }

    void set_wifi(WifiState state) {
        run([state] {
            WifiInfo info = {};
            info.state = state;
            mivo_state_set(g_wifi_state, &info);
        });
    }

    TimeSettings settings() {
        TimeSettings out = {};
        run([&] { time_get_settings(time, &out); });
        return out;
    }

    bool set(const TimeSettings& value) {
        bool ok = false;
        run([&] { ok = time_set_settings(time, &value); });
        return ok;
    }

    /* Steps to `until_tick` without a request, then up to `slack` ticks for the next one;
     * the tick it came at, or 0. */
    uint32_t next_request_near(uint32_t until_tick, uint32_t slack = 3 * kSecond) {
        const size_t before = server->requests();
        const uint32_t now = mivo_get_tick();
        if(until_tick > now) mivo_test::advance(until_tick - now);
        if(server->requests() != before) return 0;
        if(!mivo_test::advance_until([&] { return server->requests() > before; }, slack)) return 0;
        return server->request_ticks()[before];
    }

    /* Steps until the log holds `text` (in stepped time). */
    bool log_has(const std::string& text, uint32_t max_ticks = 60 * kSecond) {
        return mivo_test::advance_until([&] { return log().find(text) != std::string::npos; }, max_ticks);
    }
    std::string log() const { return log_ ? log_->text() : ""; }
    int occurrences(const std::string& text) const {
        const std::string all = log();
        int n = 0;
        for(size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
        return n;
    }

    Time* time = nullptr;
    std::unique_ptr<TimeServer> server;

private:
    std::unique_ptr<mivo_test::LogCapture> log_;
};

TEST_F(TimeServiceTest, TheFirstSyncComesAtTheBootDelayOrAtWifiWhicheverIsFirst) {
    start_service();
    const uint32_t start = mivo_get_tick();
    /* Wi-Fi comes up before the boot delay ran out: the sync follows at once. */
    mivo_test::advance(120 * kSecond);
    EXPECT_EQ(server->requests(), 0u);
    set_wifi(WifiStateConnecting);
    EXPECT_EQ(server->requests(), 0u);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == 1; }, 2 * kSecond));
    ASSERT_TRUE(log_has("SNTP time update successful"));
    EXPECT_NE(log().find("updating: wi-fi connected"), std::string::npos);
    /* The success re-armed the timer with the background interval: nothing at the boot delay. */
    mivo_test::advance(start + 400 * kSecond - mivo_get_tick());
    EXPECT_EQ(server->requests(), 1u);
}

TEST_F(TimeServiceTest, WithoutWifiTheBootDelayStartsTheFirstSync) {
    start_service("\"boot_delay\": 90");
    const uint32_t start = mivo_get_tick();
    const uint32_t at = next_request_near(start + 90 * kSecond - kSecond);
    ASSERT_NE(at, 0u);
    EXPECT_GE(at - start, 90 * kSecond);
    EXPECT_LT(at - start, 91 * kSecond);
    EXPECT_TRUE(log_has("updating: background timer fired"));
}

TEST_F(TimeServiceTest, SuccessRepeatsAfterTheBackgroundIntervalFailureAfterTheRetryInterval) {
    start_service("\"boot_delay\": 60, \"background_sync_interval\": 7200, \"retry_sync_interval\": 300");
    const uint32_t start = mivo_get_tick();
    const uint32_t first = next_request_near(start + 59 * kSecond);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(log_has("SNTP time update successful"));

    /* Success: again after 7200 s. This time the server stays silent. */
    server->silent = true;
    const uint32_t second = next_request_near(first + 7199 * kSecond);
    ASSERT_NE(second, 0u);
    EXPECT_GE(second - first, 7200 * kSecond);
    EXPECT_LT(second - first, 7202 * kSecond);
    /* A silent server ends the run after 30 s. */
    ASSERT_TRUE(log_has("SNTP time update timeout", 32 * kSecond));
    EXPECT_GE(mivo_get_tick() - second, 30 * kSecond - kSecond);
    ASSERT_TRUE(log_has("SNTP time update failed", 2 * kSecond));

    /* Failure: again 300 s after the failed run ended. */
    server->silent = false;
    const uint32_t failed_at = mivo_get_tick();
    const uint32_t third = next_request_near(failed_at + 299 * kSecond);
    ASSERT_NE(third, 0u);
    EXPECT_LT(third - failed_at, 302 * kSecond);
}

TEST_F(TimeServiceTest, TheRtcTakesTheServersTimeAndTheChangeIsLogged) {
    start_service("\"boot_delay\": 60, \"timezone\": \"Berlin\"");
    /* The server is behind the RTC: the clock goes back. */
    uint64_t rtc_before = 0;
    run([&] { rtc_before = mivo_hal_rtc_get_timestamp_ms(); });
    server->base_ms = static_cast<int64_t>(rtc_before) - 3600 * 1000 - static_cast<int64_t>(mivo_get_tick());
    ASSERT_NE(next_request_near(mivo_get_tick() + 59 * kSecond), 0u);
    ASSERT_TRUE(log_has("SNTP time update successful"));
    EXPECT_NE(log().find("RTC time adjusted by -"), std::string::npos) << log();
    uint64_t rtc = 0;
    LocalTime local = {};
    run([&] {
        rtc = time_get_timestamp_ms();
        local = time_get_local_time(time);
    });
    const int64_t server_now = server->base_ms + mivo_get_tick();
    EXPECT_LE(std::llabs(static_cast<int64_t>(rtc) - server_now), 1500);
    /* Berlin in January or in summer: +01:00 or +02:00, and the local time follows the RTC. */
    utz_zone_t berlin;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &berlin));
    const DateTime utc = datetime_timestamp_to_datetime(rtc / 1000);
    const LocalTime expected = time_local_time_of(&berlin, &utc);
    EXPECT_EQ(local.offset.hours, expected.offset.hours);
    EXPECT_EQ(local.dt.time.hour, expected.dt.time.hour);
    EXPECT_GE(local.offset.hours, 1);
}

TEST_F(TimeServiceTest, OutOfRangeValuesInTheFileFallBackToTheirDefaults) {
    start_service("\"boot_delay\": 30, \"background_sync_interval\": 100, \"retry_sync_interval\": 99999, "
                  "\"timezone\": \"Atlantis\", \"time_format\": \"36h\", \"is_enabled\": 3");
    const TimeSettings s = settings();
    EXPECT_EQ(s.boot_delay, 300);
    EXPECT_EQ(s.background_sync_interval, 10800);
    EXPECT_EQ(s.retry_sync_interval, 600);
    EXPECT_STREQ(s.timezone.name, "Universal");
    EXPECT_EQ(s.time_format, TimeSettingTimeFormat24h);
    EXPECT_TRUE(s.is_enabled);
    EXPECT_STREQ(s.server_address, "udp://127.0.0.1:123");
    /* The file is repaired. */
    EXPECT_NE(host_file(kFile).find("\"boot_delay\":\t300"), std::string::npos) << host_file(kFile);
}

TEST_F(TimeServiceTest, TheSetterHoldsEveryCallerToTheRanges) {
    start_service("\"boot_delay\": 60");
    /* Let the first sync pass, so that only a set can start the next one. */
    ASSERT_NE(next_request_near(mivo_get_tick() + 59 * kSecond), 0u);
    ASSERT_TRUE(log_has("SNTP time update successful"));
    const TimeSettings base = settings();
    utz_zone_t fake_zone = base.timezone;
    fake_zone.offset.hours = 5;
    struct Case {
        const char* name;
        void (*change)(TimeSettings&, const utz_zone_t&);
        bool accepted;
    };
    const Case cases[] = {
        {"retry 0", [](TimeSettings& s, const utz_zone_t&) { s.retry_sync_interval = 0; }, false},
        {"retry 299", [](TimeSettings& s, const utz_zone_t&) { s.retry_sync_interval = 299; }, false},
        {"retry 3601", [](TimeSettings& s, const utz_zone_t&) { s.retry_sync_interval = 3601; }, false},
        {"background 0", [](TimeSettings& s, const utz_zone_t&) { s.background_sync_interval = 0; }, false},
        {"background 172801", [](TimeSettings& s, const utz_zone_t&) { s.background_sync_interval = 172801; }, false},
        {"boot delay 59", [](TimeSettings& s, const utz_zone_t&) { s.boot_delay = 59; }, false},
        {"boot delay -1", [](TimeSettings& s, const utz_zone_t&) { s.boot_delay = -1; }, false},
        {"format 2", [](TimeSettings& s, const utz_zone_t&) { s.time_format = TimeSettingTimeFormat(2); }, false},
        {"a zone not of the table", [](TimeSettings& s, const utz_zone_t& z) { s.timezone = z; }, false},
        {"an unterminated server", [](TimeSettings& s, const utz_zone_t&) {
             memset(s.server_address, 'a', sizeof(s.server_address));
         }, false},
        {"an empty server", [](TimeSettings& s, const utz_zone_t&) { s.server_address[0] = '\0'; }, false},
        {"the limits", [](TimeSettings& s, const utz_zone_t&) {
             s.boot_delay = 600;
             s.background_sync_interval = 7200;
             s.retry_sync_interval = 300;
         }, true},
    };
    for(const Case& c : cases) {
        const std::string file_before = host_file(kFile);
        const size_t requests_before = server->requests();
        TimeSettings changed = base;
        c.change(changed, fake_zone);
        EXPECT_EQ(set(changed), c.accepted) << c.name;
        /* A refused value changes nothing and starts nothing. */
        mivo_test::advance(5 * kSecond);
        if(!c.accepted) {
            EXPECT_EQ(host_file(kFile), file_before) << c.name;
            EXPECT_EQ(settings().retry_sync_interval, base.retry_sync_interval) << c.name;
            EXPECT_EQ(server->requests(), requests_before) << c.name;
        } else {
            EXPECT_EQ(settings().boot_delay, 600) << c.name;
            /* Accepted and enabled: a sync at once. */
            EXPECT_EQ(server->requests(), requests_before + 1) << c.name;
        }
    }
}

/* A server that tells us to go away is not asked again until the settings change. */
TEST_F(TimeServiceTest, DenyAndRestrictKissesStopTheRequestsUntilTheSettingsChange) {
    for(const char* code : {"DENY", "RSTR"}) {
        SCOPED_TRACE(code);
        if(time == nullptr) start_service("\"boot_delay\": 60, \"retry_sync_interval\": 300");
        server->kiss = code;
        const size_t before = server->requests();
        set_wifi(WifiStateConnected);
        ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == before + 1; }, 2 * kSecond));
        ASSERT_TRUE(log_has(std::string("TIME error: kiss ") + code));
        ASSERT_TRUE(log_has("SNTP time update failed", 2 * kSecond));
        /* Neither the retry interval nor a new Wi-Fi connection asks again. */
        mivo_test::advance(700 * kSecond);
        set_wifi(WifiStateReconnecting);
        set_wifi(WifiStateConnected);
        mivo_test::advance(5 * kSecond);
        EXPECT_EQ(server->requests(), before + 1);
        /* New settings (here the same server) are a new start. */
        server->kiss = nullptr;
        ASSERT_TRUE(set(settings()));
        ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == before + 2; }, 2 * kSecond));
        ASSERT_TRUE(log_has("SNTP time update successful"));
        set_wifi(WifiStateDisconnected);
    }
}

TEST_F(TimeServiceTest, ARateKissDoublesTheIntervalEachTime) {
    start_service("\"boot_delay\": 60, \"retry_sync_interval\": 300");
    server->kiss = "RATE";
    const uint32_t start = mivo_get_tick();
    uint32_t last = next_request_near(start + 59 * kSecond);
    ASSERT_NE(last, 0u);
    for(uint32_t interval : {600u, 1200u}) {
        ASSERT_TRUE(log_has("SNTP time update failed", 2 * kSecond));
        const uint32_t ended = mivo_get_tick();
        const uint32_t next = next_request_near(ended + (interval - 1) * kSecond);
        ASSERT_NE(next, 0u) << interval;
        EXPECT_GE(next - ended, interval * kSecond);
        EXPECT_LT(next - ended, (interval + 2) * kSecond);
        last = next;
    }
    EXPECT_NE(log().find("Time server asks for fewer requests: intervals now x4"), std::string::npos);
}

TEST_F(TimeServiceTest, EachRequestLeavesFromARandomPortOfTheDynamicRange) {
    start_service();
    for(int i = 0; i < 4; i++) {
        set_wifi(WifiStateConnected);
        ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == size_t(i + 1); }, 2 * kSecond));
        ASSERT_TRUE(mivo_test::advance_until([&] { return occurrences("SNTP time update successful") == i + 1; }, kSecond));
        set_wifi(WifiStateReconnecting);
        mivo_test::advance(2 * kSecond);
    }
    const std::vector<uint16_t> ports = server->source_ports();
    ASSERT_EQ(ports.size(), 4u);
    int close_neighbours = 0;
    for(size_t i = 0; i < ports.size(); i++) {
        EXPECT_GE(ports[i], 49152u);
        if(i > 0 && std::abs(int(ports[i]) - int(ports[i - 1])) < 16) close_neighbours++;
    }
    EXPECT_LT(close_neighbours, 3) << "ports that count up are guessable";
}

TEST_F(TimeServiceTest, DisabledTheTimerStopsButWifiStillSyncsOnce) {
    start_service("\"boot_delay\": 60");
    TimeSettings off = settings();
    off.is_enabled = false;
    ASSERT_TRUE(set(off));
    /* No sync at the boot delay, nor for a while after. */
    mivo_test::advance(400 * kSecond);
    EXPECT_EQ(server->requests(), 0u);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == 1; }, 2 * kSecond));
    ASSERT_TRUE(log_has("SNTP time update successful"));
    /* A second connection syncs again; staying connected does not. */
    set_wifi(WifiStateReconnecting);
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(mivo_test::advance_until([&] { return server->requests() == 2; }, 2 * kSecond));
    set_wifi(WifiStateConnected);
    mivo_test::advance(5 * kSecond);
    EXPECT_EQ(server->requests(), 2u);
}

} // namespace

/* The Wi-Fi service's side, as the link gives it: the stand-in record is the state itself. */
MivoState* time_wifi_link_state(void* wifi_record) {
    return static_cast<MivoState*>(wifi_record);
}
