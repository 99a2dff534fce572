/* A terminal on the far side of a shell's pipe, for test bodies: types bytes and collects what
 * the shell writes back. Time is stepped, so "settle" waits until the shell has answered. */
#pragma once

#include <string>

#include "cli/shell/cli_shell.h"
#include "mivo/core/kernel.h"
#include "toolbox/pipe/pipe.h"

namespace shell_test {

constexpr const char kGreeting[] = "hello\r\n";

inline void greet(void*) {
    printf("%s", kGreeting);
}

class Terminal {
public:
    explicit Terminal(CliRegistry* registry, const char* prompt = nullptr,
        const CliCommandExternalConfig* ext_config = nullptr) {
        pipe_ = pipe_alloc(kCapacity, 1);
        shell_ = cli_shell_alloc(greet, nullptr, pipe_.bobs_side, registry, ext_config);
        if(prompt) cli_shell_set_prompt(shell_, prompt);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
        greeting_ = settle();
    }
    ~Terminal() {
        hang_up();
        cli_shell_join(shell_);
        cli_shell_free(shell_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    /* Sends the bytes and returns what the shell wrote until it went quiet. */
    std::string type(const std::string& keys) {
        send(keys);
        return settle();
    }
    void send(const std::string& keys) { pipe_send(pipe_.alices_side, keys.data(), keys.size()); }
    /* What the shell wrote until nothing more came for `quiet_ms`. */
    std::string settle(uint32_t quiet_ms = 30) {
        std::string out;
        for(;;) {
            mivo_delay_ms(quiet_ms);
            size_t available = pipe_bytes_available(pipe_.alices_side);
            if(available == 0) return out;
            std::string chunk(available, '\0');
            out += chunk.substr(0, pipe_receive(pipe_.alices_side, chunk.data(), available));
        }
    }
    /* The transport goes away: the shell ends once it has handled what it got. */
    void hang_up() {
        if(!pipe_.alices_side) return;
        pipe_free(pipe_.alices_side);
        pipe_.alices_side = nullptr;
    }
    /* Waits for the shell to end by itself (exit, Ctrl-D). */
    void join() { cli_shell_join(shell_); }

    CliShell* shell() { return shell_; }
    PipeSide* far_side() { return pipe_.alices_side; }
    const std::string& greeting() const { return greeting_; }

private:
    static constexpr size_t kCapacity = 1024;
    PipeSideBundle pipe_;
    CliShell* shell_;
    std::string greeting_;
};

} // namespace shell_test
