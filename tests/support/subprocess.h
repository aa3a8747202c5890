// Runs a built program as a child process with a controlled argument list and environment and
// collects its exit status and output, within a time limit.
#pragma once

#include "platform/sanitized_build.h"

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
    // The child was sent ProcessOptions::signalOnError's signal.
    bool signalSent = false;
    std::string out;
    std::string err;
};

// How long a child may run by default. A program built with a sanitizer runs several times slower (a
// whole game-process run takes over a minute under the address sanitizer), so every bound on a child,
// the default and the ones a test sets alike, is scaled by the sanitized build's factor.
inline constexpr int kSanitizerSlowdown = jxo::platform::kSanitizedSlowdown;
inline constexpr std::chrono::milliseconds kDefaultSubprocessTimeout{30000};

struct ProcessOptions {
    // Variables set for the child, on top of the inherited environment. An empty optional removes
    // the variable. Inherited JXO_* variables never reach the child unless named here.
    std::map<std::string, std::optional<std::string>> env;
    // Replace the whole environment with `env` instead of starting from this process's one (a
    // sanitizer build's *SAN_OPTIONS are kept).
    bool clearEnvironment = false;
    std::string workingDirectory;
    std::string standardInput;
    // The bound on this build's speed; runProcess scales it by kSanitizerSlowdown.
    std::chrono::milliseconds timeout{kDefaultSubprocessTimeout};
    // When set: `signal` goes to the child `delay` after its standard error first holds `text`, once.
    struct SignalOnError {
        int signal = 0;
        std::string text;
        std::chrono::milliseconds delay{0};
    };
    std::optional<SignalOnError> signalOnError;
};

// `argv[0]` is what the child sees as its program name; `program` is the file executed.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

// Shorthand: argv[0] is the program path itself.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

} // namespace quorel::testing
