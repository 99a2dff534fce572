/* The serial bootloader: its menu, baud-rate change, Kermit receiver and install verdict. */
#include "coprocessor/bootloader.h"

#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/usart.h"
#include "coprocessor/bootloader_i.h"
#include "coprocessor/coprocessor_i.h"
#include "kernel/kernel.h"

const char* const kSimBootloaderVersion = "1.3.0-sim";
const char* const kSimCoprocessorNwpVersion = "1711.2.11.0.0.0.8";

namespace coprocessor {

namespace {

constexpr uint32_t kBootBaud = 115200;
constexpr size_t kHeaderSize = 64;
constexpr size_t kKept = 32;
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;

struct BaudRow {
    char choice;
    uint32_t baud;
};
constexpr BaudRow kBaudRows[] = {{'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600},
    {'5', 115200}};

enum class State {
    Off,
    WaitLeader,
    Menu,
    BaudMenu,
    BaudWaitLeader,    /* line at the new rate, waiting for the device's 'U' */
    BaudWaitNewLeader, /* detection frame sent, waiting for the second 'U' */
    ImageSlot,
    Kermit,
    Installing,
    Verdict,
};

enum class Rx { Mark, Len, LenX1, LenX2, HCheck, Seq, Type, Data, Check, Eol };

struct Bootloader {
    std::mutex lock;
    SimBootloaderOptions options;
    SimBootloaderStatus status{};
    State state = State::Off;
    char image_type = 0;

    /* Kermit receiver. */
    Rx rx = Rx::Mark;
    std::vector<uint8_t> packet; /* LEN .. data, as received, for the checks */
    uint32_t data_len = 0;       /* bytes of data still to come */
    uint32_t lenx = 0;
    bool extended = false;
    uint8_t seq = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
    uint8_t expected_seq = 0;
    uint32_t agreed_ext = 0;
    std::vector<uint8_t> file;
    bool in_file = false;

    KernelTick install_due = 0;
    KernelTick detect_due = 0;
    bool detect_pending = false;
    std::string out; /* what to send once the lock is let go */
};

Bootloader g_boot;
std::thread g_reader;
std::thread g_ticker;
std::mutex g_send_lock; /* one sender at a time on the line */
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_reader_done{false};
std::atomic<bool> g_ticker_done{false};
/* Wakes the reader for the stop. */
int g_stop_fd = -1;
/* Wakes the ticker on the real clock: a dialogue to serve, a due time, or the stop. */
std::condition_variable g_ticker_wake;

KernelTick now() {
    return kernel_is_initialised() ? kernel_tick() : 0;
}

void note_error(Bootloader& b, const std::string& what) {
    if(b.status.errors.size() == kKept) b.status.errors.erase(b.status.errors.begin());
    b.status.errors.push_back(what);
}

void say(Bootloader& b, const std::string& text) {
    b.out += text;
}

std::string menu_text() {
    return std::string("\r\nBootLoader Version ") + kSimBootloaderVersion +
           "\r\n"
           "B  Burn NWP Firmware\r\n"
           "4  Burn M4 Firmware\r\n"
           "b  Change UART Baud Rate\r\n"
           "Enter Next Command\r\n";
}

/* The ticker sleeps on the clock until its next due time: a new one must wake it. */
void wake_ticker() {
    if(kernel_is_initialised()) kernel_outside_wake_all();
    g_ticker_wake.notify_all();
}

uint8_t tochar(uint32_t x) { return uint8_t(x + 32); }
uint32_t unchar(uint8_t c) { return c >= 32 ? uint32_t(c) - 32 : 0; }

uint8_t block_check(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for(size_t i = 0; i < size; i++) s += data[i];
    s &= 0xFF;
    return tochar((s + (s >> 6)) & 63);
}

void send_packet(Bootloader& b, uint8_t seq, char type, const std::string& data) {
    std::string body;
    body.push_back(char(tochar(uint32_t(data.size()) + 3)));
    body.push_back(char(tochar(seq)));
    body.push_back(type);
    body += data;
    body.push_back(char(block_check(reinterpret_cast<const uint8_t*>(body.data()), body.size())));
    b.out += char(kMark);
    b.out += body;
    b.out += char(kEol);
}

/* Its answer to the sender's send-init: its own lengths, at most what the sender offered. */
std::string send_init_answer(Bootloader& b, const std::vector<uint8_t>& init) {
    uint32_t offered = unchar(init[11]) * 95 + unchar(init[12]);
    b.agreed_ext = std::min(offered, b.options.max_ext_packet_length);
    std::string d;
    d.push_back(char(tochar(94)));
    d.push_back(char(tochar(5)));
    d.push_back(char(tochar(0)));
    d.push_back('@');
    d.push_back(char(tochar(kEol)));
    d.push_back('#');
    d.push_back('N');
    d.push_back('1');
    d.push_back(' ');
    d.push_back(char(tochar(2)));
    d.push_back(char(tochar(0)));
    d.push_back(char(tochar(b.agreed_ext / 95)));
    d.push_back(char(tochar(b.agreed_ext % 95)));
    return d;
}

bool decode_into(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    for(size_t i = 0; i < in.size(); i++) {
        if(in[i] != '#') {
            out.push_back(in[i]);
            continue;
        }
        if(++i == in.size()) return false;
        out.push_back(in[i] == '#' ? '#' : uint8_t(in[i] ^ 64));
    }
    return true;
}

std::string version_of(const std::vector<uint8_t>& image) {
    const uint8_t* v = image.data() + 12; /* build, security, minor, major */
    const uint8_t* e = image.data() + 44; /* patch, customer, rom, chip */
    char text[64];
    snprintf(text, sizeof(text), "%x%x.%u.%u.%u.%u.%u.%u", e[3], e[2], v[3], v[2], v[1], e[0], e[1], v[0]);
    return text;
}

bool image_valid(const std::vector<uint8_t>& image) {
    if(image.size() < kHeaderSize + 4) return false;
    size_t body = image.size() - 4;
    uint32_t expected = uint32_t(crc32(0L, image.data(), uInt(body)));
    uint32_t stored = uint32_t(image[body]) | uint32_t(image[body + 1]) << 8 | uint32_t(image[body + 2]) << 16 |
                      uint32_t(image[body + 3]) << 24;
    return expected == stored;
}

void kermit_reset(Bootloader& b) {
    b.rx = Rx::Mark;
    b.expected_seq = 0;
    b.agreed_ext = 0;
    b.in_file = false;
    b.file.clear();
    b.status.data_packets = 0;
}

void kermit_packet_done(Bootloader& b) {
    if(b.seq != b.expected_seq) {
        /* The sender repeats a packet whose acknowledgement it missed: acknowledge it again. */
        if(b.seq == ((b.expected_seq + 63) & 63)) {
            send_packet(b, b.seq, 'Y', "");
            return;
        }
        note_error(b, "sequence " + std::to_string(b.seq) + " where " + std::to_string(b.expected_seq) + " was due");
        send_packet(b, b.expected_seq, 'N', "");
        return;
    }
    uint8_t ack_seq = b.seq;
    std::string answer;
    switch(b.type) {
    case 'S':
        if(b.data.size() != 13) {
            note_error(b, "send-init of " + std::to_string(b.data.size()) + " bytes");
            send_packet(b, b.seq, 'N', "");
            return;
        }
        answer = send_init_answer(b, b.data);
        break;
    case 'F': {
        std::vector<uint8_t> name;
        decode_into(b.data, name);
        b.status.file_name.assign(name.begin(), name.end());
        b.in_file = true;
        b.file.clear();
        break;
    }
    case 'D': {
        int index = int(b.status.data_packets);
        if(!b.in_file) note_error(b, "data before a file header");
        b.status.max_lenx_seen = std::max(b.status.max_lenx_seen, b.lenx);
        if(index == b.options.nak_data_packet) {
            b.status.data_packets++;
            send_packet(b, b.seq, 'N', "");
            return;
        }
        if(!decode_into(b.data, b.file)) note_error(b, "data ends in a lone quote");
        b.status.data_packets++;
        if(index == b.options.wrong_seq_data_packet) ack_seq = (b.seq + 5) & 63;
        break;
    }
    case 'Z':
        b.status.image = b.file;
        b.in_file = false;
        break;
    case 'B':
        b.state = State::Installing;
        b.install_due = now() + b.options.install_ms;
        wake_ticker();
        break;
    default:
        note_error(b, std::string("packet type ") + char(b.type));
        send_packet(b, b.seq, 'N', "");
        return;
    }
    b.expected_seq = (b.expected_seq + 1) & 63;
    send_packet(b, ack_seq, 'Y', answer);
}

void kermit_fail(Bootloader& b, const std::string& why) {
    note_error(b, why);
    send_packet(b, b.expected_seq, 'N', "");
    b.rx = Rx::Mark;
}

void kermit_byte(Bootloader& b, uint8_t byte) {
    switch(b.rx) {
    case Rx::Mark:
        if(byte == kMark) {
            b.packet.clear();
            b.data.clear();
            b.rx = Rx::Len;
        }
        return;
    case Rx::Len:
        b.packet.push_back(byte);
        b.extended = unchar(byte) == 0;
        if(!b.extended && (unchar(byte) < 3 || unchar(byte) > 94)) return kermit_fail(b, "bad length");
        b.lenx = unchar(byte);
        b.rx = Rx::Seq;
        return;
    case Rx::Seq:
        b.packet.push_back(byte);
        b.seq = uint8_t(unchar(byte) & 63);
        b.rx = Rx::Type;
        return;
    case Rx::Type:
        b.packet.push_back(byte);
        b.type = byte;
        if(b.extended) {
            b.rx = Rx::LenX1;
        } else {
            b.data_len = b.lenx - 3;
            b.rx = b.data_len ? Rx::Data : Rx::Check;
        }
        return;
    case Rx::LenX1:
        b.packet.push_back(byte);
        b.rx = Rx::LenX2;
        return;
    case Rx::LenX2:
        b.packet.push_back(byte);
        b.lenx = unchar(b.packet[3]) * 95 + unchar(byte);
        b.rx = Rx::HCheck;
        return;
    case Rx::HCheck:
        if(byte != block_check(b.packet.data(), b.packet.size())) return kermit_fail(b, "bad header check");
        b.packet.push_back(byte);
        if(b.lenx < 1) return kermit_fail(b, "long packet without a check");
        /* As a receiver with a buffer of the agreed size: the whole packet, mark to check. */
        if(b.lenx + 7 > b.agreed_ext) {
            return kermit_fail(b, "long packet of " + std::to_string(b.lenx + 7) + " beyond " +
                                      std::to_string(b.agreed_ext));
        }
        b.data_len = b.lenx - 1;
        b.rx = b.data_len ? Rx::Data : Rx::Check;
        return;
    case Rx::Data:
        b.packet.push_back(byte);
        b.data.push_back(byte);
        if(--b.data_len == 0) b.rx = Rx::Check;
        return;
    case Rx::Check:
        if(byte != block_check(b.packet.data(), b.packet.size())) return kermit_fail(b, "bad block check");
        b.rx = Rx::Eol;
        return;
    case Rx::Eol:
        b.rx = Rx::Mark;
        if(byte != kEol) return kermit_fail(b, "no end of packet");
        kermit_packet_done(b);
        return;
    }
}

/* A UART samples well within 3 % of the rate (the divider rounds). */
bool rates_match(uint32_t a, uint32_t b) {
    uint32_t diff = a > b ? a - b : b - a;
    return uint64_t(diff) * 100 <= uint64_t(b) * 3;
}

void menu_byte(Bootloader& b, uint8_t byte) {
    bool silent = b.options.silent_after_menu;
    switch(b.state) {
    case State::WaitLeader:
        if(byte == 'U') {
            b.state = State::Menu;
            say(b, menu_text());
        } else {
            say(b, "\r\nEnter 'U' to continue\r\n");
        }
        return;
    case State::Menu:
    case State::Verdict:
        if(silent) return;
        if(byte == 'b') {
            b.state = State::BaudMenu;
            std::string rows = "\r\n";
            for(const BaudRow& row : kBaudRows) rows += std::string(1, row.choice) + " " + std::to_string(row.baud) + "\r\n";
            say(b, rows);
        } else if(byte == 'B' || byte == '4') {
            b.image_type = char(byte);
            b.state = State::ImageSlot;
            say(b, byte == 'B' ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
        } else if(byte == 'U') {
            say(b, menu_text());
        }
        return;
    case State::BaudMenu:
        for(const BaudRow& row : kBaudRows) {
            if(row.choice == char(byte)) {
                /* Its line moves at once: the device's leader may follow in the same burst. */
                b.status.line_baud = row.baud;
                sim_usart_set_peer_baud(SimUsart2, row.baud);
                b.state = State::BaudWaitLeader;
                return;
            }
        }
        b.state = State::Menu;
        say(b, "\r\nInvalid choice\r\nEnter Next Command\r\n");
        return;
    case State::BaudWaitLeader:
        /* A byte sent at another rate arrives garbled: only the leader at the new rate counts. */
        if(byte == 'U' && rates_match(sim_usart_configured_baud(SimUsart2), b.status.line_baud)) {
            /* The detection frame a moment later: the device first asks its port to measure. */
            b.state = State::BaudWaitNewLeader;
            b.detect_due = now() + 2;
            b.detect_pending = true;
            wake_ticker();
        }
        return;
    case State::BaudWaitNewLeader:
        if(byte == 'U') {
            b.state = State::Menu;
            say(b, "\r\nBaud Rate was updated successfully!\r\n" + menu_text());
        }
        return;
    case State::ImageSlot: {
        bool radio = b.image_type == 'B';
        bool ok = radio ? std::isxdigit(byte) : (std::isxdigit(byte) && byte != '0');
        if(!ok) {
            b.state = State::Menu;
            say(b, "\r\nInvalid image number\r\nEnter Next Command\r\n");
            return;
        }
        b.state = State::Kermit;
        b.status.image_type = b.image_type;
        kermit_reset(b);
        say(b, radio ? "\r\nSend NWP firmware(*.rps) \r\n" : "\r\nSend MCU firmware(*.rps)\r\n");
        return;
    }
    default: return;
    }
}

void on_byte(Bootloader& b, uint8_t byte) {
    if(b.state == State::Kermit) {
        kermit_byte(b, byte);
    } else if(b.state != State::Off && b.state != State::Installing) {
        menu_byte(b, byte);
    }
}

void check_detect(Bootloader& b) {
    if(!b.detect_pending || now() < b.detect_due) return;
    b.detect_pending = false;
    if(b.state == State::BaudWaitNewLeader) b.out += 'U';
}

void check_install(Bootloader& b) {
    if(b.state != State::Installing || now() < b.install_due) return;
    if(b.options.silent_install) return;
    b.state = State::Verdict;
    bool ok = image_valid(b.status.image);
    if(ok) {
        b.status.installs_ok++;
        if(b.image_type == 'B') {
            const std::string installed = version_of(b.status.image).substr(0, kSimCoprocessorVersionMax);
            flash_change([&](SimCoprocessorFlash& f) { f.nwp_version = installed; });
        }
        say(b, "\r\nUpgradation Successful\r\n");
    } else {
        b.status.installs_failed++;
        say(b, "\r\nUpgradation Failed\r\n");
    }
}

void world_busy_begin() {
    if(kernel_is_initialised()) kernel_world_busy_begin();
}
void world_busy_end() {
    if(kernel_is_initialised()) kernel_world_busy_end();
}

/* Bytes wait in the device's receiver and its receive interrupt is armed: it will take them. A
 * port that stopped receiving (or was switched off) takes nothing more. */
bool device_reading() {
    const uint32_t cr1 = sim_usart_read(SimUsart2, SimUsartCR1);
    const bool armed = (cr1 & SimUsartCr1Ue) && (cr1 & SimUsartCr1Re) && (cr1 & SimUsartCr1Rxneie);
    return armed && (sim_usart_read(SimUsart2, SimUsartISR) & SimUsartIsrRxne);
}

/* The port has no flow control and the host moves bytes faster than any wire: a burst beyond
 * the device's receive FIFO would overrun it. The line is paced as a wire paces it, so that the
 * device's receive interrupt keeps up: a FIFO's worth at a time, the next once the device has
 * taken it (a device that stops reading loses the rest, as on the wire). */
void paced_send(const std::string& out) {
    constexpr size_t kFifo = 8;
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    for(size_t at = 0; at < out.size(); at += kFifo) {
        size_t n = std::min(kFifo, out.size() - at);
        sim_usart_peer_send(SimUsart2, bytes + at, n);
        /* The clock is held meanwhile, so however slowly the host runs the device's interrupt,
         * no deadline passes before it has taken the bytes. */
        while(device_reading()) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

/* Sends what the dialogue produced. */
void flush(Bootloader& b, std::unique_lock<std::mutex>& guard) {
    std::string out;
    out.swap(b.out);
    /* The line taken before the state is let go: answers leave in the order they were made. */
    std::unique_lock send_guard(g_send_lock);
    guard.unlock();
    paced_send(out);
    send_guard.unlock();
    guard.lock();
}

/* Everything the device sent so far, answered. pre: the lock is held (by `guard`). */
void take_bytes(int fd, std::unique_lock<std::mutex>& guard) {
    uint8_t buffer[4096];
    for(;;) {
        ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(got <= 0) break;
        for(ssize_t i = 0; i < got; i++) on_byte(g_boot, buffer[i]);
        flush(g_boot, guard);
    }
}

/* The reader takes the device's bytes as they come, so the line never backs up into the
 * board (which holds the stepped clock while it moves bytes); it answers before the clock may
 * move on. */
void reader() {
    pthread_setname_np(pthread_self(), "cop-boot-rx");
    int fd = sim_usart_peer_socket(SimUsart2);
    while(!g_stopping.load()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {g_stop_fd, POLLIN, 0}};
        if(poll(p, 2, -1) <= 0 || p[0].revents == 0) continue;
        world_busy_begin();
        std::unique_lock guard(g_boot.lock);
        take_bytes(fd, guard);
        guard.unlock();
        world_busy_end();
    }
    g_reader_done.store(true);
}

/* The ticker follows the kernel's clock for the install time. While the bootloader runs it also
 * wakes at every tick and answers what the device sent before the clock may pass it: the reader
 * runs on the host's time, and on a loaded host the device's watchdog could otherwise fall due
 * over bytes still waiting in the line. */
void ticker() {
    pthread_setname_np(pthread_self(), "cop-boot-tick");
    const int fd = sim_usart_peer_socket(SimUsart2);
    while(!g_stopping.load()) {
        if(kernel_is_running() && kernel_clock_mode() == KernelClockStepped) {
            /* Until the next thing falls due; a new due time wakes it (wake_ticker). */
            KernelTick next = kernel_tick() + 1000;
            uint32_t mark;
            {
                std::lock_guard guard(g_boot.lock);
                if(g_boot.state != State::Off) next = kernel_tick() + 1;
                if(g_boot.detect_pending) next = std::min(next, std::max(g_boot.detect_due, kernel_tick() + 1));
                if(g_boot.state == State::Installing) next = std::min(next, std::max(g_boot.install_due, kernel_tick() + 1));
                /* A due time set after this look wakes the wait, also before it has begun. */
                mark = kernel_outside_wake_mark();
            }
            kernel_outside_wait_until_marked(next, mark);
        } else {
            /* While the bootloader is off there is nothing to answer (the reader takes the
             * bytes) until it is entered; while it runs, a look at every millisecond. */
            std::unique_lock guard(g_boot.lock);
            auto serving = [] {
                return g_stopping.load() || g_boot.state != State::Off || g_boot.detect_pending || !g_boot.out.empty();
            };
            if(serving()) {
                guard.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                g_ticker_wake.wait(guard, serving);
            }
        }
        if(g_stopping.load()) break;
        std::unique_lock guard(g_boot.lock);
        take_bytes(fd, guard);
        check_detect(g_boot);
        check_install(g_boot);
        flush(g_boot, guard);
    }
    if(kernel_is_initialised()) kernel_outside_done();
    g_ticker_done.store(true);
}

} // namespace

void bootloader_start() {
    g_stopping.store(false);
    g_reader_done.store(false);
    g_ticker_done.store(false);
    {
        std::lock_guard guard(g_boot.lock);
        g_boot.state = State::Off;
        g_boot.status = SimBootloaderStatus{};
    }
    g_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_reader = std::thread(reader);
    g_ticker = std::thread(ticker);
}

void bootloader_stop() {
    g_stopping.store(true);
    uint64_t one = 1;
    ssize_t ignored = write(g_stop_fd, &one, sizeof(one));
    (void)ignored;
    while(!g_ticker_done.load() || !g_reader_done.load()) {
        if(kernel_is_initialised()) kernel_outside_wake_all();
        g_ticker_wake.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_reader.join();
    g_ticker.join();
    close(g_stop_fd);
    g_stop_fd = -1;
    std::lock_guard guard(g_boot.lock);
    g_boot.state = State::Off;
    g_boot.options = SimBootloaderOptions{};
}

void bootloader_enter() {
    std::lock_guard guard(g_boot.lock);
    g_boot.state = State::WaitLeader;
    g_boot.status.active = true;
    g_boot.status.line_baud = kBootBaud;
    sim_usart_set_peer_baud(SimUsart2, kBootBaud);
    g_boot.image_type = 0;
    say(g_boot, "\r\nEnter 'U' to continue\r\n");
    g_ticker_wake.notify_all();
}

void bootloader_leave() {
    std::lock_guard guard(g_boot.lock);
    g_boot.state = State::Off;
    g_boot.status.active = false;
    g_boot.out.clear();
}

} // namespace coprocessor

using namespace coprocessor;

void sim_coprocessor_bootloader_set_options(const SimBootloaderOptions& options) {
    std::lock_guard guard(g_boot.lock);
    g_boot.options = options;
}

SimBootloaderStatus sim_coprocessor_bootloader_status(void) {
    std::lock_guard guard(g_boot.lock);
    return g_boot.status;
}

std::string sim_coprocessor_installed_nwp_version(void) {
    return sim_coprocessor_flash().nwp_version;
}
