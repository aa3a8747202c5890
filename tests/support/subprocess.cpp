/*
 * Runs a program as a child process and returns its output, its error text and how it ended. The
 * environment and argument arrays are built before the fork, as the child may not allocate memory
 * after it. Three pipes carry the standard streams and a fourth reports a failed start. The parent
 * waits for the start, hands over the input, drains both outputs in one poll loop under a deadline
 * and then reaps the child.
 */
#include "subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorel::testing {
namespace {

// Inherited variables go in first and options.env is laid over them, so an entry given there wins
// over the filters below: a JXO_ variable is never inherited but can be set. An entry without a
// value removes the variable.
std::vector<std::string> buildEnvironment(const ProcessOptions& options)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        std::string name(*e, static_cast<size_t>(eq - *e));
        // A sanitizer's settings (its suppressions, its end at a first report) reach a child with a
        // cleared environment too: they set up the checker, not the program.
        const bool sanitizer =
            name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "TSAN_OPTIONS" || name == "UBSAN_OPTIONS";
        if ((options.clearEnvironment && !sanitizer) || name.rfind("JXO_", 0) == 0)
            continue;
        vars[name] = eq + 1;
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

void closePipe(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            ::close(fds[i]);
}

} // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options)
{
    const std::vector<std::string> envStrings = buildEnvironment(options);
    // These pointers lead into envStrings, and those in args into argv; both outlive the fork, and
    // execve() does not write through them.
    std::vector<char*> envp;
    for (const auto& s : envStrings)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& s : argv)
        args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);

    // -1 marks an end that is not open, so closePipe() can pass over the pipes not yet made when
    // one fails.
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    // Close-on-exec matters for both sides: a child that kept the write end of its own input would
    // never see it end, and the start pipe tells success by closing. The copies dup2() makes do
    // not carry the flag.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0
        || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        closePipe(inPipe), closePipe(outPipe), closePipe(errPipe), closePipe(execPipe);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // The directory changes before execve(), so a relative program path is resolved from the
        // new one.
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            int e = errno;
            (void)!::write(execPipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program.c_str(), args.data(), envp.data());
        int e = errno;
        (void)!::write(execPipe[1], &e, sizeof e);
        ::_exit(127);
    }

    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);

    int execErrno = 0;
    // Blocks until the child has started or failed. A successful execve() closes the write end and
    // the read gives 0 bytes; a failure delivers the whole errno value.
    const ssize_t got = ::read(execPipe[0], &execErrno, sizeof execErrno);
    ::close(execPipe[0]);

    ProcessResult result;
    if (!options.standardInput.empty())
        (void)!::write(inPipe[1], options.standardInput.data(), options.standardInput.size());
    ::close(inPipe[1]);

    // The time runs from here, after the start and the handing over of the input.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout * kSanitizerSlowdown;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the streams not yet at their end. A stream ends only when every holder of its write
    // end has closed it, including processes the child started itself.
    int open = 2;
    // When the signal is due, once the text has come.
    bool signalDue = false;
    std::chrono::steady_clock::time_point signalAt{};
    while (open > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (signalDue && now >= signalAt) {
            ::kill(pid, options.signalOnError->signal);
            result.signalSent = true;
            signalDue = false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Less than a whole millisecond left counts as expired. What was read so far stays in the
        // result, and the child is still reaped below.
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounded down to 0, the loop
        // would spin until the signal is due.
        if (signalDue)
            left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(signalAt - now));
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A writer that closed with nothing left to read may show up as POLLHUP alone, and the
            // read that finds the end must still happen.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<size_t>(r));
                // Searches all the error text so far, not just this piece, so a text split over
                // two reads is found. The two flags keep the signal to one.
                if (i == 1 && options.signalOnError && !signalDue && !result.signalSent
                    && result.err.find(options.signalOnError->text) != std::string::npos) {
                    signalDue = true;
                    signalAt = std::chrono::steady_clock::now() + options.signalOnError->delay;
                }
            } else if (r == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll() ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Thrown only after waitpid(), so a child that failed to start leaves no zombie behind.
    if (got == static_cast<ssize_t>(sizeof execErrno))
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(execErrno));
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    // The program's path becomes argv[0]; runProcess() takes the whole argv as given.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(program, argv, options);
}

} // namespace quorel::testing
