// A bridge library for the driver's tests and for end-to-end runs without the real one. It exports
// the bridge's C interface, keeps every call in order (function, thread, arguments, payload digest)
// in memory and, when JXO_TEST_BRIDGE_LOG names a file, appends one line per call there:
//
//   <function> tid=<thread> <arguments...>
//
// Submits log "path=<p> bytes=<n> digest=<fnv64> round=<0-3>", vsyncs "field=<f> parity=<p>
// regs=<19 hex values>". Its renderer is kind 2 and presents directly once per vsync; read-backs
// depend only on the vsyncs seen; a served capture counts one sync read-back and one CPU wait.
// Create and destroy dispatch synchronously to the main thread, as a window system's would.
//
// Switches, read at each call: JXO_TEST_BRIDGE_VERSION (the version reported), JXO_TEST_BRIDGE_MASK
// (the render-mode mask), JXO_TEST_BRIDGE_NO_DIRECT (no direct-presentation flag),
// JXO_TEST_BRIDGE_FAIL=<function>:<text> (that function fails with the text), JXO_TEST_BRIDGE_STRIDE
// (the captured frame's row stride), JXO_TEST_BRIDGE_QUIET (keep nothing in memory).
// Built without capture or reset_gs when JXO_TEST_BRIDGE_NO_CAPTURE / _NO_RESET are defined.
#include "bridge/jxo_wexlo_gs_bridge.h"

#include "platform/main_thread_queue.h"
#include "platform/fp_control.h"
#include "common/Fnv1a.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// C linkage keeps the plain function name, and default visibility exports it even in a build that
// hides symbols. Both are needed for a lookup by name with dlsym.
#define TEST_BRIDGE_API extern "C" __attribute__((visibility("default")))

// State of one created bridge. The counters change through vsync and capture, and the two vectors
// own the memory that other calls copy from or hand out.
struct JxoWexloGsBridge {
    GSPrivRegSet regs; // the interface's handle begins with the register block
    // Counts successful vsyncs. It is also the sequence number of frames and the changing part of
    // a read-back, so these depend on how many fields were shown and not on what was submitted.
    std::uint64_t vsyncs = 0;
    std::uint64_t lastField = 0;
    // Rises together with directGpu, once per successful vsync and only on a bridge created for
    // direct presentation; otherwise both stay 0.
    std::uint64_t presented = 0;
    std::uint64_t directGpu = 0;
    std::uint64_t capturesRequested = 0;
    std::uint64_t capturesCompleted = 0;
    std::uint64_t syncReadbacks = 0;
    std::uint64_t cpuWaits = 0;
    bool direct = false;
    // Shared by snapshot and capture, which return a pointer into it. That pointer holds until the
    // next of either call refills the vector or the bridge is destroyed.
    std::vector<std::uint32_t> frame;
    // Starts as 4194304 zero bytes. A restore replaces it; submits don't draw into it.
    std::vector<std::uint8_t> localMemory;
};

