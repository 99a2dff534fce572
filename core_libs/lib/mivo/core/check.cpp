/* The crash routine: every programming error of the firmware ends here. */
#include "mivo/core/check.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "kernel/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_nvm.h"

const char* volatile __mivo_check_message = nullptr;
volatile uintptr_t __mivo_check_registers[MIVO_CHECK_REGISTER_COUNT] = {};

namespace {

constexpr const char* kMessageFatal = "Fatal Error";
constexpr const char* kMessageAssert = "mivo_assert failed";
constexpr const char* kMessageCheck = "mivo_check failed";
/* Kept as fault data when the message was built in RAM and will not survive the reset. */
constexpr const char kCheckSerialLogs[] = "Check serial logs";

constexpr size_t kGeneralRegisterCount = 12;
/* Exception numbers below this are the core's own; interrupt n is exception 16 + n. */
constexpr uint32_t kFirstInterruptException = 16;
constexpr size_t kLinkRegister = 12;

std::atomic<bool> crashing{false};
pthread_t crashing_thread;

const char* message_text(const char* message) {
    if(message == MIVO_CRASH_MESSAGE_FATAL) return kMessageFatal;
    if(message == MIVO_CRASH_MESSAGE_ASSERT) return kMessageAssert;
    if(message == MIVO_CRASH_MESSAGE_CHECK) return kMessageCheck;
    return message;
}

/* Register values in lowercase hexadecimal, no prefix, no leading zeros, of any register width. */
void put_register(uintptr_t value) {
    char text[sizeof(uintptr_t) * 2 + 1];
    size_t position = sizeof(text) - 1;
    text[position] = '\0';
    do {
        text[--position] = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    } while(value != 0);
    mivo_log_puts(&text[position]);
}

void put_origin(bool in_isr, uint32_t exception_number) {
    if(in_isr) {
        mivo_log_puts("[ISR ");
        const char* name = mivo_hal_interrupt_get_name(exception_number);
        if(name != nullptr) {
            mivo_log_puts(name);
        } else {
            mivo_log_putu32(exception_number);
        }
        mivo_log_puts("] ");
    } else if(kernel_in_task()) {
        mivo_log_puts("[");
        mivo_log_puts(kernel_task_name(kernel_task_current()));
        mivo_log_puts("] ");
    } else {
        mivo_log_puts("[main] ");
    }
}

void put_report(const char* text, const char* file, uint32_t line, bool in_isr, uint32_t exception_number) {
    mivo_log_puts("\r\n\033[0;31m[CRASH]");
    put_origin(in_isr, exception_number);
    mivo_log_puts(text);
    if(file != nullptr) {
        mivo_log_puts(" at ");
        mivo_log_puts(file);
        mivo_log_puts(":");
        mivo_log_putu32(line);
    }

    for(size_t index = 0; index < kGeneralRegisterCount; index++) {
        mivo_log_puts("\r\n\tr");
        mivo_log_putu32(uint32_t(index));
        mivo_log_puts(" : ");
        put_register(__mivo_check_registers[index]);
    }
    mivo_log_puts("\r\n\tlr : ");
    put_register(__mivo_check_registers[kLinkRegister]);

    /* Only a task has a stack of its own to report; interrupts and the start-up code do not. */
    if(!in_isr && kernel_in_task()) {
        mivo_log_puts("\r\n\tstack watermark: ");
        mivo_log_putu32(kernel_task_stack_high_water(kernel_task_current()));
    }

    mivo_log_puts("\r\n\t     heap total: ");
    mivo_log_putu32(uint32_t(memmgr_get_total_heap()));
    mivo_log_puts("\r\n\t      heap free: ");
    mivo_log_putu32(uint32_t(memmgr_get_free_heap()));
    mivo_log_puts("\r\n\t heap watermark: ");
    mivo_log_putu32(uint32_t(memmgr_get_minimum_free_heap()));
    mivo_log_puts("\r\n\n");
}

/* The NVM fault word: the message's offset in the image, which stays valid across the reset;
 * a text built in RAM does not, so the constant hint is kept instead. */
uint32_t fault_data_for(const char* text) {
    const uintptr_t base = mivo_hal_flash_get_base();
    const uintptr_t end = mivo_hal_flash_get_image_end();
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    if(address >= base && address < end) return uint32_t(address - base);
    return uint32_t(reinterpret_cast<uintptr_t>(kCheckSerialLogs) - base);
}

[[noreturn]] void wait_forever() {
    while(true) pause();
}

} // namespace

bool mivo_crash_handler(bool debugger_attached) {
    if(debugger_attached) return false;
    return !mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
}

namespace {

[[noreturn]] void crash(const char* message, const char* file, uint32_t line, uintptr_t link_register) {
    if(crashing.exchange(true)) {
        /* A crash inside the crash routine stops the core; any other context that crashes
         * meanwhile waits for the first crash to end the run. */
        if(pthread_equal(crashing_thread, pthread_self())) mivo_hal_cortex_halt();
        wait_forever();
    }
    crashing_thread = pthread_self();

    /* From here on nothing else runs or prints: other tasks stop at their next kernel call and
     * no interrupt is served. */
    kernel_halt_others();
    kernel_irq_disable();
    __mivo_check_message = message;
    /* The simulated core has no general registers to save: they read as zero. */
    for(size_t index = 0; index < kGeneralRegisterCount; index++) __mivo_check_registers[index] = 0;
    __mivo_check_registers[kLinkRegister] = link_register;

    const bool in_isr = kernel_in_isr();
    const uint32_t exception_number = in_isr ? kFirstInterruptException + kernel_isr_number() : 0;
    const char* text = message_text(message);

    put_report(text, file, line, in_isr, exception_number);

    if(mivo_crash_handler(mivo_hal_debug_is_attached())) {
        mivo_hal_nvm_set_fault_data(fault_data_for(text));
        mivo_log_puts("\r\nRebooting system.\r\n");
        mivo_log_puts("\033[0m\r\n");
        mivo_hal_cortex_system_reset();
    }

    mivo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    mivo_log_puts("\033[0m\r\n");
    mivo_hal_debug_enable();
    if(mivo_hal_debug_is_attached()) raise(SIGTRAP);
    mivo_hal_cortex_halt();
}

} // namespace

__attribute__((noinline)) void __mivo_crash_implementation(const char* message) {
    crash(message, nullptr, 0, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

__attribute__((noinline)) void __mivo_crash_at(const char* message, const char* file, uint32_t line) {
    crash(message, file, line, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
