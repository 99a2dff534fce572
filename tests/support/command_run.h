/* One shell command run as a shell runs it: on a thread of its own ("cmd", 4 KiB) with one side
 * of a pipe as its standard input and output. The test body holds the other side and is the
 * terminal. Create, use and destroy it inside a body (a MivoThread of mivo_test::run); the
 * waits step the clock like any firmware delay.
 *
 *     run([] {
 *         mivo_test::CommandRun cmd(storage_command, "read_chunks /ext/a.txt 4");
 *         EXPECT_EQ(cmd.read(), "Size: 10\r\n\r\nReady?\r\n");
 *         cmd.send(" ");
 *     });
 *
 * The destructor breaks the pipe (a command still waiting for input ends) and joins the
 * thread. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/cli_registry.h"
#include "mivo/core/string.h"
#include "mivo/core/thread.h"
#include "toolbox/pipe/pipe.h"

namespace mivo_test {

class CommandRun {
public:
    /* Starts `command` with `args`; `capacity` is each direction's pipe buffer. */
    CommandRun(CliCommandExecuteCallback command, const std::string& args, size_t capacity = 65536);
    ~CommandRun();
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    /* What the command wrote until nothing more came for `quiet_ms`. */
    std::string read(uint32_t quiet_ms = 30);
    /* What the command wrote within `wait_ms`, for commands that never go quiet. */
    std::string take(uint32_t wait_ms);
    /* Blocks until the command's side holds every byte (or the pipe broke). */
    void send(const std::string& bytes);
    /* Bytes sent to the command that it has not taken (yet). */
    size_t unread();
    bool finished();

private:
    static int32_t body(void* context);
    std::string receive_available();

    CliCommandExecuteCallback command_;
    PipeSideBundle pipe_;
    MivoString* args_;
    MivoThread* thread_;
};

} // namespace mivo_test
