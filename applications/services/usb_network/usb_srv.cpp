/* The USB service: the network function's interface, then the device's task loop on this
 * thread. */
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "network.h"
#include "usb_network_i.h"

namespace {

/* Thread flag the controller's interrupt sets. */
constexpr uint32_t kFlagUsbEvent = 1u << 0;

void usb_isr(void* context) {
    mivo_thread_flags_set(static_cast<MivoThreadId>(context), kFlagUsbEvent);
}

void device_task(void) {
    static uint8_t frame[USB_NETWORK_MTU];
    for(;;) {
        mivo_thread_flags_wait(kFlagUsbEvent, MivoFlagWaitAny, MivoWaitForever);
        for(uint32_t events = mivo_hal_usb_take_events(); events != 0; events = mivo_hal_usb_take_events()) {
            usb_device_handle_bus(events);
            MivoHalUsbSetup setup;
            while(mivo_hal_usb_take_setup(&setup)) usb_device_handle_setup(&setup);
            /* Every frame is taken, whatever becomes of it: reception stays armed. */
            for(size_t size = mivo_hal_usb_receive(frame, sizeof(frame)); size != 0;
                size = mivo_hal_usb_receive(frame, sizeof(frame))) {
                if(usb_device_mounted()) usb_network_rx(frame, size);
            }
        }
    }
}

} // namespace

int32_t usb_srv(void* context) {
    (void)context;
    mivo_record_open(NETWORK_RECORD);
    UsbNetwork* usb_network = usb_network_alloc();
    mivo_record_create(USB_NETWORK_RECORD, usb_network);
    mivo_hal_usb_set_irq(usb_isr, mivo_thread_get_current_id());
    mivo_thread_set_current_priority(MivoThreadPriorityHigh);
    mivo_hal_usb_connect(true);
    device_task();
    return 0;
}
