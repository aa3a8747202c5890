// The demo's GS stream through the runtime into the bridge library, as the product's run sends it: GIF
// packets through the runtime's GIF arbiter, field ends through its field transition. Saving the
// library's local memory through the runtime's own snapshot path in the middle of the run and restoring
// it at once leads to the same frames and the same local memory at the end, inline and in an
// owner-stream mode. The program runs from a package whose bridge is the library.
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "tests/demo/demo_stream.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace jxo::demo;

// The platform's object runtime, exported by this program as the library expects of its host.
extern "C" void* objc_getClass(const char*);
extern "C" const void* sel_registerName(const char*);
extern "C" void objc_msgSend();

namespace {

void* Send(void* receiver, const char* selector)
{
    return reinterpret_cast<void* (*)(void*, const void*)>(&objc_msgSend)(receiver, sel_registerName(selector));
}

std::uint64_t fnv(const std::uint8_t* data, std::size_t size, std::size_t stride = 1, std::size_t take = 1)
{
    std::uint64_t h = Fnv1a::kOffset64;
    for (std::size_t i = 0; i + take <= size; i += stride)
        h = Fnv1a::Hash64(data + i, take, h);
    return h;
}

// The view and layer the run presents into; both are given back when the run is over.
struct Surface {
    void* view = nullptr;
    void* layer = nullptr;
    ~Surface()
    {
        if (layer)
            Send(layer, "release");
        if (view)
            Send(view, "release"); // and the view's hold on the layer with it
    }
};

bool surfaceProvider(void* user, jxo::gsbackend::NativeSurface* surface)
{
    const Surface* s = static_cast<const Surface*>(user);
    *surface = {1, s->view, s->layer, 640, 448, 1.0f, true};
    return true;
}

// Plays `fields` fields of the demo's stream; after field `saveAfter` (0: never) saves local memory
// through the runtime and restores it at once. Prints one "frame <field> <digest>" line per field (the
// presented frame's RGB) and "memory <digest>" for local memory at the end; returns non-zero on a
// failure.
int play(std::uint32_t fields, std::uint32_t saveAfter)
{
    Surface surface;
    surface.view = Send(Send(objc_getClass("NSView"), "alloc"), "init");
    surface.layer = Send(Send(objc_getClass("CAMetalLayer"), "alloc"), "init");
    reinterpret_cast<void (*)(void*, const void*, void*)> (&objc_msgSend)(surface.view, sel_registerName("setLayer:"),
                                                                          surface.layer);
    PS2Runtime runtime;
    PS2Runtime::HostPresentationConfig presentation;
    presentation.width = 640;
    presentation.height = 448;
    presentation.rendererKind = 2;
    presentation.presentationMode = 1;
    surfaceProvider(&surface, &presentation.surface);
    presentation.user = &surface;
    presentation.pump = [](void*) {};
    presentation.closeRequested = [](void*) { return false; };
    presentation.surfaceProvider = &surfaceProvider;
    runtime.setHostPresentationConfig(presentation);
    if (!runtime.memory.initialize(0x2000000) || !runtime.syncCoreSubsystems() || !runtime.activeGsBackend())
        return 1;
    jxo::guest_time::TemporalProfile profile;
    profile.terminalStarts = 1000;
    runtime.gate3ConfigureTemporalV1(profile);
    // This thread stands for the game thread, the main guest context, as the product's run has it.
    jxo::guest_time::context_id = 1;

    std::uint64_t* regs = runtime.memory.gsPrivilegedRegisters();
    regs[PS2Memory::PMODE] = kPmode;
    regs[PS2Memory::SMODE2] = 1;
    regs[PS2Memory::DISPLAY1] = kDisplay1;
    for (std::uint32_t s = 0; s < fields; ++s) {
        regs[PS2Memory::DISPFB1] = (kFrameBufferWidth << 9) | framePage(shownBuffer(s));
        const std::vector<Quad> path2 = path2Packet(s), path3 = path3Packet(s);
        runtime.gifArbiter.submit(GifPathId::Path2, reinterpret_cast<const std::uint8_t*>(path2.data()),
                                  static_cast<std::uint32_t>(path2.size() * 16), false, 0, nullptr);
        runtime.gifArbiter.submit(GifPathId::Path3, reinterpret_cast<const std::uint8_t*>(path3.data()),
                                  static_cast<std::uint32_t>(path3.size() * 16), false, 0, nullptr);
        runtime.gifArbiter.drain();
        const std::uint64_t field = s + 1;
        runtime.advanceActiveGsBackendField(field);
        runtime.gsBackend.ownerFence();

        jxo::gsbackend::PresentationStats stats;
        std::string error;
        if (!runtime.gsBackend.presentationStats(stats, &error))
            return 2;
        jxo::gsbackend::CaptureResult frame;
        if (!runtime.gsBackend.capture({field, field, stats.presented}, frame, &error)) {
            std::printf("capture of field %u: %s\n", static_cast<unsigned>(field), error.c_str());
            return 3;
        }
        if (frame.width != kFrameWidth || frame.height != kFrameHeight)
            return 4;
        std::printf("frame %u %016llx\n", static_cast<unsigned>(field),
                    static_cast<unsigned long long>(fnv(frame.pixels.data(), frame.pixels.size(), 4, 3)));

        if (field == saveAfter) {
            std::vector<std::uint8_t> saved;
            if (!runtime.snapshotActiveGsBackendLocalMemory(saved) || saved.size() != 4194304)
                return 5;
            if (!runtime.restoreActiveGsBackendLocalMemory(saved.data(), static_cast<std::uint32_t>(saved.size())))
                return 6;
            std::printf("saved and restored after field %u\n", static_cast<unsigned>(field));
        }
    }
    std::vector<std::uint8_t> memory;
    if (!runtime.snapshotActiveGsBackendLocalMemory(memory))
        return 7;
    std::printf("memory %016llx\n", static_cast<unsigned long long>(fnv(memory.data(), memory.size())));
    std::fflush(stdout);
    return 0;
}

// The "frame" and "memory" lines of a run.
std::vector<std::string> results(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frame ", 0) == 0 || line.rfind("memory ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// One run in a process of its own (the bridge's GS is one per process): the field after which it saves
// and restores comes from DEMO_SNAPSHOT_SAVE_AFTER.
TEST(DemoRuntimeSnapshotChild, DISABLED_Play)
{
    const char* at = std::getenv("DEMO_SNAPSHOT_SAVE_AFTER");
    ASSERT_EQ(play(12, at ? static_cast<std::uint32_t>(std::atoi(at)) : 0), 0);
}

TEST(DemoRuntimeSnapshot, ASaveAndRestoreMidRunLeadsToTheSameFrames)
{
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
    } modes[] = {{"inline", {}},
                 {"owner-async", {{"JXO_VU1GS_EXECUTION", "owner-async"}, {"JXO_GS_EXECUTION", "worker-sync"}}}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        quorel::testing::TempDir home;
        auto run = [&](std::uint32_t saveAfter) {
            quorel::testing::ProcessOptions options;
            options.env = mode.env;
            options.env["HOME"] = home.path().string();
            options.env["XDG_DATA_HOME"] = (home.path() / "data").string();
            options.env["DEMO_SNAPSHOT_SAVE_AFTER"] = std::to_string(saveAfter);
            options.timeout = std::chrono::seconds(120);
            return quorel::testing::runProgram(
                "/proc/self/exe",
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DemoRuntimeSnapshotChild.DISABLED_Play"}, options);
        };
        const auto reference = run(0);
        ASSERT_EQ(reference.exitCode, 0) << reference.out << reference.err;
        const std::vector<std::string> expected = results(reference.out);
        ASSERT_EQ(expected.size(), 13u) << reference.out;
        EXPECT_NE(expected[10], expected[11]) << "consecutive frames differ";

        const auto saved = run(6);
        ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
        EXPECT_NE(saved.out.find("saved and restored after field 6\n"), std::string::npos) << saved.out;
        EXPECT_EQ(results(saved.out), expected);
    }
}

} // namespace
