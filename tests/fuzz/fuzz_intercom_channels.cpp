/* Channel messages from the co-processor as the services read them, through the whole link: the
 * simulated co-processor sends each as a frame of its own over the serial line, the intercom's
 * receive thread checks it and hands it to the channel's reader. The link, the input service, the
 * information list and the Wi-Fi service (its control channel: replies and radio reports) start
 * once per process, as on the device; each input is a run of messages to them. The list is
 * complete once the co-processor's own has arrived at start-up, so later lists meet the reader
 * that refuses them.
 *
 * Records: [channel] [length, 2 bytes little-endian] [that many bytes: the message], at most
 * kMaxRecords, each cut to a frame's payload. The channel byte is taken modulo the meta channel,
 * so every channel is reached (those no service opened too) and never the meta channel, where a
 * frame this side cannot make sense of ends the link for good, by design.
 *
 * The key store's channel: its answers only count while a request waits for them, so an input
 * with a record there ends with a request of the TLS service (a certificate when that record's
 * first byte is even, else a signature), each input's with an id of its own. Its records are laid
 * into an answer of the size the service takes, carrying that id, unless the length's top bit
 * is set (then they go as they are, whatever their size).
 *
 * After each input the link is still up (both ends framed, status Ok), and the firmware heap and
 * the IP stack's pools are back where they were. */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coprocessor/coprocessor.h"
#include "device_name.h"
#include "fake_mqtt.h"
#include "fake_power.h"
#include "fuzz_stack.h"
#include "heap_leak_check.h"
#include "input.h"
#include "intercom.h"
#include "intercom_frame.h"
#include "link_fixture.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "sl_info.h"
#include "tls_crypto.h"
#include "tls_crypto_i.h"
#include "wifi.h"
#include "wifi_power_link.h"

/* The power service is a stand-in here, as in the Wi-Fi service's tests: nothing announces a
 * shutdown. */
MivoPubSub* wifi_power_channel(void* power) {
    return static_cast<FakePower*>(power)->pubsub;
}

bool wifi_power_event_is_shutdown(const void* event) {
    return static_cast<const FakePowerEvent*>(event)->type == kFakePowerEventShutdown;
}

