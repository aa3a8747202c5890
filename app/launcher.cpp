#include "launcher.h"

#include "app/disc.h"
#include "platform/dialogs.h"
#include "platform/objc/objc_runtime.h"
#include "platform/sanitized_build.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string_view>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace quorel::app {

namespace {

constexpr const char* kMarker = ".quorel-disc-verified";
// The game process's end of the first-frame pipe.
constexpr int kReadyFd = 3;
// What of the game process's standard error the launcher keeps until its first frame.
constexpr std::size_t kKeptLog = 1 << 20;

volatile pid_t g_gameProcess = -1;

void forwardSignal(int signal)
{
    if (g_gameProcess > 0)
        ::kill(g_gameProcess, signal);
}

} // namespace

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, int style)
{
    const int pressed = jxo::platform::dialogs().alert(title, text, buttons, style);
    if (pressed >= 0 && pressed < static_cast<int>(buttons.size()))
        return pressed;
    // Nothing could be shown (the dialogs have written the text to standard error): no button is
    // pressed for the user, and the launcher does not go on as if one had been.
    std::fprintf(stderr, "[quorel] no dialog could be shown (no display: set DISPLAY or WAYLAND_DISPLAY); "
                         "the launcher stops here\n");
    jxo::platform::dialogs().close();
    quit(1);
}

void quit(int status) { ::_Exit(status); }

