/* Slot resolution of Lottie files: every reference takes its slot's value (the file's or an
 * override's), texts that do not fit are refused, and the text kept between the references
 * gives exactly what resolving the whole tree gives. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lottie_slots.h"

namespace {

// One row goes through both resolvers, and its texts are compared as strings, not as JSON. An
// expected text therefore has to be in the compact form the resolvers write, with the keys in the
// file's order: an override written as [ 4.25, -1 ] is expected back as [4.25,-1].
struct SlotCase {
    const char* name;
    const char* file;
    const char* override_json; /* NULL: the file's own values */
    const char* expected;      /* NULL: refused */
};

// The slots table itself is gone from the expected texts, and a reference is replaced as a whole
// object. With {"sid":"a","p":{"sid":"b"}} and an override giving a the value 7, the result is 7
// and the inner reference to b goes with its parent. Duplicates go opposite ways: in the file the
// first slot of an id counts, in an override the last. The five rows at the end are refusals; an
// empty object is one of them, unlike NULL.
const SlotCase kCases[] = {
    {"the file's own values", R"({"slots":{"a":{"p":{"k":[1,2]}}},"l":[{"p":{"sid":"a"}},{"sid":"a"}]})", nullptr,
     R"({"l":[{"p":{"k":[1,2]}},{"k":[1,2]}]})"},
    {"an override's value in every reference",
     R"({"slots":{"a":{"p":{"k":[1,2]}},"b":{"p":3}},"x":{"p":{"sid":"a"}},"y":{"p":{"sid":"b"}},"z":[{"sid":"a"}]})",
     R"({ "a": { "p": { "k": [ 4.25, -1 ] } } })", R"({"x":{"p":{"k":[4.25,-1]}},"y":{"p":3},"z":[{"k":[4.25,-1]}]})"},
    {"a reference keeps its own key",
     R"({"slots":{"c":{"p":{"a":0,"k":[1,0,0]}}},"s":[{"c":{"sid":"c"},"o":{"k":100}}]})", R"({"c":{"p":{"a":0,"k":[0,1,0]}}})",
     R"({"s":[{"c":{"a":0,"k":[0,1,0]},"o":{"k":100}}]})"},
    {"the later of two overrides of a slot",
     R"({"slots":{"a":{"p":1}},"x":[{"sid":"a"}]})", R"({"a":{"p":2},"a":{"p":3}})", R"({"x":[3]})"},
    {"a reference to no slot stays, and what is inside it is resolved",
     R"({"slots":{"a":{"p":1}},"x":{"sid":"none","p":{"sid":"a"}}})", R"({"a":{"p":5}})",
     R"({"x":{"sid":"none","p":5}})"},
    {"a slot without a value given one by the override",
     R"({"slots":{"a":{"q":1},"b":{"p":2}},"p":{"sid":"a","p":{"sid":"b"}}})", R"({"a":{"p":7}})", R"({"p":7})"},
    {"the first slot of an id counts", R"({"slots":{"a":{"p":1},"a":{"p":2}},"p":{"sid":"a"}})", nullptr,
     R"({"p":1})"},
    {"a file whose own text holds what the kept text is cut at",
     "{\"slots\":{\"a\":{\"p\":1}},\"p\":\"\\u0001lottie-slot-0\\u0001\",\"x\":[{\"sid\":\"a\"}]}", R"({"a":{"p":9}})",
     "{\"p\":\"\\u0001lottie-slot-0\\u0001\",\"x\":[9]}"},
    {"strings and escapes in values", R"({"slots":{"t":{"p":"x\"y"}},"n":[{"sid":"t"}]})", R"({"t":{"p":"a\\b\u00e9"}})",
     "{\"n\":[\"a\\\\b\u00e9\"]}"},
    {"no slots at all", R"({"x":{"sid":"a"}})", nullptr, R"({"x":{"sid":"a"}})"},
    {"a table that is no object", R"({"slots":[{"p":1}],"x":[{"sid":"a"}]})", nullptr, R"({"x":[{"sid":"a"}]})"},
    {"an override of a slot the file does not have", R"({"slots":{"a":{"p":1}},"x":{"sid":"a"}})", R"({"b":{"p":1}})",
     nullptr},
    {"an override without a value", R"({"slots":{"a":{"p":1}},"x":{"sid":"a"}})", R"({"a":{"q":1}})", nullptr},
    {"an override that is no object of slots", R"({"slots":{"a":{"p":1}},"x":{"sid":"a"}})", "[1]", nullptr},
    {"an empty override", R"({"slots":{"a":{"p":1}},"x":{"sid":"a"}})", "{}", nullptr},
    {"an override that is no JSON", R"({"slots":{"a":{"p":1}},"x":{"sid":"a"}})", "{\"a\":", nullptr},
};

class LottieSlotsTest : public ::testing::TestWithParam<SlotCase> {};

} // namespace

// Both resolvers work on the same parsed document, so a difference between their results comes
// from the resolving and not from the parsing.
TEST_P(LottieSlotsTest, ResolvesAsTheWholeTreeDoes) {
    const SlotCase& c = GetParam();
    lottie_slots::Document* document = lottie_slots::document_parse(c.file, std::strlen(c.file));
    ASSERT_NE(document, nullptr) << c.name;
    /* Twice: what one resolution keeps must not change the next. */
    for(int round = 0; round < 2; round++) {
        // A refusal must leave the output as it was, which this text makes visible. Both strings
        // are filled anew in each round, so a result of the first round cannot pass for one of the
        // second.
        std::string json = "untouched", full = "untouched";
        const bool resolved = lottie_slots::document_resolve(document, c.override_json, &json);
        const bool resolved_in_full = lottie_slots::document_resolve_in_full(document, c.override_json, &full);
        EXPECT_EQ(resolved, c.expected != nullptr) << c.name;
        EXPECT_EQ(json, c.expected ? c.expected : "untouched") << c.name;
        EXPECT_EQ(resolved_in_full, resolved) << c.name;
        EXPECT_EQ(full, json) << c.name;
    }
    lottie_slots::document_free(document);
}

INSTANTIATE_TEST_SUITE_P(Cases, LottieSlotsTest, ::testing::ValuesIn(kCases));