namespace {

// Guards the records, the open log file and its path, because calls may arrive from several
// threads.
std::mutex s_logMutex;
std::vector<std::string> s_records;
FILE* s_logFile = nullptr;
// The path s_logFile was opened for, kept so that a changed setting can be noticed.
std::string s_logPath;

// Kept outside the bridge handle, so an overlay can be registered before any bridge exists and
// stays registered when one is destroyed. The callback and its user pointer change together under
// s_overlayMutex.
JxoWexloGsBridgeOverlayCallback s_overlay = nullptr;
void* s_overlayUser = nullptr;
std::mutex s_overlayMutex;

// The surface last accepted by prepare_owner_surface. Create compares against it, so preparation
// has to come first for a surface that claims to be prepared.
bool s_ownerSurfaceKept = false;
JxoWexloGsBridgeSurface s_ownerSurface{};

// The kernel's thread id, written into the records so that a test can check which thread made a
// call.
long tid() { return static_cast<long>(::syscall(SYS_gettid)); }

// Whether calls are kept at all: in memory unless JXO_TEST_BRIDGE_QUIET is set, or in the log file.
bool recording()
{
    const char* quiet = std::getenv("JXO_TEST_BRIDGE_QUIET");
    const char* path = std::getenv("JXO_TEST_BRIDGE_LOG");
    // With the quiet switch set and no log file this is false; with a log file it is true again.
    // Submit and readback ask first, so that they can skip building a line, and in submit the
    // digest, that nobody would keep.
    return !quiet || !*quiet || (path && *path);
}

// Sends one line to both destinations under a single lock, so memory and file hold the calls in
// the same order and lines from two threads don't mix.
void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    const char* quiet = std::getenv("JXO_TEST_BRIDGE_QUIET");
    if (!quiet || !*quiet)
        s_records.push_back(line);
    const char* path = std::getenv("JXO_TEST_BRIDGE_LOG");
    if (!path || !*path)
        return;
    // The file stays open between calls and is reopened when the path changes. Append mode keeps
    // what an earlier process or an earlier path change has written there.
    if (!s_logFile || s_logPath != path) {
        if (s_logFile)
            std::fclose(s_logFile);
        // If opening fails the pointer stays null, this line is missing from the file, and the
        // next call tries again.
        s_logFile = std::fopen(path, "a");
        s_logPath = path;
    }
    if (s_logFile) {
        std::fputs(line.c_str(), s_logFile);
        std::fputc('\n', s_logFile);
        // Flushed after each line, so the log is complete up to the last call even if the process
        // is then killed or crashes.
        std::fflush(s_logFile);
    }
}

std::string head(const char* function) { return std::string(function) + " tid=" + std::to_string(tid()); }

// Fails the call when JXO_TEST_BRIDGE_FAIL names it, writing the text into the caller's buffer.
bool failing(const char* function, char* err, std::uint32_t size)
{
    const char* spec = std::getenv("JXO_TEST_BRIDGE_FAIL");
    if (!spec)
        return false;
    const char* colon = std::strchr(spec, ':');
    // Without a colon the whole setting is the function name and the text is empty. "vsync:lost"
    // gives a name length of 5 and the text "lost". Comparing the lengths first stops a name from
    // matching one that merely starts the same way.
    const std::size_t nameLength = colon ? static_cast<std::size_t>(colon - spec) : std::strlen(spec);
    if (nameLength != std::strlen(function) || std::strncmp(spec, function, nameLength) != 0)
        return false;
    // A missing buffer doesn't stop the call from failing; there is just no text. snprintf cuts a
    // long text to the buffer and ends it with a NUL.
    if (err && size)
        std::snprintf(err, size, "%s", colon ? colon + 1 : "");
    return true;
}

// Unlike failing(), this only writes the message; the caller still has to return its own failure
// value. A null or empty buffer is accepted.
void error(char* err, std::uint32_t size, const char* text)
{
    if (err && size)
        std::snprintf(err, size, "%s", text);
}

// Null data is never read, whatever the byte count says. It yields the hash's starting value, the
// same as an empty packet, which is why submit logs null separately.
std::uint64_t fnv(const void* data, std::uint64_t bytes)
{
    return data ? Fnv1a::Hash64(data, bytes) : Fnv1a::kOffset64;
}

// Base 0 lets the prefix choose the notation: "0x10" is 16 and "010" is 8. An unset or empty
// variable gives the fallback, but text that isn't a number gives 0.
std::uint32_t envNumber(const char* name, std::uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

// Fixed picture size used for the overlay, snapshots and captures. At 4 bytes a pixel a row takes
// 2560 bytes and the frame 286720 pixels.
constexpr std::uint32_t kFrameWidth = 640;
constexpr std::uint32_t kFrameHeight = 448;

} // namespace

TEST_BRIDGE_API uint32_t jxo_wexlo_gs_bridge_version(void)
{
    record(head("version"));
    return envNumber("JXO_TEST_BRIDGE_VERSION", JXO_WEXLO_GS_BRIDGE_ABI_VERSION);
}

