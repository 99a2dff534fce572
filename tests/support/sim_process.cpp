/*
 * Runs the simulator as a child process and drives it through its output pipes, its panel's HTTP
 * port and signals. The constructor settles the ports, forks and starts a reader thread, which
 * splits the console into lines and collects standard error; mutex_ guards these buffers and
 * changed_ wakes whoever waits on them. In stepped time advance() posts the ticks and drain() lets
 * the reader catch up; the step_until functions loop over advance(). The free functions at the end
 * prepare or read a state directory, two of them by running the simulator on it once.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host_http.h"

#include "board/sim_seed.h"

size_t find_line(const std::vector<std::string>& lines, const std::string& text, size_t from) {
    for(size_t i = from; i < lines.size(); ++i) {
        if(lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
}

bool any_line(const std::vector<std::string>& lines, const std::string& text) {
    return find_line(lines, text) != std::string::npos;
}

bool hold_clock_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so even a limit of zero gives it one try.
    while(!done()) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

/* The port given after `option`, or 0 when the arguments do not name one. */
uint16_t named_port(const std::vector<std::string>& args, const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    if(it == args.end() || it + 1 == args.end()) return 0;
    return static_cast<uint16_t>(std::atoi((it + 1)->c_str()));
}

/* A port freed just now may be handed out again at the next ask: each option gets one that no
 * other option of this program has. */
