/*
 * The co-processor sends its list at every start of its firmware (a boot, and again after an
 * update or a probe restarted it). Each list is built by the intercom receive thread alone and
 * then published whole: the pointer to it is stored with release and loaded with acquire, so a
 * reader that sees a list sees every item of it. A list once published is never freed: the
 * texts handed out stay valid, and a restart is rare.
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

struct SlInfoList {
    SlInfoItem items[kItemsMax];
    size_t count;
};

struct SlInfo {
    std::atomic<SlInfoList*> current; /* NULL until the first list is complete */
    SlInfoList* building;             /* receive thread only */
    bool overflow_reported;
};

namespace {

void on_frame(const void* data, size_t size, void* context) {
    auto* info = static_cast<SlInfo*>(context);
    if(size != kFrameSize) return;
    const auto* frame = static_cast<const uint8_t*>(data);
    if(info->building == nullptr) {
        info->building = static_cast<SlInfoList*>(calloc(1, sizeof(SlInfoList)));
        mivo_check(info->building != nullptr);
    }
    SlInfoList* list = info->building;
    if(list->count < kItemsMax) {
        list->items[list->count++] = {copy_text(frame), copy_text(frame + kTextField)};
    } else if(!info->overflow_reported) {
        info->overflow_reported = true;
        MIVO_LOG_W(kTag, "More than %u items, the rest is dropped", unsigned(kItemsMax));
    }
    if(frame[kFrameSize - 1] == 1) {
        MIVO_LOG_I(kTag, "Data ready");
        info->building = nullptr;
        info->current.store(list, std::memory_order_release);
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
    const SlInfoList* list = info->current.load(std::memory_order_acquire);
    if(list == nullptr) return SlInfoStatusNotReady;
    for(size_t i = 0; i < list->count; i++) {
        if(strcmp(list->items[i].key, key) == 0) {
            *value = list->items[i].value;
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* info, PropertyValueCallback callback, void* context) {
    mivo_check(info != nullptr && callback != nullptr);
    const SlInfoList* list = info->current.load(std::memory_order_acquire);
    if(list == nullptr) return SlInfoStatusNotReady;
    for(size_t i = 0; i < list->count; i++) {
        callback(list->items[i].key, list->items[i].value, i + 1 == list->count, context);
    }
    return SlInfoStatusOk;
}
