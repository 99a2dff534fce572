/*
 * Runs the simulator as a child process with its stdout and stderr on pipes, and makes scratch
 * directories for its state. The constructor forks and executes it; wait_for_line() then pulls
 * stdout through read_some(), which cuts it into lines and holds back an unfinished tail. No
 * thread drains the pipes, so output moves only while a test calls in.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

SimProcess::SimProcess(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if(pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if(pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ZOLTBAR_SIM_PATH));
        for(auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv() fails; _exit() keeps the child from running the test program's
        // exit handlers.
        _exit(127);
    }
    // With the parent's copies of the write ends open, reads would never reach end of file after
    // the child exits.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

SimProcess::~SimProcess() {
    if(pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if(out_fd_ >= 0) close(out_fd_);
    if(err_fd_ >= 0) close(err_fd_);
}

bool SimProcess::read_some(std::chrono::milliseconds limit) {
    pollfd p{out_fd_, POLLIN, 0};
    if(poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof(buf));
    if(n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    size_t pos;
    while((pos = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, pos);
        if(!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        pending_.erase(0, pos + 1);
    }
    return true;
}

bool SimProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t checked = 0;
    for(;;) {
        for(; checked < lines_.size(); ++checked) {
            if(lines_[checked].find(text) != std::string::npos) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        if(!read_some(left)) {
            if(std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
}

// The descriptor is non-blocking, so this takes what is there and returns; the next call gives
// only newer text.
std::string SimProcess::stderr_text() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while((n = read(err_fd_, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

int SimProcess::interrupt_and_wait(std::chrono::milliseconds limit) {
    kill(pid_, SIGINT);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while(std::chrono::steady_clock::now() < deadline) {
        if(waitpid(pid_, &status, WNOHANG) == pid_) {
            // Keeps the destructor from signalling a process id that is no longer ours.
            pid_ = -1;
            // Output written just before the exit is still in the pipe and joins the lines here.
            while(read_some(std::chrono::milliseconds(0))) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(2000);
    }
    return -1;
}

TempStateDir::TempStateDir() {
    char tmpl[] = "/tmp/zoltbar-state-XXXXXX";
    path_ = mkdtemp(tmpl);
}

TempStateDir::~TempStateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
