// The bridge driver against the recording test bridge of this package (test_bridge.cpp): every bridge
// call lands in the file JXO_TEST_BRIDGE_LOG names, one line per call, which the tests read back.
#include "host/driver/jxo_gs_backend.h"

#include "platform/executable_path.h"
#include "platform/fp_control.h"
#include "platform/main_thread_queue.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <link.h>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace jxo::gsbackend;
using namespace quorel::testing;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Callback for dl_iterate_phdr. The leading slash in the suffix makes the whole file name match,
// and the size test keeps the subtraction from wrapping on shorter names. Returning 0 lets the
// walk go on to the next image.
int countBridgeImages(dl_phdr_info* info, std::size_t, void* data)
{
    const std::string name = info->dlpi_name;
    const std::string suffix = "/libjxo-wexlo-gs-bridge.dylib";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++*static_cast<int*>(data);
    return 0;
}

// Asks the dynamic loader rather than the driver, so a library handle that was never closed shows
// up as a non-zero count.
int bridgeImagesMapped()
{
    int count = 0;
    dl_iterate_phdr(&countBridgeImages, &count);
    return count;
}

// Sets variables for one test and puts the previous values back afterwards. Every switch of the
// driver and of the test bridge starts unset.
class Env {
public:
    // `clear`: unset every switch first (a nested scope keeps what its test set).
    explicit Env(bool clear = true)
    {
        // A nested scope in a test that still needs the log must pass false, because clearing also
        // unsets JXO_TEST_BRIDGE_LOG.
        if (!clear)
            return;
        for (const char* name :
             {"JXO_GS_EXECUTION", "JXO_GS_WORKER_VERIFY", "JXO_GS_RENDER_MODE", "JXO_GS_BACKEND",
              "JXO_WEXLO_GS_SW_THREADS", "JXO_WEXLO_GS_DIAG", "JXO_GS_STAGE_DUMP", "JXO_GS_FORCE_PMODE",
              "JXO_TEST_BRIDGE_VERSION", "JXO_TEST_BRIDGE_MASK", "JXO_TEST_BRIDGE_NO_DIRECT", "JXO_TEST_BRIDGE_FAIL",
              "JXO_TEST_BRIDGE_STRIDE", "JXO_TEST_BRIDGE_LOG", "JXO_TEST_BRIDGE_QUIET"})
            unset(name);
    }
    ~Env()
    {
        // Undone newest first. If a name is set twice, its list is the value from before the test,
        // then the first new one. Walking backwards restores the older value last, so that one
        // remains.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const std::string& value)
    {
        // The previous value has to be saved before setenv replaces it.
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        remember(name);
        ::unsetenv(name);
    }

private:
    void remember(const char* name)
    {
        const char* v = std::getenv(name);
        // The pointer from getenv can be invalidated by a later setenv, so the text is copied. An
        // empty optional means the name was unset, which differs from a value of "".
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// One line of the log. Words of the form key=value go into args, and tid is the thread that made
// the call.
struct Call {
    std::string function;
    long tid = 0;
    std::map<std::string, std::string> args;
};

// Yields an empty list when the log does not exist. Values cannot contain spaces, since the line
// is split on white space.
std::vector<Call> readCalls(const fs::path& log)
{
    std::vector<Call> calls;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Call call;
        words >> call.function;
        std::string word;
        while (words >> word) {
            // Only the first '=' separates, so a value may contain more of them. A word without
            // one is kept as a key with an empty value.
            const auto eq = word.find('=');
            if (eq == std::string::npos)
                call.args[word] = "";
            else
                call.args[word.substr(0, eq)] = word.substr(eq + 1);
        }
        // Every line needs a numeric tid: std::stol throws on the empty string that a missing key
        // would produce.
        call.tid = std::stol(call.args["tid"]);
        calls.push_back(std::move(call));
    }
    return calls;
}

// `from` is an index into the calls, usually the log length noted before a step. An index past the
// end gives an empty list.
std::vector<std::string> functionsOf(const std::vector<Call>& calls, std::size_t from = 0)
{
    std::vector<std::string> names;
    for (std::size_t i = from; i < calls.size(); ++i)
        names.push_back(calls[i].function);
    return names;
}

std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) { return Fnv1a::Hash64(bytes.data(), bytes.size()); }

// Sixteen zero-padded lower-case digits, the form in which the log holds a digest, so the two can
// be compared as text.
std::string hex16(std::uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Views and layers are only passed through by the test bridge.
int g_view, g_layer;

// Mode 1 is direct presentation. The surface has 1280 x 896 pixels at scale 2, matching the 640 x
// 448 output. The view and layer only need to be non-null addresses.
InitializeOptions directOptions()
{
    InitializeOptions o;
    o.width = 640;
    o.height = 448;
    o.rendererKind = 2;
    o.presentationMode = 1;
    o.surface.kind = 1;
    o.surface.view = &g_view;
    o.surface.layer = &g_layer;
    o.surface.pixelWidth = 1280;
    o.surface.pixelHeight = 896;
    o.surface.scale = 2.0f;
    o.surface.valid = true;
    return o;
}

// Changes the mode alone and keeps the valid surface, so what differs from the direct options is
// the request for direct presentation and nothing else.
InitializeOptions plainOptions()
{
    InitializeOptions o = directOptions();
    o.presentationMode = 0;
    return o;
}

// Register i holds 0x1000 + i, so a value in the wrong place can be recognised: register 18 is
// 0x1012. Register 0 is PMODE, which tests set themselves.
std::array<std::uint64_t, 19> registers(std::uint64_t pmode = 0x66)
{
    std::array<std::uint64_t, 19> r{};
    for (int i = 0; i < 19; ++i)
        r[i] = 0x1000 + i;
    r[0] = pmode;
    return r;
}

class BackendTest : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(jxo::platform::isMainThread()) << "worker mode prepares its surface on the main thread";
        log = tmp / "bridge.log";
        // Every test has its own log in its temporary directory, so no calls from another test
        // appear in it.
        env.set("JXO_TEST_BRIDGE_LOG", log.string());
    }
    // Reads the log anew each time, also while the backend is running. Tests take its length
    // before a step and look only at the calls after it.
    std::vector<Call> calls() const { return readCalls(log); }

    // Built with the fixture, so the switches are cleared before SetUp runs, and destroyed with
    // it, which puts the caller's environment back.
    Env env;
    fs::path log;
};

// ---------------------------------------------------------------------------------------------
// Binding and initialisation