// Floating-point control belongs to a thread, so this must be called on the thread that will
// submit. The rounding mode logged by submit shows whether it still holds there.
TEST_BRIDGE_API void jxo_wexlo_gs_bridge_owner_thread_init(void)
{
    jxo::platform::resetFpControl();
    record(head("owner_thread_init"));
}

// Checks the two structures, fills the capabilities, checks a prepared surface and then builds the
// bridge on the main thread. The capabilities are written before the last two steps, so they can
// be filled in even when null is returned.
TEST_BRIDGE_API JxoWexloGsBridge* jxo_wexlo_gs_bridge_create(const JxoWexloGsBridgeConfig* config,
                                                             JxoWexloGsBridgeCapabilities* caps, char* err,
                                                             uint32_t err_size)
{
    // A larger size than the minimum passes, which leaves room for callers built with a longer
    // structure. A refusal here or in the next check comes before the logging and leaves no
    // record.
    if (!config || config->size < JXO_WEXLO_GS_BRIDGE_CONFIG_SIZE) {
        error(err, err_size, "bridge config is too small");
        return nullptr;
    }
    if (!caps || caps->size < JXO_WEXLO_GS_BRIDGE_CAPABILITIES_SIZE) {
        error(err, err_size, "bridge capabilities output is too small");
        return nullptr;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  " width=%u height=%u sw_threads=%u render_mode=%u presentation=%u renderer=%u surface_kind=%u "
                  "surface_flags=%u",
                  config->frame_width, config->frame_height, config->sw_threads, config->render_mode,
                  config->presentation_mode, config->renderer_kind, config->surface.kind, config->surface.flags);
    record(head("create") + line);
    const bool direct = config->presentation_mode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT;
    caps->render_modes = envNumber("JXO_TEST_BRIDGE_MASK", 3);
    caps->renderer_kind = JXO_WEXLO_GS_BRIDGE_RENDERER_METAL;
    caps->flags = JXO_WEXLO_GS_BRIDGE_CAP_ALWAYS;
    // The switch counts as soon as it exists, even with an empty value. It removes the advertised
    // flag; the bridge itself is still created as a direct one.
    if (direct && !std::getenv("JXO_TEST_BRIDGE_NO_DIRECT"))
        caps->flags |= JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION;
    caps->renderer_name = "Test Bridge";
    if (direct) {
        const JxoWexloGsBridgeSurface& s = config->surface;
        // A surface without the prepared flag skips this check. One with it must have the same
        // view and the same layer as the one kept last.
        if ((s.flags & JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED)
            && (!s_ownerSurfaceKept || s.native_view != s_ownerSurface.native_view
                || s.native_layer != s_ownerSurface.native_layer)) {
            error(err, err_size, "direct presentation bridge creation must run on AppKit's main thread");
            return nullptr;
        }
    }
    JxoWexloGsBridge* created = nullptr;
    // Written by the lambda through a reference. This works because the dispatch returns only
    // after the lambda has finished, so the locals are still alive.
    bool failed = false;
    // The window system's part of creation runs on the main thread.
    jxo::platform::dispatchSyncToMainThread([&] {
        // A second record beside "create"; its thread id shows where this part really ran.
        record(head("create-main"));
        // The requested failure is raised here and not at the start, so a failing create has
        // logged both records and passed through the main thread like a good one.
        failed = failing("create", err, err_size);
        if (!failed)
            created = new JxoWexloGsBridge();
    });
    if (failed)
        return nullptr;
    std::memset(&created->regs, 0, sizeof created->regs);
    created->direct = direct;
    // Sized once and never resized, so the copies below can rely on 4194304 bytes being there.
    created->localMemory.assign(4194304, 0);
    return created;
}

