/*
 * The simulated device: the firmware on the simulated CPU, with the simulated board around it.
 *
 *   zoltbar-sim [--state DIR] [--clock real|stepped] [--cli-port N] [--http-port N] [--shell-port N]
 *               [--panel-port N] [--wifi-cli-port N] [--wifi-http-port N] [--wav FILE]
 *               [--iperf-port N] [--usb-tap NAME] [--wifi-tap NAME]
 *
 * The console log goes to standard output; the program's own messages go to standard error.
 * Ctrl-C (or SIGTERM) powers the device off cleanly.
 */
#include "cli_local_socket.h"
#include "firmware_main.h"
#include "kernel/kernel.h"
#include "board/audio_sink.h"
#include "board/bh1730.h"
#include "board/board.h"
#include "card/card.h"
#include "access_point/access_point.h"
#include "coprocessor/coprocessor.h"
#include "panel/panel.h"
#include "panel/panel_switch.h"
#include "power/power_world.h"
#include "tap_link/tap_link.h"
#include "usb_host/usb_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

constexpr const char kProgram[] = "zoltbar-sim";
/* The light of an office, and the infrared share of daylight through a window. */
constexpr float kOfficeLux = 300;
constexpr float kDaylightIrRatio = 0.2f;
/* Exit status of a command line or port that cannot be used. */
constexpr int kExitUsage = 2;

struct Options {
    std::string state_dir = "./state";
    KernelClockMode clock = KernelClockReal;
    int cli_port = 2323;
    int http_port = 8080;
    int shell_port = 2324;
    int panel_port = 8090;
    int wifi_cli_port = kAccessPointShellPort;
    int wifi_http_port = kAccessPointHttpPort;
    std::string wav; /* where the speaker's sound is written, when set */
    std::string usb_tap; /* the TAP interface the USB link is bridged to, when set */
    std::string wifi_tap; /* the TAP interface on the access point's network, when set */
    int iperf_port = 0;  /* forwarded to the device's bandwidth test server when set */
};

void print_usage(FILE* out) {
    std::fprintf(out,
        "usage: %s [--state DIR] [--clock real|stepped] [--cli-port N] [--http-port N] [--shell-port N]\n"
        "       [--panel-port N] [--wifi-cli-port N] [--wifi-http-port N] [--wav FILE]\n"
        "       [--iperf-port N] [--usb-tap NAME] [--wifi-tap NAME]\n"
        "  --state DIR         what survives a reset: NVM record, card, ... (default ./state)\n"
        "  --clock real        the clock follows the host's (default)\n"
        "  --clock stepped     the clock stands still until the panel's API moves it\n"
        "  --cli-port N        the computer on the USB cable forwards 127.0.0.1:N to the device's\n"
        "                      shell on TCP port 23 (default 2323)\n"
        "  --http-port N       ... and 127.0.0.1:N to the device's TCP port 80 (default 8080)\n"
        "  --iperf-port N      ... and 127.0.0.1:N to its bandwidth test server, TCP port 5001\n"
        "                      (default: not forwarded)\n"
        "  --shell-port N      the device's shell on 127.0.0.1:N without the network, also while\n"
        "                      the cable is unplugged (default 2324)\n"
        "  --panel-port N      the panel's page and API on http://127.0.0.1:N (default 8090)\n"
        "  --wifi-cli-port N   the access point forwards 127.0.0.1:N to the shell on port 23 of\n"
        "                      the device's Wi-Fi address (default 2423)\n"
        "  --wifi-http-port N  ... and 127.0.0.1:N to port 80 of that address (default 8180)\n"
        "  --wav FILE          writes what the speaker plays to FILE (mono 16-bit WAV), anew\n"
        "                      at each start of the device\n"
        "  --usb-tap NAME      root only: the USB link goes to a new TAP interface NAME of this\n"
        "                      machine instead (no forwarded ports; give the interface an address\n"
        "                      in the device's USB network, 10.0.4.0/24, or run a DHCP client on it)\n"
        "  --wifi-tap NAME     root only: a new TAP interface NAME of this machine joins the access\n"
        "                      point's network beside the Wi-Fi forwards (give it %s/24;\n"
        "                      the device's Wi-Fi address is %s)\n"
        "  --help              this text\n",
        kProgram, kAccessPointTapHostAddress, kAccessPointFirstLease);
}

/* A command line that cannot be used: why, then the usage. */
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n");
    print_usage(stderr);
    std::exit(kExitUsage);
}

/* The name of a TAP interface this process can make. */
std::string parse_tap(const char* option, const char* name) {
    if(std::string why = sim::tap_link_unavailable(); !why.empty()) refuse("%s: %s", option, why.c_str());
    if(!sim::tap_link_name_valid(name)) {
        refuse("%s: \"%s\" is not an interface name (1 to 15 letters, digits, '-', '_', '.')", option, name);
    }
    return name;
}

