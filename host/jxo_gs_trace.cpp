/*
 * Writes the event file and holds its state machine. configure reads the environment once;
 * dueToOpen, openWith and finish move one shared State from enabled, or armed until trigger, to
 * open and then closed, which is final. The record functions test the atomic live flag without a
 * lock, pack their values into a byte payload and append it under the state's mutex. That flag is
 * a quick filter and may be set before the file is open, so the open and closed flags are tested
 * again under the lock.
 */
#include "host/jxo_gs_trace.h"

#include "host/jxo_gs_render_mode.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace jxo::gstrace {

namespace detail {
// Starts true so that the first caller gets past attention() and reaches configure, which clears
// it when no path is set.
std::atomic<bool> g_attention{true};
} // namespace detail

namespace {

std::once_flag s_configured;

// Looks at the first character alone: "1" and "no" switch on, while unset, empty, "0" and "01" are
// off.
bool switchOn(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

// Copies the value in the host's byte order; memcpy also allows unaligned targets.
void put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void put64(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, 8); }

// Unlocked: the caller holds the trace lock.
void writeUnlocked(State& s, EventTag tag, std::uint8_t value, const void* payload, std::uint32_t length)
{
    // Events that arrive before openWith or after the close are dropped without using up an event
    // number.
    if (!s.open || s.closed)
        return;
    // Sixteen bytes precede each payload: tag at 0, value at 1, two zero bytes, length at 4, event
    // number at 8. A reader can step over an unknown tag by its length.
    std::uint8_t head[16] = {};
    head[0] = static_cast<std::uint8_t>(tag);
    head[1] = value;
    put32(head + 4, length);
    put64(head + 8, s.nextEvent++);
    std::fwrite(head, 1, sizeof(head), s.file);
    if (length != 0)
        std::fwrite(payload, 1, length, s.file);
    s.events++;
}

// Caller holds the trace lock. Does nothing on a trace that never opened, so such a trace is not
// marked closed.
void finishUnlocked(State& s)
{
    if (!s.open || s.closed)
        return;
    s.closed = true;
    // A hook that already passed the flag still waits for the lock and then finds the trace
    // closed.
    liveFlag().store(false, std::memory_order_release);
    detail::g_attention.store(false, std::memory_order_relaxed);
    // The event total is known only now, so the header kept in memory is patched and written again
    // over the first 192 bytes.
    put64(s.header + kEventCountOffset, s.events);
    std::fseek(s.file, 0, SEEK_SET);
    std::fwrite(s.header, 1, sizeof(s.header), s.file);
    std::fclose(s.file);
    s.file = nullptr;
    std::fprintf(stderr, "[gs-trace] CLOSED %s (%llu events, %llu vsyncs)\n", s.path.c_str(),
                 static_cast<unsigned long long>(s.events), static_cast<unsigned long long>(s.vsyncs));
    if (s.quitOnClose) {
        std::fprintf(stderr, "[gs-trace] JXO_GS_TRACE_QUIT set \u2014 exiting\n");
        // _exit skips stream flushing and static destructors, so every open output stream is
        // flushed first.
        std::fflush(nullptr);
        ::_exit(0);
    }
}

} // namespace

State& state()
{
    static State s;
    return s;
}

std::atomic<bool>& liveFlag()
{
    static std::atomic<bool> live{false};
    return live;
}

void configure()
{
    // The body takes the state lock, which is not recursive, so callers must run configure before
    // locking it themselves.
    std::call_once(s_configured, [] {
        State& s = state();
        const char* path = std::getenv("JXO_GS_TRACE");
        if (!path || path[0] == '\0') {
            detail::g_attention.store(false, std::memory_order_relaxed);
            return;
        }
        std::lock_guard<std::mutex> lock(s.lock);
        s.path = path;
        s.enabled = true;
        s.armed = switchOn("JXO_GS_TRACE_ARM");
        const char* frames = std::getenv("JXO_GS_TRACE_FRAMES");
        // Text that is not a number parses to 0, and 0 means no cap.
        s.frameCap = frames ? std::strtoull(frames, nullptr, 10) : 0;
        s.quitOnClose = switchOn("JXO_GS_TRACE_QUIT");
        std::fprintf(stderr, "[gs-trace] enabled -> %s (%s; frame cap %llu)\n", s.path.c_str(),
                     s.armed ? "armed, waiting for trigger" : "immediate", static_cast<unsigned long long>(s.frameCap));
        if (!s.armed)
            liveFlag().store(true, std::memory_order_release);
    });
}

bool dueToOpen()
{
    configure();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.enabled && !s.armed && !s.open && !s.closed;
}

bool enabledAndUnclosed()
{
    // With no trace configured, this returns after one relaxed load and takes no lock.
    if (!attention())
        return false;
    configure();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.enabled && !s.closed;
}

