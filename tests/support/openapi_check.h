/* The HTTP API's description (openapi.json) as a test reads it: its operations, and whether an
 * answer of the device is one the description allows (its status documented for the operation,
 * its content type, and its JSON body valid against the schema given for that status).
 *
 *     OpenApiDocument doc(ZOLTBAR_OPENAPI_PATH);
 *     EXPECT_EQ(doc.check_answer("GET", "/api/version", 200, "application/json", body), "");
 *
 * The schemas are read with the part of JSON Schema that the description uses: "$ref" to
 * "#/components/schemas/...", "type" (object, array, string, integer, number, boolean),
 * "properties", "required", "additionalProperties" (true when absent, a bool or a schema),
 * "items", "minItems", "maxItems", "enum", "minLength", "maxLength", "pattern", "minimum",
 * "maximum" and "oneOf". Any other keyword is a fault of the description and is reported. */
#pragma once

#include <cJSON.h>

#include <string>
#include <vector>

class OpenApiDocument {
public:
    explicit OpenApiDocument(const std::string& path);
    ~OpenApiDocument();
    OpenApiDocument(const OpenApiDocument&) = delete;
    OpenApiDocument& operator=(const OpenApiDocument&) = delete;

    /* Empty when the file was read and parsed, else why not. */
    const std::string& error() const { return error_; }

    struct Operation {
        std::string method; /* upper case: "GET", "POST", ... */
        std::string path;   /* as documented: "/api/zolt/profiles/{slot}" */
        const cJSON* node;
    };
    const std::vector<Operation>& operations() const { return operations_; }

    /* The operation that a request of `method` on `target` (a path, with or without a query)
     * names: a documented segment "{name}" stands for any one segment. Null when none. */
    const Operation* find(const std::string& method, const std::string& target) const;

    /* Empty when the answer is one the description allows for this request, else what is wrong.
     * A documented content without a JSON schema (a file, a frame in base64) is not read. */
    std::string check_answer(const std::string& method, const std::string& target, int status,
        const std::string& content_type, const std::string& body) const;

    /* Empty when `json` is valid against the component schema `name`, else the first mismatch
     * with the place it was found ("$.snapshot.type: ..."). */
    std::string check_schema(const std::string& name, const std::string& json) const;

    /* The same against a schema node of this document. */
    std::string check(const cJSON* schema, const cJSON* value, const std::string& where) const;

    /* `schema` with its "$ref" followed; null when it leads nowhere (`why` says why). */
    const cJSON* resolve(const cJSON* schema, std::string* why) const;

private:

    cJSON* doc_ = nullptr;
    std::string error_;
    std::vector<Operation> operations_;
};