TEST_F(BackendTest, RefusalsLeaveNoBridgeMapped)
{
    // Each case sets its variables, initialises with or without direct presentation and expects
    // exactly this message. Some are refused on the settings alone, others only after the bridge
    // has been asked for its version or to create.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        bool direct;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"worker-async",
         {{"JXO_GS_EXECUTION", "worker-async"}},
         true,
         "JXO_GS_EXECUTION must be inline or worker-sync (worker-async not yet qualified)"},
        {"empty render mode",
         {{"JXO_GS_RENDER_MODE", ""}},
         false,
         "invalid JXO_GS_RENDER_MODE=<empty> (expected field or full)"},
        {"bad backend",
         {{"JXO_GS_BACKEND", "vulkan"}},
         false,
         "invalid JXO_GS_BACKEND=vulkan (expected legacy or wexlo)"},
        {"legacy direct",
         {{"JXO_GS_BACKEND", "legacy"}},
         true,
         "direct GPU presentation requires the WEXLO bridge, not Legacy SW"},
        {"legacy full",
         {{"JXO_GS_BACKEND", "legacy"}, {"JXO_GS_RENDER_MODE", "full"}},
         false,
         "JXO_GS_RENDER_MODE=full is not implemented by Legacy SW backend"},
        {"ABI 4",
         {{"JXO_TEST_BRIDGE_VERSION", "4"}},
         false,
         "WEXLO GS bridge package reports ABI v4, but JXO requires v5"},
        {"failing create",
         {{"JXO_TEST_BRIDGE_FAIL", "create:no GPU device"}},
         false,
         "WEXLO GS bridge package create failed: no GPU device"},
        {"failing create without text",
         {{"JXO_TEST_BRIDGE_FAIL", "create"}},
         false,
         "WEXLO GS bridge package create failed"},
        {"no direct flag",
         {{"JXO_TEST_BRIDGE_NO_DIRECT", "1"}},
         true,
         "direct GPU presentation was requested but the WEXLO bridge did not prove support"},
        {"mask 1 with full",
         {{"JXO_TEST_BRIDGE_MASK", "1"}, {"JXO_GS_RENDER_MODE", "full"}},
         false,
         "JXO_GS_RENDER_MODE=full is not implemented by Test Bridge backend"},
        {"worker without direct presentation",
         {{"JXO_GS_EXECUTION", "worker-sync"}},
         false,
         "GS worker requires owner-capable bridge and main-thread SDL surface: "},
        {"worker with a failing create",
         {{"JXO_GS_EXECUTION", "worker-sync"}, {"JXO_TEST_BRIDGE_FAIL", "create:lost"}},
         true,
         "WEXLO GS bridge package create failed: lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the switches for every case, so one case's variables do not carry over. The log
        // path goes too, but this test reads no log.
        Env scoped;
        for (const auto& [name, value] : c.vars)
            scoped.set(name, value);
        // A new backend for each case, so a refusal cannot depend on what an earlier one left
        // behind.
        Backend backend;
        std::string error;
        EXPECT_FALSE(backend.initialize(c.direct ? directOptions() : plainOptions(), &error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(backend.active());
        // Worker mode must also be off again when the failure came from create, after the worker
        // execution had been chosen.
        EXPECT_FALSE(backend.workerMode());
        // The renderer kind is read through a free function and not through the backend, so a
        // failed start must leave it at 0 for the rest of the process.
        EXPECT_EQ(activeRendererKind(), 0u);
        // Checked while the backend object still exists: the refusal itself has to unload the
        // library, not the destructor.
        EXPECT_EQ(bridgeImagesMapped(), 0);
    }
}

TEST_F(BackendTest, LegacyWithoutDirectPresentationSucceedsInactive)
{
    env.set("JXO_GS_BACKEND", "legacy");
    Backend backend;
    std::string error;
    ::testing::internal::CaptureStderr();
    // Success does not mean that a bridge is running. With the legacy renderer, initialize()
    // returns true and active() stays false, so callers have to ask both.
    EXPECT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[gs-backend] selected legacy renderer (render mode=field)\n");
    EXPECT_FALSE(backend.active());
    EXPECT_EQ(backend.renderMode(), 0u);
    EXPECT_EQ(bridgeImagesMapped(), 0);
    // The inactive backend refuses with an error text, even for a packet of 0 bytes that an active
    // one accepts.
    EXPECT_FALSE(backend.submit(1, nullptr, 0, &error));
    EXPECT_EQ(error, "WEXLO GS bridge is not active");
}

TEST_F(BackendTest, BridgesLackingAnEntryPoint)
{
    // The executable is at <packages>/<name>/bin/<program>, so three steps up give the directory
    // that holds the sibling packages.
    const fs::path packages = fs::path(jxo::platform::executablePath()).parent_path().parent_path().parent_path();
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    // The probe runs as its own process from another package, because the bridge is found relative
    // to the running executable.
    const ProcessResult noCapture =
        runProgram((packages / "driver-nocapture" / "bin" / "backend_probe").string(), {}, options);
    // Without the capture entry point the package is refused, and mapped=0 shows that the library
    // was closed again.
    EXPECT_EQ(noCapture.out, "error: cannot open source-derived WEXLO GS package: resource package: bridge symbol is "
                             "absent\nmapped=0\n");
    const ProcessResult noReset =
        runProgram((packages / "driver-noreset" / "bin" / "backend_probe").string(), {}, options);
    // The reset entry point is optional: the same probe starts and becomes active without it.
    EXPECT_EQ(noReset.out, "ok active=1\nmapped=0\n") << noReset.err;
}

TEST_F(BackendTest, SoftwareThreadCount)
{
    // `text` is the variable's value, null when it is unset, and `hardware` is the number of
    // hardware threads on which the default is based.
    struct Case {
        const char* text;
        unsigned hardware;
        std::uint32_t expected;
        bool warns;
    };
    // A valid number is taken as it is, including 0 and a count above the hardware's. Anything
    // else warns and falls back to the default: 4294967296 is one more than 32 bits hold, and with
    // 8 hardware threads the result is 3. An empty value warns too, while an unset one is silent.
    const Case cases[] = {
        {nullptr, 0, 2, false},     {nullptr, 5, 2, false}, {nullptr, 6, 3, false},
        {"7", 2, 7, false},         {"0", 8, 0, false},     {"4294967295", 2, 4294967295u, false},
        {"4294967296", 8, 3, true}, {"3x", 8, 3, true},     {"", 2, 2, true},
        {"-1", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(softwareThreadCount(c.text, c.hardware), c.expected);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string warning = c.warns ? std::string("[gs-backend] ignoring invalid JXO_WEXLO_GS_SW_THREADS=")
                                                  + c.text + " (expected 0..4294967295)\n"
                                            : std::string();
        EXPECT_EQ(err, warning);
    }

    // The count the bridge receives: the default comes from the injected hardware thread count.
    env.set("JXO_WEXLO_GS_SW_THREADS", "3x");
    Backend backend;
    // Replaces the real thread count, so the expected default of 3 does not depend on the machine
    // running the test.
    backend.hardwareThreads = [] { return 12u; };
    std::string error;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[gs-backend] ignoring invalid JXO_WEXLO_GS_SW_THREADS=3x (expected 0..4294967295)\n"));
    backend.shutdown();
    const std::vector<Call> c = calls();
    // Guards the loop below, which would pass without checking anything on an empty log.
    ASSERT_FALSE(c.empty());
    for (const Call& call : c) {
        if (call.function == "create") {
            EXPECT_EQ(call.args.at("sw_threads"), "3");
        }
    }
}

// The game process chooses the renderer once, and the record carries that kind: the driver does not
// leave it open for the bridge to read the variable again.
TEST_F(BackendTest, TheRendererIsChosenOnceAndTheRecordCarriesIt)
{
    // `word` is the variable's value, null for unset, and `chosen` is the kind that must come back
    // for it.
    struct Case {
        const char* word;
        std::uint32_t chosen;
    };
    // Matching is exact, including case: "metal" is accepted and "Metal" is not. An empty value
    // counts as unset.
    const Case cases[] = {
        {nullptr, JXO_WEXLO_GS_BRIDGE_RENDERER_METAL},
        {"", JXO_WEXLO_GS_BRIDGE_RENDERER_METAL},
        {"software", JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE},
        {"metal", JXO_WEXLO_GS_BRIDGE_RENDERER_METAL},
        {"auto", JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC},
        // Words this platform refuses are left to the bridge, which says why.
        {"vulkan", JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT},
        {"d3d11", JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT},
        {"Metal", JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(unset)");
        // Scoped to one word, so the variable returns to its earlier state before the next case.
        // Passing false leaves the log path set for the second half of the test.
        Env scoped(false);
        if (c.word)
            scoped.set("JXO_WEXLO_GS_RENDERER", c.word);
        else
            scoped.unset("JXO_WEXLO_GS_RENDERER");
        EXPECT_EQ(chooseRendererKind(JXO_WEXLO_GS_BRIDGE_RENDERER_METAL), c.chosen);
    }

    env.set("JXO_WEXLO_GS_RENDERER", "metal");
    InitializeOptions options = plainOptions();
    // The variable says metal and the options say software. The create call must carry the
    // software kind, which it would not if the driver read the variable again.
    options.rendererKind = JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE;
    Backend backend;
    std::string error;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(backend.initialize(options, &error)) << error;
    ::testing::internal::GetCapturedStderr();
    backend.shutdown();
    int creates = 0;
    for (const Call& call : calls()) {
        if (call.function == "create") {
            ++creates;
            EXPECT_EQ(call.args.at("renderer"), std::to_string(JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE));
        }
    }
    // Exactly one create also ensures that the comparison in the loop ran.
    EXPECT_EQ(creates, 1);
}

// Inline: everything on the calling thread. Worker: owner_thread_init, create ... destroy on one
// owner thread, the main thread turning while the library dispatches to it; the library is unloaded
// after destroy either way.
TEST_F(BackendTest, LifecycleInBothModes)
{
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker-sync" : "inline");
        // Each mode starts a new log, since the call sequence is compared as a whole.
        fs::remove(log);
        Env scoped(false);
        if (worker) {
            scoped.set("JXO_GS_EXECUTION", "worker-sync");
            // Verification is switched on by setting the variable at all. The empty value is
            // enough, as the [gs-worker-verify] line below shows.
            scoped.set("JXO_GS_WORKER_VERIFY", "");
        }
        {
            Backend backend;
            std::string error;
            ::testing::internal::CaptureStderr();
            ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;
            const std::string started = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(backend.active());
            EXPECT_EQ(backend.workerMode(), worker);
            EXPECT_EQ(backend.presentationMode(), 1u);
            EXPECT_EQ(activeRendererKind(), 2u);
            // Exactly one mapped image while active, and none after shutdown, in either mode.
            EXPECT_EQ(bridgeImagesMapped(), 1);
            // The bridge belongs to the running program's own package: two steps up from the
            // executable, then the "current" resource package.
            const fs::path bridge = fs::path(jxo::platform::executablePath()).parent_path().parent_path()
                                    / ".jxo-resource-packages" / "current" / "libjxo-wexlo-gs-bridge.dylib";
            EXPECT_THAT(started, HasSubstr("[gs-backend] selected Test Bridge package bridge: \"" + bridge.string()
                                           + "\" (execution=" + (worker ? "worker-sync" : "inline")
                                           + ", ABI v5, render mode=field)\n"));

            std::vector<std::uint8_t> packet(64, 0x5A);
            ASSERT_TRUE(backend.submit(3, packet.data(), 64, &error)) << error;
            const auto regs = registers();
            // Field number 1 with parity 1. The read-back below returns both: the number as
            // SIGLBLID and the parity as bit 13 of CSR.
            ASSERT_TRUE(backend.vsync(regs.data(), 1, 1, &error)) << error;
            std::uint64_t csr = 0, siglblid = 0;
            ASSERT_TRUE(backend.readback(csr, siglblid, &error)) << error;
            EXPECT_EQ(siglblid, 1u);
            EXPECT_EQ(csr, (1ull << 32) | (1ull << 13) | 0x8);

            ::testing::internal::CaptureStderr();
            backend.shutdown();
            const std::string stopped = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(backend.active());
            EXPECT_EQ(bridgeImagesMapped(), 0);
            if (worker) {
                EXPECT_THAT(stopped, HasSubstr("[gs-worker] completed="));
                // Only the packet and the field count as commands, hence 2. The read-back, create
                // and destroy are not part of the digest comparison.
                EXPECT_THAT(stopped, HasSubstr("[gs-worker-verify] commands=2/2 producer="));
                EXPECT_THAT(stopped, HasSubstr(" match=1\n"));
            } else {
                // Inline execution has no worker and so no summary to print. Any text here would
                // be unexpected.
                EXPECT_EQ(stopped, "");
            }
        }
        const std::vector<Call> c = calls();
        // On Linux the main thread's ID equals the process ID, so the tid in the log can be
        // compared with it directly.
        const long mainTid = ::getpid();
        std::vector<std::string> expected;
        if (worker)
            expected = {"version",
                        "prepare_owner_surface",
                        "owner_thread_init",
                        "create",
                        "create-main",
                        "submit",
                        "vsync",
                        "readback",
                        "destroy",
                        "destroy-main"};
        else
            expected = {"version", "create", "create-main", "submit", "vsync", "readback", "destroy", "destroy-main"};
        EXPECT_EQ(functionsOf(c), expected);
        long ownerTid = 0;
        for (const Call& call : c) {
            // These four belong to the main thread in both modes, even when the call that caused
            // them runs on the owner.
            if (call.function == "version" || call.function == "prepare_owner_surface" || call.function == "create-main"
                || call.function == "destroy-main") {
                EXPECT_EQ(call.tid, mainTid) << call.function;
            } else if (worker) {
                // The first owner call sets the ID that all later ones must share. No thread has
                // ID 0, so 0 can mean "not seen yet".
                if (!ownerTid)
                    ownerTid = call.tid;
                EXPECT_EQ(call.tid, ownerTid) << call.function;
                EXPECT_NE(call.tid, mainTid) << call.function;
            } else {
                EXPECT_EQ(call.tid, mainTid) << call.function;
            }
            if (call.function == "create") {
                // Worker mode sets one more surface flag, the bit with value 4, on top of the 3
                // used inline.
                EXPECT_EQ(call.args.at("surface_flags"), worker ? "7" : "3");
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Packets and field transitions

TEST_F(BackendTest, TenThousandPacketsAndSixHundredFieldsArriveInOrder)
{
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker-sync with verification" : "inline");
        fs::remove(log);
        Env scoped(false);
        if (worker) {
            scoped.set("JXO_GS_EXECUTION", "worker-sync");
            // Even "0" turns verification on, because what counts is that the variable is set.
            scoped.set("JXO_GS_WORKER_VERIFY", "0");
        }
        Backend backend;
        std::string error;
        ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;

        std::vector<std::string> expectedDigests;
        // Expected packet and byte counts by field and path, collected on the sending side. Paths
        // 1 to 3 are stored at indices 0 to 2.
        std::vector<std::array<std::uint64_t, 3>> pathPackets(600), pathBytes(600);
        // Seed of a linear congruential generator that wraps at 64 bits. The fixed start gives
        // both modes the same packets and makes a failure repeatable.
        std::uint64_t seed = 12345;
        std::size_t field = 0;
        for (int i = 0; i < 10000; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint32_t path = 1 + static_cast<std::uint32_t>((seed >> 33) % 3);
            // Sizes are multiples of 16 from 0 to 304, as the driver requires, so some packets are
            // empty.
            const std::uint32_t size = 16 * static_cast<std::uint32_t>((seed >> 40) % 20);
            std::vector<std::uint8_t> bytes(size);
            // The shift stays below 56, so the cast to a byte always takes eight real bits of the
            // seed.
            for (std::uint32_t b = 0; b < size; ++b)
                bytes[b] = static_cast<std::uint8_t>((seed >> (b % 56)) + b);
            // An empty packet is passed as null explicitly, since data() of an empty vector may or
            // may not be null.
            ASSERT_TRUE(backend.submit(path, bytes.empty() ? nullptr : bytes.data(), size, &error)) << error;
            expectedDigests.push_back(hex16(fnv(bytes)));
            pathPackets[field][path - 1] += 1;
            pathBytes[field][path - 1] += size;
            // A field ends after every 17th packet. 10000 / 17 gives 588 fields, so `field` stays
            // below 600 throughout and indexes the tallies within range.
            if (i % 17 == 16 && field < 600) {
                auto regs = registers(field);
                ASSERT_TRUE(backend.vsync(regs.data(), field + 1, static_cast<std::uint32_t>(field & 1), &error))
                    << error;
                ++field;
            }
        }
        // Adds the last 12 fields. The first of them collects the four packets sent after the
        // 588th transition, and the others are empty.
        while (field < 600) {
            auto regs = registers(field);
            ASSERT_TRUE(backend.vsync(regs.data(), field + 1, static_cast<std::uint32_t>(field & 1), &error));
            ++field;
        }
        EXPECT_EQ(backend.completedFields.load(), 600u);
        const EpochHistory history = backend.epochHistory();
        ASSERT_EQ(history.retained.size(), 600u);
        for (std::size_t f = 0; f < 600; ++f) {
            const FieldEpoch& e = history.retained[f];
            // Field numbers and epoch identifiers both start at 1, while the parity follows the
            // zero-based index.
            EXPECT_EQ(e.field, f + 1);
            EXPECT_EQ(e.parity, f & 1);
            EXPECT_EQ(e.epochId, f + 1);
            for (int p = 0; p < 3; ++p) {
                // A packet belongs to the field that the next transition closes. Counting it on
                // the wrong side of a transition would change two neighbouring records.
                EXPECT_EQ(e.pathPackets[p], pathPackets[f][p]) << "field " << f << " path " << p + 1;
                EXPECT_EQ(e.pathBytes[p], pathBytes[f][p]) << "field " << f << " path " << p + 1;
            }
        }
        ::testing::internal::CaptureStderr();
        backend.shutdown();
        const std::string stopped = ::testing::internal::GetCapturedStderr();
        if (worker) {
            // 10000 packets and 600 fields, with the same count on the producer's and the
            // consumer's side.
            EXPECT_THAT(stopped, HasSubstr("[gs-worker-verify] commands=10600/10600 "));
        }

        std::vector<std::string> digests;
        std::vector<std::string> fields;
        for (const Call& call : calls()) {
            if (call.function == "submit")
                digests.push_back(call.args.at("digest"));
            else if (call.function == "vsync")
                fields.push_back(call.args.at("field"));
        }
        // Each digest covers one packet's bytes, so equal lists mean the same contents in the same
        // order, with nothing lost or repeated.
        EXPECT_EQ(digests, expectedDigests);
        ASSERT_EQ(fields.size(), 600u);
        for (std::size_t f = 0; f < 600; ++f)
            EXPECT_EQ(fields[f], std::to_string(f + 1));
    }
}

TEST_F(BackendTest, PacketAndFieldChecksAndTheEpochRing)
{
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    EXPECT_TRUE(backend.submit(2, nullptr, 0, &error)) << error;
    std::uint8_t twenty[32] = {};
    // 20 bytes are not a whole number of quadwords. The buffer is larger than that, so the size
    // alone is the reason for the refusal.
    EXPECT_FALSE(backend.submit(1, twenty, 20, &error));
    EXPECT_EQ(error, "invalid post-arbitration GIF packet for WEXLO GS bridge");
    EXPECT_FALSE(backend.submit(0, twenty, 16, &error));
    EXPECT_EQ(error, "invalid post-arbitration GIF packet for WEXLO GS bridge");
    // Paths run from 1 to 3, so 0 and 4 are the nearest values outside. A null pointer is allowed
    // only together with size 0, as the next call shows.
    EXPECT_FALSE(backend.submit(4, twenty, 16, &error));
    EXPECT_FALSE(backend.submit(1, nullptr, 16, &error));

    const auto regs = registers();
    // The parity must be 0 or 1.
    EXPECT_FALSE(backend.vsync(regs.data(), 1, 2, &error));
    EXPECT_EQ(error, "invalid privileged GS snapshot or field parity for WEXLO GS bridge");
    EXPECT_FALSE(backend.vsync(nullptr, 1, 0, &error));
    EpochHistory history = backend.epochHistory();
    EXPECT_EQ(history.retainedTotal, 0u);
    // The refused packets were not counted, so the open record holds only the empty one, on path 2
    // (index 1).
    EXPECT_EQ(history.current.submits, 1u) << "the 0-byte packet is counted";
    EXPECT_EQ(history.current.pathPackets[1], 1u);

    // A failing bridge call leaves the backend active and the record open.
    env.set("JXO_TEST_BRIDGE_FAIL", "vsync:device lost");
    EXPECT_FALSE(backend.vsync(regs.data(), 1, 0, &error));
    EXPECT_EQ(error, "vsync failed: device lost");
    env.set("JXO_TEST_BRIDGE_FAIL", "submit");
    EXPECT_FALSE(backend.submit(1, twenty, 16, &error));
    EXPECT_EQ(error, "submit failed");
    env.unset("JXO_TEST_BRIDGE_FAIL");
    EXPECT_TRUE(backend.active());

    // One more field than the ring holds, so exactly one record, that of field 1, is overwritten.
    for (std::uint64_t f = 1; f <= 4097; ++f)
        ASSERT_TRUE(backend.vsync(regs.data(), f, static_cast<std::uint32_t>(f & 1), &error)) << error;
    history = backend.epochHistory();
    ASSERT_EQ(history.retained.size(), 4096u);
    EXPECT_EQ(history.overwritten, 1u);
    EXPECT_EQ(history.retainedTotal, 4097u);
    EXPECT_EQ(history.retained.front().field, 2u);
    // Identifiers run on without gaps: had the refused or failed transitions used any, field 2
    // would have a higher one.
    EXPECT_EQ(history.retained.front().epochId, 2u) << "the refused transitions used no identifier";
    EXPECT_EQ(history.retained.back().field, 4097u);
    // The empty packet was counted in field 1, which has left the ring, so the oldest retained
    // record has no packets.
    EXPECT_EQ(history.retained[0].submits, 0u);
    // This counter covers every completed field and is not limited by the size of the ring.
    EXPECT_EQ(backend.completedFields.load(), 4097u);
}

TEST_F(BackendTest, ForcedPmodeReachesTheBridgeWhileTheStageDumpShowsTheGuests)
{
    // The value is read as hexadecimal: "ff" replaces the guest's PMODE of 0x66 with 0xFF.
    env.set("JXO_GS_FORCE_PMODE", "ff");
    env.set("JXO_GS_STAGE_DUMP", "1");
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    const auto regs = registers(0x66);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(backend.vsync(regs.data(), 1, 0, &error));
    ASSERT_TRUE(backend.vsync(regs.data(), 2, 1, &error));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The dump shows the registers as the guest wrote them, before the forced value goes in. Each
    // number is 0x1000 plus its index, so DISPFB1 comes from register 7 and DISPLAY2 from register
    // 10.
    EXPECT_THAT(err, HasSubstr("[stage1:crtc] field=1 PMODE=0000000000000066 SMODE2=0000000000001002 "
                               "DISPFB1=0000000000001007 DISPLAY1=0000000000001008 DISPFB2=0000000000001009 "
                               "DISPLAY2=000000000000100a\n"));
    // A dump count of 1 covers the first field only.
    EXPECT_THAT(err, ::testing::Not(HasSubstr("[stage1:crtc] field=2")));
    backend.shutdown();
    int vsyncs = 0;
    for (const Call& call : calls())
        if (call.function == "vsync") {
            ++vsyncs;
            // The comma is part of the comparison, so a longer number that starts with ff does not
            // match.
            EXPECT_EQ(call.args.at("regs").substr(0, 3), "ff,");
        }
    EXPECT_EQ(vsyncs, 2);
}

// ---------------------------------------------------------------------------------------------
// Capture, statistics, local memory and resize

TEST_F(BackendTest, CaptureStatisticsLocalMemoryAndResize)
{
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;

    CaptureResult result;
    // The request holds a tag, a field and a frame sequence. With both numbers 0 it refers to no
    // epoch, so it works before any field is complete and comes back as not retained, with epoch
    // 0.
    ASSERT_TRUE(backend.capture({0xAB, 0, 0}, result, &error)) << error;
    EXPECT_FALSE(result.retained);
    EXPECT_EQ(result.epochId, 0u);
    EXPECT_EQ(result.captureId, 1u);
    EXPECT_EQ(result.tag, 0xABu);
    ASSERT_EQ(result.width, 640u);
    ASSERT_EQ(result.height, 448u);
    ASSERT_EQ(result.pixels.size(), 640u * 4 * 448);

    const auto regs = registers();
    for (std::uint64_t f = 1; f <= 5; ++f)
        ASSERT_TRUE(backend.vsync(regs.data(), f, static_cast<std::uint32_t>(f & 1), &error));
    // Only fields 1 to 5 exist, so the driver refuses field 7 itself. The pixels of the previous
    // capture must be cleared, so that a caller cannot take them for the new result.
    EXPECT_FALSE(backend.capture({1, 7, 5}, result, &error));
    EXPECT_EQ(error, "diagnostic capture does not refer to a retained completed epoch");
    EXPECT_TRUE(result.pixels.empty());

    // Field 4 is still retained, so this request passes the driver and is refused by the bridge,
    // which has moved on to field 5.
    EXPECT_FALSE(backend.capture({1, 4, 5}, result, &error));
    EXPECT_EQ(error, "diagnostic capture failed: diagnostic capture tag is stale: requested field=4 present=5, bridge "
                     "observes field=5 present=5");

    // 2560 is 640 x 4, rows without padding. 4096 adds 1536 bytes after each row, which the driver
    // has to drop while copying.
    for (const std::uint32_t stride : {2560u, 4096u}) {
        env.set("JXO_TEST_BRIDGE_STRIDE", std::to_string(stride));
        ASSERT_TRUE(backend.capture({2, 5, 5}, result, &error)) << error;
        EXPECT_TRUE(result.retained);
        EXPECT_EQ(result.epochId, 5u);
        EXPECT_EQ(result.frameSequence, 5u);
        ASSERT_EQ(result.pixels.size(), 640u * 4 * 448) << "rows are packed to 2560 bytes";
        for (const auto& [x, y] : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {639, 447}, {0, 100}}) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, result.pixels.data() + (static_cast<std::size_t>(y) * 640 + x) * 4, 4);
            // Each pixel encodes its position: (3, 2) is 0x00020003. A row copied with the wrong
            // stride would give another Y or a shifted X.
            EXPECT_EQ(pixel, (y << 16) | x) << "stride " << stride;
        }
    }
    // One capture before the loop and two within it make 3, so the two refused requests used no
    // identifier.
    EXPECT_EQ(result.captureId, 3u);
    // 2556 is one pixel short of a full row, so the rows would overlap. The driver must reject the
    // result, although the bridge call itself succeeds.
    env.set("JXO_TEST_BRIDGE_STRIDE", "2556");
    EXPECT_FALSE(backend.capture({2, 5, 5}, result, &error));
    EXPECT_EQ(error, "WEXLO GS bridge returned an invalid diagnostic capture");
    env.unset("JXO_TEST_BRIDGE_STRIDE");

    PresentationStats stats;
    ASSERT_TRUE(backend.presentationStats(stats, &error)) << error;
    EXPECT_EQ(stats.presented, 5u);
    EXPECT_EQ(stats.directGpu, 5u);
    // The bridge saw five requests, since field 7 was refused before reaching it. It served four:
    // all but the stale one, and including the one whose stride the driver then rejected.
    EXPECT_EQ(stats.capturesRequested, 5u);
    EXPECT_EQ(stats.capturesCompleted, 4u);
    EXPECT_EQ(stats.syncReadbacks, 4u) << "one sync read-back per served capture";
    EXPECT_EQ(stats.cpuWaits, 4u);
    env.set("JXO_TEST_BRIDGE_FAIL", "get_stats:counters gone");
    EXPECT_FALSE(backend.presentationStats(stats, &error));
    EXPECT_EQ(error, "presentation stats failed: counters gone");
    env.unset("JXO_TEST_BRIDGE_FAIL");

    // Local memory: restore, snapshot and a read see the same image; bad requests never reach the
    // bridge.
    std::vector<std::uint8_t> image(4194304);
    // Adding the 4096-byte page number makes pages differ. With i * 7 alone the data would repeat
    // every 256 bytes, and a page in the wrong place could go unnoticed.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    // The log length before the bad requests. It must not grow, which shows that the driver
    // refuses them itself.
    const std::size_t before = calls().size();
    EXPECT_FALSE(backend.restoreLocalMemory(image.data(), 4194303, &error));
    EXPECT_EQ(error, "WEXLO GS local-memory restore requires a complete 4 MiB image");
    EXPECT_FALSE(backend.restoreLocalMemory(nullptr, 4194304, &error));
    std::uint8_t small[64];
    EXPECT_FALSE(backend.readLocalMemory(small, 0, 0, 0, 0, &error));
    EXPECT_EQ(error, "WEXLO GS local-memory read requires a non-zero byte count");
    EXPECT_FALSE(backend.readLocalMemory(nullptr, 64, 0, 0, 0, &error));
    EXPECT_EQ(error, "WEXLO GS local-memory read has a null destination");
    EXPECT_EQ(calls().size(), before);

    ASSERT_TRUE(backend.restoreLocalMemory(image.data(), 4194304, &error)) << error;
    // Starts with three bytes of other content, which the snapshot has to replace and not append
    // to.
    std::vector<std::uint8_t> snapshot = {1, 2, 3};
    ASSERT_TRUE(backend.snapshotLocalMemory(snapshot, &error)) << error;
    EXPECT_TRUE(snapshot == image);
    ASSERT_TRUE(backend.readLocalMemory(small, 64, 0x1234, 0x5, 0x6, &error)) << error;
    EXPECT_EQ(0, std::memcmp(small, image.data(), 64));
    env.set("JXO_TEST_BRIDGE_FAIL", "snapshot_local_memory:busy");
    std::vector<std::uint8_t> kept = {9};
    EXPECT_FALSE(backend.snapshotLocalMemory(kept, &error));
    EXPECT_EQ(error, "local-memory snapshot failed: busy");
    // A failed snapshot leaves the caller's buffer alone, unlike a refused capture, which clears
    // its pixels.
    EXPECT_EQ(kept, std::vector<std::uint8_t>{9});
    env.unset("JXO_TEST_BRIDGE_FAIL");

    // Resize: only from the thread that created the surface.
    std::string otherError;
    // The thread is joined in the same statement, so otherError can be read on the next line
    // without a race.
    std::thread([&] { EXPECT_FALSE(backend.resize(800, 600, 1.0f, &otherError)); }).join();
    EXPECT_EQ(otherError, "direct presentation resize must run on the thread which created the native surface");
    EXPECT_TRUE(backend.resize(800, 600, 1.0f, &error)) << error;
    // The right thread but a width of 0: the refusal now comes with the "direct-present resize
    // failed" prefix.
    EXPECT_FALSE(backend.resize(0, 600, 1.0f, &error));
    EXPECT_EQ(error, "direct-present resize failed: direct presentation resize requires an active surface and non-zero "
                     "dimensions");
    backend.shutdown();
    EXPECT_FALSE(backend.capture({}, result, &error));
    EXPECT_EQ(error, "WEXLO GS bridge is not active");

    // Without direct presentation the mode is refused before the thread.
    ASSERT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    std::thread([&] { EXPECT_FALSE(backend.resize(800, 600, 1.0f, &otherError)); }).join();
    EXPECT_EQ(otherError, "resize of a native presentation surface requires direct GPU mode");
}

// ---------------------------------------------------------------------------------------------
// The owner stream and the split VU1 worker

// Runs `work` on the owner stream and waits for it and for everything it queued.
void onStream(Backend& backend, std::function<void()> work)
{
    // Does not return before the work has run, so callers may capture locals by reference. A
    // failed ASSERT inside the work leaves only the lambda, not the test.
    backend.ownerWait(backend.ownerPost(std::move(work), 0, 0));
}

TEST_F(BackendTest, OwnerStreamOutsideWorkerModeAndTrivialWaits)
{
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(plainOptions(), &error)) << error;
    try {
        // Outside worker mode there is no stream to post to, and this is reported as an exception,
        // unlike the calls below that return false with an error text.
        backend.ownerPost([] {}, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "GS owner stream requires JXO_GS_EXECUTION=worker-sync");
    }
    // Waiting for sequence 0 and fencing must return at once here, so callers need not check the
    // mode first.
    backend.ownerWait(0);
    backend.ownerFence();
    EXPECT_FALSE(backend.startVuSplit([](std::uint64_t, std::uint64_t) {}, &error));
    EXPECT_EQ(error, "JXO_VU1GS_SPLIT requires JXO_GS_EXECUTION=worker-sync");
    const auto regs = registers();
    EXPECT_FALSE(backend.vsyncDeferred(
        regs.data(), 1, 0, [](std::uint64_t*) {}, &error));
    EXPECT_EQ(error, "WEXLO GS bridge field transition cannot be deferred here");
}

// A request made from an owner job runs directly, without the mutex that a guest-side call may hold
// while it waits for that very job.
TEST_F(BackendTest, OwnerJobRequestsDoNotDeadlock)
{
    env.set("JXO_GS_EXECUTION", "worker-sync");
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;

    // Keeps the owner job blocked until the main thread has started the guest-side call.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ownerOk{false};
    const std::uint64_t sequence = backend.ownerPost(
        [&] {
            released.wait();
            PresentationStats stats;
            std::string e;
            std::uint64_t csr = 0, sig = 0;
            CaptureResult capture;
            // Three different requests from within the owner job. If any of them took the mutex
            // that the waiting vsync() holds, neither side could go on.
            ownerOk = backend.presentationStats(stats, &e) && backend.readback(csr, sig, &e)
                      && backend.capture({0, 0, 0}, capture, &e);
        },
        0, 0);
    // A guest-side field transition holds the mutex while it waits behind the owner job.
    auto guest = std::async(std::launch::async, [&] {
        std::string e;
        const auto regs = registers();
        return backend.vsync(regs.data(), 1, 0, &e);
    });
    // Gives the other thread time to enter vsync() and take the mutex. The result does not depend
    // on it: if the thread is late, the test still passes but does not exercise the overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    // A deadlock cannot be cleaned up: the future's destructor and the backend's shutdown would
    // both wait for ever. So after a minute the process ends at once, without destructors.
    if (guest.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the guest-side call and the owner job deadlocked";
        std::_Exit(1);
    }
    EXPECT_TRUE(guest.get());
    backend.ownerWait(sequence);
    EXPECT_TRUE(ownerOk.load());
}

TEST_F(BackendTest, OwnerJobFailureReachesTheNextCall)
{
    env.set("JXO_GS_EXECUTION", "worker-sync");
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;
    const std::uint64_t sequence = backend.ownerPost([] { throw std::runtime_error("owner job broke"); }, 0, 0);
    // The wait rethrows the job's exception on the waiting thread. The inner handler checks the
    // text and throws it again, so that EXPECT_THROW sees the type.
    EXPECT_THROW(
        {
            try {
                backend.ownerWait(sequence);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "owner job broke");
                throw;
            }
        },
        std::runtime_error);
    std::uint8_t packet[16] = {};
    // The failure stays with the stream: a later submit throws as well and does not return false.
    // Callers in worker mode have to expect both.
    EXPECT_THROW(backend.submit(1, packet, 16, &error), std::runtime_error);
    ::testing::internal::CaptureStderr();
    backend.shutdown();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[gs-worker] shutdown after failure: owner job broke\n"));
    EXPECT_EQ(bridgeImagesMapped(), 0) << "the exit task still destroyed the handle";
    // The last entry is the main thread's part of destroy, so the bridge was taken down completely
    // despite the failure.
    EXPECT_EQ(functionsOf(calls()).back(), "destroy-main");
}

