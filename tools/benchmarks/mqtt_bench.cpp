/*
 * mqtt-bench: the cloud link on the real clock. PUBLISH round trips per second at QoS 0 and 1
 * between the device's MQTT service and mosquitto on this machine, beside the same round trips of
 * mosquitto_pub / mosquitto_sub in the same run; and the time of the TLS 1.3 handshake whose
 * CertificateVerify the co-processor's key store signs.
 *
 * The whole firmware runs in this process as the simulator runs it, with the co-processor, its
 * key store and the access point; the broker (TLS 1.3, client certificates from the device's test
 * root required) is reached through the access point, as in the cloud test. The device is linked
 * first (it asks, and mosquitto_pub hands over the session: a card cannot hold a token for this
 * broker, since only the device vouches for which broker issued its token), so the service's API
 * publishes on the session's tree.
 *
 * A round trip: the publisher publishes one message on ".../rtQ" and waits until it comes back;
 * a relay of this machine (mosquitto_sub piped into mosquitto_pub -l, at the same QoS) sends it
 * back on another topic. The device publishes with mqtt_publish and gets the answer through its
 * subscription; the host tools publish with mosquitto_pub -l and get it through mosquitto_sub.
 * Both go through the same relay and broker, so the difference is the publisher's side.
 *
 * The handshake: the configuration is set again, which closes the connection and opens a new one
 * at once; from the close to "TLS handshake done" is the TCP connection through the access point
 * and the handshake, to "MQTT Connected" the CONNACK too. Each handshake must have made a
 * signature in the key store. The signature alone is timed with the key-store client.
 *
 *     mqtt-bench [round trips per run (200)] [handshakes (7)] [nodelay|nagle]
 *
 * The broker sends each packet at once ("nodelay", the default here; mosquitto's option
 * set_tcp_nodelay), or as mosquitto does by default ("nagle"): then a packet it writes while the
 * one before is not acknowledged yet waits for that ACK, which the receiving side delays.
 *
 * The device's console goes to a file in its state folder, kept when the benchmark fails. Not a
 * test: it fails (exit 1) only when what it measures did not happen.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access_point/access_point.h"
#include "bench_args.h"
#include "board/bh1730.h"
#include "board/board.h"
#include "card/card.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/keystore.h"
#include "device_clock.h"
#include "firmware_main.h"
#include "host_mosquitto.h"
#include "host_program.h"
#include "kernel/kernel.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "mivo_hal_version.h"
#include "mqtt.h"
#include "pki/pki.h"
#include "power/power_world.h"
#include "sim_process.h"
#include "tls_crypto.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "bench";
constexpr int kAnswerLimitMs = 5000;
constexpr int kConnectLimitMs = 120000;

FILE* g_report = stdout;
fs::path g_state;
fs::path g_device_log;
std::unique_ptr<HostMosquitto> g_broker;
bool g_nodelay = true;
/* The host tools running, ended by finish() whatever is still in scope. */
std::mutex g_children_lock;
std::vector<int> g_children;

