/* The terminal key decoder, byte by byte. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shell/cli_ansi.h"

namespace {

struct Key {
    uint8_t modifiers;
    uint8_t key;
    bool operator==(const Key&) const = default;
};

// uint8_t is a character type for streams, so both fields are cast to int to print as numbers.
void PrintTo(const Key& k, std::ostream* out) {
    *out << "{mods " << int(k.modifiers) << ", key " << int(k.key) << "}";
}

/* Every finished key of `bytes`, then of a time-out when `then_timeout`. */
std::vector<Key> decode(const std::string& bytes, bool then_timeout) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    std::vector<Key> keys;
    // A byte in the middle of a sequence gives a result with is_done unset, which is skipped, so
    // one key can take several bytes.
    auto take = [&](CliAnsiParserResult result) {
        if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    };
    for(char c : bytes) take(cli_ansi_parser_feed(parser, static_cast<uint8_t>(c)));
    // The time-out comes after the last byte, and it is what turns a pending lone escape into a
    // key.
    if(then_timeout) take(cli_ansi_parser_feed_timeout(parser));
    cli_ansi_parser_free(parser);
    return keys;
}

struct AnsiCase {
    const char* name;
    std::string bytes;
    bool then_timeout;
    std::vector<Key> keys;
};

void PrintTo(const AnsiCase& c, std::ostream* out) {
    *out << c.name;
}

// These have to be constexpr: kShift | kAlt is an int, and braces accept it for a uint8_t field
// only as a constant that fits.
constexpr uint8_t kNo = CliModKeyNo;
constexpr uint8_t kShift = CliModKeyShift;
constexpr uint8_t kAlt = CliModKeyAlt;
constexpr uint8_t kCtrl = CliModKeyCtrl;
constexpr uint8_t kMeta = CliModKeyMeta;

// The number after the semicolon is 1 plus the modifier bits, with Shift 1, Alt 2, Ctrl 4 and Meta
// 8. So 5 gives 4, Ctrl; 4 gives 3, Shift and Alt; 10 gives 9, Shift and Meta; and 17 gives 16,
// which is past the four bits and unrecognized. In DoubleEscape the second escape byte finishes
// the first as Esc, and the time-out finishes the second. A control byte inside a sequence drops
// the sequence and is reported itself.
const AnsiCase kAnsiCases[] = {
    {"PlainBytes", "a\x03\r", false, {{kNo, 'a'}, {kNo, CliKeyETX}, {kNo, CliKeyCR}}},
    {"Arrows", "\033[A\033[B\033[C\033[D", false,
        {{kNo, CliKeyUp}, {kNo, CliKeyDown}, {kNo, CliKeyRight}, {kNo, CliKeyLeft}}},
    {"HomeAndEndLetters", "\033[H\033[F", false, {{kNo, CliKeyHome}, {kNo, CliKeyEnd}}},
    {"HomeAndEndTilde", "\033[1~\033[4~\033[7~\033[8~", false,
        {{kNo, CliKeyHome}, {kNo, CliKeyEnd}, {kNo, CliKeyHome}, {kNo, CliKeyEnd}}},
    {"ApplicationModeKeys", "\033OA\033OH\033OF", false, {{kNo, CliKeyUp}, {kNo, CliKeyHome}, {kNo, CliKeyEnd}}},
    {"Delete", "\033[3~", false, {{kNo, CliKeyDelete}}},
    {"CtrlRight", "\033[1;5C", false, {{kCtrl, CliKeyRight}}},
    {"AltLeft", "\033[1;3D", false, {{kAlt, CliKeyLeft}}},
    {"ShiftIsNotAlt", "\033[1;2C", false, {{kShift, CliKeyRight}}},
    {"ShiftAltIsNotCtrl", "\033[1;4A", false, {{kShift | kAlt, CliKeyUp}}},
    {"MetaWithTwoDigits", "\033[1;10B", false, {{kShift | kMeta, CliKeyDown}}},
    {"CtrlDelete", "\033[3;5~", false, {{kCtrl, CliKeyDelete}}},
    {"AltLetter", "\033x", false, {{kAlt, 'x'}}},
    {"UnknownSequencesEndWhole", "\033[2~\033[Z\033[5;5Cq", false,
        {{kNo, CliKeyUnrecognized}, {kNo, CliKeyUnrecognized}, {kNo, CliKeyUnrecognized}, {kNo, 'q'}}},
    {"ModifierOutOfRange", "\033[1;17C", false, {{kNo, CliKeyUnrecognized}}},
    {"TooManyParameters", "\033[1;5;5C", false, {{kNo, CliKeyUnrecognized}}},
    {"LoneEscapeNeedsTheTimeout", "\033", false, {}},
    {"LoneEscapeAfterTheTimeout", "\033", true, {{kNo, CliKeyEsc}}},
    {"DoubleEscape", "\033\033", true, {{kNo, CliKeyEsc}, {kNo, CliKeyEsc}}},
    {"EscapeThenSequence", "\033\033[A", false, {{kNo, CliKeyEsc}, {kNo, CliKeyUp}}},
    {"TimeoutDropsAHalfSequence", "\033[1;", true, {}},
    {"KeyInsideASequenceSurvives", "\033[\x03", false, {{kNo, CliKeyETX}}},
};

class CliAnsiTest : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(CliAnsiTest, DecodesAsTheTerminalSendsIt) {
    const AnsiCase& c = GetParam();
    EXPECT_EQ(decode(c.bytes, c.then_timeout), c.keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliAnsiTest, ::testing::ValuesIn(kAnsiCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
