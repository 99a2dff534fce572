#include "board/usb.h"

#include <atomic>

#include "board/nvic.h"

namespace {
constexpr uint32_t kOtgHsIrq = 73;
std::atomic<bool> cable{false};
} // namespace

void sim_usb_set_cable(bool connected) {
    if(cable.exchange(connected) != connected) sim_nvic_raise(kOtgHsIrq);
}

bool sim_usb_cable(void) {
    return cable;
}
