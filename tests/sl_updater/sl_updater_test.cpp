/* Whole installs and probes against the simulated bootloader on USART2, in stepped time, with the
 * intercom link up beside them. */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coprocessor/bootloader.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"
#include "rps_image.h"
#include "sl_updater.h"
#include "storage_link_fixture.h"

namespace {

using link_test::run;

using rps_image::make;

/* Runs `body` on a firmware thread of its own (the updater's event loop needs one) and waits. */
void on_thread(std::function<void()> body) {
    // The nested lambda captures nothing, so it converts to the plain function pointer the thread
    // API takes; `body` travels through the context pointer instead. Joining before this function
    // returns is what keeps `&body` valid for the whole life of the thread.
    ASSERT_TRUE(run([&] {
        MivoThread* thread = mivo_thread_alloc_ex("SlUpdaterTest", 4096,
            [](void* context) -> int32_t {
                (*static_cast<std::function<void()>*>(context))();
                return 0;
            },
            &body);
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
    }));
}

// Keeps every report in arrival order. The callback is static so that it can be passed as a C
// function pointer, and `install` hands over the object itself as `context`.
struct Progress {
    std::vector<std::pair<SlUpdaterProgressPhase, uint8_t>> reports;
    static void callback(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
        static_cast<Progress*>(context)->reports.emplace_back(phase, percent);
    }
};

class SlUpdaterTest : public StorageLinkTest {
protected:
    // The base fixture has to be up first, because the card and the link are started on top of it.
    void SetUp() override {
        StorageLinkTest::SetUp();
        start_card_and_link();
    }

    // Writes to the default path of `install`, so a test that puts one image can install it
    // several times. The inner assertion leaves only the lambda; the outer one checks `run`
    // itself.
    void put_image(const std::string& image) {
        ASSERT_TRUE(run([&] { ASSERT_TRUE(storage_test::write_file(storage, "/ext/fw.rps", image)); }));
    }

