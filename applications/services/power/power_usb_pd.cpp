/* The Power Delivery sink's thread side: everything the engine decides runs here, on the
 * thread that serves its queue. */
#include <cstdlib>
#include <new>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_ucpd.h"
#include "power_usb_pd_i.h"
#include "power_usb_pd_message.h"

namespace {

// Turns port events into negotiation steps for a USB-C power sink. Interrupt events, start and
// requests from other threads arrive through the queue, while timers and the owner's own requests
// enter directly on the same thread. A source's capabilities are parsed into caps, which triggers
// a 5 V request; Accept records the chosen position, and PS_RDY turns the request into a contract
// and reports it. A line change or hard reset drops back to the Type-C level. Caps are shared with
// other threads under caps_mutex. The owner allocates, sets the report callback, then starts
// exactly once.
constexpr const char* kTag = "UsbPD";

// The period at which the Type-C detectors are switched on again, so a change of line may take
// about this long to be noticed.
constexpr uint32_t kCcPollMs = 500;
// Armed again by each PPS request that goes out, so it counts from the latest request and not from
// the contract.
constexpr uint32_t kPpsKeepAliveMs = 10000;
/* How long a source that answered Wait gets before the sink asks again. */
constexpr uint32_t kWaitRetryMs = 100;
// Start goes on when this runs out; the line states are then read as they are.
constexpr uint32_t kFirstTypeCEventMs = 10;
constexpr uint32_t kSafeVoltageMv = 5000;
// Caps what is stored from the source's offer: a 5000 mA object is kept as 3000 mA, so requests
// for the maximum never ask for more.
constexpr uint32_t kMaxCurrentMa = 3000;
/* The third hard reset without a contract in between falls back to passive mode. */
constexpr uint8_t kHardResetsBeforePassive = 2;
/* Transmissions of one message after the first. */
constexpr uint8_t kTxRetries = 2;

// Stays enabled with no line and in passive mode, because a line change is what ends both states.
constexpr uint32_t kTypeCInterrupts = MivoHalUcpdFlagTypeCEvents | MivoHalUcpdFlagRxHrstDet;
// Enabled only while a line is selected and its receiver has been started.
constexpr uint32_t kMessageInterrupts = MivoHalUcpdFlagRxOrdDet | MivoHalUcpdFlagRxMsgEnd |
                                        MivoHalUcpdFlagTxMsgSent | MivoHalUcpdFlagTxMsgDisc |
                                        MivoHalUcpdFlagTxMsgAbt;

/* ---- Posting ---- */

void post(PowerUsbPd* pd, const PdMessage& message) {
    // Waits for room, so it must not run on the thread that serves the queue: nobody would be left
    // to empty it.
    mivo_check(mivo_message_queue_put(pd->queue, &message, MivoWaitForever) == MivoStatusOk);
}

// The owner is known only once handle_start has run, so started is tested first; until then
// requests take the queue, even from the owner's thread.
bool on_owner_thread(const PowerUsbPd* pd) {
    return pd->started && mivo_thread_get_current_id() == pd->owner;
}

/* ---- Small pieces ---- */

class CapsLock {
public:
    // Holds caps_mutex for a scope. Keep these scopes short and end them before calling report or
    // handle_request, which can take the same mutex.
    explicit CapsLock(PowerUsbPd* pd) : mutex_(pd->caps_mutex) {
        mivo_check(mivo_mutex_acquire(mutex_, MivoWaitForever) == MivoStatusOk);
    }
    ~CapsLock() { mivo_mutex_release(mutex_); }
    // A copy would release the mutex a second time.
    CapsLock(const CapsLock&) = delete;
    CapsLock& operator=(const CapsLock&) = delete;

private:
    MivoMutex* mutex_;
};

// Runs the owner's callback synchronously. The callback may call power_usb_pd_request_power, which
// then runs handle_request inside this call, so state must be settled before reporting.
void report(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    if(pd->report) pd->report(mv, ma, pd->report_context);
}

// Levels other than the 3 A and 1.5 A ones, including the 0 that line_of gives for no line, count
// as 500 mA.
uint32_t typec_current(uint8_t level) {
    switch(level) {
    case MivoHalUcpdVstate3A0: return 3000;
    case MivoHalUcpdVstate1A5: return 1500;
    default: return 500;
    }
}

/* A source seen on one line only; on both or on none there is no usable line. */
void line_of(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 != MivoHalUcpdVstateNone && cc2 == MivoHalUcpdVstateNone) {
        *line = 1;
        *level = cc1;
    } else if(cc2 != MivoHalUcpdVstateNone && cc1 == MivoHalUcpdVstateNone) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// A current of 0 makes handle_request take the chosen capability's maximum. Position and PPS flag
// are left as they were.
void set_requested_safe(PowerUsbPd* pd) {
    pd->requested_voltage = kSafeVoltageMv;
    pd->requested_current = 0;
}

// Clears the flag along with the timer: a flag left set would make on_ps_ready take the next
// contract for a mere refresh and not report it.
void stop_keep_alive(PowerUsbPd* pd) {
    pd->keep_alive = false;
    mivo_event_loop_timer_stop(pd->keep_alive_timer);
}

void receiver_off(PowerUsbPd* pd) {
    mivo_hal_ucpd_set_receiver(false);
    mivo_hal_ucpd_rx_stop();
    // The interrupt handler filters the status with irq_mask, so the field has to change together
    // with the controller's own mask.
    pd->irq_mask = kTypeCInterrupts;
    mivo_hal_ucpd_set_interrupts(pd->irq_mask);
}

/* Back to the Type-C current of the line: no capabilities, no contract. */
void fall_back_to_typec(PowerUsbPd* pd) {
    uint32_t current = typec_current(pd->cc_line_level);
    {
        CapsLock lock(pd);
        pd->caps.cc_line = pd->cc_line;
        pd->caps.passive_mode_current = current;
        // Only the count is cleared; the old entries stay in the array. With a count of 0, choose
        // finds nothing and requests are dropped until the source offers again.
        pd->caps.cap_number = 0;
        pd->caps.cap_id_current = 0;
    }
    pd->contract = false;
    // Outside the lock, since the callback may request power and so take caps_mutex again.
    report(pd, kSafeVoltageMv, current);
}

// Line and level are stored first because fall_back_to_typec reads both at the end. Choosing a
// line also ends passive mode.
void apply_line(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    pd->cc_line = line;
    pd->passive = false;
    pd->cc_line_level = level;
    if(line == 0) {
        receiver_off(pd);
    } else {
        mivo_hal_ucpd_select_line(line);
        // A newly selected line starts message numbering from 0, and revision 3.0 is assumed until
        // a received header tells otherwise.
        pd->tx_message_id = 0;
        pd->source_revision = power_pd::RevisionPd30;
        mivo_hal_ucpd_rx_start(pd->rx_buffer, sizeof(pd->rx_buffer));
        pd->irq_mask = kTypeCInterrupts | kMessageInterrupts;
        mivo_hal_ucpd_set_interrupts(pd->irq_mask);
    }
    fall_back_to_typec(pd);
}

void send_control(PowerUsbPd* pd, uint8_t type) {
    power_usb_pd_transmit(pd, type, nullptr, 0);
}

// The refusal depends on the revision last seen from the source: Not_Supported exists only from PD
// 3.0 on, so older sources get Reject.
void refuse(PowerUsbPd* pd) {
    send_control(pd, pd->source_revision >= power_pd::RevisionPd30 ? power_pd::ControlNotSupported
                                                                   : power_pd::ControlReject);
}

/* ---- Requests ---- */

const PowerUsbPdCap* choose(const PowerUsbPdCapability& caps, uint32_t mv, uint32_t ma) {
    const PowerUsbPdCap* chosen = nullptr;
    for(uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerUsbPdCap& cap = caps.cap[i];
        // With ma equal to 0 the current test always passes.
        if(cap.is_fixed && cap.voltage_min == mv && cap.current_max >= ma) chosen = &cap;
    }
    if(chosen) return chosen;
    for(uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerUsbPdCap& cap = caps.cap[i];
        if(!cap.is_fixed && cap.voltage_min <= mv && mv <= cap.voltage_max && cap.current_max >= ma) chosen = &cap;
    }
    return chosen;
}

void handle_request(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    PowerUsbPdCap cap;
    {
        CapsLock lock(pd);
        const PowerUsbPdCap* chosen = choose(pd->caps, mv, ma);
        if(!chosen) return;
        // Copied so the lock can go before transmitting, which may wait for the transmitter.
        cap = *chosen;
    }
    pd->requested_voltage = mv;
    // For a 3000 mA capability, a request of 0 mA is stored and sent as 3000 mA; the keep-alive
    // and the retry then repeat that figure.
    pd->requested_current = ma == 0 ? cap.current_max : ma;
    pd->requested_position = cap.index;
    pd->requested_pps = !cap.is_fixed;
    if(cap.is_fixed) {
        MIVO_LOG_D(kTag, "Request fixed cap %u", unsigned(cap.index));
        // A fixed contract needs no refresh, and clearing the flag lets its PS_RDY count as a new
        // contract.
        stop_keep_alive(pd);
        uint32_t rdo = power_pd::fixed_request(cap.index, pd->requested_current);
        power_usb_pd_transmit(pd, power_pd::DataRequest, &rdo, 1);
    } else {
        MIVO_LOG_D(kTag, "Request PPS cap %u", unsigned(cap.index));
        uint32_t rdo = power_pd::pps_request(cap.index, pd->requested_voltage, pd->requested_current);
        power_usb_pd_transmit(pd, power_pd::DataRequest, &rdo, 1);
        // The timer fires once, so the chain lasts only because each keep-alive comes back through
        // here.
        mivo_event_loop_timer_start(pd->keep_alive_timer, kPpsKeepAliveMs);
    }
}

/* ---- Received messages ---- */

void parse_source_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t count) {
    CapsLock lock(pd);
    uint8_t stored = 0;
    for(uint8_t position = 1; position <= count && stored < POWER_USB_PD_MAX_CAPS; position++) {
        // Objects follow the 2-byte header, 4 bytes each: position 3 starts at byte 2 + 4 * 2 =
        // 10.
        power_pd::SourceObject object = power_pd::decode_source_object(power_pd::read_u32(data + 2 + 4 * (position - 1)));
        if(object.kind == power_pd::SourceObjectKind::Other) continue;
        PowerUsbPdCap& cap = pd->caps.cap[stored++];
        cap.voltage_min = object.min_mv;
        cap.voltage_max = object.max_mv;
        cap.current_max = object.max_ma < kMaxCurrentMa ? object.max_ma : kMaxCurrentMa;
        // Requests name the source's position, not the slot here. With a fixed, an unsupported and
        // a PPS object, the PPS one lands in slot 1 but keeps index 3.
        cap.index = position;
        cap.is_fixed = object.kind == power_pd::SourceObjectKind::Fixed;
    }
    pd->caps.cap_number = stored;
}

