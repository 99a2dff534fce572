/* The Power Delivery sink's insides, shared by its thread side and its interrupt side. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "mivo/core/event_loop.h"
#include "power_usb_pd.h"

#define POWER_USB_PD_QUEUE_SIZE 16
#define POWER_USB_PD_MESSAGE_SIZE 32

typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
    /* A message of the thread side ended discarded or aborted. */
    PdEventIdTxFailed = 8,
} PdEventId;

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ordered_set;
            uint8_t size; /* bytes received */
            uint8_t data[POWER_USB_PD_MESSAGE_SIZE];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
        struct {
            uint32_t sequence;
        } tx_failed;
    };
} PdMessage;

struct PowerUsbPd {
    MivoMessageQueue* queue;
    /* Timers of the owner's loop: they run on the thread that serves the queue. */
    MivoEventLoopTimer* cc_poll_timer;
    MivoEventLoopTimer* keep_alive_timer;
    MivoEventLoopTimer* retry_timer;
    MivoSemaphore* tx_idle;
    MivoMutex* caps_mutex;
    PowerUsbPdCapability caps; /* under caps_mutex */

    /* The request last sent, and the contract last in force. */
    uint8_t requested_position;
    uint32_t requested_voltage;
    uint32_t requested_current;
    bool requested_pps;
    bool contract;
    uint8_t contract_position;
    uint32_t contract_voltage;
    uint32_t contract_current;
    bool contract_pps;

    uint8_t cc_line;
    uint8_t cc_line_level;
    uint32_t irq_mask;

    /* Interrupt side. */
    uint8_t last_cc1;
    uint8_t last_cc2;
    uint8_t rx_ordered_set;
    uint8_t rx_buffer[POWER_USB_PD_MESSAGE_SIZE];
    uint8_t goodcrc_buffer[2];
    std::atomic<bool> goodcrc_in_flight;
    std::atomic<uint8_t> source_revision;

    /* Thread side. */
    uint8_t tx_buffer[POWER_USB_PD_MESSAGE_SIZE];
    size_t tx_length;
    uint8_t tx_message_id;
    std::atomic<uint32_t> tx_sequence;
    uint8_t tx_retries;
    uint8_t hard_reset_count;
    bool passive; /* after repeated hard resets: deaf until the line changes */
    bool started;
    bool keep_alive;
    MivoThreadId owner;

    PowerUsbPdReportCallback report;
    void* report_context;
};

/* Interrupt side (power_usb_pd_isr.cpp). */
void power_usb_pd_isr(void* context);
/* Transmitter of the thread side: the message waits at most a bounded time for the previous
 * one to leave. */
void power_usb_pd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, size_t count);
/* Sends the last message of the thread side again. */
void power_usb_pd_retransmit(PowerUsbPd* pd);
