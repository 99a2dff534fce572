/*
 * Keeps a small record in backup SRAM and gives access to its flags, boot mode and fault word.
 * mivo_hal_nvm_init_early replaces an invalid record and applies the debug flag, and
 * record_was_reset carries the news of a reset to mivo_hal_nvm_init, which logs it later. Accesses
 * go through record() straight to the memory, with no cached copy.
 */
#include "mivo_hal_nvm.h"

#include <atomic>

#include "backup_sram_registers.h"
#include "mivo/core/log.h"
#include "mivo/core/check.h"
#include "mivo_hal_cortex.h"

static_assert(sizeof(NvmData) == 24, "the record's layout is fixed");
static_assert(sizeof(NvmData) <= SimBackupSramSize, "the record lives in the backup SRAM");

namespace {

constexpr const char* kTag = "MivoHalNvm";
constexpr uint32_t kFlagBits = 32;

std::atomic<bool> record_was_reset{false};

// volatile keeps each access a real one, so the read-back checks after a flag change test the
// memory.
volatile NvmData* record() {
    return reinterpret_cast<volatile NvmData*>(sim_backup_sram());
}

void write_flags(uint32_t flags) {
    record()->flags = flags;
}

} // namespace

void mivo_hal_nvm_init_early(void) {
    /* Backup-RAM retention and backup-domain write access are always on in the simulated power
     * controller; nothing to wait for. */
    if(!mivo_hal_nvm_is_valid()) mivo_hal_nvm_reset();

    if(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) {
        mivo_hal_debug_enable();
        mivo_log_set_level(MivoLogLevelDebug);
    } else {
        mivo_hal_debug_disable();
        mivo_log_set_level(MivoLogLevelDefault);
    }
}

void mivo_hal_nvm_init(void) {
    if(record_was_reset.exchange(false)) MIVO_LOG_W(kTag, "Data was reset");
    MIVO_LOG_I(kTag, "Init OK");
}

bool mivo_hal_nvm_is_valid(void) {
    volatile NvmData* data = record();
    return data->magic == MIVO_HAL_NVM_MAGIC && data->version == MIVO_HAL_NVM_VERSION;
}

void mivo_hal_nvm_reset(void) {
    volatile NvmData* data = record();
    // The header is cleared first and written last, so a reset halfway leaves a record that
    // mivo_hal_nvm_is_valid rejects and the next start clears again.
    data->magic = 0;
    data->version = 0;
    data->flags = 0;
    data->boot_mode = 0;
    data->fault_data = 0;
    data->switch_pos = 0;
    data->magic = MIVO_HAL_NVM_MAGIC;
    data->version = MIVO_HAL_NVM_VERSION;
    record_was_reset = true;
}

bool mivo_hal_nvm_is_flag_set(MivoHalNvmFlag flag) {
    // Shifting a 32-bit value by 32 or more is undefined.
    mivo_check(uint32_t(flag) < kFlagBits);
    return (record()->flags >> uint32_t(flag)) & 1u;
}

void mivo_hal_nvm_set_flag(MivoHalNvmFlag flag) {
    mivo_check(uint32_t(flag) < kFlagBits);
    write_flags(record()->flags | (1u << uint32_t(flag)));
    mivo_check(mivo_hal_nvm_is_flag_set(flag));
}

void mivo_hal_nvm_reset_flag(MivoHalNvmFlag flag) {
    mivo_check(uint32_t(flag) < kFlagBits);
    write_flags(record()->flags & ~(1u << uint32_t(flag)));
    mivo_check(!mivo_hal_nvm_is_flag_set(flag));
}

MivoHalNvmBootMode mivo_hal_nvm_get_boot_mode(void) {
    return MivoHalNvmBootMode(record()->boot_mode & 0xFFu);
}

void mivo_hal_nvm_set_boot_mode(MivoHalNvmBootMode mode) {
    volatile NvmData* data = record();
    // Only the low byte changes: 0x1200 with mode 1 becomes 0x1201.
    data->boot_mode = (data->boot_mode & ~0xFFu) | (uint32_t(mode) & 0xFFu);
}

void mivo_hal_nvm_set_fault_data(uint32_t value) {
    record()->fault_data = value;
}

uint32_t mivo_hal_nvm_get_fault_data(void) {
    return record()->fault_data;
}