void on_rejected(PowerUsbPd* pd) {
    MIVO_LOG_W(kTag, "Request rejected");
    /* The contract in force stays; so does its keep-alive. */
    if(!pd->contract) {
        set_requested_safe(pd);
        stop_keep_alive(pd);
        return;
    }
    // The keep-alive builds its request from the requested values, so they go back to the
    // contract. If 11000 mV is refused during a 9000 mV PPS contract, the next refresh asks for
    // 9000 mV again.
    pd->requested_position = pd->contract_position;
    pd->requested_voltage = pd->contract_voltage;
    pd->requested_current = pd->contract_current;
    pd->requested_pps = pd->contract_pps;
    if(!pd->contract_pps) {
        stop_keep_alive(pd);
    } else {
        mivo_event_loop_timer_start(pd->keep_alive_timer, kPpsKeepAliveMs);
    }
}

// Accept only promises the level; PS_RDY says the supply has reached it, so the contract is
// recorded and reported here.
void on_ps_ready(PowerUsbPd* pd) {
    if(pd->keep_alive) {
        pd->keep_alive = false;
        return;
    }
    pd->contract = true;
    pd->contract_position = pd->requested_position;
    pd->contract_voltage = pd->requested_voltage;
    pd->contract_current = pd->requested_current;
    pd->contract_pps = pd->requested_pps;
    /* A contract ends a run of hard resets. */
    pd->hard_reset_count = 0;
    report(pd, pd->requested_voltage, pd->requested_current);
}

