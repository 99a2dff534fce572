/* The four mirrored GATT services: their characteristics, the Init and Update exchanges with the
 * co-processor, and the values this side owns (device information, battery). */
#include <cstdio>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_info.h"
#include "power.h"
#include "ble_i.h"

namespace {

// The order is that of BleServiceIndex, and a characteristic's place in its row is the index its
// records carry. The number after a name is the largest value in bytes; the zeros of Device
// Information are replaced by device_info_init.
const BleServiceDescriptor kServices[kBleServiceCount] = {
    {"Device Information", 3, {{"Serial Number", 0}, {"Hardware Revision", 0}, {"Software Revision", 0}}},
    {"Battery Service", 2, {{"Battery Level", 1}, {"Battery Status", 3}, {}}},
    {"Nordic UART", 3, {{"Uart Rx", 237}, {"Uart Tx", 237}, {"Uart Cnt", 4}}},
    {"HM10 UART", 2, {{"HM10 Rx", 237}, {"HM10 Tx", 237}, {}}},
};

/* Battery Status: flags, then the 16-bit power state. */
constexpr uint16_t kPowerBatteryPresent = 1u << 0;
constexpr unsigned kPowerWiredShift = 1;
constexpr unsigned kPowerChargeStateShift = 5;
constexpr unsigned kPowerChargeLevelShift = 7;
constexpr unsigned kPowerChargingTypeShift = 9;
constexpr uint16_t kChargeStateCharging = 1;
constexpr uint16_t kChargeStateDischarging = 2;
constexpr uint16_t kChargeLevelGood = 1;
constexpr uint16_t kChargingType = 2;

// Splits service_work into two groups: bits 0 to 3 ask for a service's Init step, bits 4 to 7 for
// its Run step. Battery (index 1) thus has 1 << 1 = 2 and 1 << 5 = 32.
constexpr uint32_t kRunShift = 4;

// Drops an exchange that will not be finished. A change in flight keeps the lock until its
// acknowledgement, so it is given back here; otherwise later writes would time out on it.
void char_reset(BleCharacteristicObject* ch) {
    if(ch->state != BleCharacteristicStateIdle && ch->state != BleCharacteristicStateInit) {
        mivo_semaphore_release(ch->lock);
    }
    ch->state = BleCharacteristicStateInit;
    ch->sequence_num = 0;
}

/* Sends a frame of the service's own with the given pack. */
bool service_send(Ble* ble, BleServiceObject* service, BleServiceCommandEnum command, BleIntercomFrameType type,
    const BleCharPackWriter& pack) {
    BleFrameHeader header = {};
    header.result = 1;
    header.command = command;
    header.service_index = service->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = type;
    header.data_size = uint32_t(pack.size);
    const bool sent = ble_send(ble, &header, pack.out);
    // The number advances even when the send failed, so a later frame does not reuse it.
    service->sequence_num++;
    if(!sent) snprintf(service->error, sizeof(service->error), "Unable to send data via intercom");
    return sent;
}

/* Encodes the characteristics in the given states; each one encoded moves on as it goes out. */
bool encode(BleServiceObject* service, BleCharPackWriter* pack, bool init, bool local, bool remote) {
    for(uint8_t i = 0; i < service->descriptor->char_count; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        BleCharRecord record = {};
        record.index = i;
        // Taken before the state changes below, so an acknowledgement carries the number the value
        // was received under: 7 is acknowledged as 7, and the characteristic then goes on to 8.
        record.seq_num = ch->sequence_num;
        if((init && ch->state == BleCharacteristicStateInit) ||
            (local && ch->state == BleCharacteristicStateModifiedLocal)) {
            record.frame_type = BleIntercomFrameTypeRequest;
            record.data_size = ch->data_size;
            record.data = ch->data;
            if(!ble_char_pack_add(pack, &record)) return false;
            // The lock stays taken while the value is on its way; decode_record releases it when
            // the Response arrives.
            ch->state = BleCharacteristicStateWaitResponse;
        } else if(remote && ch->state == BleCharacteristicStateModifiedRemote) {
            record.frame_type = BleIntercomFrameTypeResponse;
            if(!ble_char_pack_add(pack, &record)) return false;
            ch->state = BleCharacteristicStateIdle;
            ch->sequence_num++;
            // The acknowledgement is encoded and the phone's value has been handed on, so a local
            // write may use the buffer again.
            mivo_semaphore_release(ch->lock);
        }
    }
    return true;
}

/* Applies one record; false is a decode error (the rest of the pack is left). */
bool decode_record(BleServiceObject* service, const BleCharRecord& record) {
    if(record.index >= service->descriptor->char_count) return false;
    BleCharacteristicObject* ch = &service->chars[record.index];
    if(record.frame_type == BleIntercomFrameTypeResponse && ch->state == BleCharacteristicStateWaitResponse) {
        ch->state = BleCharacteristicStateIdle;
        ch->sequence_num++;
        // Released before the callback, so that a callback which writes the next value finds the
        // characteristic free.
        mivo_semaphore_release(ch->lock);
        if(ch->tx_done_callback != nullptr) ch->tx_done_callback(ch->tx_done_context);
        return true;
    }
    // A value from the phone is taken only in Idle. While a local change is queued or
    // unacknowledged it is refused, and so is a Response nobody waits for.
    if(record.frame_type != BleIntercomFrameTypeRequest || ch->state != BleCharacteristicStateIdle) return false;
    /* A value larger than the characteristic is refused, never copied. */
    if(record.data_size > ch->max_data_size) {
        MIVO_LOG_W(BLE_CHAR_TAG, "%s - value of %u bytes refused", ch->descriptor->name, unsigned(record.data_size));
        return false;
    }
    // A mismatch is only logged; the value is still taken.
    if(record.seq_num != ch->sequence_num) {
        MIVO_LOG_W(BLE_CHAR_TAG, "%s - sequence mismatch %ld != %ld", ch->descriptor->name, long(record.seq_num),
            long(ch->sequence_num));
    }
    // Does not wait: a writer may hold the lock just before it changes the state, and the BLE
    // thread must not block on it. The lock is then kept until encode acknowledges the value.
    if(mivo_semaphore_acquire(ch->lock, 0) != MivoStatusOk) return false;
    std::memcpy(ch->data, record.data, record.data_size);
    ch->data_size = record.data_size;
    ch->state = BleCharacteristicStateModifiedRemote;
    if(ch->update_callback != nullptr) ch->update_callback(ch->data_size, ch->data, ch->update_context);
    return true;
}

// The whole pack is checked before any record is applied. A record refused afterwards ends the
// walk, but those before it stay applied.
bool decode(BleServiceObject* service, const uint8_t* data, size_t size) {
    if(!ble_char_pack_check(data, size)) return false;
    BleCharPackReader reader;
    ble_char_pack_reader_init(&reader, data, size);
    BleCharRecord record;
    while(ble_char_pack_next(&reader, &record)) {
        if(!decode_record(service, record)) {
            MIVO_LOG_W(BLE_CHAR_TAG, "%s - DECODE_ERROR!", service->chars[0].descriptor->name);
            return false;
        }
    }
    return true;
}

/* Writes a value this side owns without the Run step (used by the local init). */
void set_local(BleCharacteristicObject* ch, const void* data, size_t size) {
    // A longer value is cut to the characteristic's size. Neither lock nor state is touched, so
    // the Init state that encode looks for survives.
    if(size > ch->max_data_size) size = ch->max_data_size;
    std::memcpy(ch->data, data, size);
    ch->data_size = uint16_t(size);
}

// Zeroed by device_info_init before the collection, so a key that is not reported leaves an empty
// text.
struct InfoTexts {
    char uid[kBleTextValueMax];
    char target[kBleTextValueMax];
    char commit[kBleTextValueMax];
};

void collect_info(const char* key, const char* value, bool last, void* context) {
    (void)last;
    auto* texts = static_cast<InfoTexts*>(context);
    char* out = nullptr;
    if(strcmp(key, "u5_hardware_uid") == 0) out = texts->uid;
    if(strcmp(key, "u5_firmware_target") == 0) out = texts->target;
    if(strcmp(key, "u5_firmware_commit") == 0) out = texts->commit;
    // Cuts a long value to kBleTextValueMax - 1 characters and terminates it.
    if(out != nullptr) snprintf(out, kBleTextValueMax, "%s", value);
}

void device_info_init(BleServiceObject* service) {
    InfoTexts texts = {};
    mivo_hal_info_get(collect_info, '_', &texts);
    const char* values[3] = {texts.uid, texts.target, texts.commit};
    for(size_t i = 0; i < 3; i++) {
        BleCharacteristicObject* ch = &service->chars[i];
        /* The first value sizes the characteristic. */
        ch->max_data_size = uint16_t(strnlen(values[i], kBleTextValueMax - 1));
        set_local(ch, values[i], ch->max_data_size);
    }
}

// While charging this gives 1 + (1 << 1) + (1 << 5) + (1 << 7) + (2 << 9) = 1187, or 0x04A3;
// otherwise 1 + (2 << 5) + (1 << 7) + (2 << 9) = 1217, or 0x04C1.
uint16_t power_state_of(const PowerInfo& info) {
    const uint16_t charging = info.is_charging ? 1 : 0;
    return uint16_t(kPowerBatteryPresent | charging << kPowerWiredShift |
                    (charging ? kChargeStateCharging : kChargeStateDischarging) << kPowerChargeStateShift |
                    kChargeLevelGood << kPowerChargeLevelShift | kChargingType << kPowerChargingTypeShift);
}

/* Writes a battery value: at the local init directly, later as a local change. False when the
 * previous change is still unacknowledged: the value counts as not sent, so the next read (the
 * acknowledgement queues one) tries again instead of leaving the phone with the old one. */
bool battery_write(BleCharacteristicObject* ch, bool first, const uint8_t* data, size_t size) {
    // The direct way leaves the state at Init, which the Init pack picks up.
    // ble_service_write_data would set ModifiedLocal, and encode would then pass the value over.
    if(first) {
        set_local(ch, data, size);
        return true;
    }
    return ble_service_write_data(ch, data, size);
}

/* Reads the power information; changed values are written (as local changes once initialised). */
void battery_read(Ble* ble, BleServiceObject* service) {
    PowerInfo info = {};
    power_get_info(static_cast<Power*>(ble->power), &info);
    const uint16_t state = power_state_of(info);
    // A flags byte of 0, then the state with its low byte first: 0x04A3 becomes 00 A3 04.
    const uint8_t status[3] = {0, uint8_t(state), uint8_t(state >> 8)};
    // battery_sent is cleared by ble_gatt_deinit, so both values are written again after a restart
    // even if they have not changed.
    const bool first = !service->battery_sent;
    if((first || info.charge != service->battery_level) && battery_write(&service->chars[0], first, &info.charge, 1)) {
        // Remembered only after a successful write, so the comparison above keeps seeing a change
        // that could not be written.
        service->battery_level = info.charge;
    }
    if((first || state != service->battery_power_state) &&
        battery_write(&service->chars[1], first, status, sizeof(status))) {
        service->battery_power_state = state;
    }
    service->battery_sent = true;
}

// Only queues the work; the power information is read later in run_step, under the service lock.
void on_power_event(const void* event, void* context) {
    (void)event;
    ble_gatt_queue_run(static_cast<Ble*>(context), BleServiceIndexBattery);
}

/* The outcome of a step: before the service is ready a failure is the BLE service's error. */
void step_done(Ble* ble, BleServiceObject* service, bool ok) {
    if(!ok && !service->ready) {
        char text[kBleErrorTextSize];
        snprintf(text, sizeof(text), "%s - %s", service->descriptor->name, service->error);
        mivo_string_set_str(ble->error, text);
        MIVO_LOG_W(BLE_SERVICE_TAG, "Error: %s", text);
        ble->status.store(BleServiceStatusError);
        ble_complete(ble, ~0u, false, nullptr, 0);
        return;
    }
    if(ble->post_process != nullptr) ble->post_process(ble, service, ok, ble->post_process_context);
}

// Waits a limited time. On false the callers leave the service alone, as its state may be in use
// elsewhere.
bool lock_service(BleServiceObject* service) {
    if(mivo_mutex_acquire(service->lock, kBleServiceLockWaitMs) == MivoStatusOk) return true;
    MIVO_LOG_E(BLE_SERVICE_TAG, "%s - service lock failed", service->descriptor->name);
    return false;
}

void unlock_service(BleServiceObject* service) {
    if(mivo_mutex_release(service->lock) != MivoStatusOk) {
        MIVO_LOG_E(BLE_SERVICE_TAG, "%s - service unlock failed", service->descriptor->name);
    }
}

// Fills in the values this side owns and sends them in one Init request. The service does not
// become ready here but when the co-processor's answer reaches ble_gatt_on_frame.
void init_step(Ble* ble, BleServiceObject* service) {
    if(service->index == BleServiceIndexDeviceInfo) device_info_init(service);
    if(service->index == BleServiceIndexBattery) battery_read(ble, service);
    uint8_t buffer[kBleFrameDataMax];
    BleCharPackWriter pack;
    ble_char_pack_writer_init(&pack, buffer, sizeof(buffer));
    // A UART pack fits with room to spare: the Nordic one needs at most 4 + 3 * 9 + 237 + 237 + 4
    // = 509 of 990 bytes.
    mivo_check(encode(service, &pack, true, false, false));
    step_done(ble, service, service_send(ble, service, BleServiceCommandInit, BleIntercomFrameTypeRequest, pack));
}

void run_step(Ble* ble, BleServiceObject* service) {
    if(!service->ready) return; /* the Init exchange carries the values */
    if(service->index == BleServiceIndexBattery) battery_read(ble, service);
    uint8_t buffer[kBleFrameDataMax];
    BleCharPackWriter pack;
    ble_char_pack_writer_init(&pack, buffer, sizeof(buffer));
    mivo_check(encode(service, &pack, false, true, false));
    // An empty update must not go out: its answer would queue another run, which would send the
    // next empty one, and so on without end.
    if(pack.count == 0) return;
    service_send(ble, service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, pack);
}

} // namespace

