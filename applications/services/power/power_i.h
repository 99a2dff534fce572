/* The power service's record and its messages. */
#pragma once

#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/semaphore.h"
#include "mivo_hal_i2c.h"
#include "power.h"
#include "power_bat_cal.h"
#include "power_usb_pd.h"

#define POWER_TAG "Power"
#define POWER_QUEUE_SIZE 4
#define POWER_TICK_MS 1000
#define POWER_INPUT_CURRENT_LIMIT_MA 500
#define POWER_CHARGE_CURRENT_LIMIT_MA 1500
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200

typedef enum : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeLoadBatCal = 9,
    PowerMessageTypeUsbPdUpdate = 10,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    MivoApiLock lock; /* NULL when nobody waits */
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* info;
        PowerPdInfo* pd_info;
        bool* bool_value;
        int32_t* int_value;
        char* path; /* owned by the message */
    };
} PowerMessage;

struct Power {
    MivoEventLoop* loop;
    MivoMessageQueue* queue;
    MivoSemaphore* charger_irq;
    PowerUsbPd* pd;
    MivoMessageQueue* pd_queue;
    MivoPubSub* pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;  /* mA */
    uint32_t charge_current_limit; /* mA */
    bool charge_enabled;
    PowerBatteryState battery_state;
    const PowerBatCalibration* calibration;
    float charge_last; /* filtered charge, below 0 until the first reading */
    bool shipping_mode_wait;
    bool shutdown_announced; /* Shutdown published: once per boot */
    /* The sink asks for 9 V after its first 5 V contract unless someone asked for a voltage
     * since the source last started over. */
    bool pd_auto_upgrade;
    MivoHalI2cBusHandle* i2c;
};

/* ---- power.cpp ---- */
void power_publish(Power* power, PowerEventType type);

/* ---- power_charger.cpp: everything that talks to the charger ---- */
/* Start-up with the charger: interrupt line, set-up, first status, limits. */
void power_charger_start(Power* power);
/* The once-a-second reading and everything derived from it. */
void power_update_info(void* context);
/* The charger's interrupt, on the service thread. */
void power_charger_irq_handler(MivoEventLoopObject semaphore, void* context);
/* Writes to the charger when it answers (no-ops when it is absent). */
void power_charger_write_input_current_limit(Power* power);
void power_charger_write_charge_current_limit(Power* power);
void power_charger_write_charge_enable(Power* power);

/* ---- power_shutdown.cpp ---- */
/* Publishes Shutdown and switches the battery off (ship mode). Off with USB connected waits in
 * the charger until the cable goes. */
void power_handle_shutdown(Power* power);
/* Runs the mode; returns only for the modes that keep this processor running. */
void power_handle_reboot(Power* power, PowerRebootMode mode);
/* The boot-time check of the NVM flag RebootIntoShippingMode. */
void power_check_shipping_mode(Power* power);
/* The tick's part of it: ship mode once USB is gone. */
void power_shipping_mode_tick(Power* power, bool vbus_present);

/* ---- power_pd_report.cpp ---- */
/* A contract or Type-C level in force (the PD sink's report, on the service thread). */
void power_handle_pd_update(Power* power, uint32_t mv, uint32_t ma);
