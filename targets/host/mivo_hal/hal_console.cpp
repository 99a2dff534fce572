/*
 * Sends log output to the simulated console port through one constant handler; attaching and
 * detaching pass that same value to the log.
 */
#include "hal_console_i.h"

#include "console_registers.h"
#include "mivo/core/log.h"

namespace {

void console_log_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    sim_console_write(data, size);
}

const MivoLogHandler console_handler = {console_log_write, nullptr};

} // namespace

void hal_console_attach_early(void) {
    mivo_log_add_handler(console_handler);
}

void hal_console_detach_early(void) {
    mivo_log_remove_handler(console_handler);
}