// Runs every test with a worker-sync backend whose split is already started. The sink counts its
// calls and keeps the latest CSR and SIGLBLID.
class SplitTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        env.set("JXO_GS_EXECUTION", "worker-sync");
        std::string error;
        ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;
        ASSERT_TRUE(backend.startVuSplit(
            [this](std::uint64_t csr, std::uint64_t siglblid) {
                // What the sink stores is atomic because it can be called from a thread other than
                // the one that checks it.
                sinkCalls.fetch_add(1);
                lastCsr = csr;
                lastSiglblid = siglblid;
            },
            &error))
            << error;
        // The second start passes an empty sink. It must not replace the first, since the tests
        // below count on sinkCalls going up.
        ASSERT_TRUE(backend.startVuSplit({}, &error)) << "a second start keeps the running split";
    }
    // The bridge calls after `from`, as "<function>[:bytes]".
    std::vector<std::string> trafficSince(std::size_t from) const
    {
        std::vector<std::string> out;
        const std::vector<Call> c = calls();
        for (std::size_t i = from; i < c.size(); ++i) {
            std::string item = c[i].function;
            // The size is added to submits only, so the expected lists can show where one batch
            // ends and which packets it held.
            if (item == "submit")
                item += ":" + c[i].args.at("bytes");
            out.push_back(item);
        }
        return out;
    }
    static std::vector<std::string> repeat(const std::string& item, int n) { return std::vector<std::string>(n, item); }
    // Builds an expected list from parts, for example 64 submits, a read-back, and 10 more
    // submits.
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    Backend backend;
    std::atomic<int> sinkCalls{0};
    std::atomic<std::uint64_t> lastCsr{0}, lastSiglblid{0};
};

