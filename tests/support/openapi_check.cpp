/*
 * Checks HTTP answers and JSON values against an OpenAPI document. The constructor parses the file
 * and lists its operations; check_answer() then narrows from operation to status to content type
 * and hands the JSON body to check(), which walks schema and value together. Faults travel back as
 * text, where an empty string means that the value fits and anything else names the first fault
 * found and its place. Schemas and operations are pointers into doc_, so they are good only while
 * the document object lives.
 */
#include "openapi_check.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

constexpr const char kSchemaPrefix[] = "#/components/schemas/";

// The schema keywords check() accepts. "description", "example" and "format" are let through
// without any effect on the result; a keyword added here needs its own code in check(), or it
// would be silently ignored.
const std::set<std::string>& known_keywords() {
    static const std::set<std::string> keywords = {"$ref", "type", "properties", "required",
        "additionalProperties", "items", "minItems", "maxItems", "enum", "minLength", "maxLength", "pattern",
        "minimum", "maximum", "oneOf", "description", "example", "format"};
    return keywords;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for(char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// A leading slash gives an empty first part: "/a/b" becomes "", "a", "b". getline yields nothing
// after a final slash, so "/a/" and "/a" give the same parts.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::string part;
    std::stringstream in(path);
    while(std::getline(in, part, '/')) out.push_back(part);
    return out;
}

bool path_matches(const std::string& documented, const std::string& path) {
    const std::vector<std::string> want = segments(documented);
    const std::vector<std::string> have = segments(path);
    if(want.size() != have.size()) return false;
    for(size_t i = 0; i < want.size(); ++i) {
        // A part in braces stands for exactly one non-empty part: "/files/{name}" fits "/files/x",
        // but not "/files/a/b", which has one part more.
        const bool variable = !want[i].empty() && want[i].front() == '{' && want[i].back() == '}';
        if(variable ? have[i].empty() : want[i] != have[i]) return false;
    }
    return true;
}

std::string type_of(const cJSON* value) {
    if(cJSON_IsObject(value)) return "object";
    if(cJSON_IsArray(value)) return "array";
    if(cJSON_IsString(value)) return "string";
    if(cJSON_IsBool(value)) return "boolean";
    if(cJSON_IsNull(value)) return "null";
    // JSON has one number type, so the value decides: 3 and 3.0 are "integer", 2.5 is "number".
    if(cJSON_IsNumber(value)) return value->valuedouble == std::floor(value->valuedouble) ? "integer" : "number";
    return "invalid";
}

std::string printed(const cJSON* value) {
    // cJSON allocates the text, so it is copied into the string and freed here.
    char* text = cJSON_PrintUnformatted(value);
    std::string out = text != nullptr ? text : "?";
    cJSON_free(text);
    return out;
}

} // namespace

OpenApiDocument::OpenApiDocument(const std::string& path) {
    std::ifstream file(path);
    if(!file) {
        error_ = path + ": cannot be read";
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    doc_ = cJSON_Parse(text.str().c_str());
    if(doc_ == nullptr) {
        error_ = path + ": not JSON";
        return;
    }
    const cJSON* path_item = nullptr;
    cJSON_ArrayForEach(path_item, cJSON_GetObjectItemCaseSensitive(doc_, "paths")) {
        const cJSON* op = nullptr;
        cJSON_ArrayForEach(op, path_item) {
            // In a path item "parameters" holds what its operations share and is not a method.
            if(std::string(op->string) == "parameters") continue;
            // Methods are keys in lower case in the document; find() compares exactly, so "get" is
            // kept as "GET".
            operations_.push_back({upper(op->string), path_item->string, op});
        }
    }
    if(operations_.empty()) error_ = path + ": no operations";
}

// cJSON_Delete accepts null, which is what a failed parse leaves in doc_.
OpenApiDocument::~OpenApiDocument() { cJSON_Delete(doc_); }

const OpenApiDocument::Operation* OpenApiDocument::find(const std::string& method, const std::string& target) const {
    // The query takes no part in the match: "/a?x=1" is looked up as "/a". Without a '?' find
    // gives npos and substr keeps the whole target.
    const std::string path = target.substr(0, target.find('?'));
    // The first fit in document order is returned, as a pointer into operations_.
    for(const Operation& op : operations_) {
        if(op.method == method && path_matches(op.path, path)) return &op;
    }
    return nullptr;
}

// Follows $ref from schema to schema until one has none, and returns that one. Members standing
// beside a $ref are not looked at, since only its target comes back. `why` is written when a
// reference points elsewhere or to a name that does not exist.
const cJSON* OpenApiDocument::resolve(const cJSON* schema, std::string* why) const {
    for(int depth = 0; schema != nullptr && depth < 8; ++depth) {
        const cJSON* ref = cJSON_GetObjectItemCaseSensitive(schema, "$ref");
        if(ref == nullptr) return schema;
        const std::string target = cJSON_IsString(ref) ? ref->valuestring : "";
        // rfind with position 0 can match only at the start, so this asks whether the target
        // begins with the prefix.
        if(target.rfind(kSchemaPrefix, 0) != 0) {
            *why = "a $ref outside the component schemas: " + target;
            return nullptr;
        }
        const cJSON* schemas = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc_, "components"), "schemas");
        // sizeof counts the closing null as well, so 22 - 1 = 21 characters are cut and
        // "#/components/schemas/Pet" leaves "Pet".
        schema = cJSON_GetObjectItemCaseSensitive(schemas, target.substr(sizeof(kSchemaPrefix) - 1).c_str());
        if(schema == nullptr) *why = "no schema " + target;
    }
    return schema;
}

