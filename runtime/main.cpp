// Entry of the game process: checks the argument and the boot executable, sets up the presentation
// (an SDL2 window with a Metal layer, or a windowless layer when headless) and the host pad, builds
// the one PS2Runtime, runs the game to a terminal outcome and turns it into the exit code.
#include "app/app_paths.h"
#include "platform/executable_path.h"
#include "app/games_database.h"
#include "host/driver/jxo_gs_backend.h"
#include "host/jxo_gs_record.h"
#include "game/patches.h"
#include "ps2_build_constants.h"
#include "runtime/switches/ps2_env.h"
#include "host/ps2_pad.h"
#include "ps2_product_entry.h"
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_host_presentation.h"
#include "runtime/ps2_io_paths.h"
#include "ps2_terminal_outcome.h"
#include "ps2_translated_registration.h"
#include "host/sdl_presentation.h"
#include "app/launcher.h"
#include "app/settings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

// The object runtime's records, named as it names them; the program only passes pointers to them.
struct objc_class;
struct objc_selector;

namespace {

using jxo::guestoutcome::TerminalKind;
using jxo::guestoutcome::TerminalOutcome;
using jxo::product::printStats;
using jxo::product::printTerminalOutcome;
using jxo::product::testPresentLimit;

// ---- Start-up identity block -------------------------------------------------------------------

const char* envText(const char* name) { return jxo::env::nonEmptyOrNull(name); }

// Runs before the boot file is checked or a window exists, so the renderer lines state what is
// requested. What really came up is printed by runGameSteps after initialize.
void printStartup()
{
    using namespace jxo::product::build;
    std::fprintf(stderr, "[jxo-product] JXO commit=%s source-clean=%s\n", kSourceRevision, kSourceClean);
    std::fprintf(stderr, "[jxo-product] Ombrive identity=%s commit=%s tree=%s upstream-base=%s\n", kRecompilerIdentity,
                 kRecompilerRevision, kRecompilerTree, kRecompilerUpstreamBase);
    std::fprintf(stderr, "[jxo-product] WEXLO commit=%s\n", kBridgeRevision);
    std::fprintf(stderr, "[jxo-product] bridge ABI=5\n");
    std::fprintf(stderr, "[jxo-product] requested renderer=WEXLO hardware GS backend=Metal presentation=direct GPU\n");
    std::fprintf(stderr, "[jxo-product] continuous CPU readback=disabled\n");
    std::fprintf(stderr, "[jxo-product] diagnostic capture=available\n");
    std::fprintf(stderr, "[jxo-product] F7/P3 linked=no\n");

    // The launch echo reports the switches as the game process sees them; they take effect where they
    // are owned. The record is filled only to be printed.
    const quorel::settings::LaunchConfig config = quorel::settings::LaunchConfig::fromEnvironment();

    // The fields are gathered in one string and written by a single fputs, so the echo comes out
    // as one line.
    std::string line = "[jxo-product] launch";
    auto add = [&line](const char* key, const std::string& value) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    };
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    add("ratio", config.ratio);
    add("hud", config.hud);
    add("render", config.renderMode);
    add("scale", std::to_string(config.scale));
    add("aa1", flag(config.aa1));
    add("fxaa", flag(config.fxaa));
    add("cas", std::to_string(config.cas));
    add("aniso", std::to_string(config.aniso));
    add("texture-filter", config.textureFilter);
    add("sprite-filter", config.spriteFilter);
    add("mipmap", flag(config.mipmap));
    add("analog", flag(config.analog));
    add("rumble", flag(config.rumble));
    add("car-lod", config.carLod);
    add("draw-distance", std::to_string(config.drawDistance));
    add("fast-unpack", flag(config.fastUnpack));
    add("native-code", flag(config.nativeCode));
    // Printed as the inverse of the stored switch: unpaced true gives paced=0.
    add("paced", flag(!config.unpaced));
    add("inline", flag(config.inlineExecution));
    add("headless", flag(config.headless));
    add("fullscreen", flag(config.fullscreen));
    add("present-pacing", flag(config.presentPacing));
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// ---- Headless presentation ---------------------------------------------------------------------

// The looked-up functions are called through exactly the types they are defined with (a class and a
// selector are pointers to the object runtime's own opaque records); calling through another type
// is undefined.
using ObjcId = void*;
using ObjcSel = const objc_selector*;
using ObjcGetClassFn = objc_class* (*)(const char*);
using SelRegisterNameFn = const objc_selector* (*)(const char*);
using CFRunLoopRunInModeFn = std::int32_t (*)(const void* mode, double seconds, unsigned char returnAfterSourceHandled);

// Four doubles in the order of the platform's 64-bit rectangle (origin, then size). It is passed
// by value to initWithFrame:, so the order and the types are part of the call's binary interface.
struct PlatformRect {
    double x, y, width, height;
};

// The platform functions found with dlsym in the default scope (headless runs only).
struct HeadlessPlatform {
    // These pointers are filled by openHeadlessSurface and stay null in a windowed run. Nothing
    // calls through them then, because the headless view and layer are null as well.
    ObjcGetClassFn getClass = nullptr;
    SelRegisterNameFn registerName = nullptr;
    // Kept untyped because objc_msgSend has no one signature; send casts it anew for the types of
    // each call.
    void* msgSend = nullptr;
    CFRunLoopRunInModeFn runLoopRunInMode = nullptr;
    const void* defaultMode = nullptr;

