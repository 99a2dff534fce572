/*
 * The co-processor's end of USART1: the byte stream of the board's peer socket and the two flow
 * control lines, from the co-processor's side.
 *
 * Receiving: a thread reads what the device sends and hands it to the owner, holding the stepped
 * clock still while the owner deals with it. The co-processor's RTS is the device's CTS (PB4):
 * low while it takes bytes.
 *
 * Sending: a queue and a thread. Each queued block holds the clock still from the moment it is
 * queued until the device's port has it, except while the device's RTS (PB3) is high: then the
 * device cannot take bytes, the block waits, and time may move on meanwhile. The fall of RTS
 * takes the holds back at once, in the thread that lowered it.
 *
 * Line timing (optional, host time): both directions are paced at the link's baud rate, so the
 * stream is no faster than the wire; without it bytes move as fast as the host moves them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace coprocessor {

constexpr uint32_t kLinkBaud = 11250000;
constexpr uint32_t kBitsPerByte = 10; /* start, 8 data, stop */

class Link {
public:
    using BytesHandler = std::function<void(const uint8_t* data, size_t size)>;

    void open(BytesHandler on_bytes);
    void close();

    /* Queues bytes for the device. */
    void send(std::vector<uint8_t> bytes);
    /* Forgets what is queued and not yet sent (a reset). */
    void drop_queued();

    /* The device's CTS: held low (ready), held high (not ready) or let go (in reset). With line
     * timing the receiver also holds it high while a frame's worth waits unread: the wire is
     * still busy with what came before. */
    void cts_ready(bool ready);
    void cts_release();

    void set_line_timing(bool on);

private:
    bool wait_for_bytes();
    void receive_loop();
    void send_loop();
    bool device_rts_high() const;
    void apply_cts();
    void pacing_hold(bool hold);
    static void on_rts_change(uint32_t, uint32_t, bool, uint64_t, void* context);
    void pace(std::chrono::steady_clock::time_point& line_free, size_t bytes);

    BytesHandler on_bytes_;
    int fd_ = -1;
    int wake_fd_ = -1;
    int rts_watch_ = -1;
    bool closing_ = false;
    bool line_timing_ = false;
    enum class Cts { Released, Ready, NotReady };
    std::mutex cts_lock_;
    Cts cts_ = Cts::Released;
    bool pacing_hold_ = false;
    std::atomic<bool> receiver_done_{false};

    std::mutex lock_;
    std::condition_variable changed_;
    struct Block {
        std::vector<uint8_t> bytes;
        bool holds_clock; /* counted in the world's busy count */
    };
    std::deque<Block> queue_;
    std::thread receiver_;
    std::thread sender_;
    std::chrono::steady_clock::time_point rx_line_free_{};
    std::chrono::steady_clock::time_point tx_line_free_{};
};

} // namespace coprocessor
