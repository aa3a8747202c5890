// Host time per guest field of the demo game, run end to end by the game process from the recording
// test bridge's package, in each VU1-to-GS execution mode. Each iteration is one run of 12 effective
// VBlank starts; its time is the mean host wall time between starts 2 and 12, from the start clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 12;

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

struct Mode {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
};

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
    std::vector<std::string> lines = {
        "jxo-gate3-bound-workload 1", "manifest_sha256 " + std::string(64, '0'), "intc_stat 0", "intc_mask 0",
        "alarm_unit hsync", "rtc_epoch 1000000000", "rtc_offset_minutes 0", "cd_policy deterministic-next-start",
        "cd_wait_budget_ms 1000", "terminal_starts " + std::to_string(kStarts),
        "pad_initial 0 1 0 0 0 0 0 0 0 0 0 0 0 0.25", "pad_initial 1 0 0 0 0 0 0 0 0 0 0 0 0 0.25",
        "hle syscall:2 1000"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text + "end " + std::to_string(lines.size()) + "\n";
}

// One run; the mean ns between starts 2 and kStarts, or a negative value on failure.
double runOnce(const Mode& mode, const fs::path& work)
{
    fs::create_directories(work / "mc");
    std::ofstream(work / "demo.workload") << workload();
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && entry.rfind("JXO_", 0) != 0)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["JXO_GATE3_HEADLESS"] = "1";
    env["JXO_GATE3_MC_ROOT"] = (work / "mc").string();
    env["JXO_GATE3_BOUND_WORKLOAD"] = (work / "demo.workload").string();
    env["JXO_GATE4_START_CLOCK"] = (work / "start-clock.txt").string();
    env["JXO_TEST_BRIDGE_QUIET"] = "1";
    for (const auto& [name, value] : mode.env)
        env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : entries)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string program = (buildDir() / "test-packages" / "demo" / "bin" / "quorel").string();
    const std::string elf = (buildDir() / "demo" / "demo_boot.elf").string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(elf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::ifstream clock(work / "start-clock.txt");
    std::map<std::string, long long> at;
    std::string key;
    long long value = 0;
    while (clock >> key >> value)
        at[key] = value;
    if (!at.count("2") || !at.count(std::to_string(kStarts)))
        return -1;
    return static_cast<double>(at[std::to_string(kStarts)] - at["2"]) / (kStarts - 2);
}

void BM_DemoHostTimePerField(benchmark::State& state)
{
    const Mode& mode = modes().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(mode.name);
    const fs::path work = fs::temp_directory_path() / ("quorel-demo-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        const double ns = runOnce(mode, work);
        if (ns < 0) {
            state.SkipWithError("the demo run failed (is the demo package built?)");
            break;
        }
        state.SetIterationTime(ns / 1e9);
    }
    fs::remove_all(work);
}
BENCHMARK(BM_DemoHostTimePerField)->DenseRange(0, 3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
