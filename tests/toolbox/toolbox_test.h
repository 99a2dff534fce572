/* Shared fixture of the toolbox tests: a booted kernel in stepped time on a fresh board, death
 * tests in the style that survives the kernel's threads, and a scoped MivoString. */
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "hal_test.h"
#include "mivo/core/string.h"
#include "mivo_test.h"

namespace toolbox_test {

class Fixture : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        mivo_test::KernelTest::SetUp();
    }
    hal_test::FreshBoard board;
};

/* A MivoString for the life of a scope. */
class Text {
public:
    explicit Text(const char* text = "") : string_(mivo_string_alloc_set_str(text)) {}
    ~Text() { mivo_string_free(string_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator MivoString*() const { return string_; }
    std::string str() const { return std::string(mivo_string_get_cstr(string_), mivo_string_size(string_)); }

private:
    MivoString* string_;
};

/* The log lines of a capture as "<level letter> <tag>: <text>". */
inline std::vector<std::string> log_lines(const std::string& captured) {
    static const std::regex kLine("\\[([A-Z])\\]\\[([^\\]]*)\\] \x1b\\[0m([^\r]*)\r\n");
    std::vector<std::string> lines;
    for(std::sregex_iterator it(captured.begin(), captured.end(), kLine), end; it != end; ++it) {
        lines.push_back((*it)[1].str() + " " + (*it)[2].str() + ": " + (*it)[3].str());
    }
    return lines;
}

/* The expected lines that `lines` lacks, one a line; empty when all are there. (Plain text: the
 * matchers' failure messages allocate outside the firmware heap.) */
inline std::string lines_missing(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    std::string missing;
    for(const auto& line : expected) {
        bool found = false;
        for(const auto& have : lines) found = found || have == line;
        if(!found) missing += line + "\n";
    }
    if(!missing.empty()) {
        missing += "-- in:\n";
        for(const auto& have : lines) missing += have + "\n";
    }
    return missing;
}

} // namespace toolbox_test
