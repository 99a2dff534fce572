/* The "fetch" command as a shell runs it, against a server inside the device and the card: what
 * the terminal shows of a response, saving to a file with its progress line, the ways a save
 * fails, and a download that the terminal stops or leaves. Everything runs in stepped time. */
#include <cstdio>
#include <regex>
#include <string>

#include "card/card.h"
#include "command_run.h"
#include "fetch_cli.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "network_card_fixture.h"
#include "storage.h"
#include "storage_fixture.h"
#include "test_http_server.h"

using namespace network_test;

namespace {

constexpr const char kRed[] = "\033[31m";
constexpr const char kReset[] = "\033[0m";

using FetchCliTest = NetworkCardTest;

/* What a command printed, and whether it had ended within the limit. */
struct Printed {
    std::string out;
    bool finished = false;
};

/* Reads what `cmd` prints until it ends, at most `limit_ms`. */
Printed read_to_end(mivo_test::CommandRun& cmd, uint32_t limit_ms) {
    Printed printed;
    for(uint32_t waited = 0; !cmd.finished() && waited < limit_ms; waited += 50) printed.out += cmd.take(50);
    printed.finished = cmd.finished();
    printed.out += cmd.take(0);
    return printed;
}

/* Runs "fetch <args>" to its end (generous against the client's 5 s of silence). */
Printed fetch(const std::string& args, uint32_t limit_ms = 30000) {
    mivo_test::CommandRun cmd(fetch_command, args);
    Printed printed = read_to_end(cmd, limit_ms);
    EXPECT_TRUE(printed.finished) << args << "\n" << printed.out;
    return printed;
}

std::string body_of(size_t size) {
    std::string body;
    for(size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('A' + (i * 7) % 26));
    return body;
}

/* The URL of `path` on `server` without its "http://". */
std::string without_scheme(const test_http::Server& server, const std::string& path) {
    return server.url(path).substr(std::string("http://").size());
}

TEST_F(FetchCliTest, WithoutAUrlItPrintsTheUsage) {
    ASSERT_TRUE(run([] {
        const Printed p = fetch("");
        EXPECT_EQ(p.out.rfind("Usage:\r\nfetch <url> [path]", 0), 0u) << p.out;
        EXPECT_NE(p.out.find("http:// or https://"), std::string::npos) << p.out;
        EXPECT_NE(p.out.find(":port"), std::string::npos) << p.out;
        EXPECT_NE(p.out.find("saved"), std::string::npos) << p.out;
    }));
}

TEST_F(FetchCliTest, TheResponseIsPrintedWithItsControlBytesEscaped) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    std::vector<Case> cases;
    for(int b = 0; b <= 9; ++b) {
        char shown[8];
        snprintf(shown, sizeof(shown), " [%02x] ", b);
        cases.push_back({std::string(1, static_cast<char>(b)), shown});
    }
    const std::vector<Case> rest = {
        {"\x0a", "\n"},
        {"\x0b", " [0b] "},
        {"\x0c", " [0c] "},
        {"\x0d", "\r"},
        {"\x0e", " [0e] "},
        {"\x0f", " [0f] "},
        /* ESC and the other controls above 15 would let a body drive the terminal. */
        {"\x10", " [10] "},
        {"\x1b[2J", " [1b] [2J"},
        {"\x1f", " [1f] "},
        {"\x7f", " [7f] "},
        {" ~Az", " ~Az"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\x80\xff", "\x80\xff"},
    };
    cases.insert(cases.end(), rest.begin(), rest.end());
    std::string body;
    std::string shown;
    for(const Case& c : cases) {
        body += "<" + c.bytes + ">";
        shown += "<" + c.shown + ">";
    }
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        server.put("/page", {.body = body});
        /* No scheme: plain HTTP. */
        const Printed p = fetch(without_scheme(server, "/page"));
        server.stop();
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].rfind("GET /page HTTP/1.0\r\n", 0), 0u) << server.requests()[0];
        /* The head comes first, then the body, then the closing line end. */
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        const size_t at = p.out.find(head);
        ASSERT_NE(at, std::string::npos) << p.out;
        EXPECT_EQ(p.out.substr(at + head.size()), shown + "\r\n");
        EXPECT_EQ(p.out.find("Error"), std::string::npos) << p.out;
    }));
}

TEST_F(FetchCliTest, ALargeResponseReachesTheTerminalWhole) {
    /* Many times the command's 4 KiB buffer, through a pipe smaller than the body: the download
     * goes at the terminal's pace, and the bytes still buffered when the client is done are
     * printed too. */
    const std::string body = body_of(200 * 1024);
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        server.put("/big", {.body = body});
        mivo_test::CommandRun cmd(fetch_command, server.url("/big"), 8192);
        const Printed p = read_to_end(cmd, 60000);
        server.stop();
        ASSERT_TRUE(p.finished);
        ASSERT_GE(p.out.size(), body.size() + 2);
        EXPECT_TRUE(p.out.compare(p.out.size() - body.size() - 2, body.size(), body) == 0);
        EXPECT_EQ(p.out.substr(p.out.size() - 2), "\r\n");
    }));
}

