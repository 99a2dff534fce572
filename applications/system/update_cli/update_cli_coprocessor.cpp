/* The co-processor's images and its bootloader from the shell. */
#include <cstdio>

#include "sl_updater.h"
#include "update_cli_i.h"

namespace {

constexpr int kAttempts = 3;
// Seconds given to sl_updater_run for each attempt; the stack image gets twice the time of an
// application image.
constexpr uint32_t kApplicationInstallSeconds = 15;
constexpr uint32_t kStackInstallSeconds = 30;

/* The progress lines rewrite themselves: each moves up over the one before. */
struct ProgressPrinter {
    // The phase last printed, by which the callback knows whether there is a progress line of its
    // own to overwrite.
    SlUpdaterProgressPhase phase = SlUpdaterProgressPhaseNone;
    unsigned spinner = 0;

    static void callback(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
        static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
        auto* printer = static_cast<ProgressPrinter*>(context);
        if(phase != printer->phase) {
            // The codes below move up one line and clear it. This blank line gives them one to
            // clear, so the message printed before the phase began survives.
            printf("\r\n");
            printer->phase = phase;
        }
        if(phase == SlUpdaterProgressPhaseUploading) {
            printf("\033[1A\033[0K\rUploading: %d%%...\r\n", int(percent));
        } else if(phase == SlUpdaterProgressPhaseAwaitingInstall) {
            // The remainder by 4 cycles through the four signs. It stays in step even when the
            // counter wraps, as its range is a multiple of 4.
            printf("\033[1A\033[0K\rAwaiting installation... %c\r\n", kSpinner[printer->spinner++ % 4]);
        }
        fflush(stdout);
    }
};

} // namespace

void update_cli_install_coprocessor(const char* image_path, bool is_stack_image) {
    printf("Starting update...\r\n");
    SlUpdater* updater = sl_updater_alloc();
    ProgressPrinter printer;
    sl_updater_set_progress_callback(updater, ProgressPrinter::callback, &printer);
    const uint32_t timeout = is_stack_image ? kStackInstallSeconds : kApplicationInstallSeconds;
    for(int attempt = 1; attempt <= kAttempts; attempt++) {
        // Back to no phase, so that the first progress of a retry opens a fresh line and does not
        // wipe the "retrying" message.
        printer.phase = SlUpdaterProgressPhaseNone;
        /* Each retry one line rate slower: 921600, 460800, 230400 baud. */
        const SlUpdaterStatus status =
            sl_updater_run(updater, image_path, is_stack_image, timeout, uint8_t(attempt - 1));
        if(status == SlUpdaterStatusOk) {
            printf("Update installed successfully.\r\n");
            break;
        }
        // Another attempt would look for the same file, so this ends the loop at once.
        if(status == SlUpdaterStatusFileNotFound) {
            printf("Firmware file not found: %s.\r\n", image_path);
            break;
        }
        if(attempt < kAttempts) {
            printf("Update installation failed, retrying: %d/%d...\r\n", attempt, kAttempts);
        } else {
            printf("Update installation failed.\r\n");
        }
    }
    sl_updater_free(updater);
}

// Needs no image: it only asks for the version text. The loop index gives speed steps 0, 1 and 2,
// as for an install, and the first success ends it.
void update_cli_probe_coprocessor(void) {
    SlUpdater* updater = sl_updater_alloc();
    MivoString* version = mivo_string_alloc();
    for(int attempt = 1; attempt <= kAttempts; attempt++) {
        printf("Probing...\r\n");
        // Flushed so that the line is out before the probe blocks.
        fflush(stdout);
        if(sl_update_probe(updater, uint8_t(attempt - 1), version) == SlUpdaterStatusOk) {
            printf("Success\r\n%s\r\n", mivo_string_get_cstr(version));
            break;
        }
        if(attempt < kAttempts) {
            printf("Probing failed, retrying (%d/%d)\r\n", attempt, kAttempts);
        } else {
            printf("Probe failed\r\n");
        }
    }
    mivo_string_free(version);
    sl_updater_free(updater);
}
