/* The telnet reader of the shell's port: data through, commands out, every option refused. */
#include "cli_socket_telnet.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Data must stay first: a zeroed CliTelnet then starts out reading plain data.
enum : uint8_t { Data, Command, Option, Sub, SubCommand };

} // namespace

void cli_telnet_read(CliTelnet* t, const uint8_t* in, size_t size, uint8_t* shell, size_t* shell_size,
    uint8_t* reply, size_t* reply_size) {
    size_t to_shell = 0;
    size_t to_peer = 0;
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = in[i];
        switch(t->state) {
        case Data:
            if(byte == kIac) {
                t->state = Command;
            } else if(!(t->after_cr && byte == 0)) {
                shell[to_shell++] = byte;
            }
            // This also runs for an IAC byte, which clears the flag, so a NUL is dropped only when
            // it directly follows the CR.
            t->after_cr = byte == '\r';
            break;
        case Command:
            // 255 is handled first, so the range test below matches only the four verbs 251 to
            // 254.
            if(byte == kIac) {
                shell[to_shell++] = kIac;
                t->after_cr = false;
                t->state = Data;
            } else if(byte >= kWill) {
                t->verb = byte;
                t->state = Option;
            } else {
                t->state = byte == kSb ? Sub : Data;
            }
            break;
        // IAC DO 3 arrives as 255 253 3 and is answered with 255 252 3, IAC WONT 3. The 3 never
        // reaches the shell, where it would act as Ctrl-C.
        case Option:
            /* Three bytes read, at most three owed. */
            if(t->verb == kDo || t->verb == kWill) {
                reply[to_peer++] = kIac;
                reply[to_peer++] = t->verb == kDo ? kWont : kDont;
                reply[to_peer++] = byte;
            }
            t->state = Data;
            break;
        case Sub: t->state = byte == kIac ? SubCommand : Sub; break;
        // Only IAC SE ends a subnegotiation. In 255 255 240 the second 255 leads back to Sub, so
        // the 240 is dropped as content.
        case SubCommand: t->state = byte == kSe ? Data : Sub; break;
        default: t->state = Data; break;
        }
    }
    *shell_size = to_shell;
    *reply_size = to_peer;
}