// Compares one value with one schema and calls itself for array items, object members and the
// choices of oneOf. `where` grows on the way down, so a fault deep inside reads like
// "$.list[2].name". It returns at the first fault.
std::string OpenApiDocument::check(const cJSON* schema_node, const cJSON* value, const std::string& where) const {
    std::string why;
    const cJSON* schema = resolve(schema_node, &why);
    if(schema == nullptr) return where + ": " + (why.empty() ? "a $ref loop" : why);
    const cJSON* keyword = nullptr;
    // Done before the value is looked at: a schema with a rule this code cannot apply must fail,
    // or the value would pass with that rule unchecked.
    cJSON_ArrayForEach(keyword, schema) {
        if(known_keywords().count(keyword->string) == 0) {
            return where + ": the schema has the keyword \"" + keyword->string + "\", which this check does not read";
        }
    }
    const std::string have = type_of(value);
    if(const cJSON* type = cJSON_GetObjectItemCaseSensitive(schema, "type"); type != nullptr) {
        const std::string want = cJSON_IsString(type) ? type->valuestring : "?";
        // An integer is also a number, but not the reverse: 3 fits "number", 2.5 does not fit
        // "integer". A schema without "type" takes any type here.
        if(have != want && !(want == "number" && have == "integer")) {
            return where + ": " + have + " " + printed(value) + " where the schema wants " + want;
        }
    }
    if(const cJSON* options = cJSON_GetObjectItemCaseSensitive(schema, "enum"); options != nullptr) {
        bool found = false;
        const cJSON* option = nullptr;
        // cJSON_Compare goes through arrays and objects too, and `true` makes it mind the case of
        // member names.
        cJSON_ArrayForEach(option, options) found = found || cJSON_Compare(option, value, true);
        if(!found) return where + ": " + printed(value) + " is none of " + printed(options);
    }
    if(cJSON_IsString(value)) {
        const size_t length = std::string(value->valuestring).size();
        if(const cJSON* max = cJSON_GetObjectItemCaseSensitive(schema, "maxLength"); max != nullptr && length > static_cast<size_t>(max->valueint)) {
            return where + ": " + printed(value) + " is longer than " + std::to_string(max->valueint);
        }
        if(const cJSON* min = cJSON_GetObjectItemCaseSensitive(schema, "minLength"); min != nullptr && length < static_cast<size_t>(min->valueint)) {
            return where + ": " + printed(value) + " is shorter than " + std::to_string(min->valueint);
        }
        if(const cJSON* pattern = cJSON_GetObjectItemCaseSensitive(schema, "pattern"); pattern != nullptr) {
            // A search, not a full match: "[0-9]+" accepts "a1b", and only "^[0-9]+$" asks for
            // digits throughout. A pattern std::regex cannot parse throws.
            if(!std::regex_search(value->valuestring, std::regex(pattern->valuestring))) {
                return where + ": " + printed(value) + " does not match " + pattern->valuestring;
            }
        }
    }
    if(cJSON_IsNumber(value)) {
        // Both bounds are inclusive: with a minimum of 1 the value 1 passes and 0.5 does not.
        if(const cJSON* min = cJSON_GetObjectItemCaseSensitive(schema, "minimum"); min != nullptr && value->valuedouble < min->valuedouble) {
            return where + ": " + printed(value) + " is below " + printed(min);
        }
        if(const cJSON* max = cJSON_GetObjectItemCaseSensitive(schema, "maximum"); max != nullptr && value->valuedouble > max->valuedouble) {
            return where + ": " + printed(value) + " is above " + printed(max);
        }
    }
    if(cJSON_IsArray(value)) {
        const int size = cJSON_GetArraySize(value);
        if(const cJSON* max = cJSON_GetObjectItemCaseSensitive(schema, "maxItems"); max != nullptr && size > max->valueint) {
            return where + ": " + std::to_string(size) + " items, more than " + std::to_string(max->valueint);
        }
        if(const cJSON* min = cJSON_GetObjectItemCaseSensitive(schema, "minItems"); min != nullptr && size < min->valueint) {
            return where + ": " + std::to_string(size) + " items, fewer than " + std::to_string(min->valueint);
        }
        if(const cJSON* items = cJSON_GetObjectItemCaseSensitive(schema, "items"); items != nullptr) {
            int index = 0;
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, value) {
                // One schema serves all the items; the index goes into the place, so the third
                // item is reported as "[2]".
                std::string fault = check(items, item, where + "[" + std::to_string(index++) + "]");
                if(!fault.empty()) return fault;
            }
        }
    }
    if(cJSON_IsObject(value)) {
        const cJSON* properties = cJSON_GetObjectItemCaseSensitive(schema, "properties");
        const cJSON* required = nullptr;
        cJSON_ArrayForEach(required, cJSON_GetObjectItemCaseSensitive(schema, "required")) {
            // A member whose value is null still has a node and counts as present; whether null is
            // allowed is left to its own schema.
            if(cJSON_GetObjectItemCaseSensitive(value, required->valuestring) == nullptr) {
                return where + ": \"" + required->valuestring + "\" is missing from " + printed(value);
            }
        }
        // Decides about members that "properties" does not name: false refuses them, an object is
        // the schema they must fit, and when it is absent or true they pass unchecked. Without
        // "properties" the lookup below finds nothing and each member comes under this rule.
        const cJSON* additional = cJSON_GetObjectItemCaseSensitive(schema, "additionalProperties");
        const cJSON* member = nullptr;
        cJSON_ArrayForEach(member, value) {
            const std::string place = where + "." + member->string;
            if(const cJSON* property = cJSON_GetObjectItemCaseSensitive(properties, member->string); property != nullptr) {
                std::string fault = check(property, member, place);
                if(!fault.empty()) return fault;
            } else if(cJSON_IsFalse(additional)) {
                return place + ": a member the schema does not name";
            } else if(cJSON_IsObject(additional)) {
                std::string fault = check(additional, member, place);
                if(!fault.empty()) return fault;
            }
        }
    }
    if(const cJSON* options = cJSON_GetObjectItemCaseSensitive(schema, "oneOf"); options != nullptr) {
        int matches = 0;
        std::string faults;
        const cJSON* option = nullptr;
        // Every choice is tried even after one fits, because exactly one may: the value 3 against
        // an "integer" and a "number" choice gives 2 and is a fault. The faults of the choices
        // that did not fit are gathered for the message.
        cJSON_ArrayForEach(option, options) {
            std::string fault = check(option, value, where);
            if(fault.empty()) ++matches;
            else faults += "\n  " + fault;
        }
        if(matches != 1) return where + ": " + std::to_string(matches) + " of the schema's choices fit" + faults;
    }
    return "";
}