TEST_F(SplitTest, BatchesFlushAt64PacketsAt256KiBAndAlone)
{
    // As large as the biggest packet in the cases. Smaller packets use its start.
    std::vector<std::uint8_t> bytes(300 * 1024, 0x11);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sizes;
        std::vector<std::string> traffic;
    };
    // A batch goes out when it holds 64 packets or 256 KiB, and what is left goes out when the job
    // ends. Each batch is followed by one read-back. 16 packets of 16384 bytes are exactly 262144
    // bytes, so the limit itself already flushes. An empty packet does not close a batch and
    // travels with the next one.
    const std::vector<Case> cases = {
        {"64 packets of 16 bytes, then 10", std::vector<std::uint32_t>(74, 16),
         join({repeat("submit:16", 64), {"readback"}, repeat("submit:16", 10), {"readback"}})},
        {"a 300 KiB packet alone", {300 * 1024, 16}, {"submit:307200", "readback", "submit:16", "readback"}},
        {"exactly 256 KiB",
         {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
          16384, 16},
         join({repeat("submit:16384", 16), {"readback"}, {"submit:16"}, {"readback"}})},
        {"a 0-byte packet", {0, 16}, {"submit:0", "submit:16", "readback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over all cases, so each one compares only the calls made after this point.
        const std::size_t from = calls().size();
        const int sinksBefore = sinkCalls.load();
        onStream(backend, [&] {
            std::string error;
            for (std::uint32_t size : c.sizes)
                ASSERT_TRUE(backend.submit(3, size ? bytes.data() : nullptr, size, &error)) << error;
        });
        EXPECT_EQ(trafficSince(from), c.traffic);
        int readbacks = 0;
        for (const auto& t : c.traffic)
            readbacks += t == "readback";
        // Every read-back hands its registers to the sink once, so the number of sink calls
        // follows from the expected traffic.
        EXPECT_EQ(sinkCalls.load() - sinksBefore, readbacks);
    }
    bool sawNull = false;
    for (const Call& call : calls())
        if (call.function == "submit" && call.args.at("bytes") == "0")
            sawNull = call.args.at("null") == "1";
    EXPECT_TRUE(sawNull) << "a 0-byte packet reaches the bridge with a null pointer";
}

TEST_F(SplitTest, BatchesCarryTheProducersRoundingAndTheOwnerKeepsItsOwn)
{
    // VU work runs under round toward zero; the batch flushed there carries it.
    onStream(backend, [&] {
        const jxo::platform::RoundTowardZeroScope rtz;
        std::uint8_t packet[16] = {};
        std::string error;
        // 64 packets fill a batch, so the flush happens inside the loop, while the rounding scope
        // is still in force.
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(backend.submit(1, packet, 16, &error)) << error;
    });
    std::uint8_t packet[16] = {};
    std::string error;
    // The same thread on the bridge side handles this packet right after the batch, so a rounding
    // mode left behind would show here.
    ASSERT_TRUE(backend.submit(1, packet, 16, &error)) << error; // from the guest side, on the owner
    std::vector<std::string> rounding;
    for (const Call& call : calls())
        if (call.function == "submit")
            rounding.push_back(call.args.at("round"));
    // The log has 3 for round toward zero and 0 for the owner's own mode.
    std::vector<std::string> expected(64, "3");
    expected.push_back("0");
    EXPECT_EQ(rounding, expected);
}

TEST_F(SplitTest, FieldTransitionsOnTheSplitThread)
{
    const auto regs = registers();
    std::string error;
    // Not deferrable from the guest thread or without a callback.
    EXPECT_FALSE(backend.fieldDeferrable());
    EXPECT_FALSE(backend.vsyncDeferred(
        regs.data(), 1, 0, [](std::uint64_t*) {}, &error));
    EXPECT_EQ(error, "WEXLO GS bridge field transition cannot be deferred here");

    std::size_t from = calls().size();
    onStream(backend, [&] {
        std::uint8_t packet[32] = {};
        std::string e;
        // Two packets are far below the batch limits, so they are still held back when the field
        // arrives.
        ASSERT_TRUE(backend.submit(2, packet, 32, &e)) << e;
        ASSERT_TRUE(backend.submit(2, packet, 16, &e)) << e;
        EXPECT_TRUE(backend.fieldDeferrable());
        // On the right thread but with an empty callback: this alone is a reason to refuse.
        EXPECT_FALSE(backend.vsyncDeferred(regs.data(), 1, 0, {}, &e));
        EXPECT_EQ(e, "WEXLO GS bridge field transition cannot be deferred here");
        // The ordinary transition waits for its result, so no read-back follows it in the log. The
        // one seen before it belongs to the flushed batch.
        ASSERT_TRUE(backend.vsync(regs.data(), 1, 1, &e)) << e;
    });
    EXPECT_EQ(trafficSince(from), (std::vector<std::string>{"submit:32", "submit:16", "readback", "vsync"}))
        << "the open batch goes before the field";

    // Deferred: queued without waiting; the callback rewrites the block on the owner, and the
    // read-back after the field reaches the sink.
    from = calls().size();
    const int sinksBefore = sinkCalls.load();
    onStream(backend, [&] {
        std::string e;
        // The job may end before the field has run. onStream() waits for queued work too, so the
        // log is complete when it returns.
        ASSERT_TRUE(backend.vsyncDeferred(
            regs.data(), 2, 0, [](std::uint64_t* block) { block[15] = 0xC5C5; }, &e))
            << e;
    });
    const std::vector<Call> c = calls();
    // A deferred field brings its own read-back, since the caller did not wait and can learn the
    // new CSR and SIGLBLID only through the sink.
    ASSERT_EQ(functionsOf(c, from), (std::vector<std::string>{"vsync", "readback"}));
    EXPECT_EQ(c[from].args.at("field"), "2");
    // The block is logged as hexadecimal words separated by commas, so word 15 is the CSR entry
    // that the callback replaced.
    std::vector<std::string> words;
    std::stringstream regsText(c[from].args.at("regs"));
    for (std::string w; std::getline(regsText, w, ',');)
        words.push_back(w);
    ASSERT_EQ(words.size(), 19u);
    EXPECT_EQ(words[15], "c5c5");
    EXPECT_EQ(sinkCalls.load() - sinksBefore, 1);
    // The read-back reports the field number as SIGLBLID, so 2 shows that it was taken after the
    // deferred field and not before.
    EXPECT_EQ(lastSiglblid.load(), 2u);
    EXPECT_EQ(backend.completedFields.load(), 2u);
    const EpochHistory history = backend.epochHistory();
    ASSERT_EQ(history.retained.size(), 2u);
    // Batching does not change the record: two packets on path 2 (index 1) with 32 + 16 = 48
    // bytes, counted in the first field.
    EXPECT_EQ(history.retained[0].pathPackets[1], 2u);
    EXPECT_EQ(history.retained[0].pathBytes[1], 48u);
}

TEST_F(SplitTest, VerificationForbidsDeferralAndMatchesAcrossBatches)
{
    // The fixture has already started a backend without verification, so it is stopped and
    // initialised again with the variable set, and the split has to be started anew.
    backend.shutdown();
    env.set("JXO_GS_WORKER_VERIFY", "");
    std::string error;
    ASSERT_TRUE(backend.initialize(directOptions(), &error)) << error;
    ASSERT_TRUE(backend.startVuSplit([](std::uint64_t, std::uint64_t) {}, &error)) << error;
    std::vector<std::uint8_t> bytes(4096, 0x3C);
    // Batches of several packets interleave with the guest side's own commands.
    for (int round = 0; round < 20; ++round) {
        // `round` is captured by value, as the loop variable changes. The rest is by reference,
        // which holds because the loop waits for each job before its next turn.
        const std::uint64_t sequence = backend.ownerPost(
            [&, round] {
                std::string e;
                // 70 packets make one full batch and leave 6, which the field transition below has
                // to flush. The sizes vary from 16 to 128 bytes.
                for (int i = 0; i < 70; ++i)
                    ASSERT_TRUE(backend.submit(1 + (i % 3), bytes.data(), 16 * (1 + (i + round) % 8), &e)) << e;
                // The same place allows deferral without verification, so the refusal comes from
                // the verification alone.
                EXPECT_FALSE(backend.fieldDeferrable());
                const auto regs = registers();
                ASSERT_TRUE(backend.vsync(regs.data(), 2 * round + 1, 0, &e)) << e;
            },
            0, 0);
        // Sent while the job may still be running, so its place among the job's batches differs
        // from run to run. Both sides must fold the commands in the same order all the same.
        ASSERT_TRUE(backend.submit(3, bytes.data(), 64, &error)) << error;
        backend.ownerWait(sequence);
    }
    ::testing::internal::CaptureStderr();
    backend.shutdown();
    const std::string stopped = ::testing::internal::GetCapturedStderr();
    // Each of the 20 rounds has 70 packets and one field from the job and one packet from the
    // guest side: 20 x 72 = 1440.
    EXPECT_THAT(stopped, HasSubstr("[gs-worker-verify] commands=1440/1440 "));
    EXPECT_THAT(stopped, HasSubstr(" match=1\n"));
    EXPECT_THAT(stopped, HasSubstr("[vu1-worker] completed=20 submitted=20 "));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The GS event trace, written through the driver; each run in a child process, since the trace
// reads its environment once per process.

#include "host/jxo_gs_trace.h"

#include <sys/wait.h>

namespace {

// A 16-byte header and its payload: the tag at 0, the value at 1, two zero bytes, the payload
// length at 4 and the event's index at 8.
struct TraceEvent {
    std::uint8_t tag;
    std::uint8_t value;
    std::uint64_t index;
    std::vector<std::uint8_t> payload;
};

// `ok` becomes true only when the whole trace was read to its last byte. Other fields may be
// filled in before a parse fails, so tests check it first.
struct TraceFile {
    bool ok = false;
    std::uint32_t version = 0, imageSize = 0, regCount = 0, full = 0;
    std::uint64_t regs[19] = {};
    std::uint64_t count = 0;
    std::vector<std::uint8_t> image;
    std::vector<TraceEvent> events;
};

// The header is 192 bytes: "JGTR", the version at 4, the image size at 8, the register count at
// 12, 19 registers from 16, the event count at 168 and the render mode flag at 176. The
// local-memory image follows, then the events without padding between them.
TraceFile parseTrace(const fs::path& p)
{
    TraceFile t;
    std::ifstream f(p, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // A missing file reads as an empty vector and ends here as well, with ok false.
    if (b.size() < 192 || std::memcmp(b.data(), "JGTR", 4) != 0)
        return t;
    std::memcpy(&t.version, &b[4], 4);
    std::memcpy(&t.imageSize, &b[8], 4);
    std::memcpy(&t.regCount, &b[12], 4);
    std::memcpy(t.regs, &b[16], 152);
    std::memcpy(&t.count, &b[168], 8);
    std::memcpy(&t.full, &b[176], 4);
    // The rest of the header must be zero, so a field added there without a change to this parser
    // is noticed.
    for (int i = 180; i < 192; ++i)
        if (b[static_cast<size_t>(i)] != 0)
            return t;
    size_t at = 192;
    if (b.size() < at + t.imageSize)
        return t;
    t.image.assign(b.begin() + 192, b.begin() + static_cast<std::ptrdiff_t>(192 + t.imageSize));
    at += t.imageSize;
    while (at + 16 <= b.size()) {
        TraceEvent e;
        e.tag = b[at];
        e.value = b[at + 1];
        // Fields are copied out with memcpy because events have any length, so the next header
        // need not be aligned.
        std::uint32_t length;
        std::memcpy(&length, &b[at + 4], 4);
        std::memcpy(&e.index, &b[at + 8], 8);
        // The length comes from the trace itself, so it is checked against the end before the
        // payload is copied.
        if (b[at + 2] != 0 || b[at + 3] != 0 || at + 16 + length > b.size())
            return t;
        e.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 16),
                         b.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
        t.events.push_back(std::move(e));
        at += 16 + length;
    }
    // A truncated header of fewer than 16 bytes ends the loop early, and the position then differs
    // from the size.
    t.ok = at == b.size();
    return t;
}

class TraceTest : public BackendTest {
protected:
    // Runs `body` in a child with the trace variables given; its exit status and standard error.
    std::pair<int, std::string> child(const std::map<std::string, std::string>& vars, const std::function<int()>& body)
    {
        const fs::path err = tmp / "trace-stderr.txt";
        // The child inherits the log path and the cleared switches, while its trace state and
        // whatever it sets in the environment vanish with it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(err.c_str(), "w", stderr);
            // Trace variables from the caller's environment are removed first, so only those
            // passed in `vars` apply.
            for (const char* name : {"JXO_GS_TRACE", "JXO_GS_TRACE_ARM", "JXO_GS_TRACE_FRAMES", "JXO_GS_TRACE_QUIT"})
                ::unsetenv(name);
            for (const auto& [k, v] : vars)
                ::setenv(k.c_str(), v.c_str(), 1);
            // The body has returned by now, so its backend is already destroyed. The return value
            // becomes the exit status that the parent checks.
            std::exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream f(err);
        // -1 stands for a child ended by a signal, which no exit status can equal.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string((std::istreambuf_iterator<char>(f)), {})};
    }

    // A complete 4 MiB image with no relation to the zeros that an unset memory would hold.
    static std::vector<std::uint8_t> pattern()
    {
        std::vector<std::uint8_t> image(4194304);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return image;
    }
};

} // namespace

TEST_F(TraceTest, FrameCapTwoClosesAfterTheSecondField)
{
    const fs::path file = tmp / "cap.jgtr";
    // The body reports trouble through distinct return codes, because a failed assertion in the
    // child would not count in the parent. The parent prints the child's standard error along with
    // it.
    const auto [code, err] = child({{"JXO_GS_TRACE", file.string()}, {"JXO_GS_TRACE_FRAMES", "2"}}, [&] {
        Backend backend;
        std::string error;
        if (!backend.initialize(plainOptions(), &error))
            return 1;
        // Restored before the first packet, so the trace must fetch this image from the bridge
        // when it opens.
        const auto image = pattern();
        if (!backend.restoreLocalMemory(image.data(), 4194304, &error))
            return 2;
        if (!jxo::gstrace::enabledAndUnclosed())
            return 3; // fields are not deferrable from configuration on
        std::vector<std::uint8_t> packet(32, 0xAB);
        const auto regs = registers();
        backend.submit(3, packet.data(), 32, &error); // opens the trace
        backend.vsync(regs.data(), 10, 1, &error);
        jxo::gstrace::sceneMark(7, 2, 3);
        backend.submit(2, packet.data(), 16, &error);
        backend.vsync(regs.data(), 11, 0, &error); // the second field closes it
        // Sent after the close. It must still reach the bridge normally but leave no sixth event.
        backend.submit(3, packet.data(), 32, &error);
        if (jxo::gstrace::enabledAndUnclosed())
            return 4;
        backend.shutdown();
        return 0;
    });
    ASSERT_EQ(code, 0) << err;
    EXPECT_THAT(err, HasSubstr("[gs-trace] OPEN " + file.string() + " (initial VRAM 4194304 bytes)"));
    EXPECT_THAT(err, HasSubstr("[gs-trace] CLOSED " + file.string() + " (5 events, 2 vsyncs)"));
    const TraceFile t = parseTrace(file);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.version, 1u);
    EXPECT_EQ(t.regCount, 19u);
    EXPECT_EQ(t.image, pattern()) << "local memory as the bridge held it when the trace opened";
    // The registers in the header come from the field that opens a trace. Here a packet did, so
    // there were none to store.
    for (std::uint64_t r : t.regs)
        EXPECT_EQ(r, 0u) << "a packet opened the trace";
    EXPECT_EQ(t.full, 0u);
    ASSERT_EQ(t.events.size(), 5u);
    EXPECT_EQ(t.count, 5u);
    // Tag 1 is a packet, 2 a field and 8 a scene mark, in the order of the calls above.
    const std::uint8_t tags[] = {1, 2, 8, 1, 2};
    for (size_t i = 0; i < t.events.size(); ++i) {
        EXPECT_EQ(t.events[i].tag, tags[i]) << i;
        // The index counts all kinds of event together, starting at 0.
        EXPECT_EQ(t.events[i].index, i);
    }
    EXPECT_EQ(t.events[0].value, 3);
    EXPECT_EQ(t.events[0].payload, std::vector<std::uint8_t>(32, 0xAB));
    EXPECT_EQ(t.events[3].value, 2);
    // 19 registers take 152 bytes, then come the field number at 152 and the parity at 160.
    ASSERT_EQ(t.events[1].payload.size(), 168u);
    std::uint64_t r0, field;
    std::uint32_t parity;
    std::memcpy(&r0, t.events[1].payload.data(), 8);
    std::memcpy(&field, t.events[1].payload.data() + 152, 8);
    std::memcpy(&parity, t.events[1].payload.data() + 160, 4);
    EXPECT_EQ(r0, 0x66u);
    EXPECT_EQ(field, 10u);
    EXPECT_EQ(parity, 1u);
    ASSERT_EQ(t.events[2].payload.size(), 24u);
    std::uint64_t at_vsync;
    std::memcpy(&at_vsync, t.events[2].payload.data() + 16, 8);
    // The mark also stores how many fields had been recorded before it, which is one at that
    // point.
    EXPECT_EQ(at_vsync, 1u);
}

TEST_F(TraceTest, AnArmedTraceWaitsForTheTriggerAndAFieldOpensIt)
{
    const fs::path file = tmp / "armed.jgtr";
    const auto [code, err] =
        child({{"JXO_GS_TRACE", file.string()}, {"JXO_GS_TRACE_ARM", "1"}, {"JXO_GS_RENDER_MODE", "full"}}, [&] {
            Backend backend;
            std::string error;
            if (!backend.initialize(plainOptions(), &error))
                return 1;
            std::vector<std::uint8_t> packet(16, 1);
            const auto regs = registers(0x77);
            // These two calls come before the trigger and must neither create the trace nor appear
            // in it.
            backend.submit(3, packet.data(), 16, &error);
            backend.vsync(regs.data(), 1, 0, &error);
            if (fs::exists(file))
                return 2;
            // The trigger alone writes nothing. The trace opens with the next packet or field.
            jxo::gstrace::trigger();
            if (fs::exists(file))
                return 3;
            backend.vsync(regs.data(), 2, 1, &error); // opens with these registers
            backend.submit(3, packet.data(), 16, &error);
            backend.shutdown();
            return 0;
        });
    ASSERT_EQ(code, 0) << err;
    EXPECT_THAT(err, HasSubstr("armed, waiting for trigger"));
    EXPECT_THAT(err, HasSubstr("[gs-trace] TRIGGERED"));
    const TraceFile t = parseTrace(file);
    ASSERT_TRUE(t.ok);
    // This time a field opens the trace, so its registers are in the header: PMODE 0x77, and
    // register 18 as 0x1000 + 18.
    EXPECT_EQ(t.regs[0], 0x77u);
    EXPECT_EQ(t.regs[18], 0x1012u);
    EXPECT_EQ(t.full, 1u) << "render mode full";
    // The count is filled in only on closing. Without a frame limit nothing closes the trace here,
    // so a reader has to walk the events to count them.
    EXPECT_EQ(t.count, 0u) << "not closed: the count stays 0";
    // Only the field that opened the trace and the packet after it. The field is both the source
    // of the header's registers and the first event.
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].tag, 2);
    EXPECT_EQ(t.events[1].tag, 1);
}

