/* The simulator binary as a child process, watched only from outside: its console, its standard
 * error, its panel and its shell port.
 *
 * Typical use, in stepped time:
 *
 *     TempStateDir state;
 *     SimProcess sim({"--state", state.path(), "--clock", "stepped"});
 *     ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.stderr_text();
 *     ASSERT_TRUE(sim.step_until_line("Mounted /bkp", 5000)) << sim.stderr_text();
 *     EXPECT_EQ(sim.interrupt_and_wait(), 0);
 *
 * A thread of its own reads both output streams all the time, so the device never blocks on a
 * full pipe while a test waits for the panel's reply. Each process gets a panel port, a shell
 * port and forwarded ports (USB and Wi-Fi) that were free when it started, unless the arguments
 * name their own: tests run side by side.
 *
 * In stepped time the clock moves only through advance() and step_until...(): the first step waits
 * for the start-up to reach the device's threads (its "Boot mode" line), each step returns once
 * the device is idle again, and everything the device printed up to then is in lines(). So what a
 * test sees after a given number of ticks does not depend on the host's speed. */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* How long the host may take for what the device does in no simulated time (a boot, one step of
 * the clock, a power-off). A boot takes well under a second on an idle machine and a few seconds
 * under the sanitizers on a loaded one; the bound is there only to end a test whose device hangs. */
constexpr std::chrono::milliseconds kSimWallLimit{60000};

/* Waits in host time until `done` holds, at most `limit`; the stepped clock stays where it is
 * meanwhile. For what programs of this machine do between two steps of the device (a broker
 * passing a message on, a client that hears it): whatever they take on a loaded host then costs
 * the device no ticks, so none of its own time-outs can run out first. */
bool hold_clock_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kSimWallLimit);

/* Position of the first line at or after `from` that contains `text`, or npos. */
size_t find_line(const std::vector<std::string>& lines, const std::string& text, size_t from = 0);
bool any_line(const std::vector<std::string>& lines, const std::string& text);

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /* Waits in host time until a console line at or after `from` contains `text`. False when the
     * time runs out or the program ended first. */
    bool wait_for_line(const std::string& text, std::chrono::milliseconds limit = kSimWallLimit, size_t from = 0);
    /* Console lines so far (CR LF stripped). */
    std::vector<std::string> lines();
    /* Standard error so far. */
    std::string stderr_text();
    /* Standard error and the console so far, for the message of a failed check. */
    std::string output();

    uint16_t panel_port() const { return panel_port_; }
    /* The simulator's own shell port (--shell-port), there with or without the USB link. */
    uint16_t cli_port() const { return cli_port_; }
    /* The host ports the computer on the USB cable forwards to the device's ports 23 and 80. */
    uint16_t usb_cli_port() const { return usb_cli_port_; }
    uint16_t http_port() const { return http_port_; }
    /* The host ports the access point forwards to ports 23 and 80 of the device's Wi-Fi address. */
    uint16_t wifi_cli_port() const { return wifi_cli_port_; }
    uint16_t wifi_http_port() const { return wifi_http_port_; }

    /* Stepped time: moves the clock by `ticks` through the panel and returns once the device is
     * idle and its output is read. False when the panel refused or did not answer. */
    bool advance(uint32_t ticks);
    /* Steps `step` ticks at a time until `done` holds, at most `max_ticks`. */
    bool step_until(const std::function<bool()>& done, uint32_t max_ticks, uint32_t step = 10);
    /* As step_until, a tick a step, but the device's clock never runs ahead of this machine's:
     * for a peer that keeps time by its own clock (a browser counting a timer down), which a
     * device stepping faster than real time would outrun on a loaded machine. */
    bool step_until_in_real_time(const std::function<bool()>& done, uint32_t max_ticks);
    bool step_until_line(const std::string& text, uint32_t max_ticks, uint32_t step = 10);

    /* Sends SIGINT and returns the exit code (-1 when it had to be killed). */
    int interrupt_and_wait(std::chrono::milliseconds limit = kSimWallLimit);

private:
    void read_loop();
    void take(int fd, std::string& into);
    /* Waits until the reader has taken everything the program wrote so far. */
    void drain();

    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int wake_fd_[2] = {-1, -1};
    uint16_t panel_port_ = 0;
    uint16_t cli_port_ = 0;
    uint16_t usb_cli_port_ = 0;
    uint16_t http_port_ = 0;
    uint16_t wifi_cli_port_ = 0;
    uint16_t wifi_http_port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::string err_;
    bool ended_ = false;
    bool threads_started_ = false;
    std::thread reader_;
};

/* The NVM record as a state directory keeps it: the first words of "backup_sram.bin". */
struct NvmRecordFile {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
};
constexpr uint32_t kNvmRecordMagic = 0xB00B0005u;
/* A valid record with these flags and boot mode, the rest of the battery-backed SRAM zero. */
void write_nvm_record(const std::string& state_dir, uint32_t flags, uint32_t boot_mode);
/* All zero when the file is missing. */
NvmRecordFile read_nvm_record(const std::string& state_dir);

/* A fresh state directory, removed at the end. */
class TempStateDir {
public:
    TempStateDir();
    ~TempStateDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/* Makes the device of `state_dir` one whose first-boot welcome was seen, so that its displays
 * show what a test draws: a new card is laid out at the first start, so the device starts once
 * (stepped time) and "done.txt" of the app "Power On" goes onto its card. */
void mark_welcome_seen(const std::string& state_dir);
/* Makes the device of `state_dir` one whose card lacks the first-boot welcome's animations: on
 * its first boot "Power On" waits for a key in front of empty displays, and nothing else draws,
 * so what a test draws through the display services stays. */
void remove_welcome_animations(const std::string& state_dir);