namespace {

using namespace fuzz_stack;

constexpr size_t kMaxRecords = 16;
/* Long enough for every frame sent to be read and handled. */
constexpr uint32_t kSettleMs = 3;
constexpr uint32_t kStartSettleMs = 2000;
constexpr uint16_t kOpenedChannels = (1u << IntercomChannelIdInput) | (1u << IntercomChannelIdSlInfo) |
                                     (1u << IntercomChannelIdWifiControl) | (1u << IntercomChannelIdTlsCrypto);
constexpr uint16_t kRawLength = 0x8000;

struct Baseline {
    mivo_test::HeapUse heap;
    std::vector<uint16_t> pools;
};
Baseline g_baseline;

void start_service(const char* name, const char* appid, uint32_t stack, MivoThreadCallback entry) {
    run_body([=] {
        MivoThread* thread = mivo_thread_alloc_service(name, stack, entry, nullptr);
        mivo_thread_set_appid(thread, appid);
        mivo_thread_start(thread);
    });
}

std::atomic<uint8_t> g_status{IntercomStatusUnknown};

void on_status(const void* value, void*) {
    g_status = *static_cast<const uint8_t*>(value);
}

bool link_up(void) {
    const SimCoprocessorStatus peer = sim_coprocessor_status();
    return peer.phase == SimCoprocessorPhaseFramed && (peer.device_ready_mask & kOpenedChannels) == kOpenedChannels &&
           g_status.load() == IntercomStatusOk;
}

void start_link(void) {
    start_device();
    run_body([] {
        static FakePower power = {mivo_pubsub_alloc()};
        mivo_record_create(WIFI_POWER_RECORD, &power);
        /* The USB interface's service is not part of this program: its record is enough. */
        mivo_record_create("usb_network", nullptr);
        fake_mqtt::start();
    });
    start_service("DeviceNameSrv", "device_name", 2048, device_name_srv);
    link_test::start_link_hardware();
    sim_coprocessor_start({});
    /* Its threads end before the kernel's, which the stack's own end stops. */
    std::atexit(sim_coprocessor_stop);
    start_service("IntercomSrv", "intercom", 2048, intercom_srv);
    run_body([] {
        Intercom* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
        mivo_state_subscribe(intercom_get_state(intercom), on_status, nullptr);
    });
    start_service("InputSrv", "input", 1024, input_srv);
    /* The hook returns once the channel is open, which is once the link is up. */
    run_body([] { sl_info_on_system_start(); });
    start_service("WifiSrv", "wifi", 4096, wifi_srv);
    start_service("TlsCryptoSrv", "tls_crypto", 3072, tls_crypto_srv);
    for(int i = 0; i < 100 && !link_up(); ++i) run_body([] { sleep_ms(10); });
    if(!link_up()) {
        std::fprintf(stderr, "the link did not come up\n");
        __builtin_trap();
    }
    /* The Wi-Fi service's start-up requests are answered before the inputs come. */
    run_body([] { sleep_ms(kStartSettleMs); });
    g_baseline.heap = mivo_test::heap_use();
    g_baseline.pools = pool_use();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (start_link(), true);
    (void)started;
    static uint16_t request_id = 0;
    ++request_id;
    int key_store_request = -1;
    size_t at = 0;
    for(size_t record = 0; record < kMaxRecords && at + 3 <= size; ++record) {
        /* The information list keeps every whole list it took (the texts it handed out stay
         * valid), so its messages would grow the heap by design: they go to the next channel. */
        uint8_t channel = data[at] % IntercomChannelIdMax;
        if(channel == IntercomChannelIdSlInfo) channel = IntercomChannelIdDebug;
        const uint16_t length_field = uint16_t(data[at + 1] | data[at + 2] << 8);
        size_t length = channel == IntercomChannelIdTlsCrypto ? length_field & ~kRawLength : length_field;
        at += 3;
        if(length > size - at) length = size - at;
        const size_t sent = length < INTERCOM_FRAME_PAYLOAD_MAX ? length : INTERCOM_FRAME_PAYLOAD_MAX;
        bool queued = false;
        if(channel == IntercomChannelIdTlsCrypto) {
            if(key_store_request < 0) key_store_request = length > 0 ? data[at] & 1 : 0;
            if(!(length_field & kRawLength)) {
                uint8_t answer[TLS_CRYPTO_RESPONSE_SIZE] = {};
                std::memcpy(answer, data + at, length < sizeof(answer) ? length : sizeof(answer));
                answer[2] = uint8_t(request_id);
                answer[3] = uint8_t(request_id >> 8);
                queued = sim_coprocessor_send_raw(channel, answer, sizeof(answer));
            }
        }
        /* Queued in order; the line's flow control paces them to the device's reading. */
        if(!queued && !sim_coprocessor_send_raw(channel, data + at, sent)) __builtin_trap();
        at += length;
    }
    run_body([] { sleep_ms(kSettleMs); });
    if(key_store_request >= 0) {
        /* Answered from the input when one of its answers fits, else by the co-processor's own
         * key store (or never: then the request times out). */
        run_body([key_store_request] {
            auto* tls_crypto = static_cast<TlsCrypto*>(mivo_record_open(TLS_CRYPTO_RECORD));
            tls_crypto_set_next_request_id(tls_crypto, request_id);
            if(key_store_request == 0) {
                TlsCryptoCertificate certificate;
                if(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate) == TlsCryptoStatusOk &&
                    certificate.length > sizeof(certificate.bytes)) {
                    __builtin_trap();
                }
            } else {
                TlsCryptoSignature signature;
                const uint8_t digest[32] = {1, 2, 3};
                if(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, digest, sizeof(digest), &signature) ==
                        TlsCryptoStatusOk &&
                    signature.length > sizeof(signature.bytes)) {
                    __builtin_trap();
                }
            }
            mivo_record_close(TLS_CRYPTO_RECORD);
        });
    }
    if(!link_up()) {
        std::fprintf(stderr, "the link went down\n");
        __builtin_trap();
    }
    const mivo_test::HeapUse heap = mivo_test::heap_use();
    if(heap.blocks != g_baseline.heap.blocks || heap.bytes != g_baseline.heap.bytes) {
        std::fprintf(stderr, "heap not given back after the input: %zu blocks, %zu bytes -> %zu blocks, %zu bytes\n",
            g_baseline.heap.blocks, g_baseline.heap.bytes, heap.blocks, heap.bytes);
        __builtin_trap();
    }
    expect_pools_back(g_baseline.pools, 1000);
    return 0;
}