// Hands out a pointer into the service's own table. A position the service does not have, such as
// 2 for Battery, stops the program.
BleCharacteristicObject* ble_gatt_char(Ble* ble, BleServiceIndex service, uint8_t position) {
    mivo_check(service < kBleServiceCount && position < kServices[service].char_count);
    return &ble->services[service].chars[position];
}

void ble_gatt_create(Ble* ble) {
    if(ble->services_created) return;
    for(size_t i = 0; i < kBleServiceCount; i++) {
        BleServiceObject* service = &ble->services[i];
        service->owner = ble;
        service->index = BleServiceIndex(i);
        service->descriptor = &kServices[i];
        service->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
        for(uint8_t c = 0; c < service->descriptor->char_count; c++) {
            BleCharacteristicObject* ch = &service->chars[c];
            ch->descriptor = &service->descriptor->chars[c];
            ch->service = service;
            // One permit, free at the start. Whoever changes the value takes it, and it comes back
            // with the acknowledgement or a reset.
            ch->lock = mivo_semaphore_alloc(1, 1);
            ch->state = BleCharacteristicStateInit;
            ch->max_data_size = ch->descriptor->initial_size;
        }
    }
    mivo_pubsub_subscribe(power_get_pubsub(static_cast<Power*>(ble->power)), on_power_event, ble);
    // Set last: until then work, frames and deinit are turned away, so none of them meets a
    // half-built service.
    ble->services_created = true;
}

