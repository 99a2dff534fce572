/*
 * Gives tests a board with a fixed chip id, a ready-made record for the first OTP block and raw
 * access to the blocks, so that they can compare exact values. The scheduler stays stopped until a
 * test starts it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal_test.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_version.h"
#include "mivo_test.h"

/* uid registers 0x33221100 0x77665544 0xBBAA9988 */
constexpr const char* kUidConf = "uid = 00112233445566778899aabb\n";

class VersionTest : public hal_test::BoardTest {
protected:
    void SetUp() override {
        hal_test::BoardTest::SetUp();
        board.configure(kUidConf);
    }

    static std::vector<uint8_t> otp1_record(uint8_t index) {
        Otp1Data data{};
        /* The index is the caller's, so a test can also build a record that names the wrong block. */
        data.header = {MIVO_HAL_FLASH_OTP_MAGIC, index, 7};
        data.hw_timestamp = 1767225600;
        const uint8_t mac[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        memcpy(data.u5_usb_mac, mac, sizeof(mac));
        /* Copies the eight characters without a terminating zero. */
        memcpy(data.hw_model, "ZB-72X16", 8);
        data.hw_version = 3;
        data.hw_target = 14;
        data.hw_body = 2;
        data.hw_connect = 1;
        auto* bytes = reinterpret_cast<const uint8_t*>(&data);
        return std::vector<uint8_t>(bytes, bytes + sizeof(data));
    }

    static const uint8_t* otp(MivoHalFlashOtpBlock block) {
        return reinterpret_cast<const uint8_t*>(mivo_hal_flash_otp_get_block_address(block));
    }
};