// Wraps the name in a $ref node of its own, so that resolve() does the lookup and an unknown name
// is reported like a broken reference in the document.
std::string OpenApiDocument::check_schema(const std::string& name, const std::string& json) const {
    cJSON* ref = cJSON_CreateObject();
    cJSON_AddStringToObject(ref, "$ref", (kSchemaPrefix + name).c_str());
    // The last argument makes cJSON refuse text after the value, such as "{} x", which it would
    // otherwise ignore.
    cJSON* value = cJSON_ParseWithOpts(json.c_str(), nullptr, true);
    std::string fault = value == nullptr ? "not JSON: " + json : check(ref, value, "$");
    // The fault is a string of its own, so both trees can go before it is returned.
    cJSON_Delete(value);
    cJSON_Delete(ref);
    return fault;
}

std::string OpenApiDocument::check_answer(const std::string& method, const std::string& target, int status,
    const std::string& content_type, const std::string& body) const {
    const std::string what = method + " " + target + " " + std::to_string(status);
    const Operation* op = find(method, target);
    if(op == nullptr) return what + ": no such operation";
    const cJSON* responses = cJSON_GetObjectItemCaseSensitive(op->node, "responses");
    // Responses are keyed by the status as text, such as "200". Only that exact key is looked up,
    // so a "default" entry does not cover other codes.
    const cJSON* response = cJSON_GetObjectItemCaseSensitive(responses, std::to_string(status).c_str());
    if(response == nullptr) return what + ": the status is not documented";
    const cJSON* content = cJSON_GetObjectItemCaseSensitive(response, "content");
    // A response documented without content must come with an empty body.
    if(content == nullptr) return body.empty() ? "" : what + ": a body where none is documented";
    // Parameters are cut off before the lookup: "application/json; charset=utf-8" is found as
    // "application/json".
    const std::string type = content_type.substr(0, content_type.find(';'));
    const cJSON* media = cJSON_GetObjectItemCaseSensitive(content, type.c_str());
    if(media == nullptr) return what + ": content type \"" + content_type + "\" is not documented";
    // For other types the documented name is enough; their body is not examined.
    if(type != "application/json") return "";
    const cJSON* schema = cJSON_GetObjectItemCaseSensitive(media, "schema");
    // Counted as a fault, since the body would otherwise pass with nothing to hold it against.
    if(schema == nullptr) return what + ": JSON without a schema";
    cJSON* value = cJSON_ParseWithOpts(body.c_str(), nullptr, true);
    if(value == nullptr) return what + ": not JSON: " + body;
    std::string fault = check(schema, value, "$");
    cJSON_Delete(value);
    return fault.empty() ? "" : what + ": " + fault;
}