// Resets the objects but keeps them, their locks and the power subscription, so that the next
// initialisation can use them again.
void ble_gatt_deinit(Ble* ble) {
    if(!ble->services_created) return;
    for(auto& service : ble->services) {
        if(!lock_service(&service)) continue;
        for(uint8_t c = 0; c < service.descriptor->char_count; c++) char_reset(&service.chars[c]);
        // From here run_step does nothing for the service and ble_gatt_all_ready is false until a
        // new Init answer arrives.
        service.ready = false;
        service.battery_sent = false; /* a new initialisation carries the values afresh */
        unlock_service(&service);
    }
}

void ble_gatt_queue_init(Ble* ble, BleServiceIndex index) {
    // The bit is set before the event, so the handler finds it. Requests queued again before the
    // loop gets to them merge into one step.
    ble->service_work.fetch_or(1u << index);
    mivo_event_loop_set_custom_event(ble->event_loop, BleEventServiceWork);
}

void ble_gatt_queue_run(Ble* ble, BleServiceIndex index) {
    ble->service_work.fetch_or(1u << (kRunShift + index));
    mivo_event_loop_set_custom_event(ble->event_loop, BleEventServiceWork);
}

void ble_gatt_process_work(Ble* ble) {
    // Takes and clears all bits in one step, so work queued from another thread meanwhile stays
    // for the next event instead of being lost. In Error the bits taken here are dropped.
    const uint32_t work = ble->service_work.exchange(0);
    if(!ble->services_created || ble->status.load() == BleServiceStatusError) return;
    for(size_t i = 0; i < kBleServiceCount; i++) {
        BleServiceObject* service = &ble->services[i];
        if(!(work & ((1u << i) | (1u << (kRunShift + i))))) continue;
        if(!lock_service(service)) continue;
        // Init goes before Run. A run asked for in the same pass then returns at once, since the
        // service is not ready before the answer.
        if(work & (1u << i)) init_step(ble, service);
        if(work & (1u << (kRunShift + i))) run_step(ble, service);
        unlock_service(service);
    }
}