    /* One run on a task of its own; the ticks it took. */
    SlUpdaterStatus install(bool stack, uint32_t install_timeout, uint8_t throttle, KernelTick* took = nullptr,
        Progress* progress = nullptr, const char* path = "/ext/fw.rps") {
        SlUpdaterStatus status = SlUpdaterStatusOk;
        // Taken before the thread exists, so the measured ticks also cover creating and freeing
        // the updater, not just the run.
        KernelTick start = kernel_tick();
        on_thread([&] {
            SlUpdater* updater = sl_updater_alloc();
            // Registered before the run starts, so that the first report is not lost.
            if(progress) sl_updater_set_progress_callback(updater, Progress::callback, progress);
            status = sl_updater_run(updater, path, stack, install_timeout, throttle);
            sl_updater_free(updater);
        });
        if(took) *took = kernel_tick() - start;
        return status;
    }
};

TEST_F(SlUpdaterTest, InstallsARadioStackOverManyPacketsAndTheNewVersionIsReportedAfterTheReset) {
    mivo_test::LogCapture log;
    SimBootloaderOptions options;
    options.max_ext_packet_length = 200; /* small packets: well over 64, the sequence wraps */
    sim_coprocessor_bootloader_set_options(options);
    // With the 64-byte header and the 4-byte CRC the image is 20068 bytes, which at no more than
    // 200 bytes a packet takes at least 101 packets.
    std::string image = make(20000, 2, 7);
    put_image(image);

    /* A channel open before the install: the co-processor's information list arrives on it. */
    /* Kept for the program: a frame may still come in after a failed assertion ends the test. */
    static struct Info {
        // Guards `text`, which the channel callback appends to while the test polls it.
        std::mutex lock;
        std::string text;
    } info;
    IntercomChannel* channel = nullptr;
    ASSERT_TRUE(run([&] {
        channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo,
            [](const void* data, size_t size, void* context) {
                auto* seen = static_cast<Info*>(context);
                std::lock_guard guard(seen->lock);
                seen->text.append(static_cast<const char*>(data), size);
            },
            &info);
    }));
    // The argument is a bit mask of channels, hence the shift of the channel id.
    ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdSlInfo));

    Progress progress;
    EXPECT_EQ(install(true, 30, 3, nullptr, &progress), SlUpdaterStatusOk);

    SimBootloaderStatus boot = sim_coprocessor_bootloader_status();
    EXPECT_EQ(boot.image.size(), image.size());
    // Compared inside EXPECT_TRUE, so that a mismatch prints the short message and not two binary
    // images of 20068 bytes.
    EXPECT_TRUE(std::string(boot.image.begin(), boot.image.end()) == image) << "the image arrived unchanged";
    // The name sent is not taken from the path: the file on the card is called fw.rps.
    EXPECT_EQ(boot.file_name, "FIRMWA.RPS");
    // The `stack` argument selects this: 'B' for a radio stack, '4' for an application image.
    EXPECT_EQ(boot.image_type, 'B');
    EXPECT_GT(boot.data_packets, 64u);
    EXPECT_LE(boot.max_lenx_seen, 200u);
    // `front()` on the empty list is never reached, since the message is evaluated only when the
    // expectation fails.
    EXPECT_TRUE(boot.errors.empty()) << boot.errors.front();
    EXPECT_EQ(boot.installs_ok, 1u);
    EXPECT_FALSE(boot.active) << "reset out of the bootloader";
    // Built from the header bytes of `make`: chip 0x0a and rom 0x0b give "ab", then major 2, minor
    // 7, security 1, patch 3, customer 0 and build 9.
    EXPECT_EQ(sim_coprocessor_info().front().second, "ab.2.7.1.3.0.9");
    EXPECT_NE(log.text().find("Established max len: 94, max ext len: 200"), std::string::npos);
    EXPECT_NE(log.text().find("Install success"), std::string::npos);

    /* The link was paused, not failed (nothing for the supervisor to reboot for), and comes back
     * with the co-processor's new firmware: the channel is announced again and the fresh
     * information list names the installed version. */
    EXPECT_EQ(status(), IntercomStatusOk);
    EXPECT_TRUE(wait_device_ready(1u << IntercomChannelIdSlInfo));
    // The callback only appends, so the text may begin with a list received before the install;
    // searching all of it finds the new version wherever it lands.
    EXPECT_TRUE(mivo_test::advance_until(
        [&] {
            std::lock_guard guard(info.lock);
            return info.text.find("ab.2.7.1.3.0.9") != std::string::npos;
        },
        5000));
    EXPECT_EQ(status(), IntercomStatusOk);

    ASSERT_FALSE(progress.reports.empty());
    // Only uploading reports are compared with each other; a percentage from another phase does
    // not disturb the order check.
    uint8_t last_upload = 0;
    bool awaiting = false;
    for(auto [phase, percent] : progress.reports) {
        EXPECT_LE(percent, 100);
        if(phase == SlUpdaterProgressPhaseUploading) {
            EXPECT_GE(percent, last_upload) << "uploading never goes back";
            last_upload = percent;
        }
        if(phase == SlUpdaterProgressPhaseAwaitingInstall) awaiting = true;
    }
    // The last uploading report may be 99 or 100, as the upper bound is checked separately for
    // every report.
    EXPECT_GE(last_upload, 99);
    EXPECT_TRUE(awaiting);
}

TEST_F(SlUpdaterTest, TheLineRunsAtTheThrottledRate) {
    struct Case {
        uint8_t throttle;
        uint32_t baud;
    } cases[] = {{0, 921600}, {9, 9600}};
    // One image serves both runs, because only the line rate differs between the cases.
    put_image(make(500, 1, 1));
    for(const Case& c : cases) {
        EXPECT_EQ(install(false, 15, c.throttle), SlUpdaterStatusOk) << int(c.throttle);
        EXPECT_EQ(sim_coprocessor_bootloader_status().line_baud, c.baud) << int(c.throttle);
        EXPECT_EQ(sim_coprocessor_bootloader_status().image_type, '4');
    }
}

