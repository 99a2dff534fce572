#include "lottie_slots.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "toolbox/json_parse/json_parse.h"

namespace lottie_slots {

namespace {

/* A slot reference the file's own values resolve, by the id it names. */
struct Site {
    std::string slot_id;
};

/* The file resolved once with a marker string in place of every reference its own slots
 * resolve, printed and cut at the markers: the text between them never changes, so a resolution
 * only prints the slots' values. Printing is compositional (an item prints the same alone as
 * inside its parent), so the pieces and the values put together are the text the whole tree
 * would print. */
struct Prepared {
    bool usable = false;
    std::vector<std::string> pieces; /* sites.size() + 1 */
    std::vector<Site> sites;
    std::map<std::string, std::string> printed_values; /* slot id -> the file's own "p", printed */
    std::set<std::string> slots_without_value;        /* in the table without "p" */
};

} // namespace

struct Document {
    cJSON* root;
    Prepared prepared;
};

namespace {

constexpr const char* kSlots = "slots";
constexpr const char* kSlotId = "sid";
constexpr const char* kValue = "p";

/* The value put in place of a reference goes under the reference's own key ("c", "s", ...):
 * a copy of the slot's member would otherwise carry the member's key, "p". */
void take_key(cJSON* replacement, cJSON* reference) {
    if(replacement->string && !(replacement->type & cJSON_StringIsConst)) cJSON_free(replacement->string);
    replacement->string = reference->string;
    replacement->type = (replacement->type & ~cJSON_StringIsConst) | (reference->type & cJSON_StringIsConst);
    reference->string = nullptr;
    reference->type &= ~cJSON_StringIsConst;
}

/* Puts what `make(id, value)` returns in place of every {"sid": id} below `node` whose slot has a
 * value (slots[id].p), in the order they print; what is inside a reference to no slot is walked
 * too. False when a replacement could not be made or put in. */
template <typename MakeReplacement>
bool replace_references(cJSON* node, const cJSON* slots, const MakeReplacement& make) {
    for(cJSON* child = node->child; child;) {
        cJSON* next = child->next;
        if(cJSON_IsObject(child)) {
            const cJSON* sid = cJSON_GetObjectItemCaseSensitive(child, kSlotId);
            if(cJSON_IsString(sid)) {
                const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring);
                const cJSON* value = cJSON_GetObjectItemCaseSensitive(slot, kValue);
                if(value) {
                    cJSON* replacement = make(sid->valuestring, value);
                    if(!replacement) return false;
                    take_key(replacement, child);
                    if(!cJSON_ReplaceItemViaPointer(node, child, replacement)) {
                        cJSON_Delete(replacement);
                        return false;
                    }
                    child = next;
                    continue;
                }
            }
        }
        if((cJSON_IsObject(child) || cJSON_IsArray(child)) && !replace_references(child, slots, make)) return false;
        child = next;
    }
    return true;
}

/* Replaces every reference below `node` by a copy of its slot's value. */
bool substitute(cJSON* node, const cJSON* slots) {
    return replace_references(
        node, slots, [](const char*, const cJSON* value) { return cJSON_Duplicate(value, true); });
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

/* The resolution of the whole tree: a copy of the file with the override's slots, every
 * reference replaced, printed. */
bool resolve_in_full(const Document* document, const char* override_json, std::string* out) {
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

std::string marker(size_t index) {
    return "\x01lottie-slot-" + std::to_string(index) + "\x01";
}

/* As substitute(), with a marker string of its index in place of every reference, in the order
 * they print. */
bool mark(cJSON* node, const cJSON* slots, std::vector<Site>* sites) {
    return replace_references(node, slots, [sites](const char* id, const cJSON*) {
        cJSON* placeholder = cJSON_CreateString(marker(sites->size()).c_str());
        sites->push_back(Site{id});
        return placeholder;
    });
}

std::string print(const cJSON* item) {
    char* text = cJSON_PrintUnformatted(item);
    if(!text) return std::string();
    std::string printed(text);
    cJSON_free(text);
    return printed;
}

std::string printed_marker(size_t index) {
    cJSON* probe = cJSON_CreateString(marker(index).c_str());
    std::string printed = probe ? print(probe) : std::string();
    cJSON_Delete(probe);
    return printed;
}

/* Left unusable when anything fails or a marker does not come out exactly once (the file's own
 * strings could hold one): resolutions then take the whole tree. */
void prepare(Document* document) {
    Prepared& p = document->prepared;
    cJSON* copy = cJSON_Duplicate(document->root, true);
    if(!copy) return;
    cJSON* slots = cJSON_DetachItemFromObjectCaseSensitive(copy, kSlots);
    bool ok = mark(copy, slots, &p.sites);
    for(const cJSON* slot = slots ? slots->child : nullptr; ok && slot; slot = slot->next) {
        /* A table that is no object holds no slot a reference could find. */
        if(!slot->string) continue;
        /* References take the first slot of an id, as lookups do. */
        const cJSON* first = cJSON_GetObjectItemCaseSensitive(slots, slot->string);
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(first, kValue);
        if(!value) {
            p.slots_without_value.insert(slot->string);
        } else if(!p.printed_values.count(slot->string)) {
            std::string printed = print(value);
            ok = !printed.empty();
            p.printed_values[slot->string] = std::move(printed);
        }
    }
    const std::string text = ok ? print(copy) : std::string();
    cJSON_Delete(slots);
    cJSON_Delete(copy);
    if(text.empty()) return;
    std::vector<std::string> markers;
    for(size_t i = 0; i < p.sites.size(); i++) {
        markers.push_back(printed_marker(i));
        if(markers.back().empty()) return;
    }
    size_t from = 0;
    for(const std::string& m : markers) {
        const size_t at = text.find(m, from);
        if(at == std::string::npos) return;
        p.pieces.push_back(text.substr(from, at - from));
        from = at + m.size();
    }
    p.pieces.push_back(text.substr(from));
    for(const std::string& piece : p.pieces)
        for(const std::string& m : markers)
            if(piece.find(m) != std::string::npos) return;
    p.usable = true;
}

/* The resolution from the prepared text; false when it cannot be had that way (the caller then
 * resolves the whole tree, which also gives every refusal). */
bool resolve_prepared(const Document* document, const char* override_json, std::string* out) {
    const Prepared& p = document->prepared;
    if(!p.usable) return false;
    std::map<std::string, std::string> overridden;
    if(override_json != nullptr) {
        cJSON* override = json_parse_bounded(override_json, strlen(override_json), kMaxDepth);
        bool ok = cJSON_IsObject(override) && override->child;
        for(cJSON* slot = ok ? override->child : nullptr; slot && ok; slot = slot->next) {
            const cJSON* value = cJSON_IsObject(slot) ? cJSON_GetObjectItemCaseSensitive(slot, kValue) : nullptr;
            /* Slots the file has without a value would add references of their own. */
            ok = value && slot->string && p.printed_values.count(slot->string) &&
                 !p.slots_without_value.count(slot->string);
            if(ok) {
                overridden[slot->string] = print(value);
                ok = !overridden[slot->string].empty();
            }
        }
        cJSON_Delete(override);
        if(!ok) return false;
    }
    std::string text = p.pieces[0];
    for(size_t i = 0; i < p.sites.size(); i++) {
        auto o = overridden.find(p.sites[i].slot_id);
        text += o != overridden.end() ? o->second : p.printed_values.at(p.sites[i].slot_id);
        text += p.pieces[i + 1];
    }
    *out = std::move(text);
    return true;
}

} // namespace

Document* document_parse(const char* json, size_t length) {
    cJSON* root = json_parse_bounded(json, length, kMaxDepth);
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    auto* document = new Document{root, {}};
    prepare(document);
    return document;
}

void document_free(Document* document) {
    if(!document) return;
    cJSON_Delete(document->root);
    delete document;
}

bool document_resolve(const Document* document, const char* override_json, std::string* out) {
    return resolve_prepared(document, override_json, out) || resolve_in_full(document, override_json, out);
}

bool document_resolve_in_full(const Document* document, const char* override_json, std::string* out) {
    return resolve_in_full(document, override_json, out);
}

} // namespace lottie_slots