// Handles one service frame. The header must have passed ble_frame_parse: its service_index is
// used as an array index here without another check.
void ble_gatt_on_frame(Ble* ble, const BleFrameHeader* header, const uint8_t* data) {
    if(!ble->services_created || ble->status.load() == BleServiceStatusError) return;
    BleServiceObject* service = &ble->services[header->service_index];
    if(!lock_service(service)) return;
    bool ok = true;
    const bool request = header->frame_type == BleIntercomFrameTypeRequest;
    // The co-processor reports a failure: the pack is not decoded, and step_done decides whether
    // this is an error of the whole service.
    if(!header->result) {
        snprintf(service->error, sizeof(service->error), "Error, frame_type: %d, cmd: %d", int(header->frame_type),
            int(header->command));
        ok = false;
    } else if(header->command == BleServiceCommandInit && !request) {
        if(!decode(service, data, header->data_size)) MIVO_LOG_W(BLE_SERVICE_U5_TAG, "Update command error");
        // Set even when the values could not be decoded; the answer itself completes the exchange.
        service->ready = true;
    } else if(header->command == BleServiceCommandUpdate && request) {
        if(!decode(service, data, header->data_size)) {
            MIVO_LOG_W(BLE_SERVICE_U5_TAG, "%s - update decode error", service->descriptor->name);
        }
        /* Every Request is answered, so the co-processor never waits for an acknowledgement. */
        uint8_t buffer[kBleFrameDataMax];
        BleCharPackWriter pack;
        ble_char_pack_writer_init(&pack, buffer, sizeof(buffer));
        // Acknowledges just the records that were taken. If none was, the answer is an empty pack
        // of 4 bytes.
        mivo_check(encode(service, &pack, false, false, true));
        ok = service_send(ble, service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, pack) && ok;
    } else if(header->command == BleServiceCommandUpdate) {
        if(!decode(service, data, header->data_size)) {
            MIVO_LOG_W(BLE_SERVICE_U5_TAG, "%s - update decode error", service->descriptor->name);
        }
        /* Values changed while this update was in flight go out now. */
        ble_gatt_queue_run(ble, service->index);
    } else {
        MIVO_LOG_W(BLE_SERVICE_U5_TAG, "%s - command %d ignored", service->descriptor->name, int(header->command));
    }
    unlock_service(service);
    // Runs after the unlock, so the callback that may finish the initialisation does not run under
    // this service's lock.
    step_done(ble, service, ok);
}