/* The last progress line of `out`: what follows its last "\r" that starts one. */
std::string last_progress(const std::string& out) {
    const size_t at = out.rfind("\033[42m\033[30m\rDownloaded: ");
    if(at == std::string::npos) return "<none>";
    const size_t end = out.find("\r\n", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(FetchCliTest, SavingToAFileShowsItsProgressAndKeepsTheBody) {
    struct Case {
        const char* name;
        size_t size;
        bool send_length;
        const char* totals; /* the figures of the last progress line */
    } cases[] = {
        {"1000 bytes", 1000, true, "1000B/1000B"},
        {"2048 bytes, still in bytes", 2048, true, "2048B/2048B"},
        {"2049 bytes, in kB", 2049, true, "2kB/2kB"},
        {"300 kB", 300 * 1024, true, "300kB/300kB"},
        {"300 kB without a length", 300 * 1024, false, "Total: 300kB"},
    };
    const std::regex with_length(
        "\033\\[42m\033\\[30m\rDownloaded: \\[100%\\]\033\\[0m \\[={20}\\] *[0-9]+\\.[0-9]{2} kB/s, ([0-9a-zA-Z/]+) {8}");
    const std::regex without_length(
        "\033\\[42m\033\\[30m\rDownloaded: \033\\[0m *[0-9]+\\.[0-9]{2}kB/s, (Total: [0-9]+kB) {8}");
    const char* target = "/ext/downloads/file.bin";
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string body = body_of(c.size);
            server.put("/f", {.body = body, .send_length = c.send_length});
            const Printed p = fetch(server.url("/f") + " " + target);
            const std::string line = last_progress(p.out);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, c.send_length ? with_length : without_length)) << line;
            EXPECT_EQ(m[1].str(), c.totals);
            EXPECT_NE(p.out.find("\r\n\033[32mFile successfully saved to /ext/downloads/file.bin\r\n\033[0m"),
                std::string::npos)
                << p.out;
            EXPECT_TRUE(storage_test::read_file(storage, target) == body) << "the saved file is the body";
            storage_simply_remove(storage, target);
        }
        server.stop();
    }));
}

TEST_F(FetchCliTest, ProgressShowsTheBarAndASpinnerUntilTheFirstReport) {
    /* 300 pieces of 1000 bytes, 20 ms apart: reports come every 96 pieces, and the line shows
     * how far the download is. Before the first report the spinner turns. */
    const std::string body = body_of(300 * 1000);
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        server.put("/f", {.body = body, .piece_size = 1000, .piece_interval_ms = 20});
        const Printed p = fetch(server.url("/f") + " /ext/p.bin");
        server.stop();
        EXPECT_NE(p.out.find("\rWaiting... |\rWaiting... /\rWaiting... -\rWaiting... \\\rWaiting... |"),
            std::string::npos)
            << p.out.substr(0, 200);
        const std::regex line(
            "\033\\[42m\033\\[30m\rDownloaded: \\[ *([0-9]+)%\\]\033\\[0m \\[(=*) *\\] +[0-9.]+ kB/s, ([0-9]+)kB/292kB");
        int reports = 0;
        int last_percent = -1;
        for(auto it = std::sregex_iterator(p.out.begin(), p.out.end(), line); it != std::sregex_iterator(); ++it) {
            const int percent = std::stoi((*it)[1].str());
            const size_t cells = (*it)[2].length();
            EXPECT_GT(percent, last_percent) << "each report further on";
            /* The bar and the percentage tell the same: a cell for every 5 %. */
            EXPECT_EQ(cells, static_cast<size_t>(percent / 5)) << (*it)[0].str();
            last_percent = percent;
            ++reports;
        }
        EXPECT_GE(reports, 2) << "a report on the way, and one at the end" << p.out;
        EXPECT_EQ(last_percent, 100);
        EXPECT_TRUE(storage_test::read_file(storage, "/ext/p.bin") == body);
        storage_simply_remove(storage, "/ext/p.bin");
    }));
}

TEST_F(FetchCliTest, AHostThatCannotBeReachedPrintsTheClientsError) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"http://127.0.0.1:9/x", ""}, /* nobody listens */
        {"update.example/x", "name not resolved"}, /* no name server on this network */
        {"ftp://127.0.0.1/x", "Failed to create connection"},
        {"http://127.0.0.1:9/x /ext/never.bin", ""},
    };
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            const Printed p = fetch(c.args);
            EXPECT_NE(p.out.find(std::string(kRed) + "Error: " + kReset + c.error), std::string::npos)
                << c.args << ": " << p.out;
            EXPECT_EQ(p.out.find("successfully"), std::string::npos) << c.args << ": " << p.out;
        }
        EXPECT_FALSE(storage_file_exists(storage, "/ext/never.bin"));
    }));
}

