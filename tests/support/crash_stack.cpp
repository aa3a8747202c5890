// A test program that dies of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) first prints the signal and
// the stack of the thread it hit, each frame with its function and its file and line, read from the
// program's own debug information. The signal then ends the process as it would have without this,
// so a test that expects the child to die by it still sees it. Nothing here allocates or takes a lock
// once the signal has come: the stack is walked and demangled on the signal stack, and printed with
// write(2), as another thread may hold the heap's or standard error's lock.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <backtrace.h>
// <cstring> has declared basename already, in its C++ form.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

// Named by the link options of the programs that take it, so that the unit is linked.
extern "C" const int quorel_test_crash_stack = 1;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalStackSize = 256 * 1024;
constexpr int kMaxFrames = 64;

backtrace_state* s_state = nullptr;
int s_frames = 0;

void say(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void say(const char* text) { say(text, std::strlen(text)); }

void sayNumber(std::uintptr_t value, unsigned base)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    say(out, static_cast<std::size_t>(n));
}

void sayDemangled(const char* demangled, std::size_t length, void*) { say(demangled, length); }

void sayFunction(const char* name)
{
    if (!name) {
        say("??");
        return;
    }
    if (cplus_demangle_v3_callback(name, DMGL_PARAMS | DMGL_ANSI, &sayDemangled, nullptr) == 0)
        say(name);
}

void ignoreError(void*, const char*, int) {}

// The symbol table's name for an address, where the debug information in the program has none (it
// names functions only in the .dwo files of a split build).
void onSymbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t)
{
    *static_cast<const char**>(data) = name;
}

int onFrame(void*, std::uintptr_t pc, const char* file, int line, const char* function)
{
    if (s_frames >= kMaxFrames)
        return 1;
    if (pc == static_cast<std::uintptr_t>(-1))
        return 0; // the end of the walk
    if (!function)
        backtrace_syminfo(s_state, pc, &onSymbol, &ignoreError, &function);
    say("  #");
    sayNumber(static_cast<std::uintptr_t>(s_frames++), 10);
    say(" 0x");
    sayNumber(pc, 16);
    say(" in ");
    sayFunction(function);
    if (file) {
        say(" at ");
        say(file);
        say(":");
        sayNumber(static_cast<std::uintptr_t>(line), 10);
    }
    say("\n");
    return 0;
}

void onFault(int signal, siginfo_t* info, void*)
{
    // A walk that cannot finish still ends the process, by SIGALRM.
    ::alarm(30);
    say("\n*** fatal signal ");
    sayNumber(static_cast<std::uintptr_t>(signal), 10);
    say(" (");
    say(sigdescr_np(signal) ? sigdescr_np(signal) : "?");
    say(") at address 0x");
    sayNumber(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    say(", stack:\n");
    s_frames = 0;
    if (s_state)
        backtrace_full(s_state, 1, &onFrame, &ignoreError, nullptr); // from the frame that was hit
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A fault repeats when the handler returns; a raised signal is delivered once unblocked.
    if (info->si_code <= 0)
        ::raise(signal);
}

struct CrashStack {
    CrashStack()
    {
        s_state = backtrace_create_state(nullptr, 1, &ignoreError, nullptr);
        // The handler runs on a stack of its own, so that a stack overflow is reported too.
        void* stack = ::mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        int flags = SA_SIGINFO | SA_NODEFER;
        if (stack != MAP_FAILED) {
            stack_t alternate{};
            alternate.ss_sp = stack;
            alternate.ss_size = kSignalStackSize;
            if (::sigaltstack(&alternate, nullptr) == 0)
                flags |= SA_ONSTACK;
        }
        for (const int signal : kSignals) {
            struct sigaction action {};
            action.sa_sigaction = &onFault;
            action.sa_flags = flags;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    }
};

const CrashStack g_crashStack;

} // namespace
