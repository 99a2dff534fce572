/* "device_info": the product, the device-information list and the co-processor's list. */
#include <cstdio>

#include "cli/board/cli_board.h"
#include "mivo/core/record.h"
#include "mivo_hal_info.h"
#include "sl_info.h"

namespace {

void print_pair(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

} // namespace

void cli_command_device_info(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    print_pair("name", "Zolt Bar", false, nullptr);
    mivo_hal_info_get(print_pair, '_', nullptr);
    auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
    /* The co-processor's values only once its list is complete. */
    SlInfoStatus status = sl_info_get_values(info, print_pair, nullptr);
    mivo_record_close(SL_INFO_RECORD);
    print_pair("sl_intercom_status", status == SlInfoStatusOk ? "ok" : "error", true, nullptr);
}