uint16_t port_option(std::vector<std::string>& args, const std::string& option) {
    uint16_t port = named_port(args, option);
    if(port == 0) {
        const std::vector<std::string> options = {"--panel-port", "--shell-port", "--cli-port", "--http-port",
            "--wifi-cli-port", "--wifi-http-port"};
        // Ports chosen earlier are found in `args` itself, because each choice is appended there;
        // that also passes it to the child on its command line.
        const auto taken = [&](uint16_t candidate) {
            for(const std::string& other : options)
                if(other != option && named_port(args, other) == candidate) return true;
            return false;
        };
        do {
            port = free_loopback_port();
        } while(taken(port));
        args.push_back(option);
        args.push_back(std::to_string(port));
    }
    return port;
}

} // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
    panel_port_ = port_option(args, "--panel-port");
    cli_port_ = port_option(args, "--shell-port");
    usb_cli_port_ = port_option(args, "--cli-port");
    http_port_ = port_option(args, "--http-port");
    wifi_cli_port_ = port_option(args, "--wifi-cli-port");
    wifi_http_port_ = port_option(args, "--wifi-http-port");

    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of other programs this test starts: a copy of a
    // write end held there would delay end of file. The child's copies on 1 and 2 come from
    // dup2(), which clears the flag, so they survive execve().
    if(pipe2(out, O_CLOEXEC) != 0) return;
    if(pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    if(pipe2(wake_fd_, O_CLOEXEC) != 0) {
        wake_fd_[0] = wake_fd_[1] = -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZOLTBAR_SIM_PATH));
    for(auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    /* The child's world follows this test's seed, which a failing test prints. */
    std::vector<std::string> env_text;
    for(char** e = environ; *e != nullptr; e++) {
        // An inherited seed is left out, so the child finds just the one added below.
        if(strncmp(*e, SIM_SEED_ENV "=", strlen(SIM_SEED_ENV "=")) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(SIM_SEED_ENV "=") + std::to_string(sim_seed()));
    std::vector<char*> envp;
    // Pointers are taken once env_text is complete, since a growing vector moves its strings.
    for(auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The argument and environment arrays are built before the fork: if other threads exist, one
    // of them may hold the allocator's lock at that moment, and the child could then hang on an
    // allocation.
    pid_ = fork();
    if(pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached when execve() fails. _exit() skips the exit handlers and stdio buffers copied
        // from the test.
        _exit(127);
    }
    // While the parent kept its own write ends open, the reader would never see end of file after
    // the child's exit.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // take() reads until a pipe is empty, with mutex_ held; a blocking read would keep the lock
    // until the device printed again.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    // Started last, because the loop uses the descriptors set above.
    reader_ = std::thread([this] { read_loop(); });
}

SimProcess::~SimProcess() {
    // interrupt_and_wait() sets pid_ to -1 once it has reaped the child, so a process number that
    // may have been reused is not signalled here.
    if(pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The byte ends the reader's poll() even if some other process still holds the output pipes
    // open. The descriptors are closed after the join, so the thread never polls a closed one.
    if(wake_fd_[1] >= 0) {
        char byte = 0;
        (void)!write(wake_fd_[1], &byte, 1);
    }
    if(reader_.joinable()) reader_.join();
    for(int fd : {out_fd_, err_fd_, wake_fd_[0], wake_fd_[1]}) {
        if(fd >= 0) close(fd);
    }
}

void SimProcess::take(int fd, std::string& into) {
    char buf[4096];
    for(;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if(n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Zero is end of file, while an empty pipe gives -1 and just ends this round. The
        // console's end is what sets ended_; standard error is tracked in read_loop().
        if(n == 0 && fd == out_fd_) ended_ = true;
        return;
    }
}

void SimProcess::read_loop() {
    bool err_open = true;
    for(;;) {
        // poll() skips negative descriptors. A finished pipe left in the set would report its
        // hang-up at once on each round and spin the loop.
        pollfd p[3] = {{ended_ ? -1 : out_fd_, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        if(poll(p, 3, -1) < 0) continue;
        if(p[2].revents) return;
        std::lock_guard lock(mutex_);
        if(p[0].revents) {
            take(out_fd_, pending_);
            size_t pos;
            // A read can stop in the middle of a line: from "ab\ncd", "ab" goes to lines_ and "cd"
            // stays in pending_ until its newline comes.
            while((pos = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, pos);
                if(!line.empty() && line.back() == '\r') line.pop_back();
                lines_.push_back(std::move(line));
                pending_.erase(0, pos + 1);
            }
        }
        if(p[1].revents) {
            size_t before = err_.size();
            take(err_fd_, err_);
            // A hang-up counts as the end when the round brought no bytes; otherwise another round
            // follows.
            if(err_.size() == before && (p[1].revents & POLLHUP)) err_open = false;
        }
        changed_.notify_all();
        if(ended_ && !err_open) return;
    }
}

void SimProcess::drain() {
    auto deadline = std::chrono::steady_clock::now() + kSimWallLimit;
    std::unique_lock lock(mutex_);
    for(;;) {
        int out_left = 0;
        int err_left = 0;
        ioctl(out_fd_, FIONREAD, &out_left);
        ioctl(err_fd_, FIONREAD, &err_left);
        /* The reader holds the lock while it reads: with the lock held and nothing left in the
         * pipes, every byte written so far is in lines_. */
        if((out_left == 0 && err_left == 0) || ended_) return;
        // Waiting releases mutex_, which the reader needs to take what is left in the pipes.
        if(changed_.wait_until(lock, deadline) == std::cv_status::timeout) return;
    }
}

bool SimProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit, size_t from) {
    std::unique_lock lock(mutex_);
    bool found = false;
    // The end of the program cuts the wait short, but a matching line that came before it still
    // counts. An unfinished line in pending_ is not searched.
    changed_.wait_for(lock, limit, [&] {
        found = find_line(lines_, text, from) != std::string::npos;
        return found || ended_;
    });
    return found;
}

std::vector<std::string> SimProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string SimProcess::stderr_text() {
    std::lock_guard lock(mutex_);
    return err_;
}

std::string SimProcess::output() {
    std::lock_guard lock(mutex_);
    std::string text = err_ + "--- console:\n";
    for(const auto& line : lines_) text += line + "\n";
    return text + pending_;
}

bool SimProcess::advance(uint32_t ticks) {
    /* The clock moves only once the start-up has reached the device's threads: a step while the
     * hardware layer starts can stall the start-up. */
    if(!threads_started_) {
        if(!wait_for_line("[Varlo] \x1b[0mBoot mode ")) {
            std::fprintf(stderr, "sim_process: the device did not reach its threads\n");
            return false;
        }
        // Stays set for the life of the object: after a later reset of the device, the retries
        // below do the waiting instead.
        threads_started_ = true;
    }
    const std::string body = "{\"ticks\":" + std::to_string(ticks) + "}";
    auto deadline = std::chrono::steady_clock::now() + kSimWallLimit;
    for(;;) {
        HttpReply reply = http_request(panel_port_, "POST", "/api/clock/advance", body);
        if(reply.status == 200) {
            // The reply can arrive before the reader has taken what the step printed, so lines()
            // would lag behind without this.
            drain();
            return true;
        }
        /* No answer, an answer that is not the panel's (its replies are JSON), or a 404 for a
         * route the panel always has: the panel is not serving yet, after the start or a reset
         * of the device (its handlers come back one by one). */
        bool serving = reply.status != 0 && reply.status != 404 && !reply.body.empty() && reply.body[0] == '{';
        // A JSON answer with another status, such as 400, is a refusal and fails at once; a 404 or
        // an empty reply is tried again until the deadline.
        if(serving || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "sim_process: advancing the clock by %u ticks: panel on port %u replied %d %s\n",
                ticks, panel_port_, reply.status, reply.body.c_str());
            return false;
        }
        {
            // Scoped so that the lock is free during the sleep and the next request, and the
            // reader can go on.
            std::lock_guard lock(mutex_);
            if(ended_) {
                std::fprintf(stderr, "sim_process: advancing the clock: the simulator has ended\n");
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SimProcess::step_until(const std::function<bool()>& done, uint32_t max_ticks, uint32_t step) {
    // The condition is tested before the first step and after the last: max_ticks 20 with step 10
    // makes two steps and three tests. `step` must not be zero, or the count never reaches its
    // bound.
    for(uint32_t ticks = 0;; ticks += step) {
        if(done()) return true;
        if(ticks >= max_ticks || !advance(step)) return false;
    }
}

bool SimProcess::step_until_in_real_time(const std::function<bool()>& done, uint32_t max_ticks) {
    // Each wait is measured from this one start, so delays do not add up: after a slow step, ticks
    // already due run without sleeping until the device has caught up.
    const auto start = std::chrono::steady_clock::now();
    for(uint32_t ticks = 0;; ++ticks) {
        if(done()) return true;
        if(ticks >= max_ticks) return false;
        /* A tick is a millisecond: the next one waits until this machine's clock has come that
         * far. The wait is the peer's time passing, not a guess at how long something takes. */
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ticks));
        if(!advance(1)) return false;
    }
}

bool SimProcess::step_until_line(const std::string& text, uint32_t max_ticks, uint32_t step) {
    return step_until(
        [&] {
            // Held for this check alone, because advance() locks the same non-recursive mutex. The
            // search covers all lines so far, so text printed earlier succeeds without a step.
            std::lock_guard lock(mutex_);
            return any_line(lines_, text);
        },
        max_ticks, step);
}

int SimProcess::interrupt_and_wait(std::chrono::milliseconds limit) {
    // Besides a missing process, -1 stands for a child ended by a signal and for a limit that ran
    // out. In the last case pid_ stays set and the destructor kills the child.
    if(pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while(std::chrono::steady_clock::now() < deadline) {
        if(waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::unique_lock lock(mutex_);
            // The exit can be seen before the reader has emptied the pipe; waiting for ended_ gets
            // the last console lines into lines_.
            changed_.wait_until(lock, deadline, [&] { return ended_; });
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

void write_nvm_record(const std::string& state_dir, uint32_t flags, uint32_t boot_mode) {
    NvmRecordFile record{kNvmRecordMagic, 1u, flags, boot_mode, 0u, 0u};
    // The record's six 32-bit words fill the first 24 bytes, in the host's byte order; the other
    // 2024 stay zero.
    unsigned char sram[2048] = {};
    std::memcpy(sram, &record, sizeof(record));
    std::ofstream out(state_dir + "/backup_sram.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(sram), sizeof(sram));
}

NvmRecordFile read_nvm_record(const std::string& state_dir) {
    NvmRecordFile record{};
    std::ifstream in(state_dir + "/backup_sram.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(&record), sizeof(record));
    return record;
}

TempStateDir::TempStateDir() {
    char tmpl[] = "/tmp/zoltbar-state-XXXXXX";
    // mkdtemp() writes the generated name over the X's, so the template has to be a writable
    // array. On failure the path stays empty, which the destructor takes as nothing to remove.
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

TempStateDir::~TempStateDir() {
    if(path_.empty()) return;
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

namespace {

/* A new card is laid out at the device's first start. */
void lay_out_card(const std::string& state_dir) {
    SimProcess first({"--state", state_dir, "--clock", "stepped"});
    if(!first.step_until_line("Mounted /bkp", 5000)) {
        fprintf(stderr, "the card was not laid out:\n%s\n", first.output().c_str());
    }
    // No simulator runs on the directory once this function returns, so callers can change the
    // card's files freely.
    first.interrupt_and_wait();
}

} // namespace

void remove_welcome_animations(const std::string& state_dir) {
    lay_out_card(state_dir);
    std::error_code ignored;
    // Done after the layout, since it is the first start that fills the card. A folder that does
    // not exist is no error here.
    std::filesystem::remove_all(std::filesystem::path(state_dir) / "card/bkp/recovery/resources/power_on/animations", ignored);
}

void mark_welcome_seen(const std::string& state_dir) {
    lay_out_card(state_dir);
    std::filesystem::path path = std::filesystem::path(state_dir) / "card/ext/apps_data/power_on/done.txt";
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream creates the file, empty, and closes it at the end of the statement.
    std::ofstream(path) << "";
}
