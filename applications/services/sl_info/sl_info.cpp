/*
 * Written only by the intercom receive thread until the list is complete, read by anyone after:
 * the ready flag is stored with release and loaded with acquire, so a reader that sees it set
 * sees every item.
 */
#include "sl_info.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "intercom.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

constexpr const char* kTag = "SlInfo";
constexpr size_t kTextField = 129;
constexpr size_t kFrameSize = 2 * kTextField + 1;
constexpr size_t kTextMax = kTextField - 1;
/* A peer that never sends its last frame must not grow the list without end. */
constexpr size_t kItemsMax = 64;

struct SlInfoItem {
    char* key;
    char* value;
};

char* copy_text(const uint8_t* field) {
    size_t length = strnlen(reinterpret_cast<const char*>(field), kTextMax);
    auto* text = static_cast<char*>(malloc(length + 1));
    mivo_check(text != nullptr);
    memcpy(text, field, length);
    text[length] = '\0';
    return text;
}

} // namespace

struct SlInfo {
    SlInfoItem items[kItemsMax];
    size_t count;
    std::atomic<bool> is_ready;
    bool overflow_reported;
};

namespace {

void on_frame(const void* data, size_t size, void* context) {
    auto* info = static_cast<SlInfo*>(context);
    if(size != kFrameSize || info->is_ready.load(std::memory_order_relaxed)) return;
    const auto* frame = static_cast<const uint8_t*>(data);
    if(info->count < kItemsMax) {
        info->items[info->count++] = {copy_text(frame), copy_text(frame + kTextField)};
    } else if(!info->overflow_reported) {
        info->overflow_reported = true;
        MIVO_LOG_W(kTag, "More than %u items, the rest is dropped", unsigned(kItemsMax));
    }
    if(frame[kFrameSize - 1] == 1) {
        MIVO_LOG_I(kTag, "Data ready");
        info->is_ready.store(true, std::memory_order_release);
    }
}

} // namespace

void sl_info_on_system_start(void) {
    auto* info = static_cast<SlInfo*>(calloc(1, sizeof(SlInfo)));
    mivo_check(info != nullptr);
    mivo_record_create(SL_INFO_RECORD, info);
    MIVO_LOG_D(kTag, "Waiting for data...");
    auto* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    intercom_channel_open(intercom, IntercomChannelIdSlInfo, on_frame, info);
}

SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value) {
    mivo_check(info != nullptr && key != nullptr && value != nullptr);
    if(!info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for(size_t i = 0; i < info->count; i++) {
        if(strcmp(info->items[i].key, key) == 0) {
            *value = info->items[i].value;
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* info, PropertyValueCallback callback, void* context) {
    mivo_check(info != nullptr && callback != nullptr);
    if(!info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for(size_t i = 0; i < info->count; i++) {
        callback(info->items[i].key, info->items[i].value, i + 1 == info->count, context);
    }
    return SlInfoStatusOk;
}
