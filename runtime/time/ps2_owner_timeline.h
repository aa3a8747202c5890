// Two host-time traces of a deterministic run that never change guest state: the owner timeline
// (when guest and GS owner thread do GS work, synchronise and store into VU1 memory, and when each
// effective VBlank start happens; one "JXOOWNT1" binary file) and the start clock (host wall and CPU
// time per effective VBlank start; three text files).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace jxo::gate4 {

enum class OwnerKind : std::uint8_t {
    VifDma = 1,
    Vif1Data = 2,
    ArbiterDrain = 3,
    GifSink = 4,
    RegisterPairs = 5,
    FieldAdvance = 6,
};

enum class BarrierKind : std::uint8_t {
    CsrRead = 1,
    SiglblidRead = 2,
    CsrInterrupt = 3,
    LocalMemoryRead = 4,
};

enum class OwnerRecordKind : std::uint8_t {
    ScopeOpen = 1,
    ScopeClose = 2,
    Barrier = 3,
    Vu1Store = 4,
    VBlankStart = 5,
};

// The same 16 bytes in memory and in the file (little-endian host).
struct OwnerRecord {
    std::uint64_t time = 0;
    std::uint32_t value = 0;
    std::uint8_t kind = 0;
    std::uint8_t subKind = 0;
    std::uint16_t zero = 0;
};
static_assert(sizeof(OwnerRecord) == 16);

inline constexpr std::size_t kOwnerTimelineReserve = 4'194'304; // 64 MiB of records
inline constexpr std::uint64_t kOwnerTimelineByteLimit = 0xFFFFFFF1;

class OwnerTimeline {
public:
    // A timeline that records to path when path is not empty; nothing else is set up.
    explicit OwnerTimeline(const std::string& path, std::size_t reserve = kOwnerTimelineReserve);

    // Kinds 3 and 4 only while no owner scope is open; kind 5 always.
    void append(OwnerRecordKind kind, std::uint8_t subKind, std::uint32_t value);
    void openScope(OwnerKind kind, std::uint64_t size);
    void closeScope();
    // A CSR publication outside any owner scope counts as an evaluation, and as a barrier when IMR
    // leaves a SIGNAL, FINISH, HSYNC or EDW interrupt unmasked.
    void notePublish(std::uint64_t imr);
    // Writes the file once; later calls do nothing. A file that cannot be written is reported in
    // place of the summary line, and the run goes on.
    void Write();

    bool recording = false;
    bool written = false;
    std::int32_t depth = 0;
    std::string path;
    std::vector<OwnerRecord> records;
    std::uint64_t publishEvaluations = 0;
    std::uint64_t dropped = 0;
    std::mutex mutex;

private:
    void appendLocked(OwnerRecordKind kind, std::uint8_t subKind, std::uint32_t value);
};

// The process-wide timeline, created on first call from JXO_GATE4_OWNER_TIMELINE.
OwnerTimeline& ownerTimeline();

// Records the outermost scope's start and end while the timeline records.
class OwnerScope {
public:
    OwnerScope(OwnerKind kind, std::uint64_t size);
    ~OwnerScope();
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    bool m_active = false;
};

void ownerBarrier(BarrierKind kind);
// A CSR publication with the given IMR: an evaluation outside owner scopes, and a barrier when IMR
// leaves a SIGNAL, FINISH, HSYNC or EDW interrupt unmasked.
void ownerCsrPublish(std::uint64_t imr);
// An EE store of `bytes` bytes into VU1 memory.
void ownerVu1Store(std::uint32_t bytes);
// An effective VBlank start with its start number.
void ownerVBlankStart(std::uint64_t startNumber);

} // namespace jxo::gate4

// Host wall time and CPU time at each effective VBlank start of a run.
class Gate4StartClockV1 {
public:
    static constexpr std::size_t kUnboundEntries = 0x100002;

    // The CPU-time sibling of the main path: "start-clock.txt" at the end is replaced by name, else
    // suffix is appended.
    static std::string SiblingPath(const std::string& mainPath, const char* name, const char* suffix);

    // Configures from the value of JXO_GATE4_START_CLOCK (null or empty: disabled).
    void Configure(const char* value, std::uint64_t terminalStarts);
    void Sample(std::uint64_t startNumber);
    // The terminal cut: records the time and writes the files.
    void Cut();
    void Write();

    std::string path;
    std::vector<std::uint64_t> wall;
    std::vector<std::uint64_t> threadCpu;
    std::vector<std::uint64_t> processCpu;
    std::uint64_t configuredAt = 0;
    std::uint64_t cutAt = 0;
    std::uint64_t dropped = 0;
    bool enabled = false;
    bool written = false;
    // Start numbers below this are recorded: the terminal count + 2 (saturated), or kUnboundEntries.
    // The arrays start at no more than kUnboundEntries entries and grow towards it.
    std::uint64_t entries = 0;

private:
    // Makes room for startNumber; false when the memory cannot be had.
    bool grow(std::uint64_t startNumber);
};

Gate4StartClockV1& gate4StartClockV1();