// The call is recorded even for null, which then does nothing more. Deleting frees the frame
// buffer too, so pixel pointers from snapshot or capture end here.
TEST_BRIDGE_API void jxo_wexlo_gs_bridge_destroy(JxoWexloGsBridge* bridge)
{
    record(head("destroy"));
    if (!bridge)
        return;
    jxo::platform::dispatchSyncToMainThread([&] {
        record(head("destroy-main"));
        delete bridge;
    });
}

// Logs the packet before judging it, so refused packets show up as well. Packets aren't
// interpreted; an accepted one changes no state.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_submit(JxoWexloGsBridge* bridge, uint32_t path, const uint8_t* data,
                                               uint32_t bytes, char* err, uint32_t err_size)
{
    if (recording()) {
        char line[160];
        std::snprintf(line, sizeof line, " path=%u bytes=%u digest=%016" PRIx64 " round=%u null=%d", path, bytes,
                      fnv(data, bytes),
                      static_cast<unsigned>(jxo::platform::fpRounding(jxo::platform::readFpControl())),
                      data == nullptr ? 1 : 0);
        record(head("submit") + line);
    }
    if (!bridge) {
        error(err, err_size, "WEXLO GS bridge is not initialized");
        return 0;
    }
    // Comes before the path and data checks, so the requested text wins over theirs when both
    // would apply.
    if (failing("submit", err, err_size))
        return 0;
    if (path < 1 || path > 3) {
        error(err, err_size, "invalid post-arbitration GIF path");
        return 0;
    }
    // Zero bytes with null data is accepted. Null with a non-zero count is refused, and so is a
    // size that isn't a multiple of 16: 32 passes, 24 doesn't.
    if ((bytes && !data) || bytes % 16) {
        error(err, err_size, "GIF packet must be non-null and 16-byte aligned in size");
        return 0;
    }
    return 1;
}

#ifndef JXO_TEST_BRIDGE_NO_RESET
// Only records the call. Memory, counters and the last field keep their values, so later
// read-backs are not affected by a reset.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_reset_gs(JxoWexloGsBridge* bridge, char* err, uint32_t err_size)
{
    record(head("reset_gs"));
    if (!bridge) {
        error(err, err_size, "WEXLO GS bridge is not open for reset");
        return 0;
    }
    return 1;
}
#endif

// The result follows from the vsyncs alone. After two vsyncs, the last with field 3, csr is
// 0x200002008: 2 in the upper half, 0x2000 for the odd field and 8. siglblid is then 2.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_readback(JxoWexloGsBridge* bridge, uint64_t* csr, uint64_t* siglblid, char* err,
                                                 uint32_t err_size)
{
    if (recording())
        record(head("readback"));
    if (!bridge || !csr || !siglblid) {
        error(err, err_size, "WEXLO GS bridge or readback outputs are null");
        return 0;
    }
    if (failing("readback", err, err_size))
        return 0;
    // The vsync count in the upper half, the field parity in bit 13 and vblank in bit 3.
    *csr = (bridge->vsyncs << 32) | ((bridge->lastField & 1) << 13) | 0x8;
    *siglblid = bridge->vsyncs;
    return 1;
}

// The three transfer registers are logged but not followed: whatever rectangle they describe, the
// first `bytes` bytes of local memory are copied. `dst` must have room for that many.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_read_local_memory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes,
                                                          uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg,
                                                          char* err, uint32_t err_size)
{
    char line[160];
    std::snprintf(line, sizeof line, " bytes=%u bitbltbuf=%" PRIx64 " trxpos=%" PRIx64 " trxreg=%" PRIx64, bytes,
                  bitbltbuf, trxpos, trxreg);
    record(head("read_local_memory") + line);
    if (!bridge) {
        error(err, err_size, "WEXLO GS bridge is not open");
        return 0;
    }
    if (failing("read_local_memory", err, err_size))
        return 0;
    if (bytes == 0) {
        error(err, err_size, "local-memory read requires a non-zero byte count");
        return 0;
    }
    // Exactly 4194304 is still allowed. The limit keeps the copy inside the vector.
    if (bytes > 4194304) {
        error(err, err_size, "local-memory read size exceeds native GS local memory");
        return 0;
    }
    std::memcpy(dst, bridge->localMemory.data(), bytes);
    return 1;
}

