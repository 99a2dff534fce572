/*
 * The simulated device: the firmware on the simulated CPU, with the simulated board around it.
 *
 *   zoltbar-sim [--state DIR] [--clock real|stepped] [--http-port N] [--cli-port N] [--panel-port N]
 *
 * The console log goes to standard output. Ctrl-C (or SIGTERM) powers the device off cleanly.
 */
#include "cli_local_socket.h"
#include "firmware_main.h"
#include "kernel/kernel.h"
#include "board/board.h"
#include "coprocessor/coprocessor.h"
#include "panel/panel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string state_dir = "./state";
    KernelClockMode clock = KernelClockReal;
    int http_port = 8080;
    int cli_port = 2323;
    int panel_port = 8090;
};

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
        "usage: %s [--state DIR] [--clock real|stepped] [--http-port N] [--cli-port N] [--panel-port N]\n",
        program);
    std::exit(2);
}

int parse_port(const char* program, const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if(!end || *end != '\0' || value <= 0 || value > 65535) usage(program);
    return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
    Options options;
    for(int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if(!value) usage(argv[0]);
        if(std::strcmp(arg, "--state") == 0) {
            options.state_dir = value;
        } else if(std::strcmp(arg, "--clock") == 0) {
            if(std::strcmp(value, "real") == 0) {
                options.clock = KernelClockReal;
            } else if(std::strcmp(value, "stepped") == 0) {
                options.clock = KernelClockStepped;
            } else {
                usage(argv[0]);
            }
        } else if(std::strcmp(arg, "--http-port") == 0) {
            options.http_port = parse_port(argv[0], value);
        } else if(std::strcmp(arg, "--cli-port") == 0) {
            options.cli_port = parse_port(argv[0], value);
        } else if(std::strcmp(arg, "--panel-port") == 0) {
            options.panel_port = parse_port(argv[0], value);
        } else {
            usage(argv[0]);
        }
        ++i;
    }
    return options;
}

/* Signals are taken by one host thread, never inside the simulated CPU. */
void start_signal_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        sigwait(&set, &sig);
        std::fprintf(stderr, "zoltbar-sim: powering off\n");
        sim_board_power_off();
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::fprintf(stderr, "zoltbar-sim: starting with state %s, clock %s\n", options.state_dir.c_str(),
        options.clock == KernelClockReal ? "real" : "stepped");
    sim_board_set_state_dir(options.state_dir.c_str());
    sim_board_set_reset_reexec(true);
    start_signal_thread();

    kernel_init(options.clock);
    /* The device's shell on a loopback port, as a network transport would serve it. */
    cli_local_socket_start(static_cast<uint16_t>(options.cli_port));
    /* ---- Co-processor and panel (intercom helper's block) ---- */
    /* The co-processor runs beside the device from power-on; the panel is its body in a page. */
    sim_coprocessor_start(SimCoprocessorConfig{});
    sim_panel_start(static_cast<uint16_t>(options.panel_port));
    /* ---- end of the co-processor and panel block ---- */
    firmware_main();
}
