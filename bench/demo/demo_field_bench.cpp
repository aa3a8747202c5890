// Guest fields per host second of the demo game, end to end: the game process from the product's own
// package (the bridge library drawing through its renderer), headless and unpaced, with the hardware
// renderer and with the software renderer (0 or 4 workers) in the same run, in each VU1-to-GS
// execution mode. Each iteration is one run of kStarts effective VBlank starts; its time is the host
// wall time between starts 2 and kStarts from the start clock. Reported beside it: the share of that
// time spent inside the bridge (submissions and field ends, from the bridge's per-field counters; with
// the hardware renderer or 0 workers that includes all drawing the field waits for), the steady
// state's rate (fields 5 on), the slowest field after the first (field k runs from start k to start
// k + 1), the time from the product's start to its first field (start 1: the device and its
// pipelines are made before it) and the time the Metal device spent compiling pipelines (from its
// closing line).
//
// BM_DemoFirstRun starts every run with an empty home folder, so nothing the library or the driver
// keeps between runs is there (the product's first run); BM_DemoNextRun makes one such run first,
// untimed, and then times runs that find what it left (the product's runs after the first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 62;

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

struct Mode {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
};

// The renderers: range(2) 0 the hardware renderer (the product's default), 1 the software renderer;
// `name` is also the word of the product's log line that says which one drew.
const std::vector<Mode>& renderers()
{
    static const std::vector<Mode> list = {
        {"hardware", {}},
        {"software", {{"JXO_WEXLO_GS_RENDERER", "software"}}},
    };
    return list;
}