TEST_F(TraceTest, AnUnwritablePathIsReportedOnceAndTheRunGoesOn)
{
    // The directory "missing" does not exist, so opening the trace fails on the first packet.
    const auto [code, err] = child({{"JXO_GS_TRACE", (tmp / "missing" / "x.jgtr").string()}}, [&] {
        Backend backend;
        std::string error;
        if (!backend.initialize(plainOptions(), &error))
            return 1;
        std::vector<std::uint8_t> packet(16, 1);
        const auto regs = registers();
        for (int i = 0; i < 3; ++i) {
            // A trace that cannot be written must not make packets or fields fail.
            if (!backend.submit(3, packet.data(), 16, &error) || !backend.vsync(regs.data(), i, 0, &error))
                return 2;
        }
        backend.shutdown();
        // After the failure the trace counts as closed, so it no longer keeps fields from being
        // deferred.
        return jxo::gstrace::enabledAndUnclosed() ? 3 : 0;
    });
    ASSERT_EQ(code, 0) << err;
    const std::string line = "[gs-trace] cannot open " + (tmp / "missing" / "x.jgtr").string() + "\n";
    ASSERT_THAT(err, HasSubstr(line));
    // The first and the last occurrence are the same position, so three rounds produced one
    // message.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "once";
}

TEST_F(TraceTest, QuitEndsTheProcessWithoutExitHandlers)
{
    const fs::path marker = tmp / "atexit-ran";
    const auto [code, err] = child(
        {{"JXO_GS_TRACE", (tmp / "quit.jgtr").string()}, {"JXO_GS_TRACE_FRAMES", "1"}, {"JXO_GS_TRACE_QUIT", "1"}},
        [&] {
            // Static, because the exit handler must be a lambda without captures and may run after
            // the body has returned.
            static std::string markerPath = marker.string();
            std::atexit([] { std::ofstream(markerPath) << "ran"; });
            Backend backend;
            std::string error;
            if (!backend.initialize(plainOptions(), &error))
                return 1;
            const auto regs = registers();
            // The limit of one field is reached here, so the process is expected to end inside
            // this call. The 9 below reaches the parent only if it does not.
            backend.vsync(regs.data(), 1, 0, &error);
            return 9;
        });
    EXPECT_EQ(code, 0) << err;
    EXPECT_THAT(err, HasSubstr("JXO_GS_TRACE_QUIT set \u2014 exiting"));
    // An ordinary exit() would have run the handler and left this marker.
    EXPECT_FALSE(fs::exists(marker));
    // The header already holds the final count, so the trace was completed before the process
    // ended.
    EXPECT_EQ(parseTrace(tmp / "quit.jgtr").count, 1u);
}

