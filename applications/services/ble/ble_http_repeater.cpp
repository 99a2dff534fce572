/*
 * The HTTP tunnel: a paired phone speaks HTTP to the device's own web server through the Nordic
 * UART. Bytes the phone writes into "Uart Rx" go out on a TCP connection to 127.0.0.1:80; the
 * server's answer comes back as "Uart Tx" values of at most 237 bytes. "Uart Cnt" carries the
 * number of the connection that has just ended (0 after a reset), so the phone knows when an
 * answer is complete, and when it was cut.
 *
 * The web server lets the loopback in without an access key, so the tunnel serves only a phone
 * on a bonded, encrypted link (status Connected): bytes from any other link are dropped, and
 * nothing is sent back to it.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "network.h"
#include "ble_i.h"

#define BLE_HTTP_TAG "BleHttp"

namespace {

constexpr const char* kLocalServer = "http://127.0.0.1:80";
constexpr uint32_t kStackSize = 1500;
constexpr int kPollMs = 1000;
constexpr uint32_t kTxDoneWaitMs = 4000;
constexpr uint32_t kErrorPauseMs = 500;
/* The longest the BLE thread waits for the local server to take request bytes. */
constexpr uint32_t kGateWaitMs = 1000;
constexpr size_t kPieceMax = 237;

} // namespace

struct BleHttpRepeater {
    NetkitManager* manager;
    unsigned long connection; /* id of the current connection, 0 when none */
    unsigned long waker;      /* the pseudo-connection that ends a poll for stop */
    MivoThread* thread;
    MivoSemaphore* tx_done;
    MivoSemaphore* gate;
    /* Given by stop: ends the pause after an error at once. */
    MivoSemaphore* exit_signal;
    Ble* ble;
    Network* network;
    std::atomic<bool> exit;
    /* The server did not take bytes in time: later bytes are dropped at once until it connects. */
    std::atomic<bool> unreachable;
    MivoMutex* session_lock;
    uint32_t current_request_num;
    uint32_t previous_request_num;
    bool reset_pending;
    /* The current connection reached the server (only its end is told to the phone). */
    bool connected;
};

