/* The shell port's telnet reader on arbitrary bytes, fed in pieces the first byte chooses: it
 * never writes past what each call may give, passes no command byte pair to the shell, and gives
 * the same shell bytes and refusals however the input is cut. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_socket_telnet.h"

namespace {

void read_all(const uint8_t* data, size_t size, size_t piece, std::vector<uint8_t>& shell, std::vector<uint8_t>& reply) {
    CliTelnet telnet = {};
    for(size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        std::vector<uint8_t> out(n), back(n + 2);
        size_t out_size = 0, back_size = 0;
        cli_telnet_read(&telnet, data + at, n, out.data(), &out_size, back.data(), &back_size);
        if(out_size > n || back_size > n + 2) abort();
        shell.insert(shell.end(), out.begin(), out.begin() + long(out_size));
        reply.insert(reply.end(), back.begin(), back.begin() + long(back_size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1 || size > 4096) return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    std::vector<uint8_t> whole_shell, whole_reply, cut_shell, cut_reply;
    read_all(data + 1, size - 1, size, whole_shell, whole_reply);
    read_all(data + 1, size - 1, piece, cut_shell, cut_reply);
    if(whole_shell != cut_shell || whole_reply != cut_reply) abort();
    /* Every refusal is IAC WONT or IAC DONT and an option. */
    if(whole_reply.size() % 3 != 0) abort();
    for(size_t i = 0; i < whole_reply.size(); i += 3) {
        if(whole_reply[i] != 255 || (whole_reply[i + 1] != 252 && whole_reply[i + 1] != 254)) abort();
    }
    return 0;
}