TEST_F(SlUpdaterTest, FailuresEndTheRunAndTheCoprocessorStartsItsFirmware) {
    struct Case {
        const char* name;
        SimBootloaderOptions options;
        bool corrupt;
        const char* log_line;
    };
    SimBootloaderOptions nak, wrong_seq, silent, plain;
    // Each variant changes one option and leaves the others at their defaults, so a case fails for
    // a single reason. `plain` stays untouched: there the fault is in the image, whose CRC `make`
    // flips by one bit.
    nak.nak_data_packet = 1;
    wrong_seq.wrong_seq_data_packet = 1;
    silent.silent_after_menu = true;
    const Case cases[] = {
        {"NAK of a data packet", nak, false, "NAK received"},
        {"wrong sequence number", wrong_seq, false, "Broken sequencing"},
        {"corrupt image", plain, true, "Install failed"},
        {"silent menu", silent, false, "Watchdog expired"},
    };
    for(const Case& c : cases) {
        // A new capture for each case, so the expected line cannot come from an earlier one.
        mivo_test::LogCapture log;
        // Replaces the whole set of options, which keeps the fault of the previous case from
        // carrying over.
        sim_coprocessor_bootloader_set_options(c.options);
        put_image(make(12000, 1, 2, c.corrupt));
        KernelTick took = 0;
        EXPECT_EQ(install(true, 30, 3, &took), SlUpdaterStatusFailure) << c.name;
        EXPECT_NE(log.text().find(c.log_line), std::string::npos) << c.name;
        // Also brings the link back up before the next case begins its install.
        EXPECT_TRUE(wait_link_up()) << c.name << ": the link comes back with the co-processor's firmware";
        if(c.options.silent_after_menu) {
            // The lower bound shows the watchdog waited its three seconds, the upper one that the
            // 30-second install timeout passed to `install` was not used at this stage.
            EXPECT_GE(took, 3000u) << "three seconds of silence";
            EXPECT_LT(took, 3500u);
        }
    }
}

TEST_F(SlUpdaterTest, AMissingFileIsReportedWithoutTouchingTheCoprocessor) {
    mivo_test::LogCapture log;
    // Read before the run: an unchanged count afterwards shows that the co-processor was not
    // restarted, neither into the bootloader nor back.
    uint32_t boots = sim_coprocessor_status().boots;
    EXPECT_EQ(install(true, 30, 0, nullptr, nullptr, "/ext/none.rps"), SlUpdaterStatusFileNotFound);
    EXPECT_NE(log.text().find("Failed to open firmware file"), std::string::npos);
    EXPECT_EQ(sim_coprocessor_status().boots, boots);
}

TEST_F(SlUpdaterTest, ARadioStackInstallMaySpendItsWholeTimeoutInSilence) {
    struct Case {
        const char* name;
        uint32_t install_ms;
        bool silent;
        SlUpdaterStatus result;
        KernelTick min_ticks;
    } cases[] = {
        {"verdict after 25 s", 25000, false, SlUpdaterStatusOk, 25000},
        {"no verdict", 0, true, SlUpdaterStatusFailure, 30000},
    };
    put_image(make(2000, 3, 0));
    for(const Case& c : cases) {
        mivo_test::LogCapture log;
        SimBootloaderOptions options;
        options.install_ms = c.install_ms;
        options.silent_install = c.silent;
        sim_coprocessor_bootloader_set_options(options);
        KernelTick took = 0;
        EXPECT_EQ(install(true, 30, 3, &took), c.result) << c.name;
        EXPECT_GE(took, c.min_ticks) << c.name;
        // Leaves 6 s above the 30 s timeout for the upload and the resets.
        EXPECT_LT(took, 36000u) << c.name;
        EXPECT_NE(log.text().find("Setting install timeout to 30 seconds"), std::string::npos) << c.name;
    }
}

TEST_F(SlUpdaterTest, TheProbeReadsTheBootloaderVersion) {
    MivoString* version = nullptr;
    // Starts as a failure, so success can only come from the probe.
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    on_thread([&] {
        // Allocated on the firmware thread and released through `run` at the end; it outlives the
        // updater because the test reads it after the thread has ended.
        version = mivo_string_alloc();
        SlUpdater* updater = sl_updater_alloc();
        status = sl_update_probe(updater, 0, version);
        sl_updater_free(updater);
    });
    EXPECT_EQ(status, SlUpdaterStatusOk);
    EXPECT_EQ(std::string(mivo_string_get_cstr(version)), std::string("BootLoader Version ") + kSimBootloaderVersion);
    // The probe has to leave the bootloader again, otherwise the link would stay down.
    EXPECT_TRUE(wait_link_up());
    ASSERT_TRUE(run([&] { mivo_string_free(version); }));
}

} // namespace