void end_child(int pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    for(size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string load_average() {
    std::string text = read_file("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

/* Ends the program: the broker and the relays go, the state folder too unless it failed. */
[[noreturn]] void finish(int code);

[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(g_report, "mqtt-bench: FAILED: ");
    vfprintf(g_report, format, args);
    va_end(args);
    fprintf(g_report, "\n--- device console (last lines; all in %s)\n%s\n", g_device_log.c_str(),
        tail(read_file(g_device_log), 30).c_str());
    if(g_broker) fprintf(g_report, "--- broker log (last lines)\n%s\n", tail(g_broker->log(), 15).c_str());
    finish(1);
}

/* A line-mode program of this machine: lines to its standard input, lines from its output; killed
 * with the object, or by finish() when the benchmark ends first. */
class Piped {
public:
    explicit Piped(const std::vector<std::string>& args) : program_(args, HostProgramInput::Pipe) {
        if(program_.pid() < 0) fail("cannot start %s", args[0].c_str());
        std::lock_guard guard(g_children_lock);
        g_children.push_back(program_.pid());
    }
    ~Piped() {
        std::lock_guard guard(g_children_lock);
        g_children.erase(std::remove(g_children.begin(), g_children.end(), program_.pid()), g_children.end());
    }
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;

    bool write_line(const std::string& line) { return program_.write_in(line + "\n"); }
    /* The next line of its output; false after `limit_ms` without one or at its end. */
    bool read_line(std::string& line, int limit_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
        for(;;) {
            const std::string& out = program_.out();
            const size_t nl = out.find('\n', taken_);
            if(nl != std::string::npos) {
                line = out.substr(taken_, nl - taken_);
                taken_ = nl + 1;
                return true;
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if(left <= 0 || (!program_.wait_output(left) && program_.finished())) return false;
        }
    }

private:
    HostProgram program_;
    size_t taken_ = 0;
};

struct HostTools {
    fs::path broker_ca;
    fs::path cert;
    fs::path key;

    std::vector<std::string> sub(const std::string& topic, int qos) const {
        std::vector<std::string> args = g_broker->client_args("mosquitto_sub", broker_ca, cert, key);
        for(const std::string& a : {std::string("-t"), topic, std::string("-q"), std::to_string(qos),
                std::string("--nodelay")}) {
            args.push_back(a);
        }
        return args;
    }
    std::vector<std::string> pub(const std::string& topic, int qos) const {
        std::vector<std::string> args = g_broker->client_args("mosquitto_pub", broker_ca, cert, key);
        for(const std::string& a : {std::string("-t"), topic, std::string("-q"), std::to_string(qos),
                std::string("--nodelay"), std::string("-l")}) {
            args.push_back(a);
        }
        return args;
    }
};
HostTools g_tools;

/* Sends back every message of `from` on `to`, line by line, until it is dropped. */
class Relay {
public:
    Relay(const std::string& from, const std::string& to, int qos)
        : sub_(g_tools.sub(from, qos)), pub_(g_tools.pub(to, qos)) {
        thread_ = std::thread([this] {
            std::string line;
            while(!stop_) {
                if(sub_.read_line(line, 100)) pub_.write_line(line);
            }
        });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
    }

private:
    Piped sub_;
    Piped pub_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* ---- The firmware side: kernel tasks started from this thread ---- */

struct Body {
    std::function<void()> function;
    std::atomic<bool> done{false};
    KernelStaticTask storage;
    std::vector<uint32_t> stack = std::vector<uint32_t>(8192);
};
std::vector<std::unique_ptr<Body>> g_bodies;

void body_task(void* argument) {
    auto* body = static_cast<Body*>(argument);
    body->function();
    body->done = true;
    kernel_task_delete(nullptr);
}

/* Runs `function` on a kernel task at priority Normal and waits (host time) for it. */
void run(std::function<void()> function, int limit_ms, const char* what) {
    g_bodies.push_back(std::make_unique<Body>());
    Body* body = g_bodies.back().get();
    body->function = std::move(function);
    kernel_task_create_static(body_task, "MqttBench", uint32_t(body->stack.size()), body, MivoThreadPriorityNormal,
        body->stack.data(), &body->storage);
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    while(!body->done) {
        if(Clock::now() > end) fail("%s took more than %d ms", what, limit_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Device {
    Mqtt* mqtt = nullptr;
    MivoSemaphore* answered = nullptr;
    std::mutex lock;
    std::string expected;
    std::atomic<int> status{MqttStatusNotConnected};
    /* Log lines of the connection, by host time. */
    std::mutex log_lock;
    std::string log_line;
    std::vector<std::pair<std::string, Clock::time_point>> marks;
};
Device g_device;

constexpr const char* kMarks[] = {"MQTT Connection closed", "TLS handshake done", "MQTT Connected"};
/* A proxied request's arrival (the MQTT thread's Trace line after the hand-over) and its answer
 * (the proxy's Trace line just before it publishes). */
constexpr const char* kProxyMarks[] = {"/down/v1/http-request :", "HTTP resp:"};

void on_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard guard(g_device.log_lock);
    g_device.log_line.append(reinterpret_cast<const char*>(data), size);
    if(g_device.log_line.find('\n') == std::string::npos) return;
    for(const char* mark : kMarks) {
        if(g_device.log_line.find(mark) != std::string::npos) g_device.marks.emplace_back(mark, Clock::now());
    }
    for(const char* mark : kProxyMarks) {
        if(g_device.log_line.find(mark) != std::string::npos) g_device.marks.emplace_back(mark, Clock::now());
    }
    g_device.log_line.clear();
}

void on_event(const void* message, void*) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type == MqttEventTypeStatusChanged) g_device.status = event->data.status_changed.status;
}

void on_answer(const MqttMessage* message, void*) {
    size_t size = 0;
    const char* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    bool expected = false;
    {
        std::lock_guard guard(g_device.lock);
        expected = std::string(data, size) == g_device.expected;
    }
    /* Not under the host lock: the release may hand the CPU to the waiting task at once. */
    if(expected) mivo_semaphore_release(g_device.answered);
}

std::string topic_of(int qos) {
    return "rt" + std::to_string(qos);
}

void wait_status(MqttStatus status) {
    const auto end = Clock::now() + std::chrono::milliseconds(kConnectLimitMs);
    while(g_device.status != status) {
        if(Clock::now() > end) {
            fail("the device did not reach status %d at the broker (status %d)", status, g_device.status.load());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void link_device() {
    wait_status(MqttStatusConnectedNotLinked);
    bool asked = false;
    run([&] { asked = mqtt_request_link_pin(g_device.mqtt); }, kConnectLimitMs, "asking for a link");
    if(!asked) fail("the device did not ask for a link");
    std::string serial;
    for(size_t i = 0; i < mivo_hal_version_uid_size(); ++i) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", mivo_hal_version_uid()[i]);
        serial += hex;
    }
    std::vector<std::string> args = g_broker->client_args("mosquitto_pub", g_tools.broker_ca, g_tools.cert, g_tools.key);
    for(const std::string& a : {std::string("-t"), "devices/" + serial + "/down/v1/link/token", std::string("-q"),
            std::string("2"), std::string("-m"),
            std::string(R"({"session_id":")") + kSession +
                R"(","token":"tok-bench","email":"bench@example.com","user_id":"u-1"})"}) {
        args.push_back(a);
    }
    HostProgram pub(args);
    if(!pub.wait_finished(std::chrono::milliseconds(kConnectLimitMs)) || pub.exit_code() != 0) {
        fail("mosquitto_pub did not hand over the session: %s", pub.err().c_str());
    }
    wait_status(MqttStatusConnectedLinked);
}

struct Figures {
    double per_second;
    double median_ms;
    double p99_ms;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for(double m : ms) total += m;
    return {1000.0 * double(ms.size()) / total, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

/* `count` round trips of the device at `qos`, after one that shows the relay is there. */
Figures device_round_trips(int qos, int count) {
    const std::string up = std::string("sessions/") + kSession + "/up/v1/" + topic_of(qos);
    const std::string down = std::string("sessions/") + kSession + "/down/v1/" + topic_of(qos);
    Relay relay(up, down, qos);
    std::vector<double> times;
    bool lost = false;
    int failed_publish = -1;
    run(
        [&] {
            const std::string topic = topic_of(qos);
            const auto qos_value = static_cast<MqttQos>(qos);
            /* The relay has subscribed once a warm-up message comes back. */
            bool warm = false;
            {
                std::lock_guard guard(g_device.lock);
                g_device.expected = "warm-up";
            }
            for(int i = 0; i < 100 && !warm; ++i) {
                mqtt_publish(g_device.mqtt, qos_value, topic.c_str(), "warm-up", 7);
                warm = mivo_semaphore_acquire(g_device.answered, 200) == MivoStatusOk;
            }
            if(!warm) {
                lost = true;
                return;
            }
            mivo_delay_ms(300);
            while(mivo_semaphore_acquire(g_device.answered, 0) == MivoStatusOk) {
            }
            for(int i = 0; i < count; ++i) {
                const std::string payload = "m" + std::to_string(i);
                {
                    std::lock_guard guard(g_device.lock);
                    g_device.expected = payload;
                }
                const auto start = Clock::now();
                if(!mqtt_publish(g_device.mqtt, qos_value, topic.c_str(), payload.data(), payload.size())) {
                    failed_publish = i;
                    return;
                }
                if(mivo_semaphore_acquire(g_device.answered, kAnswerLimitMs) != MivoStatusOk) {
                    lost = true;
                    return;
                }
                times.push_back(ms_since(start));
            }
        },
        kAnswerLimitMs * (count + 30), "the device's round trips");
    if(failed_publish >= 0) fail("QoS %d: the device could not publish message %d", qos, failed_publish);
    if(lost || int(times.size()) != count) {
        fail("QoS %d: the device's message %zu did not come back within %d ms", qos, times.size(), kAnswerLimitMs);
    }
    return figures(times);
}

/* The same with mosquitto_pub and mosquitto_sub of this machine. */
Figures host_round_trips(int qos, int count) {
    const std::string out = "bench/host/" + topic_of(qos);
    const std::string back = out + "/back";
    Relay relay(out, back, qos);
    Piped sub(g_tools.sub(back, qos));
    Piped pub(g_tools.pub(out, qos));
    std::string line;
    bool warm = false;
    for(int i = 0; i < 100 && !warm; ++i) {
        pub.write_line("warm-up");
        warm = sub.read_line(line, 200);
    }
    if(!warm) fail("QoS %d: mosquitto_pub's warm-up message never came back through the relay", qos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while(sub.read_line(line, 0)) {
    }
    std::vector<double> times;
    for(int i = 0; i < count; ++i) {
        const std::string payload = "m" + std::to_string(i);
        const auto start = Clock::now();
        if(!pub.write_line(payload)) fail("QoS %d: mosquitto_pub ended", qos);
        do {
            if(!sub.read_line(line, kAnswerLimitMs)) {
                fail("QoS %d: mosquitto_pub's message %d did not come back within %d ms", qos, i, kAnswerLimitMs);
            }
        } while(line != payload);
        times.push_back(ms_since(start));
    }
    return figures(times);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Handshakes {
    double tls_ms;
    double connack_ms;
    double sign_ms;
};

Handshakes handshakes(int count) {
    std::vector<double> tls;
    std::vector<double> connack;
    run([] { mivo_log_set_level(MivoLogLevelDebug); }, 5000, "setting the log level");
    for(int i = 0; i < count; ++i) {
        const uint32_t signatures = sim_coprocessor_keystore_counters().signatures;
        {
            std::lock_guard guard(g_device.log_lock);
            g_device.marks.clear();
        }
        bool set = false;
        run(
            [&] {
                MqttConfig config;
                mqtt_get_config(g_device.mqtt, &config);
                set = mqtt_set_config(g_device.mqtt, &config);
            },
            5000, "setting the configuration");
        if(!set) fail("the device refused its own configuration");
        const auto end = Clock::now() + std::chrono::milliseconds(kConnectLimitMs);
        std::vector<std::pair<std::string, Clock::time_point>> marks;
        for(;;) {
            {
                std::lock_guard guard(g_device.log_lock);
                marks = g_device.marks;
            }
            if(marks.size() >= 3 && marks[2].first == kMarks[2]) break;
            if(Clock::now() > end) fail("handshake %d: the device did not reconnect", i + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if(marks[0].first != kMarks[0] || marks[1].first != kMarks[1]) {
            fail("handshake %d: the device's connection did not go closed, handshake, connected", i + 1);
        }
        if(sim_coprocessor_keystore_counters().signatures <= signatures) {
            fail("handshake %d: the key store made no signature", i + 1);
        }
        tls.push_back(ms_since(marks[0].second, marks[1].second));
        connack.push_back(ms_since(marks[0].second, marks[2].second));
        wait_status(MqttStatusConnectedLinked);
    }
    run([] { mivo_log_set_level(MivoLogLevelInfo); }, 5000, "setting the log level");
    /* The co-processor's signature alone: a CertificateVerify's content is about 130 bytes. */
    std::vector<double> sign;
    bool signed_ok = true;
    run(
        [&] {
            auto* tls_crypto = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD));
            std::vector<uint8_t> content(130, 0x20);
            for(int i = 0; i < count; ++i) {
                TlsCryptoSignature signature{};
                const auto start = Clock::now();
                signed_ok = signed_ok && tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, content.data(),
                                             content.size(), &signature) == TlsCryptoStatusOk;
                sign.push_back(ms_since(start));
            }
            mivo_record_close(TLS_CRYPTO_RECORD);
        },
        30000, "the key store's signatures");
    if(!signed_ok) fail("the key store did not sign");
    return {median(tls), median(connack), median(sign)};
}

/* The device's own turnaround of `count` proxied GET /api/version, one at a time, each sent by
 * a mosquitto_pub of its own: from the request's arrival on the MQTT thread to the proxy's answer
 * (the local exchange over the loopback included, the broker's hops not). */
Figures proxy_turnarounds(int count) {
    run([] { mivo_log_set_level(MivoLogLevelTrace); }, 5000, "setting the log level");
    std::vector<double> times;
    for(int i = 0; i < count; ++i) {
        {
            std::lock_guard guard(g_device.log_lock);
            g_device.marks.clear();
        }
        std::vector<std::string> args = g_broker->client_args("mosquitto_pub", g_tools.broker_ca, g_tools.cert, g_tools.key);
        for(const std::string& a : {std::string("-t"), std::string("sessions/") + kSession + "/down/v1/http-request",
                std::string("-q"), std::string("2"), std::string("-D"), std::string("publish"),
                std::string("response-topic"), std::string("sessions/") + kSession + "/up/v1/proxy-bench",
                std::string("-D"), std::string("publish"), std::string("correlation-data"), "c-" + std::to_string(i),
                std::string("-m"), std::string("GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")}) {
            args.push_back(a);
        }
        HostProgram pub(args);
        const auto end = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
        std::vector<std::pair<std::string, Clock::time_point>> marks;
        for(;;) {
            {
                std::lock_guard guard(g_device.log_lock);
                marks = g_device.marks;
            }
            if(marks.size() >= 2) break;
            if(Clock::now() > end) fail("proxied request %d: no answer within %d ms", i, kAnswerLimitMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if(marks[0].first != kProxyMarks[0] || marks[1].first != kProxyMarks[1]) {
            fail("proxied request %d: the device's lines did not go arrival, answer", i);
        }
        times.push_back(ms_since(marks[0].second, marks[1].second));
        pub.wait_finished(std::chrono::milliseconds(kAnswerLimitMs));
    }
    run([] { mivo_log_set_level(MivoLogLevelInfo); }, 5000, "setting the log level");
    return figures(times);
}

void benchmark(int count, int handshake_count) {
    while(!kernel_is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run(
        [] {
            g_device.answered = mivo_semaphore_alloc(1, 0);
            g_device.mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
            mivo_pubsub_subscribe(mqtt_get_pubsub(g_device.mqtt), on_event, nullptr);
            g_device.status = mqtt_get_status(g_device.mqtt);
            mqtt_subscribe(g_device.mqtt, MqttQosAtMostOnce, topic_of(0).c_str(), on_answer, nullptr);
            mqtt_subscribe(g_device.mqtt, MqttQosAtLeastOnce, topic_of(1).c_str(), on_answer, nullptr);
            mivo_log_add_handler(MivoLogHandler{on_log, nullptr});
        },
        kConnectLimitMs, "opening the MQTT service");
    link_device();
    /* Settle: what the services send at connection is gone before the runs. */
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string load_before = load_average();
    fprintf(g_report,
        "mqtt-bench: %d sequential round trips per run, through mosquitto (TLS 1.3, client certificates, %s) "
        "on 127.0.0.1 and a relay of mosquitto_sub | mosquitto_pub -l\n",
        count, g_nodelay ? "set_tcp_nodelay" : "Nagle's algorithm on");
    for(int qos : {0, 1}) {
        const Figures device = device_round_trips(qos, count);
        const Figures host = host_round_trips(qos, count);
        fprintf(g_report,
            "QoS %d round trips: device %.0f/s (median %.2f ms, p99 %.2f ms); mosquitto_pub/sub %.0f/s "
            "(median %.2f ms, p99 %.2f ms)\n",
            qos, device.per_second, device.median_ms, device.p99_ms, host.per_second, host.median_ms, host.p99_ms);
        fflush(g_report);
    }
    const Figures proxy = proxy_turnarounds(std::min(count, 50));
    fprintf(g_report,
        "proxied GET /api/version, one at a time: the device's own turnaround median %.2f ms, p99 %.2f ms (arrival on "
        "the MQTT thread to the proxy's answer)\n",
        proxy.median_ms, proxy.p99_ms);
    fflush(g_report);
    const Handshakes h = handshakes(handshake_count);
    fprintf(g_report,
        "TLS handshake with the co-processor's signature, median of %d: %.1f ms from the old connection's close to "
        "the handshake's end (TCP through the access point and TLS 1.3), %.1f ms to CONNACK; the signature alone "
        "%.1f ms\n",
        handshake_count, h.tls_ms, h.connack_ms, h.sign_ms);
    fprintf(g_report, "load average: %s before, %s after\n", load_before.c_str(), load_average().c_str());
    finish(0);
}

void finish(int code) {
    fflush(g_report);
    {
        std::lock_guard guard(g_children_lock);
        for(int pid : g_children) end_child(pid);
        g_children.clear();
    }
    g_broker.reset();
    if(code == 0) {
        std::error_code ignored;
        fs::remove_all(g_state, ignored);
    }
    _exit(code);
}

/* A first boot lays the factory files on a new card; the benchmark's go on it afterwards. */
void prepare_state(uint16_t port, const sim_pki::Identity& broker_root) {
    {
        SimProcess sim({"--state", g_state.string(), "--clock", "stepped"});
        if(!sim.step_until_line("Mounted /bkp (read-only) and /ext", 20000)) fail("the first boot did not mount the card");
        sim.interrupt_and_wait();
    }
    const fs::path ext = g_state / "card" / "ext";
    write_file(ext / "apps_data" / "wifi" / "settings.json",
        R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
    write_file(ext / "apps_data" / "mqtt" / "settings.json",
        R"({"version": 1, "values": {"config": {"server_url": "mqtts://10.0.2.2:)" + std::to_string(port) +
            R"(", "client_cert_type": "default", "ignore_server_cert": false}}})");
    write_file(ext / "apps_assets" / "ca" / "cacert.pem", broker_root.cert_pem);
    /* The device judges the broker's certificate by its own clock. */
    if(!device_clock::set_to_host_time(g_state.string())) fail("the first boot left no device clock");
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "mqtt-bench [round trips per run] [handshakes] [nodelay|nagle]";
    long count = 200;
    long handshake_count = 7;
    if(argc > 4 || (argc > 1 && !bench_args::read_count(argv[1], 1, 1000000, &count)) ||
        (argc > 2 && !bench_args::read_count(argv[2], 1, 10000, &handshake_count))) {
        return bench_args::refuse(kUsage);
    }
    const bool nodelay = argc <= 3 || strcmp(argv[3], "nagle") != 0;
    if(argc > 3 && nodelay && strcmp(argv[3], "nodelay") != 0) return bench_args::refuse(kUsage);
    for(const char* program : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto_sub", "/usr/bin/mosquitto_pub"}) {
        if(access(program, X_OK) != 0) {
            fprintf(stderr, "mqtt-bench: %s is missing: run ./scripts/setup\n", program);
            return 1;
        }
    }
    /* A relay that ends is reported by its write, not by a signal. */
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "zoltbar-mqtt-bench-XXXXXX").string();
    if(!mkdtemp(pattern.data())) return 1;
    g_state = pattern;
    /* The device's console goes to a file; the figures to standard output. */
    g_device_log = g_state / "device_console.log";
    g_report = fdopen(dup(1), "w");
    const int console = open(g_device_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(console, 1);
    dup2(console, 2);

    /* The device's identity where its co-processor keeps it, the broker's, the host tools'. */
    const sim_pki::Identity device_root = sim_pki::make_root("Device Test Root");
    const sim_pki::Identity intermediate = sim_pki::issue(device_root, {"Device Intermediate", {}, {}, true, false});
    const sim_pki::Identity device = sim_pki::issue(intermediate, {"Device", {}, {}, false, false});
    const fs::path keys = g_state / "coprocessor_keys";
    write_file(keys / "root.crt", device_root.cert_pem);
    write_file(keys / "intermediate.crt", intermediate.cert_pem);
    write_file(keys / "intermediate.key", intermediate.key_pem);
    write_file(keys / "device.crt", device.cert_pem);
    write_file(keys / "device.key", device.key_pem);
    const fs::path host = g_state / "host";
    const sim_pki::Identity cloud = sim_pki::issue(device_root, {"cloud", {}, {}, false, false});
    write_file(host / "cloud.crt", cloud.cert_pem);
    write_file(host / "cloud.key", cloud.key_pem);
    const sim_pki::Identity broker_root = sim_pki::make_root("Broker Test Root");
    const sim_pki::Identity server = sim_pki::issue(broker_root, {"broker", {}, {"10.0.2.2", "127.0.0.1"}, false, true});
    write_file(host / "broker_ca.crt", broker_root.cert_pem);
    g_tools = {host / "broker_ca.crt", host / "cloud.crt", host / "cloud.key"};
    g_broker = std::make_unique<HostMosquitto>(host, device_root.cert_pem, server.cert_pem, server.key_pem, nodelay);
    g_nodelay = nodelay;
    if(!g_broker->wait_listening()) fail("mosquitto does not listen on port %u", g_broker->port());
    prepare_state(g_broker->port(), broker_root);

    /* The device as the simulator runs it, on the real clock; no USB cable, no forwarded ports. */
    sim_board_set_state_dir(g_state.c_str());
    sim_card_set_factory_files(true);
    sim_card_set_card_image(MQTT_BENCH_CARD_IMAGE_DIR);
    sim_bh1730_set_light(300, 0.2f);
    kernel_init(KernelClockReal);
    sim_power_attach();
    SimCoprocessorConfig coprocessor;
    sim_coprocessor_start(coprocessor);
    sim_access_point_start(false);
    std::thread(benchmark, static_cast<int>(count), static_cast<int>(handshake_count)).detach();
    firmware_main();
}
