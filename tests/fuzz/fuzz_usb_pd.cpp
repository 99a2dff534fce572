/* Messages from the far end of the USB-C cable to the device's Power Delivery sink, through the
 * port's controller (its interrupt, the GoodCRC at once, the engine's queue) to the engine on its
 * owner's loop, with the device's clock moving between them.
 *
 * The engine starts once per process on a thread of its own, as the power service runs it, with
 * a source's Rp on CC1. Input: up to kMaxRecords records of
 *   [kind] [length] [that many bytes]
 * kind % 4: 0 an SOP message (of 2 bytes or more, cut to the controller's 32); 1 a hard reset; 2 the CC line
 * levels (bytes 0 and 1, each % 4); 3 the clock moves (byte 0: x 10 ms). At most kMaxInputMs in
 * all.
 *
 * Nobody asks the engine for more than its first 5 V, so every level it reports is 5 V at no more
 * than 3 A. After the input the cable is pulled (the engine falls back and forgets the contract)
 * and plugged in again. */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_stack.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/thread.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "power/ucpd.h"
#include "power_usb_pd.h"

namespace {

using namespace fuzz_stack;

constexpr size_t kMaxRecords = 32;
constexpr uint32_t kMaxInputMs = 20 * 1000;
constexpr uint32_t kSafeMv = 5000;
constexpr uint32_t kMaxMa = 3000;
/* Longer than the engine's CC poll: the line's change is seen and acted on. */
constexpr uint32_t kLineSettleMs = 300;

std::atomic<bool> g_bad_report{false};
std::atomic<uint32_t> g_bad_mv{0}, g_bad_ma{0};

void on_report(uint32_t mv, uint32_t ma, void*) {
    if(mv == kSafeMv && ma <= kMaxMa) return;
    g_bad_mv = mv;
    g_bad_ma = ma;
    g_bad_report = true;
}

/* The far end hears the sink and says nothing on its own: every word of the source comes from
 * the input. */
void on_sink_message(const uint8_t*, size_t, void*) {}
void on_sink_hard_reset(void*) {}
const SimUcpdPartner kPartner = {on_sink_message, on_sink_hard_reset};

int32_t pd_owner(void*) {
    MivoEventLoop* loop = mivo_event_loop_alloc();
    MivoMessageQueue* queue = nullptr;
    PowerUsbPd* pd = power_usb_pd_alloc(loop, &queue);
    power_usb_pd_set_report_callback(pd, on_report, nullptr);
    mivo_event_loop_subscribe_message_queue(loop, queue, MivoEventLoopEventIn, power_usb_pd_msg_handler, pd);
    power_usb_pd_start(pd);
    mivo_event_loop_run(loop);
    return 0;
}

void start_engine(void) {
    start_device();
    mivo_hal_interrupt_init_early();
    mivo_hal_resources_init_early();
    mivo_hal_dma_init_early();
    sim_ucpd_reset();
    sim_ucpd_set_partner(&kPartner, nullptr);
    sim_ucpd_set_cc(SimUcpdVstate3A0, SimUcpdVstateNone);
    run_body([] {
        MivoThread* thread = mivo_thread_alloc_ex("PowerSrv", 2048, pd_owner, nullptr);
        mivo_thread_start(thread);
        sleep_ms(1000);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (start_engine(), true);
    (void)started;
    run_body([data, size] {
        uint32_t spent_ms = 0;
        size_t at = 0;
        for(size_t record = 0; record < kMaxRecords && at + 2 <= size; ++record) {
            const uint8_t kind = data[at] % 4;
            size_t length = data[at + 1];
            at += 2;
            if(length > size - at) length = size - at;
            const uint8_t* bytes = data + at;
            at += length;
            switch(kind) {
            case 0:
                /* Every message on the wire has its header. */
                if(length >= 2) sim_ucpd_send(bytes, length < 32 ? length : 32);
                break;
            case 1: sim_ucpd_send_hard_reset(); break;
            case 2:
                if(length >= 2) sim_ucpd_set_cc(bytes[0] % 4, bytes[1] % 4);
                break;
            default: {
                uint32_t ms = length >= 1 ? uint32_t(bytes[0]) * 10 : 10;
                if(spent_ms + ms > kMaxInputMs) ms = kMaxInputMs - spent_ms;
                spent_ms += ms;
                sleep_ms(ms);
                break;
            }
            }
            /* The interrupt and the engine take what came before the next word. */
            sleep_ms(1);
        }
        sleep_ms(kLineSettleMs);
        sim_ucpd_set_cc(SimUcpdVstateNone, SimUcpdVstateNone);
        sim_ucpd_flush();
        sleep_ms(kLineSettleMs);
        sim_ucpd_set_cc(SimUcpdVstate3A0, SimUcpdVstateNone);
        sleep_ms(kLineSettleMs);
    });
    if(g_bad_report) {
        std::fprintf(stderr, "the sink reported %u mV at %u mA\n", unsigned(g_bad_mv.load()), unsigned(g_bad_ma.load()));
        __builtin_trap();
    }
    return 0;
}
