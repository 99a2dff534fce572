/*
 * Runs a command on its own thread and lets the test talk to it through the other end of a pipe.
 * The constructor starts the thread, and the destructor closes the test's end, waits for the
 * thread and then frees what it used.
 */
#include "command_run.h"

#include "mivo/core/kernel.h"

namespace mivo_test {

CommandRun::CommandRun(CliCommandExecuteCallback command, const std::string& args, size_t capacity)
    : command_(command) {
    pipe_ = pipe_alloc(capacity, 1);
    args_ = mivo_string_alloc_set_str(args.c_str());
    // Started last, because body reads pipe_ and args_ through this.
    thread_ = mivo_thread_alloc_ex("cmd", 4096, body, this);
    mivo_thread_start(thread_);
}

CommandRun::~CommandRun() {
    // Must come before the join: a command blocked on input would otherwise never end.
    pipe_close(pipe_.alices_side);
    mivo_thread_join(thread_);
    mivo_thread_free(thread_);
    pipe_free(pipe_.alices_side);
    pipe_free(pipe_.bobs_side);
    mivo_string_free(args_);
}

std::string CommandRun::receive_available() {
    const size_t available = pipe_bytes_available(pipe_.alices_side);
    std::string chunk(available, '\0');
    // Cut to the count really received.
    chunk.resize(pipe_receive(pipe_.alices_side, chunk.data(), available));
    return chunk;
}

// Returns only after a whole quiet_ms with nothing waiting.
std::string CommandRun::read(uint32_t quiet_ms) {
    std::string out;
    for(;;) {
        mivo_delay_ms(quiet_ms);
        if(pipe_bytes_available(pipe_.alices_side) == 0) return out;
        out += receive_available();
    }
}

std::string CommandRun::take(uint32_t wait_ms) {
    mivo_delay_ms(wait_ms);
    return receive_available();
}

void CommandRun::send(const std::string& bytes) {
    pipe_send(pipe_.alices_side, bytes.data(), bytes.size());
}

size_t CommandRun::unread() {
    return pipe_bytes_available(pipe_.bobs_side);
}

bool CommandRun::finished() {
    return mivo_thread_get_state(thread_) == MivoThreadStateStopped;
}

int32_t CommandRun::body(void* context) {
    auto* self = static_cast<CommandRun*>(context);
    pipe_install_as_stdio(self->pipe_.bobs_side);
    self->command_(self->pipe_.bobs_side, self->args_, nullptr);
    // Pushes out buffered output before the thread ends.
    mivo_thread_stdout_flush();
    return 0;
}

} // namespace mivo_test