namespace {

MivoMutex* g_start_stop = nullptr;
BleHttpRepeater* g_repeater = nullptr;

bool paired(BleHttpRepeater* repeater) {
    return ble_get_status(repeater->ble) == BleServiceStatusConnected;
}

void lock_session(BleHttpRepeater* repeater) {
    mivo_check(mivo_mutex_acquire(repeater->session_lock, MivoWaitForever) == MivoStatusOk);
}

/* Tunnel thread: both numbers restart; the connection closes once its data went out. */
void session_reset_locked(BleHttpRepeater* repeater) {
    repeater->current_request_num = 0;
    repeater->previous_request_num = 0;
    NetkitConnection* c =
        repeater->manager != nullptr ? netkit_find(repeater->manager, repeater->connection) : nullptr;
    if(c != nullptr) {
        netkit_close_after_send(c);
    } else {
        repeater->reset_pending = true;
    }
}

void connect_local(BleHttpRepeater* repeater);

/* Sends the server's answer to the phone, piece by piece, each after the previous one was taken. */
void relay_answer(BleHttpRepeater* repeater, NetkitConnection* c) {
    size_t at = 0;
    bool cut = false;
    while(at < c->recv.len && !repeater->exit) {
        const size_t piece = std::min(kPieceMax, c->recv.len - at);
        if(!paired(repeater)) {
            MIVO_LOG_W(BLE_HTTP_TAG, "Answer dropped: no paired phone");
            cut = true;
            break;
        }
        while(mivo_semaphore_acquire(repeater->tx_done, 0) == MivoStatusOk) {
        }
        if(!ble_uart_tx_data(repeater->ble, BleUartChannelNordic, c->recv.buf + at, piece) ||
            mivo_semaphore_acquire(repeater->tx_done, kTxDoneWaitMs) != MivoStatusOk) {
            MIVO_LOG_W(BLE_HTTP_TAG, "Session reset by timeout");
            cut = true;
            break;
        }
        at += piece;
    }
    netkit_iobuf_del(&c->recv, 0, c->recv.len);
    if(cut) {
        lock_session(repeater);
        session_reset_locked(repeater);
        mivo_mutex_release(repeater->session_lock);
    }
}

void on_connection(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* repeater = static_cast<BleHttpRepeater*>(fn_data);
    switch(event) {
    case NetkitEventConnect:
        lock_session(repeater);
        if(repeater->previous_request_num == repeater->current_request_num) repeater->current_request_num++;
        MIVO_LOG_D(BLE_HTTP_TAG, "Session: %ld", long(repeater->current_request_num));
        repeater->unreachable = false;
        repeater->connected = true;
        mivo_mutex_release(repeater->session_lock);
        mivo_semaphore_release(repeater->gate);
        break;
    case NetkitEventWakeup: {
        const auto* data = static_cast<const NetkitString*>(ev_data);
        netkit_send(c, data->buf, data->len);
        mivo_semaphore_release(repeater->gate);
        break;
    }
    case NetkitEventRead: relay_answer(repeater, c); break;
    case NetkitEventError:
        lock_session(repeater);
        session_reset_locked(repeater);
        mivo_mutex_release(repeater->session_lock);
        MIVO_LOG_W(BLE_HTTP_TAG, "Session reset due to error, pause for %d ms", int(kErrorPauseMs));
        mivo_semaphore_acquire(repeater->exit_signal, kErrorPauseMs);
        break;
    case NetkitEventClose:
        /* The gate closes with the connection: request bytes wait for the next one. */
        while(mivo_semaphore_acquire(repeater->gate, 0) == MivoStatusOk) {
        }
        if(repeater->exit) break;
        lock_session(repeater);
        repeater->connection = 0;
        connect_local(repeater);
        /* The number of the connection that just ended, or 0 after a reset: the phone's end of
         * an answer. Only a paired phone is told, and only of a connection the server took. */
        if(repeater->connected && paired(repeater)) {
            ble_uart_session_set_value(repeater->ble, repeater->current_request_num);
        }
        repeater->connected = false;
        repeater->previous_request_num = repeater->current_request_num;
        mivo_mutex_release(repeater->session_lock);
        break;
    default: break;
    }
}

/* pre: the session lock is held or the thread has not started serving. */
void connect_local(BleHttpRepeater* repeater) {
    NetkitConnection* c = netkit_connect(repeater->manager, kLocalServer, on_connection, repeater);
    repeater->connection = c != nullptr ? c->id : 0;
    if(c != nullptr && repeater->reset_pending) {
        repeater->reset_pending = false;
    }
}

void on_waker(NetkitConnection*, int, void*, void*) {
}

/* BLE thread: request bytes from the phone. */
void on_request_bytes(size_t size, const uint8_t* data, void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    if(!paired(repeater)) {
        MIVO_LOG_W(BLE_HTTP_TAG, "Request from an unpaired link refused");
        return;
    }
    const uint32_t wait = repeater->unreachable ? 0 : kGateWaitMs;
    if(mivo_semaphore_acquire(repeater->gate, wait) != MivoStatusOk) {
        if(!repeater->unreachable) {
            MIVO_LOG_W(BLE_HTTP_TAG, "Local server not reachable, request dropped");
            /* The phone learns that no answer comes: the reset value. */
            ble_uart_session_set_value(repeater->ble, 0);
        }
        repeater->unreachable = true;
        return;
    }
    lock_session(repeater);
    const unsigned long id = repeater->connection;
    mivo_mutex_release(repeater->session_lock);
    if(id == 0 || !netkit_wakeup(repeater->manager, id, data, size)) mivo_semaphore_release(repeater->gate);
}

void on_tx_done(void* context) {
    mivo_semaphore_release(static_cast<BleHttpRepeater*>(context)->tx_done);
}

void on_session(size_t size, const uint8_t* data, void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    if(size != 4) {
        MIVO_LOG_W(BLE_HTTP_TAG, "Wrong session data size");
        return;
    }
    const uint32_t value = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    if(value != 0) {
        MIVO_LOG_I(BLE_HTTP_TAG, "Session not 0, ignore");
        return;
    }
    MIVO_LOG_I(BLE_HTTP_TAG, "Session reset from remote");
    /* The connection belongs to the tunnel thread: it closes it on its next turn. */
    lock_session(repeater);
    repeater->current_request_num = 0;
    repeater->previous_request_num = 0;
    repeater->reset_pending = true;
    mivo_mutex_release(repeater->session_lock);
    /* The tunnel thread closes it on its next poll: end the wait now. */
    lock_session(repeater);
    if(repeater->manager != nullptr && repeater->waker != 0) netkit_wakeup(repeater->manager, repeater->waker, "", 1);
    mivo_mutex_release(repeater->session_lock);
}

int32_t repeater_thread(void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    network_init_current_thread(repeater->network);
    NetkitManager* manager = nullptr;
    netkit_manager_init(&manager);
    netkit_wakeup_init(manager);
    NetkitConnection* waker = netkit_wakeup_connection(manager, on_waker, repeater);
    lock_session(repeater);
    repeater->manager = manager;
    repeater->waker = waker != nullptr ? waker->id : 0;
    connect_local(repeater);
    mivo_mutex_release(repeater->session_lock);
    while(!repeater->exit) {
        lock_session(repeater);
        if(repeater->reset_pending) {
            NetkitConnection* c = netkit_find(manager, repeater->connection);
            if(c != nullptr) netkit_close_after_send(c);
            repeater->reset_pending = false;
        }
        mivo_mutex_release(repeater->session_lock);
        netkit_poll(manager, kPollMs);
    }
    MIVO_LOG_I(BLE_HTTP_TAG, "Ble repeater stopped");
    lock_session(repeater);
    repeater->manager = nullptr;
    repeater->connection = 0;
    mivo_mutex_release(repeater->session_lock);
    netkit_manager_free(manager);
    network_deinit_current_thread(repeater->network);
    return 0;
}

} // namespace