const std::vector<Mode>& modes()
{
    static const std::vector<Mode> list = {
        {"inline", {}},
        {"stream-inline", {{"JXO_VU1GS_EXECUTION", "stream-inline"}}},
        {"owner-sync", {{"JXO_VU1GS_EXECUTION", "owner-sync"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
        {"owner-async", {{"JXO_VU1GS_EXECUTION", "owner-async"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
    };
    return list;
}

std::string workload()
{
    std::vector<std::string> lines = {"jxo-gate3-bound-workload 1",
                                      "manifest_sha256 " + std::string(64, '0'),
                                      "intc_stat 0",
                                      "intc_mask 0",
                                      "alarm_unit hsync",
                                      "rtc_epoch 1000000000",
                                      "rtc_offset_minutes 0",
                                      "cd_policy deterministic-next-start",
                                      "cd_wait_budget_ms 1000",
                                      "terminal_starts " + std::to_string(kStarts),
                                      "pad_initial 0 1 0 0 0 0 0 0 0 0 0 0 0 0.25",
                                      "pad_initial 1 0 0 0 0 0 0 0 0 0 0 0 0 0.25",
                                      "hle syscall:2 1000",
                                      "hle ps2_stubs::sceGsSyncV 500",
                                      "hle ps2_stubs::sceSifBindRpc 2000",
                                      "hle ps2_stubs::sceSifAllocIopHeap 2000",
                                      "hle ps2_syscalls::sceSifCallRpc 2000",
                                      "hle syscall:119 2000"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text + "end " + std::to_string(lines.size()) + "\n";
}

constexpr int kSteadyFrom = 5;

struct Result {
    double ns = -1;       // host wall time from start 2 to start kStarts
    double steadyNs = 0;  // from start kSteadyFrom to start kStarts
    double slowestNs = 0; // the slowest field from field 2 on
    int slowestField = 0;
    double startNs = 0;    // from the spawn to start 1
    double compileMs = -1; // the Metal device's pipeline compiling, when it said
    double bridgeNs = 0;   // of which inside the bridge's submissions and field ends
    std::string error;     // why there is no time
};

// The compile time of the Metal device's closing line "... compiled N pipelines in T ms ...".
double compileTime(const std::string& log)
{
    const std::string marker = "pipelines in ";
    const auto at = log.rfind(marker);
    if (at == std::string::npos || log.rfind("compiled ", at) == std::string::npos)
        return -1;
    return std::strtod(log.c_str() + at + marker.size(), nullptr);
}

// The bridge's time per field from its counters file: gif_ns and vsync_ns (columns 6 and 7) of the
// fields ended between starts 2 and kStarts.
double bridgeTime(const fs::path& counters)
{
    std::ifstream in(counters);
    double total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        unsigned long long field = 0, parity = 0, entry = 0, packets = 0, bytes = 0, gif = 0, vsync = 0;
        if (words >> field >> parity >> entry >> packets >> bytes >> gif >> vsync && field >= 2 && field < kStarts)
            total += static_cast<double>(gif + vsync);
    }
    return total;
}

// One run in `work`: its home folder (work/home) is kept unless `fresh`; the rest is made anew.
Result runOnce(const Mode& renderer, const Mode& mode, const char* workers, const fs::path& work, bool fresh)
{
    if (fresh)
        fs::remove_all(work);
    for (const char* part : {"mc", "demo.workload", "start-clock.txt", "gs-counters.txt", "stderr.txt"})
        fs::remove_all(work / part);
    fs::create_directories(work / "mc");
    fs::create_directories(work / "home");
    std::ofstream(work / "demo.workload") << workload();
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && entry.rfind("JXO_", 0) != 0)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = (work / "home").string();
    // The home folder holds the user's data and caches: nothing of the caller's may stand in.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "MESA_SHADER_CACHE_DIR"})
        env.erase(name);
    // The Vulkan driver's shader cache goes there too: without a cache folder named, it goes to the
    // home folder of the user's password entry, not $HOME, and so outlived every first run.
    env["XDG_CACHE_HOME"] = (work / "home" / ".cache").string();
    env["JXO_GATE3_HEADLESS"] = "1";
    env["JXO_GATE3_MC_ROOT"] = (work / "mc").string();
    env["JXO_GATE3_BOUND_WORKLOAD"] = (work / "demo.workload").string();
    env["JXO_GATE4_START_CLOCK"] = (work / "start-clock.txt").string();
    env["JXO_GATE4_GS_COUNTERS"] = (work / "gs-counters.txt").string();
    env["JXO_WEXLO_GS_SW_THREADS"] = workers;
    for (const Mode* m : {&renderer, &mode})
        for (const auto& [name, value] : m->env)
            env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : entries)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string program = (buildDir() / "bin" / "quorel").string();
    const std::string elf = (buildDir() / "demo" / "demo_boot.elf").string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(elf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (work / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const auto spawnedAt = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Result r;
    if (spawned != 0) {
        r.error = "the game process did not start (is quorel built?)";
        return r;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = "the demo run failed; its log: " + (work / "stderr.txt").string();
        return r;
    }
    // The run drew with the renderer asked for, or its time says nothing about that renderer.
    std::ifstream log(work / "stderr.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("[jxo-product] actual renderer=WEXLO " + std::string(renderer.name) + " GS ") == std::string::npos) {
        r.error = std::string("the product did not draw with the ") + renderer.name + " renderer";
        return r;
    }
    std::ifstream clock(work / "start-clock.txt");
    std::map<std::string, long long> at;
    std::string key;
    long long value = 0;
    while (clock >> key >> value)
        at[key] = value;
    for (int k = 1; k <= kStarts; ++k) {
        if (!at.count(std::to_string(k)))
            return r;
    }
    r.ns = static_cast<double>(at[std::to_string(kStarts)] - at["2"]);
    // The start clock is the monotonic clock, as the steady clock is here.
    r.startNs = static_cast<double>(at["1"])
                - static_cast<double>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(spawnedAt.time_since_epoch()).count());
    r.steadyNs = static_cast<double>(at[std::to_string(kStarts)] - at[std::to_string(kSteadyFrom)]);
    for (int k = 2; k < kStarts; ++k) {
        const double field = static_cast<double>(at[std::to_string(k + 1)] - at[std::to_string(k)]);
        if (field > r.slowestNs) {
            r.slowestNs = field;
            r.slowestField = k;
        }
    }
    r.compileMs = compileTime(text);
    r.bridgeNs = bridgeTime(work / "gs-counters.txt");
    return r;
}

// range(0): the mode; range(1): software-renderer workers; range(2): the renderer. `next`: the runs
// find what an untimed first run left in the home folder.
void demoFields(benchmark::State& state, bool next)
{
    const Mode& mode = modes().at(static_cast<std::size_t>(state.range(0)));
    const std::string workers = std::to_string(state.range(1));
    const Mode& renderer = renderers().at(static_cast<std::size_t>(state.range(2)));
    state.SetLabel(std::string(renderer.name) + ", " + mode.name
                   + (state.range(2) == 1 ? ", " + workers + " workers" : ""));
    const fs::path work = fs::temp_directory_path() / ("quorel-demo-bench-" + std::to_string(::getpid()));
    double fields = 0, ns = 0, steadyNs = 0, bridgeNs = 0, slowestNs = 0, compileMs = 0, startNs = 0;
    int slowestField = 0, compiled = 0;
    bool failed = false;
    auto fail = [&](const Result& r) {
        // The run's folder stays for its log.
        state.SkipWithError((r.error.empty() ? std::string("the run left no start clock") : r.error).c_str());
        failed = true;
    };
    if (next) {
        const Result first = runOnce(renderer, mode, workers.c_str(), work, true);
        if (first.ns <= 0) {
            fail(first);
            return;
        }
    }
    for (auto _ : state) {
        const Result r = runOnce(renderer, mode, workers.c_str(), work, !next);
        if (r.ns <= 0) {
            fail(r);
            break;
        }
        state.SetIterationTime(r.ns / 1e9);
        fields += kStarts - 2;
        ns += r.ns;
        steadyNs += r.steadyNs;
        bridgeNs += r.bridgeNs;
        startNs += r.startNs;
        if (r.slowestNs > slowestNs) {
            slowestNs = r.slowestNs;
            slowestField = r.slowestField;
        }
        if (r.compileMs >= 0) {
            compileMs += r.compileMs;
            ++compiled;
        }
    }
    if (!failed)
        fs::remove_all(work);
    if (ns > 0) {
        const double runs = fields / (kStarts - 2);
        state.counters["fields_per_s"] = benchmark::Counter(fields / (ns / 1e9));
        state.counters["steady_fields_per_s"] = benchmark::Counter(runs * (kStarts - kSteadyFrom) / (steadyNs / 1e9));
        state.counters["slowest_field_ms"] = benchmark::Counter(slowestNs / 1e6);
        state.counters["slowest_field"] = benchmark::Counter(slowestField);
        state.counters["bridge_pct"] = benchmark::Counter(100.0 * bridgeNs / ns);
        state.counters["start_ms"] = benchmark::Counter(startNs / runs / 1e6);
        if (compiled)
            state.counters["compile_ms"] = benchmark::Counter(compileMs / compiled);
    }
}

void BM_DemoFirstRun(benchmark::State& state) { demoFields(state, false); }
void BM_DemoNextRun(benchmark::State& state) { demoFields(state, true); }

// The hardware renderer once per mode (workers do not apply), the software renderer with 0 and 4.
static void Arguments(benchmark::internal::Benchmark* b)
{
    for (int mode = 0; mode < 4; ++mode) {
        b->Args({mode, 0, 0});
        for (int workers : {0, 4})
            b->Args({mode, workers, 1});
    }
}
BENCHMARK(BM_DemoFirstRun)->Apply(Arguments)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoNextRun)->Apply(Arguments)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