    // The function type is built from R and the deduced argument types, so the caller must pass
    // exactly the types the method takes. A plain 1 for a one-byte flag would deduce int and make
    // a different call.
    template <typename R, typename... Args>
    R send(ObjcId receiver, const char* selector, Args... args) const
    {
        using Fn = R (*)(ObjcId, ObjcSel, Args...);
        return reinterpret_cast<Fn>(msgSend)(receiver, registerName(selector), args...);
    }
};

// Global because the pump callback and the surface's destructor need it and are handed no platform
// object.
HeadlessPlatform s_platform;
// Written by the signal handler and read by closeCallback, hence the volatile sig_atomic_t that a
// handler may store to. Zero means no signal yet, as signal numbers start at 1.
volatile std::sig_atomic_t s_stopSignal = 0;

// The pad of a headless run: whatever port is asked for, it reports a default-constructed snapshot
// and no capabilities, so host devices cannot influence the run.
class Gate3NeutralHostPadV1 final : public HostPadBackend {
public:
    HostPadSnapshot snapshot(std::uint32_t) override { return HostPadSnapshot{}; }
    std::uint32_t capabilities(std::uint32_t) const override { return 0; }
};

// Owns one reference to the view (from alloc and init) and one to the layer (from retain). Its
// address is the user pointer of the callbacks, so it must outlive the runtime that calls them.
struct Gate3HeadlessSurfaceV1 {
    std::shared_ptr<Gate3NeutralHostPadV1> pad;
    ObjcId view = nullptr;
    ObjcId layer = nullptr;

    // Null members are skipped, so this also suits a windowed run, where nothing was opened, and
    // an opening that failed with only one of the two objects made.
    ~Gate3HeadlessSurfaceV1()
    {
        if (view)
            s_platform.send<void>(view, "release");
        if (layer)
            s_platform.send<void>(layer, "release");
        pad.reset();
    }

    // Zero seconds makes one pass over the run loop and returns without waiting for events, so the
    // caller is not held up.
    static void pumpCallback(void*) { s_platform.runLoopRunInMode(s_platform.defaultMode, 0.0, 1); }

    // Polled by the runtime. The signal value is never cleared here, so once a stop is requested
    // each later call answers true too.
    static bool closeCallback(void*)
    {
        // Read once, so the test and the message below use the same value even if another signal
        // arrives in between.
        const int signal = s_stopSignal;
        if (signal == 0)
            return false;
        static bool reported = false;
        // The message is printed here and not in the handler because fprintf must not be called
        // from a signal handler; the static flag limits it to one line however often this is
        // polled.
        if (!reported) {
            reported = true;
            std::fprintf(stderr, "[gate3] headless stop requested by signal %d\n", signal);
        }
        return true;
    }

    // Serves both as the runtime's surface provider and as a direct call from runGameSteps. On
    // failure it returns before touching the surface; on success it gives the same fixed 640x448
    // pixels at scale 1, matching the view's frame.
    static bool surfaceCallback(void* user, jxo::gsbackend::NativeSurface* surface)
    {
        auto* self = static_cast<Gate3HeadlessSurfaceV1*>(user);
        if (!surface || !self || !self->view || !self->layer)
            return false;
        surface->kind = 1;
        surface->view = self->view;
        surface->layer = self->layer;
        surface->pixelWidth = 640;
        surface->pixelHeight = 448;
        surface->scale = 1.0f;
        surface->valid = true;
        return true;
    }