// Unlike a hard reset, this keeps the parsed capabilities and only forgets which one was accepted.
void on_soft_reset(PowerUsbPd* pd) {
    // Before the Accept below, which has to go out with message ID 0.
    pd->tx_message_id = 0;
    stop_keep_alive(pd);
    mivo_event_loop_timer_stop(pd->retry_timer);
    set_requested_safe(pd);
    {
        CapsLock lock(pd);
        pd->caps.cap_id_current = 0;
    }
    pd->contract = false;
    send_control(pd, power_pd::ControlAccept);
}

void on_control(PowerUsbPd* pd, const power_pd::Header& header) {
    switch(header.type) {
    case power_pd::ControlGoodCrc:
        // The ID advances only when the source acknowledges, and wraps from 7 to 0 in its three
        // bits.
        pd->tx_message_id = uint8_t((pd->tx_message_id + 1) & 7);
        break;
    case power_pd::ControlAccept: {
        CapsLock lock(pd);
        pd->caps.cap_id_current = pd->requested_position;
        break;
    }
    case power_pd::ControlReject: on_rejected(pd); break;
    case power_pd::ControlWait:
        MIVO_LOG_D(kTag, "Source asks to wait");
        // The requested values are untouched, so on_retry_timer can repeat the same request.
        mivo_event_loop_timer_start(pd->retry_timer, kWaitRetryMs);
        break;
    case power_pd::ControlPsRdy: on_ps_ready(pd); break;
    case power_pd::ControlGetSinkCap:
        power_usb_pd_transmit(pd, power_pd::DataSinkCapabilities, power_pd::kSinkCapabilities,
            sizeof(power_pd::kSinkCapabilities) / sizeof(power_pd::kSinkCapabilities[0]));
        break;
    case power_pd::ControlSoftReset: on_soft_reset(pd); break;
    case power_pd::ControlPing: break;
    /* Answering a refusal with a refusal would never end. */
    case power_pd::ControlNotSupported: MIVO_LOG_D(kTag, "Source does not support our message"); break;
    default:
        refuse(pd);
        MIVO_LOG_W(kTag, "Unsupported control msg %u", unsigned(header.type));
        break;
    }
}

