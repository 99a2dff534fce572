#include "mivo_hal_device_secret.h"

#include <cstring>

#include "backup_sram_registers.h"
#include "hal_critical_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_random.h"

namespace {

constexpr const char* kTag = "MivoHalSecret";
constexpr uint32_t kMagic = 0x5EC7E701u;
/* Past the NVM record, with room for it to grow. */
constexpr size_t kOffset = 1024;

struct Record {
    uint32_t magic;
    uint8_t secret[MIVO_HAL_DEVICE_SECRET_SIZE];
    uint8_t complement[MIVO_HAL_DEVICE_SECRET_SIZE];
};
static_assert(kOffset + sizeof(Record) <= SimBackupSramSize, "the record lives in the backup SRAM");

volatile Record* record() {
    return reinterpret_cast<volatile Record*>(sim_backup_sram() + kOffset);
}

bool is_kept(const volatile Record* r) {
    if(r->magic != kMagic) return false;
    for(size_t i = 0; i < MIVO_HAL_DEVICE_SECRET_SIZE; i++) {
        if(uint8_t(r->secret[i] ^ r->complement[i]) != 0xFFu) return false;
    }
    return true;
}

/* The draw happens outside the critical section (the generator takes a mutex); of two threads
 * that raced here, the first to enter writes and the second keeps what it finds. */
void make_when_missing() {
    if(is_kept(record())) return;
    uint8_t fresh[MIVO_HAL_DEVICE_SECRET_SIZE];
    mivo_hal_random_fill_buf(fresh, sizeof(fresh));
    bool made = false;
    {
        HalCritical critical;
        volatile Record* r = record();
        if(!is_kept(r)) {
            r->magic = 0;
            for(size_t i = 0; i < sizeof(fresh); i++) {
                r->secret[i] = fresh[i];
                r->complement[i] = uint8_t(~fresh[i]);
            }
            r->magic = kMagic;
            made = true;
        }
    }
    memset(fresh, 0, sizeof(fresh));
    if(made) MIVO_LOG_I(kTag, "New device secret");
}

} // namespace

void mivo_hal_device_secret_init(void) {
    make_when_missing();
}

void mivo_hal_device_secret_get(uint8_t out[MIVO_HAL_DEVICE_SECRET_SIZE]) {
    mivo_check(out != nullptr);
    make_when_missing();
    HalCritical critical;
    volatile Record* r = record();
    for(size_t i = 0; i < MIVO_HAL_DEVICE_SECRET_SIZE; i++) out[i] = r->secret[i];
}
