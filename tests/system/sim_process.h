/* The simulator as a child process: start it, read its console, stop it. */
#pragma once

#include <chrono>
#include <string>
#include <vector>

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();

    /* Reads console lines until one contains `text` or the time runs out. */
    bool wait_for_line(const std::string& text, std::chrono::milliseconds limit);
    /* Console lines so far (CR LF stripped). */
    const std::vector<std::string>& lines() const { return lines_; }
    std::string stderr_text();
    /* Sends SIGINT and returns the exit code (-1 when it had to be killed). */
    int interrupt_and_wait(std::chrono::milliseconds limit);

private:
    bool read_some(std::chrono::milliseconds limit);
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

/* A fresh state directory, removed at the end. */
class TempStateDir {
public:
    TempStateDir();
    ~TempStateDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