void on_data(PowerUsbPd* pd, const power_pd::Header& header, const uint8_t* data, uint8_t count) {
    if(header.type == power_pd::DataSourceCapabilities) {
        parse_source_capabilities(pd, data, count);
        bool offered;
        {
            CapsLock lock(pd);
            offered = pd->caps.cap_number > 0;
        }
        // Each new list of capabilities is answered with a request for 5 V at that supply's full
        // current, whatever was in force before. The lock is released first because handle_request
        // takes it.
        if(offered) handle_request(pd, kSafeVoltageMv, 0);
        return;
    }
    refuse(pd);
    MIVO_LOG_W(kTag, "Unsupported data msg %u", unsigned(header.type));
}

void handle_rx_done(PowerUsbPd* pd, const PdMessage& message) {
    /* What was received before the line went or the sink fell back is no longer heard. */
    if(pd->cc_line == 0 || pd->passive) return;
    if(message.rx_done.ordered_set != MivoHalUcpdRxOrderedSetSop) {
        MIVO_LOG_W(kTag, "Unknown Ordered Set type %u", unsigned(message.rx_done.ordered_set));
        return;
    }
    // Also keeps the subtraction below from going negative.
    if(message.rx_done.size < 2) return;
    const uint8_t* data = message.rx_done.data;
    power_pd::Header header = power_pd::decode_header(power_pd::read_u16(data));
    if(!header.power_role_source || !header.data_role_dfp) return;
    if(header.extended) {
        refuse(pd);
        MIVO_LOG_W(kTag, "Unsupported ext msg %u", unsigned(header.type));
        return;
    }
    /* Objects the message announces but did not bring are not read. */
    uint8_t received = uint8_t((message.rx_done.size - 2) / 4);
    // The smaller number counts: 10 bytes hold (10 - 2) / 4 = 2 objects, so a header announcing 3
    // yields 2.
    uint8_t count = header.object_count < received ? header.object_count : received;
    if(header.object_count == 0) {
        on_control(pd, header);
    } else {
        on_data(pd, header, data, count);
    }
}

/* ---- Line and hard reset ---- */

void handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line, level;
    line_of(cc1, cc2, &line, &level);
    if(line == pd->cc_line) return;
    MIVO_LOG_D(kTag, "CC change line:%u level:%u", unsigned(line), unsigned(level));
    stop_keep_alive(pd);
    mivo_event_loop_timer_stop(pd->retry_timer);
    pd->hard_reset_count = 0;
    set_requested_safe(pd);
    apply_line(pd, line, level);
    if(line != 0) mivo_hal_ucpd_set_receiver(true);
}

void handle_hard_reset(PowerUsbPd* pd) {
    set_requested_safe(pd);
    stop_keep_alive(pd);
    mivo_event_loop_timer_stop(pd->retry_timer);
    pd->tx_message_id = 0;
    MIVO_LOG_W(kTag, "HRST");
    pd->hard_reset_count++;
    // Resets one and two just fall back to Type-C; the third makes the count 3 and ends
    // negotiation. A contract or a line change in between starts the count again.
    if(pd->hard_reset_count > kHardResetsBeforePassive) {
        pd->hard_reset_count = 0;
        pd->passive = true;
        // With the receiver off and passive set, messages still waiting in the queue are dropped
        // as well; a change of line brings the sink back.
        receiver_off(pd);
        fall_back_to_typec(pd);
        MIVO_LOG_W(kTag, "Fallback to passive mode");
        return;
    }
    /* The contract ended with the reset: only the Type-C current holds until the next one. */
    fall_back_to_typec(pd);
}

// Must run on the thread serving the queue, since it records that thread as the owner.
void handle_start(PowerUsbPd* pd) {
    mivo_check(!pd->started);
    pd->owner = mivo_thread_get_current_id();
    if(!mivo_hal_ucpd_start_sink(kFirstTypeCEventMs)) MIVO_LOG_W(kTag, "No Type-C event at start");
    pd->irq_mask = kTypeCInterrupts;
    mivo_hal_ucpd_set_interrupts(pd->irq_mask);
    mivo_hal_ucpd_set_isr(MivoHalInterruptPriorityHighest, power_usb_pd_isr, pd);

    MivoHalUcpdVstate cc1, cc2;
    mivo_hal_ucpd_get_cc_states(&cc1, &cc2);
    // Gives the interrupt handler its starting point, so it posts only states that differ from
    // those handled here.
    pd->last_cc1 = cc1;
    pd->last_cc2 = cc2;
    uint8_t line, level;
    line_of(cc1, cc2, &line, &level);
    apply_line(pd, line, level);
    if(line != 0) {
        /* The source starts over and offers its capabilities to a sink that listens. */
        mivo_hal_ucpd_send_hard_reset();
        mivo_hal_ucpd_set_receiver(true);
    }
    // They stay off until the first poll switches them on again.
    mivo_hal_ucpd_set_typec_detectors(false);
    mivo_event_loop_timer_start(pd->cc_poll_timer, kCcPollMs);
    set_requested_safe(pd);
    pd->started = true;
}

void handle_tx_failed(PowerUsbPd* pd, uint32_t sequence) {
    /* Only the latest message is sent again, and only a few times. */
    if(sequence != pd->tx_sequence.load() || pd->tx_retries >= kTxRetries) return;
    pd->tx_retries++;
    power_usb_pd_retransmit(pd);
}

void dispatch(PowerUsbPd* pd, const PdMessage& message) {
    switch(message.event) {
    case PdEventIdCCState: handle_cc_state(pd, message.cc_state.cc1, message.cc_state.cc2); break;
    case PdEventIdRxDone: handle_rx_done(pd, message); break;
    case PdEventIdRxError: MIVO_LOG_W(kTag, "Rx error"); break;
    case PdEventIdHrst: handle_hard_reset(pd); break;
    /* The detectors report at most once per poll: the poll switches them on again. */
    case PdEventIdCCPoll: mivo_hal_ucpd_set_typec_detectors(true); break;
    case PdEventIdStart: handle_start(pd); break;
    case PdEventIdRequest:
        handle_request(pd, message.request_power.voltage_mv, message.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        /* The same request again; its PS_RDY is not a new contract. */
        pd->keep_alive = true;
        handle_request(pd, pd->requested_voltage, pd->requested_current);
        break;
    case PdEventIdTxFailed: handle_tx_failed(pd, message.tx_failed.sequence); break;
    default: mivo_crash("Unknown USB PD event");
    }
}

// Timer callbacks already run on the owner's thread, so they dispatch directly and cannot block on
// a full queue.
void run_event(void* context, PdEventId event) {
    PdMessage message{};
    message.event = event;
    dispatch(static_cast<PowerUsbPd*>(context), message);
}

void on_cc_poll_timer(void* context) {
    run_event(context, PdEventIdCCPoll);
}

void on_keep_alive_timer(void* context) {
    run_event(context, PdEventIdPpsKeepAlive);
}

/* The source answered Wait: the same request once more. */
void on_retry_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    handle_request(pd, pd->requested_voltage, pd->requested_current);
}

} // namespace