TEST(WorkerDigest, FoldsTheThreeWordsAsLittleEndianBytesThenTheData)
{
    // The producer and the consumer both call workerDigest, so only a digest laid out independently
    // shows a change of layout: kind, value and byte count as 24 little-endian bytes, then the data.
    using jxo::gsbackend::kFnvOffsetBasis;
    using jxo::gsbackend::workerDigest;
    const std::uint8_t data[5] = {0xde, 0xad, 0xbe, 0xef, 0x01};
    // Every byte of `kind` differs from its neighbours, and likewise in `value`, so swapped words
    // or reversed bytes change the digest.
    const std::uint64_t kind = 0x0102030405060708ull, value = 0xfffefdfcfbfaf9f8ull;
    // Writes the words by shifting, lowest byte first, so the expected layout does not depend on
    // the byte order of the machine. Without data the count is still folded in, and only the 24
    // bytes are hashed.
    const auto layout = [&](std::uint64_t bytes, bool withData) {
        std::vector<std::uint8_t> flat;
        for (const std::uint64_t word : {kind, value, bytes})
            for (int i = 0; i < 8; ++i)
                flat.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        if (withData)
            flat.insert(flat.end(), data, data + bytes);
        return Fnv1a::Hash64(flat.data(), flat.size());
    };
    // Five bytes of data after the 24 of the words make 29 in all, an odd length that leaves no
    // room for hidden padding.
    EXPECT_EQ(workerDigest(kFnvOffsetBasis, kind, value, data, sizeof data), layout(sizeof data, true));
    // A missing payload folds the count alone.
    EXPECT_EQ(workerDigest(kFnvOffsetBasis, kind, value, nullptr, sizeof data), layout(sizeof data, false));
}