TEST_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot_local_memory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes,
                                                              char* err, uint32_t err_size)
{
    record(head("snapshot_local_memory") + " bytes=" + std::to_string(bytes));
    // Tested before the null check here, so a requested failure gives its own text even without a
    // bridge.
    if (failing("snapshot_local_memory", err, err_size))
        return 0;
    // Takes the full memory or nothing; a smaller count is refused and isn't treated as a partial
    // copy.
    if (!bridge || bytes != 4194304) {
        error(err, err_size, "WEXLO GS bridge local-memory snapshot requires a 4194304-byte destination");
        return 0;
    }
    std::memcpy(dst, bridge->localMemory.data(), bytes);
    return 1;
}

// Replaces the whole local memory, which later reads and snapshots then return. The digest is
// logged in decimal here, while submit writes 16 hex digits.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_restore_local_memory(JxoWexloGsBridge* bridge, const uint8_t* src,
                                                             uint32_t bytes, char* err, uint32_t err_size)
{
    record(head("restore_local_memory") + " bytes=" + std::to_string(bytes)
           + " digest=" + std::to_string(fnv(src, bytes)));
    if (!bridge || bytes != 4194304) {
        error(err, err_size, "WEXLO GS bridge local-memory restore requires a 4194304-byte source");
        return 0;
    }
    std::memcpy(bridge->localMemory.data(), src, bytes);
    return 1;
}

TEST_BRIDGE_API void jxo_wexlo_gs_bridge_set_overlay(JxoWexloGsBridgeOverlayCallback callback, void* user)
{
    {
        // Vsync holds this lock while it runs the callback. Clearing therefore waits for a
        // callback in progress, and once this returns the old user pointer is no longer used. The
        // callback must not call back into this function, as the mutex isn't recursive.
        std::lock_guard<std::mutex> lock(s_overlayMutex);
        s_overlay = callback;
        s_overlayUser = callback ? user : nullptr;
    }
    record(head("set_overlay") + (callback ? " registered" : " cleared"));
    // Printed after the lock is released. The presentation tests look for these exact words.
    std::fprintf(stderr, "[wexlo-gs-bridge] host overlay %s\n", callback ? "registered" : "cleared");
}

// Logs the field, applies the checks, runs the overlay and then advances the counters. A refused
// vsync neither calls the overlay nor changes any state.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_vsync(JxoWexloGsBridge* bridge, const JxoWexloGsPrivilegedRegisters* registers,
                                              uint64_t field, uint32_t parity, char* err, uint32_t err_size)
{
    std::string line =
        head("vsync") + " field=" + std::to_string(field) + " parity=" + std::to_string(parity) + " regs=";
    if (registers) {
        const auto* words = reinterpret_cast<const std::uint64_t*>(registers);
        // Reads the register block as 19 words of 64 bits, 152 bytes, in memory order. A comma
        // goes before each word but the first.
        for (int i = 0; i < 19; ++i) {
            char word[24];
            std::snprintf(word, sizeof word, "%s%" PRIx64, i ? "," : "", words[i]);
            line += word;
        }
    }
    record(line);
    if (!bridge || !registers) {
        error(err, err_size, "WEXLO GS bridge or privileged registers are null");
        return 0;
    }
    if (parity > 1) {
        error(err, err_size, "field parity must be 0 or 1");
        return 0;
    }
    if (failing("vsync", err, err_size))
        return 0;
    {
        std::lock_guard<std::mutex> lock(s_overlayMutex);
        if (s_overlay) {
            JxoWexloGsBridgeUi ui{};
            // The receiver checks this size and ignores a frame whose structure is too small, so
            // it must be set before the call.
            ui.size = JXO_WEXLO_GS_BRIDGE_UI_SIZE;
            ui.display_width = kFrameWidth;
            ui.display_height = kFrameHeight;
            ui.scale = 1.0f;
            s_overlay(s_overlayUser, &ui);
        }
    }
    // Raised after the callback has returned, so an overlay runs while the counters still describe
    // the previous field.
    ++bridge->vsyncs;
    bridge->lastField = field;
    if (bridge->direct) {
        ++bridge->presented;
        ++bridge->directGpu;
    }
    return 1;
}