PowerUsbPd* power_usb_pd_alloc(MivoEventLoop* loop, MivoMessageQueue** queue) {
    mivo_check(loop != nullptr && queue != nullptr);
    void* memory = calloc(1, sizeof(PowerUsbPd));
    mivo_check(memory != nullptr);
    // Constructed in place over zeroed memory because the struct has atomic members; the free
    // function must therefore run the destructor and then free.
    auto* pd = new(memory) PowerUsbPd{};
    pd->queue = mivo_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = mivo_event_loop_timer_alloc(loop, on_cc_poll_timer, MivoEventLoopTimerTypePeriodic, pd);
    pd->keep_alive_timer = mivo_event_loop_timer_alloc(loop, on_keep_alive_timer, MivoEventLoopTimerTypeOnce, pd);
    pd->retry_timer = mivo_event_loop_timer_alloc(loop, on_retry_timer, MivoEventLoopTimerTypeOnce, pd);
    // Starts available, so the first transmission does not wait. The interrupt side gives it back
    // when a transmission ends.
    pd->tx_idle = mivo_semaphore_alloc(1, 1);
    pd->caps_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    pd->source_revision = power_pd::RevisionPd30;
    set_requested_safe(pd);
    mivo_hal_ucpd_init();
    *queue = pd->queue;
    return pd;
}

// The interrupt is silenced and detached first, because its handler uses the queue and the
// semaphore freed below. It is installed only by start, hence the test.
void power_usb_pd_free(PowerUsbPd* pd) {
    mivo_assert(pd != nullptr);
    if(pd->started) {
        mivo_hal_ucpd_set_interrupts(0);
        mivo_hal_ucpd_set_isr(MivoHalInterruptPriorityHighest, nullptr, nullptr);
    }
    mivo_event_loop_timer_free(pd->cc_poll_timer);
    mivo_event_loop_timer_free(pd->keep_alive_timer);
    mivo_event_loop_timer_free(pd->retry_timer);
    mivo_message_queue_free(pd->queue);
    mivo_semaphore_free(pd->tx_idle);
    mivo_mutex_free(pd->caps_mutex);
    pd->~PowerUsbPd();
    free(pd);
}

void power_usb_pd_set_report_callback(PowerUsbPd* pd, PowerUsbPdReportCallback callback, void* context) {
    mivo_assert(pd != nullptr);
    pd->report = callback;
    pd->report_context = context;
}

void power_usb_pd_msg_handler(MivoEventLoopObject queue, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    mivo_assert(pd != nullptr && queue == pd->queue);
    PdMessage message;
    // Takes one message per call without waiting, and an empty queue is simply ignored.
    if(mivo_message_queue_get(pd->queue, &message, 0) != MivoStatusOk) return;
    dispatch(pd, message);
}

// Only posts: the controller is started later, when the owner's loop serves the event.
void power_usb_pd_start(PowerUsbPd* pd) {
    mivo_assert(pd != nullptr);
    PdMessage message{};
    message.event = PdEventIdStart;
    post(pd, message);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    mivo_assert(pd != nullptr);
    /* The owner's own requests (its contract reports) are served at once: posting to the queue
     * its own thread serves could wait for ever on a full queue. */
    if(on_owner_thread(pd)) {
        handle_request(pd, mv, ma);
        return;
    }
    PdMessage message{};
    message.event = PdEventIdRequest;
    message.request_power = {mv, ma};
    post(pd, message);
}

// Copies under the lock, so a reader on another thread never sees a half-parsed list. Only the
// first cap_number entries are current.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* capability) {
    mivo_assert(pd != nullptr && capability != nullptr);
    CapsLock lock(pd);
    *capability = pd->caps;
}
