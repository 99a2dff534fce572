/* A command shell on an in-memory pipe, driven from a test: type text, read what it shows. */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "mivo_test.h"

class ShellSession {
public:
    using Commands = std::vector<std::pair<const char*, CliCommandExecuteCallback>>;

    /* Starts the shell with these commands (each on its own thread with 2048 bytes of stack). */
    explicit ShellSession(const Commands& commands);
    ~ShellSession();

    /* Sends the bytes as typed. */
    void type(const std::string& text);
    /* Steps the clock until the screen shows `text` after everything seen before; false after
     * max_ticks. */
    bool wait_for(const std::string& text, KernelTick max_ticks = 2000);
    /* All the shell printed so far. */
    const std::string& screen();

private:
    void drain();
    PipeSide* ours_ = nullptr;
    CliShell* shell_ = nullptr;
    CliRegistry* registry_ = nullptr;
    std::string screen_;
    size_t seen_ = 0;
};