    // Only stores the number, which is all that is needed here; the stop itself happens when
    // closeCallback next sees it.
    static void onStopSignal(int signal) { s_stopSignal = signal; }
};

// With unlessIgnored set, a signal that the parent process left ignored stays ignored. A run
// started under nohup, for example, inherits an ignored SIGHUP and must survive the terminal
// closing.
void installStopSignal(int signal, bool unlessIgnored)
{
    if (unlessIgnored) {
        struct sigaction current {};
        // A null new action makes this a pure query of the current handler. If the query fails,
        // the handler is installed anyway.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            return;
    }
    struct sigaction action {};
    action.sa_handler = &Gate3HeadlessSurfaceV1::onStopSignal;
    sigemptyset(&action.sa_mask);
    // The handler is used once, then the default action returns. The first SIGTERM asks for an
    // orderly stop; a second one ends the process even if the run no longer polls closeCallback.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
}

// Makes the detached view and layer of a headless run; false with `error` set when it cannot.
bool openHeadlessSurface(Gate3HeadlessSurfaceV1& headless, std::string& error)
{
    // RTLD_DEFAULT searches the images already loaded and loads nothing, so the frameworks must be
    // in the process by now. Missing symbols give null and are tested together below.
    s_platform.getClass = reinterpret_cast<ObjcGetClassFn>(::dlsym(RTLD_DEFAULT, "objc_getClass"));
    s_platform.registerName = reinterpret_cast<SelRegisterNameFn>(::dlsym(RTLD_DEFAULT, "sel_registerName"));
    s_platform.msgSend = ::dlsym(RTLD_DEFAULT, "objc_msgSend");
    s_platform.runLoopRunInMode = reinterpret_cast<CFRunLoopRunInModeFn>(::dlsym(RTLD_DEFAULT, "CFRunLoopRunInMode"));
    // The symbol is a variable holding the mode string, so dlsym yields the variable's address and
    // one more dereference gives the mode itself.
    const auto* modeSymbol = static_cast<const void* const*>(::dlsym(RTLD_DEFAULT, "kCFRunLoopDefaultMode"));
    s_platform.defaultMode = modeSymbol ? *modeSymbol : nullptr;
    ObjcId viewClass = s_platform.getClass ? s_platform.getClass("NSView") : nullptr;
    ObjcId layerClass = s_platform.getClass ? s_platform.getClass("CAMetalLayer") : nullptr;
    // No message may be sent before this test: send calls registerName and msgSend without
    // checking them.
    if (!s_platform.getClass || !s_platform.registerName || !s_platform.msgSend || !s_platform.runLoopRunInMode
        || !modeSymbol || !viewClass || !layerClass) {
        error = "headless: Objective-C/AppKit/QuartzCore/CoreFoundation symbols unavailable";
        return false;
    }
    // The class method "layer" returns an object the caller does not own, so it is retained to
    // balance the release in the destructor. The view comes from alloc and init, which already
    // give ownership, and needs no retain.
    ObjcId layer = s_platform.send<ObjcId>(layerClass, "layer");
    if (layer)
        headless.layer = s_platform.send<ObjcId>(layer, "retain");
    // An init method may return another object than the one allocated, or null, so only its result
    // is kept.
    ObjcId allocated = s_platform.send<ObjcId>(viewClass, "alloc");
    if (allocated)
        headless.view = s_platform.send<ObjcId>(allocated, "initWithFrame:", PlatformRect{0, 0, 640, 448});
    // If just one of the two was made, it stays in headless and is released by the destructor.
    if (!headless.view || !headless.layer) {
        error = "headless: NSView/CAMetalLayer creation failed";
        return false;
    }
    s_platform.send<void>(headless.view, "setWantsLayer:", static_cast<signed char>(1));
    s_platform.send<void>(headless.view, "setLayer:", headless.layer);
    std::fprintf(stderr, "[gate3] headless presentation: detached NSView/CAMetalLayer, no window\n");
    // The handlers are installed only once the surface stands, so a failed opening leaves the
    // default signal behaviour. SIGTERM is taken unconditionally, SIGINT and SIGHUP only when not
    // ignored.
    installStopSignal(SIGTERM, false);
    installStopSignal(SIGINT, true);
    installStopSignal(SIGHUP, true);
    return true;
}

// ---- GS recorder callbacks -----------------------------------------------------------------------

constexpr std::uint32_t kGsVramSize = 4194304;

// Recorder callback; user is the PS2Runtime given at registration. The copy goes through a vector
// whose size is checked, so the destination is either filled with exactly 4194304 bytes or left
// untouched.
bool snapshotActiveGsVram(void* user, std::uint8_t* destination, std::uint32_t size)
{
    if (!user || !destination || size != kGsVramSize)
        return false;
    std::vector<std::uint8_t> bytes;
    if (!static_cast<PS2Runtime*>(user)->snapshotActiveGsBackendLocalMemory(bytes) || bytes.size() != kGsVramSize)
        return false;
    std::memcpy(destination, bytes.data(), kGsVramSize);
    return true;
}

// Given to the recorder only when JXO_GS_CACHE_REBUILD_ON_CAPTURE is on. It accepts a full 4 MiB
// image and nothing shorter, and reports success only after the backend has taken it.
bool restoreCapturedGsVramAfterInitialWrite(void* user, const std::uint8_t* data, std::uint32_t size)
{
    if (!user || !data || size != kGsVramSize)
        return false;
    if (!static_cast<PS2Runtime*>(user)->restoreActiveGsBackendLocalMemory(data, size))
        return false;
    std::fprintf(stderr, "[jxo-product] GAME-001 diagnostic: restored written 4 MiB GS VRAM snapshot and rebuilt WEXLO "
                         "texture caches at signal field boundary\n");
    return true;
}

// ---- Scope guards of the teardown order -------------------------------------------------------------

struct ExternalPadBackendReset {
    // Unregisters the pad by installing an empty pointer. The guard sits in an optional and acts
    // only if a backend was registered.
    ~ExternalPadBackendReset() { PSPadBackend::setExternalBackendForProcess({}); }
};

struct GsRecordShutdown {
    // The recorder holds pointers to the runtime, its GS memory and its registers, so it has to be
    // shut down while the runtime still exists.
    ~GsRecordShutdown() { jxo::gsrecord::jxo_gs_record_shutdown(); }
};

// Everything the game run creates, declared in the reverse of the teardown order.
struct GameRunObjects {
    // Members are destroyed from the last to the first: recorder, paths, runtime, pad
    // registration, then headless surface and window. The runtime thus goes before the layer it
    // presents to. Moving a member changes that order.
    std::unique_ptr<jxo::host::SdlPresentation> presentation;
    std::unique_ptr<Gate3HeadlessSurfaceV1> headless;
    std::optional<ExternalPadBackendReset> padReset;
    std::optional<PS2Runtime> runtime;
    std::optional<PS2Runtime::IoPaths> ioPaths;
    std::optional<GsRecordShutdown> recordShutdown;
};

// The memory cards' folder must be a folder this process can read and write: else every save
// would fail later, in silence. A folder that is not there yet is made.
void checkMemoryCardFolder(const char* cardRoot)
{
    const std::string named = std::string("the memory-card folder ") + cardRoot + " (JXO_GATE3_MC_ROOT)";
    std::error_code ec;
    // The error_code form does not throw. A status that cannot be determined counts as not
    // existing, so it goes on to create_directories, whose error then supplies the message.
    const std::filesystem::file_status status = std::filesystem::status(cardRoot, ec);
    if (!std::filesystem::exists(status)) {
        // A false return alone is no failure, since it can also mean that there was nothing left
        // to create; only false together with an error code is.
        if (!std::filesystem::create_directories(cardRoot, ec) && ec)
            throw std::runtime_error(named + " does not exist and cannot be made: " + ec.message());
        return;
    }
    if (!std::filesystem::is_directory(status))
        throw std::runtime_error(named + " is not a folder");
    // A folder needs execute permission as well, or the files inside it cannot be reached.
    if (::access(cardRoot, R_OK | W_OK | X_OK) != 0)
        throw std::runtime_error(named + " cannot be read and written: " + std::strerror(errno));
}

// SDL's disk sound driver writes its file into the current folder unless told where; this process
// makes its own folder the current one, so the file is named here, in the folder the run was started
// from (or made absolute against it, when given as a relative path).
void placeDiskSoundFile()
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // A substring search, because the variable may hold a list of drivers such as
    // "coreaudio,disk".
    if (!driver || std::string_view(driver).find("disk") == std::string_view::npos)
        return;
    const char* file = std::getenv("SDL_DISKAUDIOFILE");
    std::error_code ec;
    // For a run started in /work, an unset or empty variable gives /work/sdlaudio.raw, "out/a.raw"
    // gives /work/out/a.raw, and an absolute path stays as it is.
    const std::filesystem::path place = std::filesystem::absolute(
        file && *file ? std::filesystem::path(file) : std::filesystem::path("sdlaudio.raw"), ec);
    // If no absolute path could be formed, the variable is left as it was.
    if (!ec)
        ::setenv("SDL_DISKAUDIOFILE", place.c_str(), 1);
}

