/* The README's first session on a new device, in stepped time: every request of its marked block
 * is sent with curl as written (only the host port is the test's own), each answers 200, and
 * afterwards the Zolt timer runs; then the shell opened with telnet as the README says answers
 * "help". The device is as new as a reader's: its first key also ends the welcome. */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "curl_over_usb_fixture.h"

namespace {

constexpr const char* kBlockStart = "<!-- first-session -->";
constexpr const char* kBlockEnd = "<!-- /first-session -->";
constexpr const char* kReadmeBase = "http://127.0.0.1:8080";

/* Words of a command line as a shell splits them, for the quoting the README uses. */
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for(char c : line) {
        if(c == '\'') {
            quoted = !quoted;
            any = true;
        } else if(c == ' ' && !quoted) {
            if(any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if(any) out.push_back(word);
    return out;
}

std::vector<std::vector<std::string>> first_session_commands() {
    std::ifstream file(ZOLTBAR_README);
    std::vector<std::vector<std::string>> commands;
    std::string line;
    bool inside = false;
    while(std::getline(file, line)) {
        if(line == kBlockStart) inside = true;
        else if(line == kBlockEnd) inside = false;
        else if(inside && !line.empty()) commands.push_back(words(line));
    }
    return commands;
}

std::string readme_text() {
    std::ifstream file(ZOLTBAR_README);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class FirstSessionTest : public CurlOverUsbTest {
protected:
    /* Unlike the other tests of the cable, the welcome has not been seen. */
    void SetUp() override { boot(); }
};

TEST_F(FirstSessionTest, TheReadmesRequestsAnswerAndStartTheTimer) {
    const auto commands = first_session_commands();
    ASSERT_GE(commands.size(), 2u) << "the README's first-session block";
    CurlReply last;
    for(const auto& command : commands) {
        ASSERT_GE(command.size(), 2u);
        ASSERT_EQ(command[0], "curl");
        const std::string& url = command.back();
        ASSERT_EQ(url.rfind(kReadmeBase, 0), 0u) << url;
        const std::vector<std::string> options(command.begin() + 1, command.end() - 1);
        last = curl(options, url.substr(std::string(kReadmeBase).size()));
        ASSERT_EQ(last.exit_code, 0) << url << ": " << last.err << sim_->output();
        EXPECT_EQ(last.status, 200) << url << ": " << last.body;
        /* The keys take effect on the device before the next request, as a person's would. */
        ASSERT_TRUE(sim_->advance(500));
    }
    /* The last request reads the timer: the Zolt slot's interval run has started and is not paused. */
    EXPECT_EQ(last.body.rfind("{\"snapshot\":{\"type\":\"INTERVAL\",", 0), 0u) << last.body;
    EXPECT_NE(last.body.find("\"is_paused\":false"), std::string::npos) << last.body;
}

TEST_F(FirstSessionTest, TheShellOpensWithTelnetAsWritten) {
    const std::string readme = readme_text();
    ASSERT_NE(readme.find("    telnet 127.0.0.1 2323\n"), std::string::npos);
    HostProgram telnet({"telnet", "127.0.0.1", std::to_string(sim_->usb_cli_port())}, HostProgramInput::Pipe);
    ASSERT_TRUE(telnet.write_in("help\r\n"));
    ASSERT_TRUE(sim_->step_until(
        [&] {
            telnet.wait_output(10);
            return telnet.out().find("device_info") != std::string::npos;
        },
        5000))
        << telnet.out() << sim_->output();
    ASSERT_TRUE(telnet.write_in("exit\r\n"));
    ASSERT_TRUE(sim_->step_until(
        [&] {
            telnet.wait_output(10);
            return telnet.finished();
        },
        5000))
        << telnet.out();
    /* The first command reached the shell whole: no option bytes of the client came before it. */
    EXPECT_EQ(telnet.out().find("could not find command"), std::string::npos) << telnet.out();
}

} // namespace
