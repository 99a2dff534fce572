/* A program of this machine (curl, nc) run beside a simulator in stepped time: it starts at once
 * and the test steps the device's clock until it has ended, since the device answers only while
 * its clock moves.
 *
 *     HostProgram curl({"curl", "-s", "http://127.0.0.1:" + std::to_string(sim.http_port()) + "/"});
 *     ASSERT_TRUE(sim.step_until([&] { return curl.finished(); }, 5000));
 *     EXPECT_EQ(curl.exit_code(), 0);
 *     EXPECT_EQ(curl.out(), "...");
 *
 * A program that takes its input from the test (a line-mode client, say) gets a pipe on its
 * standard input; the others read /dev/null:
 *
 *     HostProgram pub({"mosquitto_pub", ..., "-l"}, HostProgramInput::Pipe);
 *     pub.write_in("one message\n");
 *
 * The destructor kills a program still running and reaps it. */
#pragma once

#include <chrono>
#include <string>
#include <vector>

enum class HostProgramInput { None, Pipe };

class HostProgram {
public:
    /* `args[0]` is looked up in PATH. */
    explicit HostProgram(const std::vector<std::string>& args, HostProgramInput input = HostProgramInput::None);
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    /* Whether it has ended (and all it wrote is read); never waits. */
    bool finished();
    /* Its exit code once finished; -1 when it could not start or ended by a signal. */
    int exit_code() const { return exit_code_; }
    /* Its standard output and standard error so far. */
    const std::string& out();
    const std::string& err();
    /* Waits at most `limit_ms` for more of its output; false when none came. */
    bool wait_output(int limit_ms);
    /* Waits at most `limit` for it to end (woken by its output and by its pipes closing);
     * false when it still runs. */
    bool wait_finished(std::chrono::milliseconds limit);
    /* Whether it waits on something outside itself: every thread of it asleep (on a socket, a
     * pipe, a timer), none running, runnable or starting. True once it has ended, and when the
     * machine does not tell (no /proc). */
    bool waiting();
    /* Gives it its turn: waits at most `limit` (woken by its output) until it has ended or waits
     * on something outside itself; false when it still runs. Stepping a simulator's clock only
     * after this makes a step budget mean device time, whatever the program's start-up and
     * reading take on a loaded machine. */
    bool wait_turn(std::chrono::milliseconds limit);
    /* With a pipe on its standard input: hands it `bytes`, waiting while the pipe is full. False
     * when it has no such pipe or has closed it (with SIGPIPE ignored; otherwise that signal
     * ends the caller). */
    bool write_in(const std::string& bytes);
    /* Its process id; -1 when it could not start. */
    int pid() const { return pid_; }

private:
    void read_available();

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool finished_ = false;
    int exit_code_ = -1;
    std::string out_;
    std::string err_;
};
