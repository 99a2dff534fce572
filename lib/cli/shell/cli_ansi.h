/* Keys as a terminal sends them, and the parser that turns its byte sequences into keys.
 *
 * Plain bytes are keys of their own value. Escape sequences decoded:
 *   ESC [ A/B/C/D/F/H           Up, Down, Right, Left, End, Home
 *   ESC [ 1 ; m A/B/C/D/F/H     the same with modifiers
 *   ESC [ n ~, ESC [ n ; m ~    n = 1 or 7 Home, 4 or 8 End, 3 Delete
 *   ESC O A/B/C/D/F/H           the same keys in the terminal's application mode
 *   ESC x                       Alt + x
 * The modifier parameter m is 1 + a bit set of Shift 1, Alt 2, Ctrl 4, Meta 8. Any other sequence
 * decodes as CliKeyUnrecognized. An Escape that nothing follows within the shell's time-out is the
 * Escape key. */
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1, /* Ctrl-A */
    CliKeyETX = 3, /* Ctrl-C */
    CliKeyEOT = 4, /* Ctrl-D */
    CliKeyENQ = 5, /* Ctrl-E */
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12, /* Ctrl-L */
    CliKeyCR = 13,
    CliKeyETB = 23, /* Ctrl-W */
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
    CliKeyDelete = 135, /* the forward-delete key */
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyShift = 1,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    uint8_t modifiers; /* CliModKey bits */
    uint8_t key;       /* CliKey, or the byte itself */
} CliKeyCombo;

constexpr bool operator==(CliKeyCombo a, CliKeyCombo b) {
    return a.modifiers == b.modifiers && a.key == b.key;
}

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,      /* ESC seen */
    CliAnsiParserStateEscapeBrace = 2, /* ESC [ seen: parameters up to the final byte */
    CliAnsiParserStateEscapeO = 3,     /* ESC O seen: one final byte */
} CliAnsiParserState;

typedef struct CliAnsiParser CliAnsiParser;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);

/* One byte of input. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, uint8_t byte);
/* No byte came within the time-out: a pending lone Escape is done as the Escape key; any other
 * unfinished sequence is dropped. The parser starts over either way. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
