#include "host_curl.h"

#include <cstdlib>

#include "host_program.h"

CurlReply curl_stepped(SimProcess& sim, uint16_t port, const std::vector<std::string>& options,
    const std::string& path, uint32_t max_ticks) {
    std::vector<std::string> args = {"curl", "--silent", "--show-error", "--max-time", "60", "--write-out",
        "\n%{http_code} %{content_type}"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    HostProgram program(args);
    CurlReply reply;
    /* curl runs in host time: the clock moves only once it has had its turn and waits for the
     * device (or has ended), so the budget counts device time however long curl takes to start,
     * connect and read on a loaded machine. */
    auto done = [&] {
        program.wait_turn(kSimWallLimit);
        return program.finished();
    };
    if(!sim.step_until(done, max_ticks)) return reply;
    reply.exit_code = program.exit_code();
    reply.err = program.err();
    const std::string& out = program.out();
    const size_t last = out.rfind('\n');
    if(last == std::string::npos) return reply;
    reply.body = out.substr(0, last);
    const std::string tail = out.substr(last + 1);
    reply.status = std::atoi(tail.c_str());
    const size_t space = tail.find(' ');
    if(space != std::string::npos) reply.content_type = tail.substr(space + 1);
    return reply;
}