int parse_port(const char* option, const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if(errno != 0 || end == text || *end != '\0' || value <= 0 || value > 65535) {
        refuse("%s: \"%s\" is not a port number (1 to 65535)", option, text);
    }
    return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
    Options options;
    for(int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if(std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_usage(stdout);
            std::exit(0);
        }
        bool known = std::strcmp(arg, "--state") == 0 || std::strcmp(arg, "--clock") == 0 ||
                     std::strcmp(arg, "--cli-port") == 0 || std::strcmp(arg, "--panel-port") == 0 ||
                     std::strcmp(arg, "--http-port") == 0 || std::strcmp(arg, "--shell-port") == 0 ||
                     std::strcmp(arg, "--wifi-cli-port") == 0 || std::strcmp(arg, "--wifi-http-port") == 0 ||
                     std::strcmp(arg, "--wav") == 0 || std::strcmp(arg, "--usb-tap") == 0 ||
                     std::strcmp(arg, "--iperf-port") == 0 || std::strcmp(arg, "--wifi-tap") == 0;
        if(!known) refuse("unknown option \"%s\"", arg);
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if(!value) refuse("%s needs a value", arg);
        if(std::strcmp(arg, "--state") == 0) {
            options.state_dir = value;
        } else if(std::strcmp(arg, "--clock") == 0) {
            if(std::strcmp(value, "real") == 0) {
                options.clock = KernelClockReal;
            } else if(std::strcmp(value, "stepped") == 0) {
                options.clock = KernelClockStepped;
            } else {
                refuse("%s: \"%s\" is neither real nor stepped", arg, value);
            }
        } else if(std::strcmp(arg, "--wav") == 0) {
            options.wav = value;
        } else if(std::strcmp(arg, "--usb-tap") == 0) {
            options.usb_tap = parse_tap(arg, value);
        } else if(std::strcmp(arg, "--wifi-tap") == 0) {
            options.wifi_tap = parse_tap(arg, value);
        } else if(std::strcmp(arg, "--cli-port") == 0) {
            options.cli_port = parse_port(arg, value);
        } else if(std::strcmp(arg, "--http-port") == 0) {
            options.http_port = parse_port(arg, value);
        } else if(std::strcmp(arg, "--iperf-port") == 0) {
            options.iperf_port = parse_port(arg, value);
        } else if(std::strcmp(arg, "--shell-port") == 0) {
            options.shell_port = parse_port(arg, value);
        } else if(std::strcmp(arg, "--wifi-cli-port") == 0) {
            options.wifi_cli_port = parse_port(arg, value);
        } else if(std::strcmp(arg, "--wifi-http-port") == 0) {
            options.wifi_http_port = parse_port(arg, value);
        } else {
            options.panel_port = parse_port(arg, value);
        }
        ++i;
    }
    const struct {
        const char* name;
        int port;
    } ports[] = {{"--cli-port", options.cli_port}, {"--http-port", options.http_port},
        {"--shell-port", options.shell_port}, {"--panel-port", options.panel_port},
        {"--wifi-cli-port", options.wifi_cli_port}, {"--wifi-http-port", options.wifi_http_port},
        {"--iperf-port", options.iperf_port}};
    for(size_t i = 0; i < std::size(ports); i++) {
        for(size_t j = i + 1; j < std::size(ports); j++) {
            if(ports[i].port != 0 && ports[i].port == ports[j].port) {
                refuse("%s and %s: both ask for port %d", ports[i].name, ports[j].name, ports[i].port);
            }
        }
    }
    if(!options.usb_tap.empty() && options.usb_tap == options.wifi_tap) {
        refuse("--usb-tap and --wifi-tap: both ask for interface %s", options.usb_tap.c_str());
    }
    return options;
}

/* One simulator to a state folder, as one device to its card and memories: a second one would
 * write the same files beside the first. The lock lives as long as the process; at a reset the
 * descriptor closes with the exec and the new image takes the lock again. It holds the owner's
 * process id, for the message of the one refused. */
void lock_state_dir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/simulator.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        /* Without the number the lock still holds: only a refused one's message lacks it. */
        [[maybe_unused]] const bool noted =
            ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
        return;
    }
    if(fd < 0 || errno != EWOULDBLOCK) {
        std::fprintf(stderr, "%s: --state %s: cannot lock %s: %s\n", kProgram, dir.c_str(), path.c_str(),
            std::strerror(errno));
        std::exit(kExitUsage);
    }
    char owner[32] = {};
    const ssize_t got = pread(fd, owner, sizeof(owner) - 1, 0);
    owner[got > 0 ? got : 0] = '\0';
    owner[std::strcspn(owner, "\n")] = '\0';
    std::fprintf(stderr,
        "%s: --state %s: the state folder is in use by another simulator%s%s%s; stop that one first, or give this one "
        "a state folder of its own\n",
        kProgram, dir.c_str(), owner[0] ? " (process " : "", owner, owner[0] ? ")" : "");
    std::exit(kExitUsage);
}

/* A port in use (another simulator, say) leaves the device running without what it would serve. */
void port_unusable(const char* option, int port, int error, const char* what) {
    std::fprintf(stderr, "%s: %s %d: cannot listen on 127.0.0.1:%d: %s; %s\n", kProgram, option, port, port,
        std::strerror(error), what);
}