void signalFirstFrame()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    const char* text = jxo::env::nonEmptyOrNull("JXO_QUOREL_READY_FD");
    if (!text || std::strcmp(text, "3") != 0)
        return;
    // The descriptor is the launcher's pipe only when it is one (a game process started by hand may
    // have anything there).
    struct stat st {};
    if (::fstat(kReadyFd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const char byte = 1;
    while (::write(kReadyFd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(kReadyFd);
}

namespace detail {

std::string timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::vector<std::string> lastWins(const std::vector<std::string>& entries)
{
    std::vector<std::string> order;
    std::map<std::string, std::string> current;
    for (const std::string& entry : entries) {
        const std::string name = entry.substr(0, entry.find('='));
        if (current.find(name) == current.end())
            order.push_back(name);
        current[name] = entry;
    }
    std::vector<std::string> out;
    for (const std::string& name : order)
        out.push_back(current[name]);
    return out;
}

namespace {

// Reads the marker's "NAME SIZE" rows; false when there is no marker or a row names a path out of
// the folder. `damaged` gets the first named file that is missing or has another size.
bool checkMarker(const fs::path& discFolder, int& rows, std::string& damaged)
{
    std::ifstream in(discFolder / kMarker);
    if (!in)
        return false;
    rows = 0;
    std::string name;
    std::uint64_t size = 0;
    while (in >> name >> size) {
        std::error_code ec;
        // A name is one entry of the folder, never a path out of it.
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            return false;
        const std::uintmax_t actual = fs::file_size(discFolder / name, ec);
        if (damaged.empty() && ec)
            damaged = name + " is missing";
        else if (damaged.empty() && actual != size)
            damaged = name + " has changed (" + std::to_string(actual) + " bytes, not " + std::to_string(size) + ")";
        ++rows;
    }
    return true;
}

} // namespace

bool discReady(const fs::path& discFolder)
{
    int rows = 0;
    std::string damaged;
    return checkMarker(discFolder, rows, damaged) && damaged.empty() && rows == 9;
}

std::string discDamage(const fs::path& discFolder)
{
    int rows = 0;
    std::string damaged;
    if (!checkMarker(discFolder, rows, damaged))
        return {};
    if (damaged.empty() && rows != 9)
        damaged = "the folder's list of game files is incomplete";
    if (damaged.empty())
        return {};
    return "The game files in " + discFolder.string() + " are damaged: " + damaged + ".";
}

std::string firstErrorLine(std::string_view log)
{
    static const char* const kWords[] = {"fatal",    "error",    "failed", "cannot",     "can't",
                                         "not the ", "requires", "must",   "no display", "exception"};
    std::string last;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string_view::npos)
            end = log.size();
        std::string line(log.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // "[jxo-product] fatal: ..." reads as "fatal: ...".
        if (line[0] == '[') {
            const std::size_t close = line.find("] ");
            if (close != std::string::npos)
                line = line.substr(close + 2);
        }
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* word : kWords)
            if (lower.find(word) != std::string::npos)
                return line;
        last = line;
    }
    return last;
}

void writeMarker(const fs::path& discFolder)
{
    std::error_code ec;
    std::string text;
    for (fs::directory_iterator it(discFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An entry whose type cannot be found (a link that loops) is no regular file.
        std::error_code typeError;
        if (name == kMarker || name.empty() || name[0] == '.' || !fs::is_regular_file(it->path(), typeError))
            continue;
        const std::uintmax_t size = fs::file_size(it->path(), ec);
        if (ec)
            break;
        text += name + " " + std::to_string(size) + "\n";
    }
    // A listing that failed leaves no marker that a later start could accept.
    if (ec)
        text.clear();
    std::ofstream out(discFolder / kMarker, std::ios::binary | std::ios::trunc);
    out << text;
}

settings::IniDocument effectiveSettings(settings::IniDocument document, const fs::path& defaultsFile)
{
    const std::optional<settings::IniDocument> defaults = settings::IniDocument::load(defaultsFile);
    if (!defaults)
        return document;
    for (const settings::Override& o : settings::inherited(document, *defaults))
        std::fprintf(stderr, "[quorel] settings: %s.%s = %s (app default; not in the settings file)\n",
                     o.section.c_str(), o.key.c_str(), o.value.c_str());
    return settings::withDefaults(std::move(document), *defaults);
}

std::string welcomeText(std::optional<std::uint64_t> bytes, const fs::path& discFolder)
{
    const std::string needs =
        "Quorel needs your own copy of Velvet Circuit (USA, SLUS-90731) as a disc image: a CHD file, a .cue/.bin "
        "pair, or a .bin or .iso file.\n\n";
    if (!bytes)
        return needs
               + "This build of Quorel was made without the table of the game disc's files "
                 "(QUOREL_DISC_PROFILE), so it cannot accept any disc image.";
    const std::uint64_t megabytes = *bytes / 1000000 + (*bytes % 1000000 != 0 ? 1 : 0);
    return needs + "It unpacks the game files once (about " + std::to_string(megabytes) + " MB) into "
           + discFolder.string() + ". You can delete the disc image afterwards.";
}

std::vector<std::string> sessionVariables(const char* const* outer)
{
    static const char* const kNames[] = {"DISPLAY",    "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                         "XAUTHORITY", "PULSE_SERVER",    "LANG"};
    static const char* const kPrefixes[] = {"LC_", "SDL_"};
#if defined(QUOREL_SANITIZED_BUILD)
    // A sanitized build's game process runs under the sanitizers' settings of the launcher (the tests'
    // leak-checker suppressions among them), not under their defaults.
    static const char* const kSanitizerNames[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
#else
    static const char* const kSanitizerNames[] = {nullptr};
#endif
    std::vector<std::string> out;
    for (const char* const* entry = outer; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = text.substr(0, equals);
        bool passes = false;
        for (const char* n : kNames)
            passes = passes || name == n;
        for (const char* n : kSanitizerNames)
            passes = passes || (n && name == n);
        for (const char* prefix : kPrefixes)
            passes = passes || (name.size() > std::strlen(prefix) && name.substr(0, std::strlen(prefix)) == prefix);
        if (passes)
            out.emplace_back(text);
    }
    return out;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& generated, const char* const* outer,
                                          const fs::path& settingsFile, const fs::path& support)
{
    // The generated list opens with its seven base entries (HOME, PATH, TMPDIR, the library path,
    // the workload and the two memory-card entries); the settings and the [env] rows that follow can
    // still replace a session variable.
    constexpr std::size_t kBaseEntries = 7;
    const std::size_t split = std::min(kBaseEntries, generated.size());
    std::vector<std::string> environment(generated.begin(), generated.begin() + static_cast<std::ptrdiff_t>(split));
    for (std::string& entry : sessionVariables(outer))
        environment.push_back(std::move(entry));
    // The bridge library keeps its data folder in the user's data folder, the one the support folder
    // lies in: without this it would take ~/.local/share whatever XDG_DATA_HOME the launcher went by.
    if (support.has_parent_path())
        environment.push_back("XDG_DATA_HOME=" + support.parent_path().string());
    environment.insert(environment.end(), generated.begin() + static_cast<std::ptrdiff_t>(split), generated.end());
    environment.push_back("JXO_QUOREL_CHILD=1");
    environment.push_back("JXO_QUOREL_INI=" + settingsFile.string());
    environment.push_back("JXO_QUOREL_SUPPORT=" + support.string());
    return lastWins(environment);
}

fs::path supportFolder()
{
    // A restart from the game keeps the folder its first start chose: the game process's environment
    // does not carry XDG_DATA_HOME, but it does carry the folder itself.
    if (const char* handed = jxo::env::nonEmptyOrNull("JXO_QUOREL_SUPPORT"); handed && handed[0] == '/')
        return fs::path(handed);
    const std::string data = envOr("XDG_DATA_HOME", "");
    if (!data.empty() && data[0] == '/')
        return fs::path(data) / "Quorel";
    std::string home = envOr("HOME", "");
    if (home.empty()) {
        // Never a shared folder such as /tmp: the home folder comes from the password database.
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
            && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return {};
    return fs::path(home) / ".local" / "share" / "Quorel";
}

fs::path createFreshFolder(const fs::path& base)
{
    std::error_code ec;
    fs::create_directories(base.parent_path(), ec);
    for (int n = 1; n < 1000; ++n) {
        fs::path candidate = base;
        if (n > 1)
            candidate += "-" + std::to_string(n);
        if (::mkdir(candidate.c_str(), 0755) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace detail

std::optional<settings::IniDocument> loadSettings(const fs::path& settingsFile, const fs::path& defaultsFile)
{
    std::error_code ec;
    const fs::file_status status = fs::status(settingsFile, ec);
    if (ec || !fs::exists(status)) {
        fs::create_directories(settingsFile.parent_path(), ec);
        fs::copy_file(defaultsFile, settingsFile, fs::copy_options::skip_existing, ec);
    }
    // Set once this call has moved the user's file to the broken copy.
    bool movedAside = false;
    for (;;) {
        std::optional<settings::IniDocument> document = settings::IniDocument::load(settingsFile);
        if (!document) {
            alert("Quorel", "The settings file can't be read:\n" + settingsFile.string(), {"Quit"}, 2);
            return std::nullopt;
        }
        const std::vector<settings::Issue> issues = settings::check(*document, false, false);
        if (issues.empty())
            return detail::effectiveSettings(std::move(*document), defaultsFile);
        const settings::Issue& first = issues.front();
        const std::string prefix = first.line >= 1 ? "line " + std::to_string(first.line) + ": " : "";
        const std::string problem = settingsFile.filename().string() + " " + prefix + first.message;
        const fs::path folder = settingsFile.parent_path().empty() ? fs::path(".") : settingsFile.parent_path();
        // A reset renames the file in its folder: where that cannot work, only Quit is offered.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            alert("The settings file has a problem",
                  problem + "\n\nThe folder " + folder.string() + " can't be written (" + std::strerror(errno)
                      + "), so the file can't be reset to the defaults. Correct the file, or make the folder "
                        "writable, and start Quorel again.",
                  {"Quit"}, 0);
            return std::nullopt;
        }
        const std::string text =
            problem + "\n\nReset it to the defaults? The old file is kept next to it as a .bad copy.";
        if (alert("The settings file has a problem", text, {"Reset to defaults", "Quit"}, 0) != 0)
            return std::nullopt;
        fs::path bad = settingsFile;
        bad += ".bad";
        if (!movedAside) {
            fs::remove(bad, ec);
            fs::rename(settingsFile, bad, ec);
            movedAside = !ec;
            if (ec) {
                // The user's file stays as it was; the same question again would get the same answer.
                alert("The settings file could not be reset",
                      settingsFile.string() + " could not be moved to " + bad.filename().string() + ": " + ec.message()
                          + "\n\nThe file is unchanged. Correct it, or make its folder writable, "
                            "and start Quorel again.",
                      {"Quit"}, 2);
                return std::nullopt;
            }
        } else {
            // The file is the copy of a defaults file that fails as well: the broken copy stays the
            // user's own file.
            fs::remove(settingsFile, ec);
        }
        fs::copy_file(defaultsFile, settingsFile, fs::copy_options::none, ec);
    }
}

namespace {

// Unpacks on its own thread while this one pumps the window's events every 0.05 s. The Cancel button
// reaches the unpacking through the cancel target, which the progress callback reads.
disc::Result extractWithProgress(const fs::path& image, const fs::path& discFolder)
{
    using jxo::platform::objc::send;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{1};
    std::atomic<bool> finished{false};
    disc::Result result{disc::Cancelled, "Cancelled."};
    id cancelTarget = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("QuorelCancelTarget")), "alloc"), "init");

    std::unique_ptr<jxo::platform::ProgressWindow> window =
        jxo::platform::dialogs().progress("Quorel", "Unpacking your game files\u2026");
    std::thread worker([&] {
        disc::Result r = disc::extractKv4Usa(image, discFolder, [&](const disc::Progress& p) {
            done.store(p.bytesDone, std::memory_order_release);
            total.store(p.bytesTotal > 1 ? p.bytesTotal : 1, std::memory_order_release);
            return !send<BOOL>(cancelTarget, "cancelled");
        });
        result = std::move(r);
        finished.store(true, std::memory_order_release);
    });
    while (!finished.load(std::memory_order_acquire)) {
        window->pump(0.05);
        if (window->cancelPressed() && !send<BOOL>(cancelTarget, "cancelled"))
            send<void>(cancelTarget, "cancel:", static_cast<id>(nullptr));
        window->set(static_cast<double>(done.load(std::memory_order_acquire))
                    / static_cast<double>(total.load(std::memory_order_acquire)));
    }
    worker.join();
    window.reset();
    send<void>(cancelTarget, "release");
    return result;
}

} // namespace

namespace {

struct GameRun {
    int status = 1;
    bool ready = false; // the game process presented its first frame
    std::string reason; // the first error line of its standard error before that
};

// Starts the game process with its standard output on `out` and its standard error through this
// process (into `err` when that is open), and waits for it. Until its first frame its standard error
// is kept, for the reason of a failure. The support folder's lock is let go once it runs.
GameRun runGameProcess(const std::string& program, std::vector<char*>& args, std::vector<char*>& envp, int out, int err,
                       int folderLock)
{
    GameRun run;
    int errPipe[2] = {-1, -1}, readyPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(readyPipe, O_CLOEXEC) != 0) {
        run.reason = std::string("no pipe for the game process: ") + std::strerror(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.reason = std::string("the game process cannot be started: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        if (out >= 0)
            ::dup2(out, 1);
        ::dup2(errPipe[1], 2);
        ::dup2(readyPipe[1], kReadyFd);
        ::fcntl(kReadyFd, F_SETFD, 0);
        ::execve(program.c_str(), args.data(), envp.data());
        const std::string line = std::string("[quorel] cannot start the game process: ") + std::strerror(errno) + "\n";
        (void)!::write(2, line.data(), line.size());
        ::_exit(127);
    }
    g_gameProcess = child;
    ::close(errPipe[1]);
    ::close(readyPipe[1]);
    if (folderLock >= 0)
        ::close(folderLock);
    // A terminal's Ctrl+C reaches the game process itself; a request to end is handed on to it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGTERM, forwardSignal);
    std::signal(SIGHUP, forwardSignal);

    std::string kept;
    pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {readyPipe[0], POLLIN, 0}};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].fd >= 0 && fds[1].revents) {
            char byte = 0;
            const ssize_t n = ::read(fds[1].fd, &byte, 1);
            if (n == 1)
                run.ready = true;
            if (n >= 0 || errno != EINTR) {
                ::close(fds[1].fd);
                fds[1].fd = -1;
            }
        }
        if (fds[0].fd >= 0 && fds[0].revents) {
            const ssize_t n = ::read(fds[0].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[0].fd);
                fds[0].fd = -1;
                continue;
            }
            if (err >= 0)
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(err, buffer + done, static_cast<std::size_t>(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        break;
                    done += w;
                }
            if (!run.ready && kept.size() < kKeptLog)
                kept.append(buffer, static_cast<std::size_t>(
                                        std::min<ssize_t>(n, static_cast<ssize_t>(kKeptLog - kept.size()))));
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_gameProcess = -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    if (!run.ready) {
        run.reason = detail::firstErrorLine(kept);
        if (WIFSIGNALED(status) && run.reason.empty())
            run.reason = std::string("It was ended by signal ") + std::to_string(WTERMSIG(status)) + " ("
                         + strsignal(WTERMSIG(status)) + ").";
    }
    return run;
}

} // namespace

bool setUpDisc(const fs::path& discFolder, const std::string& damage)
{
    bool damaged = !damage.empty();
    for (;;) {
        const std::optional<std::uint64_t> bytes =
            disc::profileKnown() ? std::optional<std::uint64_t>(disc::requiredBytes()) : std::nullopt;
        const int answer =
            damaged ? alert("The game files are damaged",
                            damage + "\n\nChoose your disc image again: Quorel unpacks the game files from it anew.",
                            {"Choose Disc Image\u2026", "Quit"}, 0)
                    : alert("Welcome to Quorel", detail::welcomeText(bytes, discFolder),
                            {"Choose Disc Image\u2026", "Quit"}, 1);
        damaged = false;
        if (answer != 0)
            return false;
        const std::string image = jxo::platform::dialogs().chooseFile(
            "Choose your Velvet Circuit (USA) disc image (CHD, CUE, BIN or ISO)", {"chd", "cue", "bin", "iso"});
        if (image.empty())
            continue;
        const disc::Result probe = disc::probeKv4Usa(image);
        if (probe.status != disc::Ok) {
            alert("This disc image can't be used", probe.message, {"OK"}, 0);
            continue;
        }
        const disc::Result unpacked = extractWithProgress(image, discFolder);
        if (unpacked.status == disc::Cancelled)
            continue;
        if (unpacked.status == disc::Ok) {
            detail::writeMarker(discFolder);
            return true;
        }
        alert("The game files could not be unpacked", unpacked.message, {"OK"}, 0);
    }
}

void quorelAppEntry()
{
    if (jxo::env::text("JXO_QUOREL_CHILD") != nullptr)
        return;
    const char* const* argv = nullptr;
    int argc = 0;
    // The command line as the process got it.
    {
        static std::vector<std::string> args;
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(cmdline, arg, '\0'))
            args.push_back(arg);
        argc = static_cast<int>(args.size());
        static std::vector<const char*> pointers;
        for (const std::string& a : args)
            pointers.push_back(a.c_str());
        argv = pointers.data();
    }
    if (argc >= 2 && std::strncmp(argv[1], "--print-launch-", 15) == 0)
        return;
    const fs::path executable = executablePath();
    const fs::path contents = bundleContents(executable);
    if (contents.empty())
        return;

    const fs::path resources = contents / "Resources";
    const fs::path support = detail::supportFolder();
    if (support.empty()) {
        alert("Quorel", "Quorel cannot find your home folder (HOME is not set and the user has no home folder).",
              {"Quit"}, 2);
        quit(1);
    }
    const fs::path discFolder = support / "disc";
    const fs::path settingsFile = support / "quorel.ini";
    const fs::path memoryCards = support / "mc";
    std::error_code ec;
    fs::create_directories(support, ec);
    // One launcher at a time works in the support folder: two unpackings into one disc folder take
    // each other's partly written files, and two first starts copy and repair one settings file. A
    // second start waits here until the first has become the game process (the descriptor closes at
    // the exec) or has ended.
    const int folderLock = ::open(support.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderLock >= 0)
        while (::flock(folderLock, LOCK_EX) != 0 && errno == EINTR) {
        }

    if (!detail::discReady(discFolder) && !setUpDisc(discFolder, detail::discDamage(discFolder))) {
        jxo::platform::dialogs().close();
        quit(0);
    }
    std::optional<settings::IniDocument> document = loadSettings(settingsFile, resources / "quorel-default.ini");
    if (!document) {
        jxo::platform::dialogs().close();
        quit(1);
    }
    const bool logging = settings::LaunchConfig::fromIni(*document, false).logging;
    fs::path session;
    if (logging)
        session =
            detail::createFreshFolder(support / "sessions" / (detail::timestamp() + "-" + std::to_string(::getpid())));
    fs::create_directories(memoryCards, ec);
    if (!session.empty())
        fs::copy(memoryCards, session / "mc-start", fs::copy_options::recursive, ec);

    settings::LaunchPaths paths;
    paths.boundWorkload = resources / "workload" / "bound-workload.txt";
    paths.memoryCardRoot = memoryCards;
    paths.sessionFolder = session;
    paths.libraryFolder = contents / "Frameworks";
    paths.livePad = true;
    paths.home = envOr("HOME", "/");
    paths.path = envOr("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    paths.tmpDir = envOr("TMPDIR", "/tmp");
    std::vector<std::string> environment =
        detail::childEnvironment(settings::environment(*document, paths), environ, settingsFile, support);

    const std::string program = executable.string();
    const std::string boot = (discFolder / "SLUS_907.31").string();
    std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>(boot.c_str()), nullptr};

    // SDL's disk sound driver, asked for by the session, writes into the run's folder (the session's,
    // else the support folder), not into the program's folder that the game process works in.
    const std::string driver = envOr("SDL_AUDIODRIVER", "");
    if (driver.find("disk") != std::string::npos && envOr("SDL_DISKAUDIOFILE", "").empty())
        environment.push_back("SDL_DISKAUDIOFILE=" + ((session.empty() ? support : session) / "sdlaudio.raw").string());
    // The game process tells this launcher, through this descriptor, that its first frame is on
    // screen; until then a failure of it is the launcher's to report.
    environment.push_back(std::string("JXO_QUOREL_READY_FD=") + std::to_string(kReadyFd));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out = -1, err = -1;
    if (!session.empty()) {
        out = ::open((session / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        err = ::open((session / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
        out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    jxo::platform::dialogs().close();
    std::fflush(nullptr);
    const GameRun run = runGameProcess(program, args, envp, out, err, folderLock);
    if (run.status == 0 || run.ready)
        quit(run.status);
    const std::string reason = run.reason.empty() ? "It wrote no message." : run.reason;
    std::fprintf(stderr, "[quorel] the game process ended before its first frame (exit status %d): %s\n", run.status,
                 reason.c_str());
    // Status 3: the boot executable is missing or not the game's, so the unpacked files are damaged.
    if (run.status == 3) {
        const std::string damage = "The game files in " + discFolder.string() + " are damaged: " + reason;
        if (setUpDisc(discFolder, damage)) {
            // Started again with the newly unpacked files, as the user would start it.
            jxo::platform::dialogs().close();
            std::fflush(nullptr);
            std::vector<char*> again = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), again.data(), environ);
        }
        jxo::platform::dialogs().close();
        quit(run.status);
    }
    const std::string where =
        session.empty()
            ? "To keep the game's whole log, set logging = true in the [game] section of " + settingsFile.string() + "."
            : "The game's whole log: " + (session / "stderr.log").string();
    alert("The game could not start",
          "The game stopped before it showed its first picture (exit status " + std::to_string(run.status) + "):\n\n"
              + reason + "\n\n" + where,
          {"Quit"}, 2);
    jxo::platform::dialogs().close();
    quit(run.status);
}

} // namespace quorel::app
