/* The updater service for the update command's tests: started in a body on a device with 80 %
 * charge (the fake power service), up once its record exists. */
#pragma once

#include "fake_power_service.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "updater.h"

namespace updater_host {

inline void start_service() {
    fake_power_service::create();
    PowerInfo info{};
    info.charge = 80;
    fake_power_service::set_info(info);
    MivoThread* thread = mivo_thread_alloc_ex("UpdaterSvc", 4096, updater_srv, nullptr);
    mivo_thread_set_appid(thread, "updater");
    mivo_thread_start(thread);
    (void)mivo_record_open(RECORD_UPDATER);
    mivo_record_close(RECORD_UPDATER);
}

} // namespace updater_host
