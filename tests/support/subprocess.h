// Runs a built program as a child process with a controlled argument list and environment and
// collects its exit status and output, within a time limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorel::testing {

struct ProcessResult {
    // Exit code when the child exited normally; -1 otherwise.
    int exitCode = -1;
    // Signal number when the child was killed by a signal; 0 otherwise.
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables set for the child, on top of the inherited environment. An empty optional removes
    // the variable. Inherited JXO_* variables never reach the child unless named here.
    std::map<std::string, std::optional<std::string>> env;
    // Replace the whole environment with `env` instead of starting from this process's one.
    bool clearEnvironment = false;
    std::string workingDirectory;
    std::string standardInput;
    std::chrono::milliseconds timeout{30000};
};

// `argv[0]` is what the child sees as its program name; `program` is the file executed.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

// Shorthand: argv[0] is the program path itself.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

} // namespace quorel::testing
