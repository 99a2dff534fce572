/*
 * The simulated co-processor's Bluetooth LE radio: the far end of the channel Ble, and a phone in
 * range that the panel and tests drive.
 *
 * System requests (Init, Enable, Disable, GetStatus, ForgetPairing, SetDeviceName) are answered
 * with one response each; link changes are reported on its own with SetStatus (status and the
 * phone's address). Its GATT database holds the four services the device mirrors (Device
 * Information, Battery, Nordic UART, HM10 UART); a service Init or Update from the device is
 * stored and acknowledged record by record, and the phone's writes go to the device as Update
 * requests, one in flight per service, each after the device acknowledged the one before.
 *
 * Security: the two UART services need an encrypted link with a bonded phone. An unpaired phone
 * is linked (status Connectable) but its writes there are refused and it receives no
 * notifications from them; once paired (or when it comes back with a known bond) the status is
 * Connected. Bonds are kept in the chip's flash (coprocessor/flash.h, at most 16: a new one past
 * them replaces the oldest); ForgetPairing empties them.
 *
 * Not simulated: advertising data, radio timing, several phones at once, MTU negotiation (a value
 * is at most what its characteristic holds), the phone reading characteristics it is not notified
 * of, pairing methods (pairing always succeeds).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kSimBlePhoneAddress = "5A:42:0F:11:22:33";

typedef enum {
    SimBleFaultSilent,          /* requests are taken and dropped: no answer, no effect */
    SimBleFaultLateAnswer,      /* answers are held until sim_coprocessor_ble_release_held */
    SimBleFaultDuplicateAnswer, /* every answer is sent twice */
    SimBleFaultWrongSize,       /* answers claim one data byte more than they carry */
    SimBleFaultCount,
} SimBleFault;

typedef enum {
    SimBleUartNordic = 0,
    SimBleUartHm10 = 1,
} SimBleUart;

typedef struct {
    uint8_t status;            /* as reported to the device (0 Reset .. 5 Connected) */
    bool linked;               /* a phone is connected */
    bool paired;               /* ... and its link is bonded and encrypted */
    std::string phone_address; /* of the linked phone */
    std::string device_name;   /* the last SetDeviceName */
    bool services_ready[4];    /* the device has initialised the service */
    uint32_t requests;         /* well-formed frames from the device */
    uint32_t malformed;        /* frames it refused */
    uint32_t held;             /* answers held by SimBleFaultLateAnswer */
    uint32_t seq_mismatches;   /* device records whose sequence number it did not expect */
    std::vector<std::string> bonds;
} SimBleStatus;

/* What the phone received. */
typedef struct {
    std::vector<uint8_t> uart;            /* Uart Tx notifications, joined */
    std::vector<uint16_t> uart_pieces;    /* the size of each */
    std::vector<uint32_t> sessions;       /* every Uart Cnt value notified, in order */
    std::vector<std::vector<uint8_t>> messages; /* HM10 Tx chunks reassembled into messages */
    uint32_t chunks;                      /* HM10 Tx notifications */
    uint32_t bad_chunks;                  /* chunks out of order or with a bad head */
} SimBlePhoneInbox;

void sim_coprocessor_ble_set_fault(SimBleFault fault, bool on);
bool sim_coprocessor_ble_fault(SimBleFault fault);
void sim_coprocessor_ble_release_held(void);
SimBleStatus sim_coprocessor_ble_status(void);
/* The value the co-processor holds for a characteristic (empty when out of range). */
std::vector<uint8_t> sim_coprocessor_ble_value(unsigned service, unsigned characteristic);

/* ---- The phone. Each returns false when the radio would refuse it. ---- */
/* Only while the device advertises and no phone is linked; an address is "XX:XX:XX:XX:XX:XX". */
bool sim_coprocessor_ble_phone_connect(const std::string& address = kSimBlePhoneAddress);
bool sim_coprocessor_ble_phone_disconnect(void);
/* Bonds the linked phone (kept in the state directory). */
bool sim_coprocessor_ble_phone_pair(void);
/* Writes the channel's Rx characteristic: 1..237 bytes, paired phones only. */
bool sim_coprocessor_ble_phone_write(SimBleUart uart, const std::vector<uint8_t>& bytes);
/* Writes "Uart Cnt" (4 bytes), paired phones only. */
bool sim_coprocessor_ble_phone_write_session(uint32_t value);
/* What it received; `take` empties it. */
SimBlePhoneInbox sim_coprocessor_ble_phone_inbox(bool take = false);