void ble_http_repeater_init(void) {
    mivo_check(g_start_stop == nullptr);
    g_start_stop = mivo_mutex_alloc(MivoMutexTypeNormal);
    /* The phone's request bytes reach the tunnel from the BLE thread through the stack. */
    network_init_current_thread(static_cast<Network*>(mivo_record_open(NETWORK_RECORD)));
}

void ble_http_repeater_start(Ble* ble) {
    if(mivo_mutex_acquire(g_start_stop, kBleLockWaitMs) != MivoStatusOk) return;
    if(g_repeater == nullptr) {
        MIVO_LOG_D(BLE_HTTP_TAG, "Start ble repeater");
        auto* repeater = static_cast<BleHttpRepeater*>(calloc(1, sizeof(BleHttpRepeater)));
        mivo_check(repeater != nullptr);
        repeater->ble = ble;
        repeater->tx_done = mivo_semaphore_alloc(1, 0);
        repeater->gate = mivo_semaphore_alloc(1, 0);
        repeater->exit_signal = mivo_semaphore_alloc(1, 0);
        repeater->session_lock = mivo_mutex_alloc(MivoMutexTypeNormal);
        repeater->network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
        ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_request_bytes, repeater);
        ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_tx_done, repeater);
        ble_uart_set_session_callback(ble, on_session, repeater);
        repeater->thread = mivo_thread_alloc_ex("BleHttp", kStackSize, repeater_thread, repeater);
        g_repeater = repeater;
        mivo_thread_start(repeater->thread);
    }
    mivo_mutex_release(g_start_stop);
}

void ble_http_repeater_stop(void) {
    if(g_start_stop == nullptr || mivo_mutex_acquire(g_start_stop, kBleLockWaitMs) != MivoStatusOk) return;
    BleHttpRepeater* repeater = g_repeater;
    if(repeater != nullptr) {
        MIVO_LOG_D(BLE_HTTP_TAG, "Stop ble repeater");
        repeater->exit = true;
        mivo_semaphore_release(repeater->exit_signal);
        lock_session(repeater);
        if(repeater->manager != nullptr && repeater->waker != 0) {
            netkit_wakeup(repeater->manager, repeater->waker, "", 1);
        }
        mivo_mutex_release(repeater->session_lock);
        mivo_thread_join(repeater->thread);
        mivo_thread_free(repeater->thread);
        ble_uart_set_rx_callback(repeater->ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_tx_done_callback(repeater->ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_session_callback(repeater->ble, nullptr, nullptr);
        mivo_mutex_free(repeater->session_lock);
        mivo_semaphore_free(repeater->gate);
        mivo_semaphore_free(repeater->exit_signal);
        mivo_semaphore_free(repeater->tx_done);
        mivo_record_close(NETWORK_RECORD);
        free(repeater);
        g_repeater = nullptr;
    }
    mivo_mutex_release(g_start_stop);
}
