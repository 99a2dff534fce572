/*
 * Slots of Lottie files. A file may name properties as slots: its top-level "slots" object maps
 * a slot id to {"p": <property value>}, and a property written {"sid": "<id>"} takes the value
 * of that slot. The renderer knows nothing of slots, so the animation it is given is the file's
 * JSON with every slot reference replaced by the slot's value: the file's own values by
 * default, or those of an override text of the same shape ({"<id>": {"p": ...}, ...}).
 *
 * Files and override texts are outside input: arrays and objects nested deeper than kMaxDepth
 * levels are refused before they are parsed.
 */
#pragma once

#include <cstddef>
#include <string>

namespace lottie_slots {

constexpr int kMaxDepth = 64;

struct Document;

/* The parsed file, or NULL when it is no JSON object (or nests too deep). */
Document* document_parse(const char* json, size_t length);
void document_free(Document* document);

/* The animation's JSON with the slots resolved. `override_json` NULL: the file's own values.
 * false (and *out untouched) when the override is no object of slots, names a slot the file
 * does not have, or gives a slot without "p". */
bool document_resolve(const Document* document, const char* override_json, std::string* out);

/* The same as document_resolve, worked out from the whole tree every time instead of from the
 * text the document keeps between its slot references: the reference for checks. */
bool document_resolve_in_full(const Document* document, const char* override_json, std::string* out);

} // namespace lottie_slots
