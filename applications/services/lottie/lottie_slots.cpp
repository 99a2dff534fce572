#include "lottie_slots.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "toolbox/json_parse/json_parse.h"

namespace lottie_slots {

struct Document {
    cJSON* root;
};

namespace {

constexpr const char* kSlots = "slots";
constexpr const char* kSlotId = "sid";
constexpr const char* kValue = "p";

/* Replaces every {"sid": id} below `node` by a copy of slots[id].p. */
bool substitute(cJSON* node, const cJSON* slots) {
    for(cJSON* child = node->child; child;) {
        cJSON* next = child->next;
        if(cJSON_IsObject(child)) {
            const cJSON* sid = cJSON_GetObjectItemCaseSensitive(child, kSlotId);
            if(cJSON_IsString(sid)) {
                const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring);
                const cJSON* value = cJSON_GetObjectItemCaseSensitive(slot, kValue);
                if(value) {
                    cJSON* copy = cJSON_Duplicate(value, true);
                    if(!copy || !cJSON_ReplaceItemViaPointer(node, child, copy)) return false;
                    child = next;
                    continue;
                }
            }
        }
        if((cJSON_IsObject(child) || cJSON_IsArray(child)) && !substitute(child, slots)) return false;
        child = next;
    }
    return true;
}

/* Puts the override's slots in place of the file's. */
bool apply_override(cJSON* root, const char* override_json) {
    cJSON* override = json_parse_bounded(override_json, strlen(override_json), kMaxDepth);
    bool ok = cJSON_IsObject(override) && override->child;
    cJSON* slots = cJSON_GetObjectItemCaseSensitive(root, kSlots);
    for(cJSON* slot = ok ? override->child : nullptr; slot && ok; slot = slot->next) {
        ok = cJSON_IsObject(slot) && cJSON_GetObjectItemCaseSensitive(slot, kValue) &&
             cJSON_GetObjectItemCaseSensitive(slots, slot->string);
        if(ok) {
            cJSON* copy = cJSON_Duplicate(slot, true);
            ok = copy && cJSON_ReplaceItemInObjectCaseSensitive(slots, slot->string, copy);
        }
    }
    cJSON_Delete(override);
    return ok;
}

} // namespace

Document* document_parse(const char* json, size_t length) {
    cJSON* root = json_parse_bounded(json, length, kMaxDepth);
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return new Document{root};
}

void document_free(Document* document) {
    if(!document) return;
    cJSON_Delete(document->root);
    delete document;
}

bool document_resolve(const Document* document, const char* override_json, std::string* out) {
    cJSON* copy = cJSON_Duplicate(document->root, true);
    if(!copy) return false;
    bool ok = override_json == nullptr || apply_override(copy, override_json);
    /* The renderer is given the values, not the table. */
    cJSON* slots = cJSON_DetachItemFromObjectCaseSensitive(copy, kSlots);
    ok = ok && substitute(copy, slots);
    cJSON_Delete(slots);
    char* text = ok ? cJSON_PrintUnformatted(copy) : nullptr;
    cJSON_Delete(copy);
    if(!text) return false;
    out->assign(text);
    cJSON_free(text);
    return true;
}

} // namespace lottie_slots
