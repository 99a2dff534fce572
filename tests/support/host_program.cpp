/*
 * Runs a program as a child process and collects what it prints, for tests that must not block on
 * it. The constructor forks with pipes on the child's standard streams. Reading goes through
 * read_available(), which appends to out_ and err_, and the waits are loops of short polls around
 * finished() or waiting(). finished() reaps the child, takes its exit code and sets finished_,
 * after which neither the pipes nor pid_ are used for reading or signals again.
 */
#include "host_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

/* Reads what `fd` holds without waiting; closes it (and sets it to -1) at its end. */
void drain(int& fd, std::string& into) {
    char buffer[4096];
    while(fd >= 0) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if(n > 0) {
            into.append(buffer, size_t(n));
            continue;
        }
        // EAGAIN means the pipe is empty while somebody still holds its write end, so the
        // descriptor stays open for the next call. A read of 0 is the real end.
        if(n < 0 && errno == EAGAIN) return;
        close(fd);
        fd = -1;
    }
}

} // namespace

HostProgram::HostProgram(const std::vector<std::string>& args, HostProgramInput input) {
    int in[2] = {-1, -1};
    int out[2];
    int err[2];
    // With None, `in` keeps its -1 values, which later select /dev/null for the child. This pipe
    // is left blocking, so write_in() waits while it is full.
    if(args.empty() || (input == HostProgramInput::Pipe && pipe2(in, O_CLOEXEC) != 0)) {
        finished_ = true;
        return;
    }
    if(pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        for(int fd : {in[0], in[1], out[0], out[1]}) {
            if(fd >= 0) close(fd);
        }
        finished_ = true;
        return;
    }
    // execvp takes writable char pointers and a null at the end. They are built before the fork,
    // so the child has only descriptors to set up.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for(auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if(pid_ == 0) {
        dup2(in[0] >= 0 ? in[0] : open("/dev/null", O_RDONLY), 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed, so a name not found in PATH shows up as exit code 127.
        // _exit leaves the parent's copied stdio buffers unflushed.
        _exit(127);
    }
    // The parent must give up the child's ends: its own copies of the write ends would keep
    // out_fd_ and err_fd_ from ever reaching their end.
    if(in[0] >= 0) close(in[0]);
    close(out[1]);
    close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    if(pid_ < 0) {
        for(int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
            if(*fd >= 0) close(*fd);
            *fd = -1;
        }
        finished_ = true;
    }
}

HostProgram::~HostProgram() {
    if(in_fd_ >= 0) close(in_fd_);
    // Once finished() has reaped the child, its number may belong to another process, so it must
    // not be signalled.
    if(!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if(out_fd_ >= 0) close(out_fd_);
    if(err_fd_ >= 0) close(err_fd_);
}

void HostProgram::read_available() {
    drain(out_fd_, out_);
    drain(err_fd_, err_);
}

bool HostProgram::finished() {
    if(finished_) return true;
    read_available();
    int status = 0;
    if(waitpid(pid_, &status, WNOHANG) != pid_) return false;
    /* It has ended: what it wrote is in the pipes. A child of its own may still hold them open,
     * so the rest is waited for a moment only. */
    for(int round = 0; round < 10 && (out_fd_ >= 0 || err_fd_ >= 0); ++round) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        poll(fds, 2, 100);
        read_available();
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished_ = true;
    return true;
}

const std::string& HostProgram::out() {
    // After the end the text stays fixed, even if a child of the program writes on.
    if(!finished_) read_available();
    return out_;
}

const std::string& HostProgram::err() {
    if(!finished_) read_available();
    return err_;
}

bool HostProgram::wait_output(int limit_ms) {
    if(out_fd_ < 0 && err_fd_ < 0) return false;
    const size_t before = out_.size() + err_.size();
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    poll(fds, 2, limit_ms);
    read_available();
    // A pipe that closes wakes poll too but adds no bytes, so that counts as no output.
    return out_.size() + err_.size() > before;
}

bool HostProgram::wait_finished(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!finished()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        /* With both pipes closed only the exit is left to see: a short wait for the reaper. */
        if(out_fd_ < 0 && err_fd_ < 0) {
            poll(nullptr, 0, 1);
        } else {
            // Slices of at most 100 ms, because an exit wakes nobody while another process holds
            // the pipes open.
            wait_output(int(std::min<long long>(left.count(), 100)));
        }
    }
    return true;
}

bool HostProgram::waiting() {
    if(finished()) return true;
    std::error_code ec;
    std::filesystem::directory_iterator threads("/proc/" + std::to_string(pid_) + "/task", ec);
    if(ec) return true;
    for(const auto& thread : threads) {
        std::ifstream stat(thread.path() / "stat");
        std::string line;
        if(!std::getline(stat, line)) continue; /* a thread that ended meanwhile */
        /* The state follows the name, which is in parentheses and may hold anything. */
        const size_t close = line.rfind(')');
        // In "12 (a b) S 1" the state letter stands two places after the last parenthesis.
        if(close == std::string::npos || close + 2 >= line.size()) continue;
        if(line[close + 2] != 'S') return false;
    }
    return true;
}

bool HostProgram::wait_turn(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!waiting()) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        if(out_fd_ < 0 && err_fd_ < 0) {
            poll(nullptr, 0, 1);
        } else {
            // Falling asleep does not wake poll, so the state is looked at again every
            // millisecond.
            wait_output(1);
        }
    }
    return true;
}

bool HostProgram::write_in(const std::string& bytes) {
    // A write may take only part of the bytes; `sent` carries on from there.
    for(size_t sent = 0; sent < bytes.size();) {
        if(in_fd_ < 0) return false;
        const ssize_t n = write(in_fd_, bytes.data() + sent, bytes.size() - sent);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}