TEST_BRIDGE_API int jxo_wexlo_gs_bridge_resize(JxoWexloGsBridge* bridge, uint32_t width, uint32_t height, float scale,
                                               char* err, uint32_t err_size)
{
    char line[96];
    std::snprintf(line, sizeof line, " width=%u height=%u scale=%g", width, height, static_cast<double>(scale));
    record(head("resize") + line);
    if (failing("resize", err, err_size))
        return 0;
    // Written as !(scale > 0) so that NaN is refused along with zero and negative values. The
    // accepted size isn't stored: frames stay 640x448.
    if (!bridge || !bridge->direct || width == 0 || height == 0 || !(scale > 0)) {
        error(err, err_size, "direct presentation resize requires an active surface and non-zero dimensions");
        return 0;
    }
    return 1;
}

TEST_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot(JxoWexloGsBridge* bridge, JxoWexloGsBridgeFrame* frame, char* err,
                                                 uint32_t err_size)
{
    record(head("snapshot"));
    if (!bridge || !frame || frame->size < JXO_WEXLO_GS_BRIDGE_FRAME_SIZE) {
        error(err, err_size, "bridge/frame is null or frame struct is too small");
        return 0;
    }
    // Refilled with zeros on each call, so a snapshot is a black picture whatever was submitted.
    bridge->frame.assign(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 0);
    frame->width = kFrameWidth;
    frame->height = kFrameHeight;
    frame->stride = kFrameWidth * 4;
    frame->pixels = bridge->frame.data();
    frame->sequence = bridge->vsyncs;
    return 1;
}

#ifndef JXO_TEST_BRIDGE_NO_CAPTURE
// Serves a picture only when the caller's idea of the current field and present count matches the
// bridge's, and counts what it did for get_stats.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_capture(JxoWexloGsBridge* bridge, const BridgeCaptureRequest* request,
                                                BridgeCaptureResult* result, char* err, uint32_t err_size)
{
    record(head("capture") + (request ? " field=" + std::to_string(request->field) : std::string()));
    if (!bridge || !request || !result || request->size < 32 || result->size < 64) {
        error(err, err_size, "bridge/capture request/result is null or too small");
        return 0;
    }
    // Counted before the requested failure and the stale check, so capturesRequested can run ahead
    // of capturesCompleted.
    ++bridge->capturesRequested;
    if (failing("capture", err, err_size))
        return 0;
    // Both numbers must match. After two direct vsyncs, the last with field 1, a request needs
    // field 1 and present 2; one more vsync makes it stale.
    if (request->field != bridge->lastField || request->present != bridge->presented) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "diagnostic capture tag is stale: requested field=%" PRIu64 " present=%" PRIu64
                      ", bridge observes field=%" PRIu64 " present=%" PRIu64,
                      request->field, request->present, bridge->lastField, bridge->presented);
        error(err, err_size, text);
        return 0;
    }
    const std::uint32_t stride = envNumber("JXO_TEST_BRIDGE_STRIDE", kFrameWidth * 4);
    // The extra word per row covers a stride that isn't a multiple of 4: 2562 / 4 is 640, and 641
    // words hold the 2562 bytes. It also keeps the buffer from being empty for a tiny stride.
    bridge->frame.assign(static_cast<std::size_t>(stride / 4 + 1) * kFrameHeight, 0);
    for (std::uint32_t y = 0; y < kFrameHeight; ++y)
        for (std::uint32_t x = 0; x < kFrameWidth && x < stride / 4; ++x)
            bridge->frame[static_cast<std::size_t>(y) * (stride / 4) + x] = (y << 16) | x;
    // Filled in after the last check, so a refused capture leaves the caller's result as it was.
    result->status = 0;
    result->tag = request->tag;
    result->field = request->field;
    result->present = request->present;
    result->frame.width = kFrameWidth;
    result->frame.height = kFrameHeight;
    result->frame.stride = stride;
    result->frame.pixels = bridge->frame.data();
    result->frame.sequence = bridge->vsyncs;
    // These three rise only for a served capture.
    ++bridge->capturesCompleted;
    ++bridge->syncReadbacks;
    ++bridge->cpuWaits;
    return 1;
}
#endif