void openWith(const std::vector<std::uint8_t>& image, const std::uint64_t* registers)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // dueToOpen released the lock before the caller got here, so the state is tested again; a
    // second opener returns without touching the file.
    if (!s.enabled || s.open || s.closed)
        return;
    s.file = std::fopen(s.path.c_str(), "wb");
    if (!s.file) {
        std::fprintf(stderr, "[gs-trace] cannot open %s\n", s.path.c_str());
        // Disabling the trace makes dueToOpen false from now on, so a failed open is not retried
        // at every call.
        s.enabled = false;
        liveFlag().store(false, std::memory_order_release);
        detail::g_attention.store(false, std::memory_order_relaxed);
        return;
    }
    std::memset(s.header, 0, sizeof(s.header));
    std::memcpy(s.header, "JGTR", 4);
    put32(s.header + 4, 1);
    put32(s.header + 8, static_cast<std::uint32_t>(image.size()));
    // The register count; 19 registers of 8 bytes from offset 16 end at 168, exactly where the
    // event count begins. Without registers that area stays zero.
    put32(s.header + 12, 19);
    if (registers)
        std::memcpy(s.header + 16, registers, 19 * 8);
    // Stores 1 for render mode 1 and 0 for every other mode.
    put32(s.header + 176, jxo::gs::g_captureRenderMode.load(std::memory_order_relaxed) == 1 ? 1 : 0);
    std::fwrite(s.header, 1, sizeof(s.header), s.file);
    if (!image.empty())
        std::fwrite(image.data(), 1, image.size(), s.file);
    s.open = true;
    liveFlag().store(true, std::memory_order_release);
    std::fprintf(stderr, "[gs-trace] OPEN %s (initial VRAM %zu bytes)\n", s.path.c_str(), image.size());
}

void write(EventTag tag, std::uint8_t value, const void* payload, std::uint32_t length)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    writeUnlocked(s, tag, value, payload, length);
}

void finish()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    finishUnlocked(s);
}

void sceneMark(std::uint32_t phase, std::uint32_t script, std::uint32_t step)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.open || s.closed)
        return;
    // Bytes 12 to 15 stay zero, which puts the 64-bit field count at offset 16. That count is the
    // number of Field events written so far, so it places the mark between fields.
    std::uint8_t payload[24] = {};
    put32(payload, phase);
    put32(payload + 4, script);
    put32(payload + 8, step);
    put64(payload + 16, s.vsyncs);
    writeUnlocked(s, EventTag::SceneMark, 0, payload, sizeof(payload));
    // Script and step print as signed, so 0xFFFFFFFF shows as -1.
    std::fprintf(stderr, "[gs-trace] scene phase=%u script=%d step=%d @vsync=%llu\n", phase, static_cast<int>(script),
                 static_cast<int>(step), static_cast<unsigned long long>(s.vsyncs));
}

void trigger()
{
    configure();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.enabled || !s.armed || s.open || s.closed)
        return;
    // Opens no file: clearing armed makes the next dueToOpen return true, and its caller then
    // takes the image and calls openWith.
    s.armed = false;
    liveFlag().store(true, std::memory_order_release);
    std::fprintf(stderr, "[gs-trace] TRIGGERED\n");
}

void recordPacket(std::uint32_t path, const std::uint8_t* data, std::uint32_t size)
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    write(EventTag::GifPacket, static_cast<std::uint8_t>(path), data, size);
}

void recordField(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity)
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    // 152 bytes of registers, the field number at 152, the parity at 160 and four zero bytes make
    // 168. The caller must pass 19 readable registers.
    std::uint8_t payload[168] = {};
    std::memcpy(payload, registers, 19 * 8);
    put64(payload + 152, field);
    put32(payload + 160, parity);
    State& s = state();
    // One lock spans the write, the count and the possible close, so no other event can slip in
    // after the last field.
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.open || s.closed)
        return;
    writeUnlocked(s, EventTag::Field, 0, payload, sizeof(payload));
    s.vsyncs++;
    // The field that reaches the cap is still written: with a cap of 2, the second field is
    // recorded and then the file closes.
    if (s.frameCap != 0 && s.vsyncs >= s.frameCap)
        finishUnlocked(s);
}

void recordReadback(std::uint64_t csr, std::uint64_t siglblid)
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    std::uint8_t payload[16];
    put64(payload, csr);
    put64(payload + 8, siglblid);
    write(EventTag::Readback, 0, payload, sizeof(payload));
}

void recordLocalMemoryRead(std::uint32_t size, std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg)
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    std::uint8_t payload[32] = {};
    put64(payload, bitbltbuf);
    put64(payload + 8, trxpos);
    put64(payload + 16, trxreg);
    put32(payload + 24, size);
    write(EventTag::LocalMemoryRead, 0, payload, sizeof(payload));
}

void recordSnapshot()
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    // A bare event head with length 0; no memory image is stored with it.
    write(EventTag::LocalMemorySnapshot, 0, nullptr, 0);
}

void recordRestore(const std::uint8_t* image, std::uint32_t size)
{
    if (!liveFlag().load(std::memory_order_acquire))
        return;
    // The whole image becomes the payload, so this event adds size plus 16 bytes to the file.
    write(EventTag::LocalMemoryRestore, 0, image, size);
}

} // namespace jxo::gstrace
