/* The BLE service on the simulated co-processor: a booted kernel in stepped time, the card, the
 * IP stack, the device name (over a cloud-link stand-in), a power record the test sets, the
 * intercom and the service, as the start-up would start them. */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble_i.h"
#include "coprocessor/ble.h"
#include "link_fixture.h"

inline void PrintTo(BleServiceStatus status, std::ostream* out) {
    *out << int(status);
}

/* One frame the device sent on the channel Ble, as the co-processor received it. */
struct SentFrame {
    BleFrameHeader header;
    std::vector<uint8_t> data;
};

class BleTest : public LinkTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Everything up to the end of the service's initialisation (status Ready, or Error); false
     * when it did not get there. `before_service` runs once the card and the co-processor are up
     * (files on the card, fault switches). */
    bool start_ble(const std::function<void()>& before_service = {}, bool expect_ready = true);

    /* Runs a blocking call on a body task; the clock is stepped until it returns. */
    bool call(const std::function<bool(Ble*)>& request, KernelTick max_ticks = 20000);
    BleServiceStatus status() const { return ble_get_status(ble); }
    bool wait_ble(BleServiceStatus status, KernelTick max_ticks = 5000);
    /* Enables, then links the simulated phone (paired or not) and waits for the status. */
    bool link_phone(bool paired);

    /* Frames the device sent on Ble since start, oldest first (the co-processor keeps 64). */
    static std::vector<SentFrame> sent();
    static std::vector<uint8_t> system_commands_sent();
    /* Sends a frame as the co-processor would. */
    static bool inject(const BleFrameHeader& header, const std::vector<uint8_t>& data);
    /* A characteristic pack of the given records. */
    static std::vector<uint8_t> pack(const std::vector<BleCharRecord>& records);

    std::vector<BleState> published();
    std::string log() const { return log_ ? log_->text() : ""; }
    std::string settings_file() const;
    void put_settings_file(const std::string& content) const;

    Ble* ble = nullptr;

private:
    static void on_state(const void* message, void* context);
    std::unique_ptr<mivo_test::LogCapture> log_;
    std::mutex lock_;
    std::vector<BleState> published_;
};
