#include "cli/shell/cli_ansi.h"

#include <algorithm>
#include <cstdlib>

#include "mivo/core/check.h"

namespace {

constexpr uint8_t kEsc = 27;
/* Parameters of one sequence that the decoder looks at; more make it unrecognised. */
constexpr int kMaxParameters = 2;
/* No key uses a larger parameter; larger ones only need to stay larger. */
constexpr int kParameterCap = 1000;
/* The modifier parameter is 1 + the bit set; four bits give 16. */
constexpr int kMaxModifierParameter = 16;

bool is_final_byte(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

bool is_control_byte(uint8_t byte) {
    return byte < 0x20 || byte >= 0x7F;
}

/* The keys of the final letters that need no parameter. */
CliKey letter_key(uint8_t byte) {
    switch(byte) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
    }
}

/* ESC [ n ~ */
CliKey tilde_key(int number) {
    switch(number) {
    case 1:
    case 7: return CliKeyHome;
    case 4:
    case 8: return CliKeyEnd;
    case 3: return CliKeyDelete;
    default: return CliKeyUnrecognized;
    }
}

CliAnsiParserResult done(uint8_t key, uint8_t modifiers = CliModKeyNo) {
    return {true, {modifiers, key}};
}

constexpr CliAnsiParserResult kPending = {false, {CliModKeyNo, CliKeyUnrecognized}};

} // namespace

struct CliAnsiParser {
    CliAnsiParserState state;
    uint8_t modifiers;
    int parameters[kMaxParameters];
    int parameter_count; /* parameters started so far (a ';' starts the next one) */
    bool malformed;      /* too many parameters, or intermediate bytes */
};

namespace {

void start_over(CliAnsiParser* parser) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    parser->parameter_count = 0;
    parser->malformed = false;
    for(int& parameter : parser->parameters) parameter = -1;
}

/* -1 for a parameter that was not given. */
int parameter(const CliAnsiParser* parser, int index) {
    return index < parser->parameter_count ? parser->parameters[index] : -1;
}

CliAnsiParserResult finish_sequence(CliAnsiParser* parser, uint8_t final_byte) {
    CliKey key = CliKeyUnrecognized;
    int first = parameter(parser, 0);
    int second = parameter(parser, 1);
    if(!parser->malformed) {
        if(final_byte == '~') {
            key = tilde_key(first);
        } else if(first == -1 || first == 1) {
            key = letter_key(final_byte);
        }
    }
    uint8_t modifiers = CliModKeyNo;
    if(second != -1) {
        if(second >= 1 && second <= kMaxModifierParameter) {
            modifiers = static_cast<uint8_t>(second - 1);
        } else {
            key = CliKeyUnrecognized;
        }
    }
    start_over(parser);
    return key == CliKeyUnrecognized ? done(CliKeyUnrecognized) : done(key, modifiers);
}

CliAnsiParserResult feed_parameters(CliAnsiParser* parser, uint8_t byte) {
    if(byte >= '0' && byte <= '9') {
        if(parser->parameter_count == 0) parser->parameter_count = 1;
        int& value = parser->parameters[parser->parameter_count - 1];
        value = value < 0 ? 0 : value;
        value = std::min(value * 10 + (byte - '0'), kParameterCap);
        return kPending;
    }
    if(byte == ';') {
        if(parser->parameter_count == 0) parser->parameter_count = 1;
        if(parser->parameter_count == kMaxParameters) {
            parser->malformed = true;
        } else {
            parser->parameter_count++;
        }
        return kPending;
    }
    if(is_final_byte(byte)) return finish_sequence(parser, byte);
    /* Intermediate bytes and private markers: no key of ours has them. */
    parser->malformed = true;
    return kPending;
}

} // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    auto* parser = static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
    start_over(parser);
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    mivo_check(parser);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, uint8_t byte) {
    mivo_check(parser);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(byte == kEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kPending;
        }
        return done(byte);

    case CliAnsiParserStateEscape:
        /* A second Escape ends the first as a key of its own and may start a sequence. */
        if(byte == kEsc) return done(CliKeyEsc);
        if(byte == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kPending;
        }
        if(byte == 'O') {
            parser->state = CliAnsiParserStateEscapeO;
            return kPending;
        }
        start_over(parser);
        return done(byte, CliModKeyAlt);

    case CliAnsiParserStateEscapeBrace:
    case CliAnsiParserStateEscapeO:
        if(is_control_byte(byte)) {
            /* A key pressed in the middle of a sequence: the sequence is lost, the key is not. */
            start_over(parser);
            return cli_ansi_parser_feed(parser, byte);
        }
        if(parser->state == CliAnsiParserStateEscapeO) {
            CliKey key = letter_key(byte);
            start_over(parser);
            return done(key);
        }
        return feed_parameters(parser, byte);
    }
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    mivo_check(parser);
    bool lone_escape = parser->state == CliAnsiParserStateEscape;
    start_over(parser);
    return lone_escape ? done(CliKeyEsc) : kPending;
}