/* 0 when the port can be listened on now, else the error. */
int probe_port(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return errno;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 1) == 0 ? 0 : errno;
    close(fd);
    return error;
}

/* Signals are taken by one host thread, never inside the simulated CPU. */
void start_signal_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        pthread_setname_np(pthread_self(), "signals");
        int sig = 0;
        sigwait(&set, &sig);
        std::fprintf(stderr, "%s: powering off\n", kProgram);
        sim_board_power_off();
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    lock_state_dir(options.state_dir);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::fprintf(stderr, "%s: starting with state %s, clock %s\n", kProgram, options.state_dir.c_str(),
        options.clock == KernelClockReal ? "real" : "stepped");
    sim_board_set_state_dir(options.state_dir.c_str());
    sim_board_set_reset_reexec(true);
    /* A new device's card comes with what the factory put on it. */
    sim_card_set_factory_files(true);
    sim_card_set_card_image(ZOLTBAR_CARD_IMAGE_DIR);
    /* The room the device stands in: office light, until the panel changes it. */
    sim_bh1730_set_light(kOfficeLux, kDaylightIrRatio);
    start_signal_thread();

    kernel_init(options.clock);
    if(!options.wav.empty()) sim_audio_sink_set_wav(options.wav.c_str());
    /* The power path on its clock: the battery, the charger on its bus and the cable in the USB-C
     * port, there before the firmware first looks. */
    sim_power_attach();
    /* The device's shell on a loopback port without the network: the way in while the cable is
     * unplugged. */
    bool shell = cli_local_socket_start(static_cast<uint16_t>(options.shell_port));
    if(!shell) port_unusable("--shell-port", options.shell_port, errno, "the shell is not offered");
    /* The computer on the USB cable, plugged in from the start like the supply. */
    SimUsbHostConfig usb_host;
    usb_host.cli_port = static_cast<uint16_t>(options.cli_port);
    usb_host.http_port = static_cast<uint16_t>(options.http_port);
    usb_host.iperf_port = static_cast<uint16_t>(options.iperf_port);
    usb_host.tap = options.usb_tap;
    if(std::string error; !sim_usb_host_start(usb_host, &error)) {
        std::fprintf(stderr, "%s: --usb-tap %s: %s\n", kProgram, options.usb_tap.c_str(), error.c_str());
        return kExitUsage;
    }
    /* ---- Co-processor and panel (intercom helper's block) ---- */
    /* The co-processor runs beside the device from power-on; the panel is its body in a page. */
    /* The switch sits where it was left before a reset. */
    SimCoprocessorConfig coprocessor;
    coprocessor.switch_position = sim_panel_switch_position_kept();
    sim_coprocessor_start(coprocessor);
    /* The access point behind the co-processor's radio, with host ports to the Wi-Fi address. */
    SimAccessPointForwards wifi_forwards;
    wifi_forwards.shell_port = static_cast<uint16_t>(options.wifi_cli_port);
    wifi_forwards.http_port = static_cast<uint16_t>(options.wifi_http_port);
    if(std::string error; !sim_access_point_start(wifi_forwards, options.wifi_tap, &error)) {
        std::fprintf(stderr, "%s: --wifi-tap %s: %s\n", kProgram, options.wifi_tap.c_str(), error.c_str());
        /* The USB host and the co-processor run already: out without tearing them down. */
        std::_Exit(kExitUsage);
    }
    /* The panel says only that it could not listen: why is found out first. */
    bool panel = false;
    if(int error = probe_port(options.panel_port); error != 0) {
        port_unusable("--panel-port", options.panel_port, error, "the panel is not offered");
    } else {
        panel = sim_panel_start(static_cast<uint16_t>(options.panel_port));
    }
    /* ---- end of the co-processor and panel block ---- */
    if(panel) std::fprintf(stderr, "%s: panel on http://127.0.0.1:%d\n", kProgram, options.panel_port);
    if(shell) std::fprintf(stderr, "%s: shell on 127.0.0.1:%d\n", kProgram, options.shell_port);
    if(options.usb_tap.empty()) {
        std::fprintf(stderr, "%s: once the USB link is up, the shell on port 23 on 127.0.0.1:%d, port 80 on 127.0.0.1:%d\n",
            kProgram, options.cli_port, options.http_port);
    } else {
        std::fprintf(stderr, "%s: the USB link is on TAP interface %s (the device at 10.0.4.20 by default)\n", kProgram,
            options.usb_tap.c_str());
    }
    std::fprintf(stderr, "%s: once Wi-Fi is up, the shell on port 23 on 127.0.0.1:%d, port 80 on 127.0.0.1:%d\n",
        kProgram, options.wifi_cli_port, options.wifi_http_port);
    if(!options.wifi_tap.empty()) {
        std::fprintf(stderr, "%s: the access point's network is on TAP interface %s (give it %s/24; the device at %s)\n",
            kProgram, options.wifi_tap.c_str(), kAccessPointTapHostAddress, kAccessPointFirstLease);
    }
    firmware_main();
}