// Copies the bridge's counters without resetting them, so a test that wants the effect of one step
// has to compare two calls. unexpected_readbacks is a constant 0.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_get_stats(JxoWexloGsBridge* bridge, BridgeStats* stats, char* err,
                                                  uint32_t err_size)
{
    record(head("get_stats"));
    if (!bridge || !stats || stats->size < JXO_WEXLO_GS_BRIDGE_STATS_SIZE) {
        error(err, err_size, "bridge/stats is null or stats struct is too small");
        return 0;
    }
    if (failing("get_stats", err, err_size))
        return 0;
    stats->presented = bridge->presented;
    stats->direct_gpu = bridge->directGpu;
    stats->captures_requested = bridge->capturesRequested;
    stats->captures_completed = bridge->capturesCompleted;
    stats->sync_readbacks = bridge->syncReadbacks;
    stats->unexpected_readbacks = 0;
    stats->cpu_waits = bridge->cpuWaits;
    return 1;
}

// Runs the task at once on the calling thread and returns when it is done. A null task is ignored,
// and the call leaves no record.
TEST_BRIDGE_API void jxo_wexlo_gs_bridge_owner_command(JxoWexloGsBridgeOwnerTask task, void* user)
{
    if (task)
        task(user);
}

// Off the main thread it returns 0 and runs nothing. On the main thread it returns 1 whether or
// not any work was waiting.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_pump_main_thread(void)
{
    if (!jxo::platform::isMainThread())
        return 0;
    jxo::platform::runMainThreadSlice(std::chrono::milliseconds(1), true);
    return 1;
}

// Has to run on the main thread, before the create call that uses the surface. Both low flag bits
// must be set; one alone is refused. A failed call changes neither the caller's surface nor the
// one kept from before.
TEST_BRIDGE_API int jxo_wexlo_gs_bridge_prepare_owner_surface(JxoWexloGsBridgeSurface* surface, char* err,
                                                              uint32_t err_size)
{
    record(head("prepare_owner_surface"));
    if (!jxo::platform::isMainThread() || !surface || surface->size < JXO_WEXLO_GS_BRIDGE_SURFACE_SIZE
        || surface->kind != JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW || (surface->flags & 3u) != 3u) {
        error(err, err_size, "GS owner surface requires SDL preparation on main");
        return 0;
    }
    if (!surface->native_view) {
        error(err, err_size, "direct presentation native_view is not an NSView");
        return 0;
    }
    if (!surface->native_layer) {
        error(err, err_size, "direct presentation native_layer is not a CAMetalLayer");
        return 0;
    }
    // Set in the caller's structure first, so the kept copy carries the flag too and the caller
    // can pass its surface on to create as prepared. A later successful call replaces the kept
    // one.
    surface->flags |= JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED;
    s_ownerSurface = *surface;
    s_ownerSurfaceKept = true;
    return 1;
}

// The calls recorded so far, for in-process tests: returns the count, and with a buffer copies
// record `index` (NUL-terminated, cut to the buffer).
TEST_BRIDGE_API std::size_t jxo_test_bridge_record(std::size_t index, char* buffer, std::size_t size)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    // An index past the end leaves the buffer untouched, and the count is returned all the same. A
    // caller can therefore pass a null buffer to ask how many records there are.
    if (buffer && size && index < s_records.size())
        std::snprintf(buffer, size, "%s", s_records[index].c_str());
    return s_records.size();
}
