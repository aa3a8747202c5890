// The GS event trace: a replayable file of everything the main program sends to the graphics bridge,
// an image of GS local memory at the start, then one event per GIF packet, field transition,
// read-back and local-memory operation, and scene marks from game-specific code. Off unless
// JXO_GS_TRACE names a file; the bridge driver calls the hooks below at fixed points.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace jxo::gstrace {

enum class EventTag : std::uint8_t {
    GifPacket = 1,
    Field = 2,
    Readback = 3,
    LocalMemoryRead = 4,
    LocalMemoryRestore = 5,
    LocalMemorySnapshot = 6,
    SceneMark = 8,
};

inline constexpr std::uint32_t kHeaderBytes = 192;
inline constexpr std::uint32_t kEventCountOffset = 168;
inline constexpr std::uint32_t kLocalMemoryBytes = 4 * 1024 * 1024;

struct State {
    std::string path;
    bool enabled = false;
    bool armed = false;
    bool open = false;
    bool closed = false;
    std::FILE* file = nullptr;
    std::uint64_t events = 0;
    std::uint64_t vsyncs = 0;
    std::uint64_t frameCap = 0;
    bool quitOnClose = false;
    std::uint8_t header[kHeaderBytes] = {};
    std::uint64_t nextEvent = 0;
    std::mutex lock;
};

State& state();
// True when the GS path should build events: the trace is open.
std::atomic<bool>& liveFlag();

namespace detail {
// True until the environment was read and found without a trace, and again never: the one flag the
// GS path reads while tracing is off.
extern std::atomic<bool> g_attention;
} // namespace detail

// Whether the hooks below have anything to do. One relaxed load.
inline bool attention() { return detail::g_attention.load(std::memory_order_relaxed); }

// Reads the environment, once per process.
void configure();
// Configures, then tells whether the trace is due to open now (enabled, not armed, not open, not
// closed). The driver then takes the local-memory image and calls openWith.
bool dueToOpen();
// The trace is enabled and not yet closed: field transitions are then never deferred.
bool enabledAndUnclosed();
// Opens the trace file with the image (empty when none could be taken) and the field transition's
// 19 registers, or null for a packet.
void openWith(const std::vector<std::uint8_t>& image, const std::uint64_t* registers);
// Appends one event while the trace is open.
void write(EventTag tag, std::uint8_t value, const void* payload, std::uint32_t length);
void finish();
void sceneMark(std::uint32_t phase, std::uint32_t script, std::uint32_t step);
// The game's trigger of an armed trace.
void trigger();

// The driver's events.
void recordPacket(std::uint32_t path, const std::uint8_t* data, std::uint32_t size);
void recordField(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity);
void recordReadback(std::uint64_t csr, std::uint64_t siglblid);
void recordLocalMemoryRead(std::uint32_t size, std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg);
void recordSnapshot();
void recordRestore(const std::uint8_t* image, std::uint32_t size);

} // namespace jxo::gstrace