// Returns the exit code: 0 for an accepted run, 3 for a boot file that fails the identity check, 1
// for other failures. It may also throw, which runGame turns into 1. Objects are stored in the
// caller's struct as they are made, so runGame can still inspect the runtime after an exception.
int runGameSteps(GameRunObjects& objects, const char* argument, const char* programPath)
{
    // This call and the absolute boot path below resolve relative names against the starting
    // folder, so both must come before current_path changes it.
    placeDiskSoundFile();
    // Boot executable identity.
    const std::filesystem::path bootPath = std::filesystem::absolute(argument);
    if (!jxo::product::verifyGameElfIdentity(bootPath, jxo::product::build::expectedGameElfSha256(), std::cerr))
        return 3;

    // The program's own folder becomes the current directory.
    std::string self = jxo::platform::executablePath();
    // The fallback resolves the program path against the starting folder, so it too has to precede
    // the change of folder.
    if (self.empty())
        self = std::filesystem::absolute(programPath).string();
    std::filesystem::current_path(std::filesystem::path(self).parent_path());

    const std::string bootName = bootPath.filename().string();
    const char* gameName = getGameName(bootName.c_str());
    const std::string title = std::string("Quorel | ") + (gameName ? gameName : bootName);

    const bool headlessMode = jxo::env::onWhenExactlyOne("JXO_GATE3_HEADLESS");

    // Both presentations are constructed in every run but only one is opened. The SDL one is also
    // asked about its lifecycle test at the end, headless or not.
    objects.presentation = std::make_unique<jxo::host::SdlPresentation>();
    objects.headless = std::make_unique<Gate3HeadlessSurfaceV1>();
    objects.headless->pad = std::make_shared<Gate3NeutralHostPadV1>();

    std::string error;
    const bool opened =
        headlessMode ? openHeadlessSurface(*objects.headless, error) : objects.presentation->create(title, &error);
    if (!opened) {
        std::fprintf(stderr, "[jxo-product] SDL Metal host initialization failed: %s\n", error.c_str());
        return 1;
    }

    jxo::gsbackend::NativeSurface surface;
    std::shared_ptr<HostPadBackend> padBackend;
    bool haveSurface = false;
    if (headlessMode) {
        if (objects.headless->view && objects.headless->layer) {
            haveSurface = Gate3HeadlessSurfaceV1::surfaceCallback(objects.headless.get(), &surface);
            padBackend = objects.headless->pad;
        }
    } else if (objects.presentation->currentSurface(&surface)) {
        haveSurface = true;
        padBackend = objects.presentation->padBackend();
    }
    if (!haveSurface) {
        std::fprintf(stderr, "[jxo-product] SDL Metal host did not provide a drawable surface\n");
        return 1;
    }

    // The guard is engaged right after the registration, so every later return or exception
    // unregisters the pad.
    PSPadBackend::setExternalBackendForProcess(padBackend);
    objects.padReset.emplace();
    std::fprintf(stderr, "[jxo-product] input/event owner=%s (keyboard and GameController APIs)\n",
                 jxo::host::linkedSdlVersion().c_str());

    // Built in place in the optional, so this reference stays valid until objects is destroyed.
    // From here on runGame also has to consider detached guest threads.
    PS2Runtime& runtime = objects.runtime.emplace();
    PS2Runtime::HostPresentationConfig presentation;
    presentation.width = 640;
    presentation.height = 448;
    // The one choice of the renderer: the hardware renderer unless JXO_WEXLO_GS_RENDERER names another.
    presentation.rendererKind = jxo::gsbackend::chooseRendererKind(JXO_WEXLO_GS_BRIDGE_RENDERER_METAL);
    presentation.presentationMode = JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT;
    presentation.surface = surface;
    // The user pointer and the callbacks must be switched together: each callback casts the
    // pointer back to its own class.
    if (headlessMode) {
        presentation.user = objects.headless.get();
        presentation.pump = &Gate3HeadlessSurfaceV1::pumpCallback;
        presentation.closeRequested = &Gate3HeadlessSurfaceV1::closeCallback;
        presentation.surfaceProvider = &Gate3HeadlessSurfaceV1::surfaceCallback;
    } else {
        presentation.user = objects.presentation.get();
        presentation.pump = &jxo::host::SdlPresentation::pumpCallback;
        presentation.closeRequested = &jxo::host::SdlPresentation::closeCallback;
        presentation.surfaceProvider = &jxo::host::SdlPresentation::surfaceCallback;
    }
    runtime.setHostPresentationConfig(presentation);

    PS2Runtime::IoPaths& ioPaths = objects.ioPaths.emplace();
    ioPaths.elfDirectory = bootPath.parent_path().string();
    ioPaths.cdRoot = ioPaths.elfDirectory;

    const char* cardRoot = envText("JXO_GATE3_MC_ROOT");
    if (!cardRoot)
        throw std::runtime_error("Gate3 candidate requires JXO_GATE3_MC_ROOT");
    checkMemoryCardFolder(cardRoot);
    const bool persistentStorage = jxo::env::onWhenExactlyOne("JXO_GATE3_MC_PERSISTENT");
    // Without persistence the cards must start empty: a root that already holds anything is
    // refused, while one that checkMemoryCardFolder has just made passes.
    if (!persistentStorage) {
        const auto status = std::filesystem::status(cardRoot);
        if (status.type() != std::filesystem::file_type::none && status.type() != std::filesystem::file_type::not_found
            && !std::filesystem::is_empty(cardRoot))
            throw std::runtime_error("Gate3 fresh_zeroed storage requires an empty JXO_GATE3_MC_ROOT");
    }
    // The card lives one level below the checked root: a root of /cards gives /cards/mc0.
    ioPaths.memoryCardRoot = (std::filesystem::path(cardRoot) / "mc0").string();
    PS2Runtime::setIoPaths(ioPaths);

    if (!runtime.initialize(title.c_str())) {
        std::fprintf(stderr, "[jxo-product] runtime initialization failed\n");
        return 1;
    }

    // The software renderer, chosen through JXO_WEXLO_GS_RENDERER, presents through the Metal device too.
    const std::uint32_t rendererKind = jxo::gsbackend::activeRendererKind();
    // Tests what initialize brought up, not what was asked for. A missing backend, an indirect
    // presentation or a renderer that is neither Metal nor software ends the run here, before any
    // game code is loaded.
    if (!runtime.activeGsBackend() || !runtime.directGpuPresentationActive()
        || (rendererKind != JXO_WEXLO_GS_BRIDGE_RENDERER_METAL
            && rendererKind != JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE)) {
        std::fprintf(stderr, "[jxo-product] direct WEXLO hardware-GS Metal presentation was not activated\n");
        return 1;
    }
    std::fprintf(stderr, "[jxo-product] actual renderer=WEXLO %s GS backend=Metal presentation=direct GPU\n",
                 rendererKind == JXO_WEXLO_GS_BRIDGE_RENDERER_METAL ? "hardware" : "software");

    registerAllFunctions(&runtime);
    registerPatches(&runtime);

    // The restore callback and its user pointer are passed together or are both null.
    const bool rebuildOnCapture = jxo::env::onWhenExactlyOne("JXO_GS_CACHE_REBUILD_ON_CAPTURE");
    jxo::gsrecord::jxo_gs_record_init_from_env(runtime.memory.getGSMemory(), kGsVramSize,
                                               runtime.memory.gsPrivilegedRegisters(), &snapshotActiveGsVram, &runtime,
                                               rebuildOnCapture ? &restoreCapturedGsVramAfterInitialWrite : nullptr,
                                               rebuildOnCapture ? &runtime : nullptr);
    objects.recordShutdown.emplace();

    if (!runtime.loadELF(bootPath.string())) {
        std::fprintf(stderr, "[jxo-product] failed to load user ELF\n");
        return 1;
    }

    // The paths are read back after loadELF and only the card folder is set again, so the run uses
    // this folder whatever the load left there, while the other paths stay as they are.
    PS2Runtime::IoPaths loaded = PS2Runtime::getIoPaths();
    loaded.memoryCardRoot = (std::filesystem::path(cardRoot) / "mc0").string();
    PS2Runtime::setIoPaths(loaded);

    const char* workload = envText("JXO_GATE3_BOUND_WORKLOAD");
    if (!workload)
        throw std::runtime_error("Gate3 candidate requires JXO_GATE3_BOUND_WORKLOAD");
    // The line is written whole once the digest is known: other threads log while the workload loads.
    const std::string manifestDigest = runtime.gate3LoadBoundWorkloadV1(workload);
    std::fprintf(stderr, "[gate3] bound workload manifest sha256=%s\n", manifestDigest.c_str());

    // A runtime without a bound workload counts as not persistent. The two settings must agree in
    // both directions, since they decide whether existing card data may be used.
    const bool persistentWorkload = runtime.boundWorkload && runtime.boundWorkload->persistentStorage;
    if (persistentStorage != persistentWorkload)
        throw std::runtime_error("Gate3 JXO_GATE3_MC_PERSISTENT must match the workload storage binding");

    const std::uint64_t limit = testPresentLimit();
    const std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> outcomeState = runtime.terminalOutcome;
    std::jthread watchdog;
    if (limit > 0) {
        std::fprintf(stderr, "[m1-test] JXO_TEST_PRESENT_LIMIT=%llu: bounded product execution enabled\n",
                     static_cast<unsigned long long>(limit));
        // Ends a bounded run. The atomic field counter is the cheap first gate; the direct GPU
        // presents decide. With a limit of 3, three completed fields but two presents keep it
        // polling. The outcome state is captured as a shared pointer, and a jthread stops and
        // joins itself if something throws before the explicit join.
        watchdog = std::jthread([runtime = &runtime, limit, outcomeState](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (runtime->gsBackend.completedFields.load() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                jxo::gsbackend::PresentationStats stats;
                std::string statsError;
                // Statistics that cannot be read count as not there yet and are tried again a
                // millisecond later.
                if (runtime->presentationStats(stats, &statsError) && stats.directGpu >= limit) {
                    {
                        // Both flags are set before requestStop, so they are in place when the run
                        // ends; the block closes first so that the mutex is not held during that
                        // call.
                        std::lock_guard<std::mutex> lock(outcomeState->mutex);
                        outcomeState->explicitStop = true;
                        outcomeState->receipt = true;
                    }
                    runtime->requestStop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    // The launcher that started this process reports a failure until the first frame is on screen.
    std::jthread firstFrame;
    // Runs only when the launcher passed a ready descriptor. It signals once and ends; if the run
    // stops before a frame was presented, no signal is sent.
    if (jxo::env::nonEmptyOrNull("JXO_QUOREL_READY_FD"))
        firstFrame = std::jthread([runtime = &runtime](std::stop_token stop) {
            while (!stop.stop_requested()) {
                jxo::gsbackend::PresentationStats stats;
                if (runtime->gsBackend.completedFields.load() > 0 && runtime->presentationStats(stats, nullptr)
                    && stats.directGpu > 0) {
                    quorel::app::signalFirstFrame();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    // Caught here and not left to runGame, so that the helper threads are joined and the outcome
    // is still printed. The recorded failure is what the outcome check below then sees.
    try {
        runtime.run();
    } catch (const std::exception& e) {
        jxo::guestoutcome::recordFailure(*outcomeState, TerminalKind::HostRuntimeException, {}, e.what());
        std::fprintf(stderr, "[jxo-product] runtime run exception: %s\n", e.what());
    }
    // Joined before the snapshot, so the watchdog can no longer change the outcome state. Without
    // a limit the thread was never started and is not joinable.
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }
    if (firstFrame.joinable()) {
        firstFrame.request_stop();
        firstFrame.join();
    }

    const TerminalOutcome outcome = jxo::guestoutcome::snapshot(*outcomeState);
    printTerminalOutcome(outcome);

    bool temporalCut = false;
    // A cut counts only when the number of effective starts equals the terminal number exactly; a
    // stop request at another count is an ordinary stop.
    if (runtime.cutReported && outcome.kind == TerminalKind::StopRequested
        && runtime.gate3Cut.effectiveStarts == runtime.gate3TerminalStartsV1()) {
        temporalCut = true;
        std::fprintf(stderr, "[gate3] terminal outcome=temporal-cut effective_starts=%llu\n",
                     static_cast<unsigned long long>(runtime.gate3Cut.effectiveStarts));
    }
    if (persistentWorkload && outcome.kind == TerminalKind::StopRequested && !temporalCut)
        std::fprintf(stderr, "[gate3] terminal outcome=product-user-stop effective_starts=%llu\n",
                     static_cast<unsigned long long>(runtime.gate3EffectiveStartsV1()));
    // Three endings are accepted: a temporal cut, a requested stop with persistent storage, or a
    // controlled stop with a receipt. Closing a run with fresh storage before its cut therefore
    // gives exit code 1.
    const bool explicitBoundedControl = temporalCut
                                        || (persistentWorkload && outcome.kind == TerminalKind::StopRequested)
                                        || (outcome.kind == TerminalKind::ControlledStop && outcome.receipt);

    jxo::gsbackend::PresentationStats stats;
    if (!runtime.presentationStats(stats, &error)) {
        std::fprintf(stderr, "[jxo-product] failed to read presentation stats: %s\n", error.c_str());
        return 1;
    }
    printStats(stats);
    if (!explicitBoundedControl) {
        std::fprintf(stderr, "[jxo-product] fatal: guest terminal outcome is not an explicit bounded control\n");
        return 1;
    }
    // From here the statistics can still fail a run whose outcome was accepted.
    if (stats.unexpectedReadbacks != 0) {
        std::fprintf(stderr, "[jxo-product] fatal: unexpected direct-presentation CPU readback\n");
        return 1;
    }
    if (stats.capturesRequested != stats.capturesCompleted) {
        std::fprintf(stderr, "[jxo-product] fatal: explicit capture request did not complete exactly once\n");
        return 1;
    }
    // Each completed capture must account for exactly one synchronous readback and one CPU wait.
    // With two captures both counters must be 2; a third readback fails the run.
    if (stats.syncReadbacks != stats.capturesCompleted || stats.cpuWaits != stats.capturesCompleted) {
        std::fprintf(stderr, "[jxo-product] fatal: CPU readback/wait was not exactly capture-attributed\n");
        return 1;
    }
    // A run without a single direct present passes only as a startup test.
    if (stats.directGpu == 0 && !jxo::env::onWhenExactlyOne("JXO_PRODUCT_STARTUP_TEST")) {
        std::fprintf(stderr, "[jxo-product] fatal: run ended without an actual direct GPU present\n");
        return 1;
    }
    // Reached only after the checks above, so a completed lifecycle test cannot turn a failed run
    // into a success.
    if (objects.presentation->lifecycleTestEnabled()) {
        std::string lifecycleError;
        if (objects.presentation->lifecycleTestComplete(&lifecycleError))
            return 0;
        std::fprintf(stderr, "[jxo-product] fatal: %s\n", lifecycleError.c_str());
        return 1;
    }
    if (stats.directGpu == 0)
        std::fprintf(stderr, "[jxo-product] startup-test exception: no drawable present required\n");
    return 0;
}

// The code starts as 1, so an exception needs no further handling to report failure. The objects
// are declared outside the try block so they are still alive for the detached-thread test below;
// on a normal return they are torn down afterwards.
int runGame(const char* argument, const char* programPath)
{
    printStartup();
    GameRunObjects objects;
    int code = 1;
    try {
        code = runGameSteps(objects, argument, programPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[jxo-product] fatal: %s\n", e.what());
    }
    // Guest threads that outlived the shutdown still run on the runtime, guest memory and the GS
    // library. The outcome is printed already; leave without tearing down anything they reach: no
    // locals unwound and no static destructors or exit handlers (the library's device and driver
    // among them), only the buffered output flushed.
    if (objects.runtime && objects.runtime->guestThreadsDetached.load()) {
        // _Exit does not flush the C streams, so this must come first or buffered lines are lost.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Started from the application folder, this becomes the game process and does not return.
    quorel::app::quorelAppEntry();
    // The 15 characters are the whole prefix, so any ending is handed on to launchEnvMain. This
    // stands before the count check because such a call may carry more arguments.
    if (argc >= 2 && std::strncmp(argv[1], "--print-launch-", 15) == 0)
        return quorel::settings::launchEnvMain(argc, argv, quorel::app::defaultIniPath());
    // Exactly one argument, the boot file, is taken. Code 2 keeps a wrong call apart from the
    // codes of runGameSteps.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <user-owned-boot-elf>\n", argc > 0 && argv[0] ? argv[0] : "quorel");
        return 2;
    }
    return runGame(argv[1], argv[0]);
}
