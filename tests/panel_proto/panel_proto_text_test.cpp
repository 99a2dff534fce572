/* What the panel's phone box shows of a state message: the protobuf fields by number, nested
 * messages in braces, texts quoted, other bytes in hex; nothing for bytes that are no message. */
#include <gtest/gtest.h>

#include <vector>

#include "panel/panel_proto_text.h"

namespace {

std::string text_of(const std::vector<uint8_t>& bytes) {
    return panel::proto_text(bytes.data(), bytes.size());
}

TEST(PanelProtoText, FieldsByNumber) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"varint", {0x08, 0x96, 0x01}, "1: 150"},
        {"nested text", {0x12, 0x07, 0x0a, 0x05, 'h', 'e', 'l', 'l', 'o'}, "2: {1: \"hello\"}"},
        {"fixed32 then fixed64", {0x1d, 1, 0, 0, 0, 0x21, 2, 0, 0, 0, 0, 0, 0, 0}, "3: 1, 4: 2"},
        {"bytes", {0x2a, 0x02, 0xff, 0x00}, "5: <ff00>"},
        {"empty bytes", {0x2a, 0x00}, "5: <>"},
        {"truncated varint", {0x08, 0x96}, ""},
        {"length beyond the message", {0x12, 0x05, 0x01}, ""},
        {"fixed32 cut short", {0x1d, 1, 0}, ""},
        {"field 0", {0x00, 0x01}, ""},
        {"group wire type", {0x0b}, ""},
        {"varint longer than 10 bytes", {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ""},
        {"nothing", {}, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.bytes), c.shown);
    }
}

TEST(PanelProtoText, DeepNestingAndLongMessagesAreBounded) {
    /* Twelve levels of field 1 around a varint: the inner levels are shown as bytes. */
    std::vector<uint8_t> deep = {0x08, 0x01};
    for(int level = 0; level < 12; level++) {
        std::vector<uint8_t> outer = {0x0a, uint8_t(deep.size())};
        outer.insert(outer.end(), deep.begin(), deep.end());
        deep = outer;
    }
    const std::string shown = text_of(deep);
    EXPECT_EQ(shown.rfind("1: {1: {1: {1: {1: {1: {1: {1: <", 0), 0u) << shown;

    std::vector<uint8_t> wide;
    for(int i = 0; i < 3000; i++) wide.insert(wide.end(), {0x08, 0x7f});
    const std::string long_text = text_of(wide);
    EXPECT_EQ(long_text.size(), 4096u + 3);
    EXPECT_EQ(long_text.substr(long_text.size() - 3), "...");
}

} // namespace
