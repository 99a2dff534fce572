/*
 * Runs a command shell on one end of a pipe and keeps the other end for the test. The pipe and
 * shell calls go through link_test::run, so they happen on a kernel task while the clock is
 * stepped. drain() moves new output into screen_, and wait_for() searches that text from seen_
 * onwards.
 */
#include "shell_session.h"

#include "link_fixture.h"

namespace {

void no_motd(void*) {}

} // namespace

ShellSession::ShellSession(const Commands& commands) {
    EXPECT_TRUE(link_test::run([&] {
        registry_ = cli_registry_alloc();
        for(const auto& [name, callback] : commands) {
            cli_registry_add_command_ex(registry_, name, CliCommandFlagDefault, callback, nullptr, 2048);
        }
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        ours_ = pipe.alices_side;
        shell_ = cli_shell_alloc(no_motd, nullptr, pipe.bobs_side, registry_, nullptr);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
    }));
}

ShellSession::~ShellSession() {
    EXPECT_TRUE(link_test::run([this] {
        // The order matters: this end is closed before the join, and the registry is freed only
        // after the shell that was given it.
        pipe_close(ours_);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        pipe_free(ours_);
        cli_registry_free(registry_);
    }));
}

void ShellSession::type(const std::string& text) {
    EXPECT_TRUE(link_test::run([&] { pipe_send(ours_, text.data(), text.size()); }));
}

void ShellSession::drain() {
    EXPECT_TRUE(link_test::run([this] {
        size_t available;
        while((available = pipe_bytes_available(ours_)) > 0) {
            std::string chunk(available, '\0');
            size_t got = pipe_receive(ours_, chunk.data(), available);
            screen_.append(chunk, 0, got);
        }
    }));
}

bool ShellSession::wait_for(const std::string& text, KernelTick max_ticks) {
    bool found = mivo_test::advance_until(
        [&] {
            drain();
            return screen_.find(text, seen_) != std::string::npos;
        },
        max_ticks);
    // The mark moves past the match, so waiting twice for the same prompt needs it printed twice.
    if(found) seen_ = screen_.find(text, seen_) + text.size();
    return found;
}

const std::string& ShellSession::screen() {
    drain();
    return screen_;
}