TEST_F(FetchCliTest, CtrlCOrAClosedTerminalStopsADownloadAndDeletesItsFile) {
    enum class Stop { CtrlC, CloseTerminal };
    const struct Case {
        const char* name;
        Stop stop;
        test_http::Resource resource;
        /* The terminal's side of the pipe: a small one that it never reads fills at once. */
        size_t pipe_capacity;
    } cases[] = {
        /* 1000 pieces 100 ms apart: a download of 100 s, stopped after 2. */
        {"Ctrl-C", Stop::CtrlC, {.body = body_of(1000 * 100), .piece_size = 100, .piece_interval_ms = 100}, 65536},
        /* The terminal reads nothing: the pipe fills, the command waits on it, the client on the
         * command. Then the terminal closes; the command must end and free everything (the heap
         * check after the test), or the run's limit fails the test. */
        {"closed terminal", Stop::CloseTerminal,
            {.body = body_of(2 * 1024 * 1024), .piece_size = 4096, .piece_interval_ms = 10}, 256},
    };
    for(const Case& c : cases) {
        for(const char* target : {"", " /ext/stopped.bin"}) {
            SCOPED_TRACE(std::string(c.name) + target);
            mivo_test::RunOptions limit;
            limit.max_ticks = 20000;
            ASSERT_TRUE(run(
                [&] {
                    test_http::Server server;
                    server.start();
                    server.put("/slow", c.resource);
                    {
                        mivo_test::CommandRun cmd(fetch_command, server.url("/slow") + target, c.pipe_capacity);
                        if(c.stop == Stop::CtrlC) {
                            std::string out = cmd.take(2000);
                            EXPECT_FALSE(cmd.finished());
                            cmd.send("\x03");
                            const Printed p = read_to_end(cmd, 5000);
                            EXPECT_TRUE(p.finished) << "the command ends soon after Ctrl-C";
                            out += p.out;
                            if(*target != '\0') {
                                EXPECT_NE(out.find("Error: Failed to save file to /ext/stopped.bin"), std::string::npos)
                                    << out;
                            } else {
                                EXPECT_LT(out.size(), c.resource.body.size() / 2);
                            }
                        } else {
                            mivo_delay_ms(3000);
                            EXPECT_FALSE(cmd.finished());
                            /* The destructor closes the pipe and waits for the command. */
                        }
                    }
                    server.stop();
                    if(*target != '\0') {
                        EXPECT_FALSE(storage_file_exists(storage, "/ext/stopped.bin"));
                    }
                },
                limit));
        }
    }
}

TEST_F(FetchCliTest, TargetsThatCannotBeWrittenAreRefusedBeforeAnyRequest) {
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        server.put("/f", {.body = "data"});
        /* "/bkp" is locked as it is after start-up. */
        for(const char* path : {"/tmp/x.bin", "/extra/x.bin", "/ext/../int/x.bin", "/bkp/x.bin"}) {
            const Printed p = fetch(server.url("/f") + " " + path);
            EXPECT_EQ(p.out, std::string(kRed) + "Error: Failed to open file " + path + "\r\n" + kReset) << path;
            EXPECT_FALSE(storage_file_exists(storage, path)) << path;
        }
        EXPECT_TRUE(server.requests().empty());
        /* Unlocked, "/bkp" takes the file. */
        storage_backup_set_readonly(storage, false);
        const Printed p = fetch(server.url("/f") + " /bkp/x.bin");
        storage_backup_set_readonly(storage, true);
        EXPECT_NE(p.out.find("File successfully saved to /bkp/x.bin"), std::string::npos) << p.out;
        EXPECT_EQ(storage_test::read_file(storage, "/bkp/x.bin"), "data");
        storage_backup_set_readonly(storage, false);
        storage_simply_remove(storage, "/bkp/x.bin");
        storage_backup_set_readonly(storage, true);
        server.stop();
    }));
}

TEST_F(FetchCliTest, AFailedTransferDeletesTheFileAndSaysSo) {
    struct Case {
        const char* name;
        test_http::Resource resource;
        const char* error;
    } cases[] = {
        {"closed mid-body", {.body = body_of(5000), .close_after = 1000}, "Connection closed early: 1000 of 5000 bytes"},
        {"404", {.body = "not here", .status = 404}, "Server answered status 404"},
    };
    const char* target = "/ext/failed.bin";
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            server.put("/f", c.resource);
            const Printed p = fetch(server.url("/f") + " " + target);
            EXPECT_NE(p.out.find(std::string(kRed) + "Error: " + kReset + c.error + "\r\n"), std::string::npos)
                << p.out;
            const std::string end = std::string("\r\n") + kRed + "Error: Failed to save file to " + target + "\r\n" + kReset;
            ASSERT_GE(p.out.size(), end.size());
            EXPECT_EQ(p.out.substr(p.out.size() - end.size()), end);
            EXPECT_FALSE(storage_file_exists(storage, target));
        }
        server.stop();
    }));
}

} // namespace