bool ble_gatt_all_ready(Ble* ble) {
    for(const auto& service : ble->services) {
        if(!service.ready) return false;
    }
    return true;
}

// Copies the value and queues its sending, so the caller's buffer is free again on return. True
// means queued, not delivered; the tx_done callback tells when the co-processor has it.
bool ble_service_write_data(BleCharacteristicObject* ch, const uint8_t* data, size_t size) {
    mivo_check(ch != nullptr && data != nullptr);
    // The caller must keep to the size: 238 bytes for a UART value stop the program, they are not
    // cut.
    mivo_check(size <= ch->max_data_size);
    // The lock is not released in this function but by the acknowledgement, so one value at a time
    // is in flight. A second write waits here for the first and gives up after kBleCharLockWaitMs.
    if(mivo_semaphore_acquire(ch->lock, kBleCharLockWaitMs) != MivoStatusOk) {
        MIVO_LOG_W(BLE_CHAR_TAG, "%s - Unable to set, char is locked!", ch->descriptor->name);
        return false;
    }
    std::memcpy(ch->data, data, size);
    ch->data_size = uint16_t(size);
    // Changed after the bytes and the size are in place, because encode sends whatever stands
    // there once it sees this state.
    ch->state = BleCharacteristicStateModifiedLocal;
    ble_gatt_queue_run(ch->service->owner, ch->service->index);
    return true;
}
