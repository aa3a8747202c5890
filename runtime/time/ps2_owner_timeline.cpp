/*
 * Collects two optional traces in memory and writes them out late, so that recording costs little
 * more than a clock reading and a store. Owner scopes, barriers, stores and VBlank starts go
 * through the free functions into one process-wide timeline, whose mutex guards the records and
 * the scope depth, and end up in a binary file. The start clock keeps wall, thread and process CPU
 * times indexed by start number, takes no lock, and writes up to three text files. Both register
 * an at-exit writer when they are switched on, and a written flag keeps a second call from writing
 * again.
 */
#include "ps2_owner_timeline.h"

#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <sys/resource.h>

namespace {

std::uint64_t steadyNanoseconds()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint32_t saturate32(std::uint64_t value)
{
    return value >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// Measures the calling thread, so the samples are comparable only if they are taken on the same
// thread. A failed reading gives 0.
std::uint64_t threadCpuNanoseconds()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t processCpuNanoseconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    auto ns = [](const timeval& tv) {
        return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000'000ull
               + static_cast<std::uint64_t>(tv.tv_usec) * 1000ull;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The first error of a stream's writes and its close, as errno gave it. A full disk often shows only
// when the buffer is flushed at the close, so a trace counts as written only once the close succeeded.
class WriteStatus {
public:
    void check(bool ok)
    {
        // Later errors are ignored because they often just follow from the first. EIO stands in
        // when errno is 0, since a zero m_error would read as success.
        if (!ok && m_error == 0)
            m_error = errno != 0 ? errno : EIO;
    }
    void close(std::FILE* file) { check(std::fclose(file) == 0); }
    bool failed() const { return m_error != 0; }
    const char* reason() const { return std::strerror(m_error); }

private:
    int m_error = 0;
};

// A stdio stream with a 1 MiB buffer that it owns.
struct BufferedFile {
    explicit BufferedFile(const std::string& path)
        : file(std::fopen(path.c_str(), "w")), buffer(file ? std::make_unique<char[]>(kSize) : nullptr)
    {
        // The buffer has to be set before any other operation on the stream.
        if (file)
            std::setvbuf(file, buffer.get(), _IOFBF, kSize);
    }
    // The body runs before the members are destroyed, so the final flush still finds its buffer
    // alive.
    ~BufferedFile()
    {
        if (file)
            std::fclose(file);
    }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    template <typename... Values>
    void print(const char* format, Values... values)
    {
        status.check(std::fprintf(file, format, values...) >= 0);
    }
    // Closes the stream; true when everything written reached the file.
    bool close()
    {
        status.close(file);
        // Cleared even after a failed close, because fclose ends the stream either way and the
        // destructor must not close it again.
        file = nullptr;
        return !status.failed();
    }

    static constexpr std::size_t kSize = 1 << 20;
    // Must stay declared before buffer, whose initializer tests it.
    std::FILE* file;
    std::unique_ptr<char[]> buffer;
    WriteStatus status;
};

} // namespace

namespace jxo::gate4 {

OwnerTimeline::OwnerTimeline(const std::string& timelinePath, std::size_t reserve)
{
    // An empty path leaves recording false, and the entry points then return before they touch the
    // mutex.
    if (timelinePath.empty())
        return;
    recording = true;
    path = timelinePath;
    records.reserve(reserve);
}

// The caller must hold the mutex. The time is read under it too, so the records are stored in time
// order.
void OwnerTimeline::appendLocked(OwnerRecordKind kind, std::uint8_t subKind, std::uint32_t value)
{
    // The limit is tested only when the vector would have to grow. Reserved space is therefore
    // used in full even above the limit, and the last growth may overshoot it.
    if (records.size() == records.capacity() && records.size() * sizeof(OwnerRecord) >= kOwnerTimelineByteLimit) {
        ++dropped;
        return;
    }
    OwnerRecord record;
    record.time = steadyNanoseconds();
    record.value = value;
    record.kind = static_cast<std::uint8_t>(kind);
    record.subKind = subKind;
    records.push_back(record);
}

void OwnerTimeline::append(OwnerRecordKind kind, std::uint8_t subKind, std::uint32_t value)
{
    if (!recording)
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    // Inside an open scope, barriers and stores are left out, while VBlank starts are still
    // recorded.
    if ((kind == OwnerRecordKind::Barrier || kind == OwnerRecordKind::Vu1Store) && depth != 0)
        return;
    appendLocked(kind, subKind, value);
}

void OwnerTimeline::openScope(OwnerKind kind, std::uint64_t size)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Only the outermost scope leaves records, with its own kind and size. The depth is shared by
    // all threads, so scopes that overlap on two threads merge into one, from the first open to
    // the last close.
    if (depth++ == 0)
        appendLocked(OwnerRecordKind::ScopeOpen, static_cast<std::uint8_t>(kind), saturate32(size));
}

void OwnerTimeline::closeScope()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Each call must pair with one openScope, or the depth never returns to 0 and later barriers
    // are lost.
    if (--depth == 0)
        appendLocked(OwnerRecordKind::ScopeClose, 0, 0);
}

void OwnerTimeline::notePublish(std::uint64_t imr)
{
    if (!recording)
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (depth != 0)
        return;
    // Counts each publication seen outside a scope, whether or not it becomes a barrier below.
    ++publishEvaluations;
    // Only a publication that can raise a SIGNAL, FINISH, HSYNC or EDW interrupt is a barrier.
    if ((imr & 0x1700) != 0x1700)
        appendLocked(OwnerRecordKind::Barrier, static_cast<std::uint8_t>(BarrierKind::CsrInterrupt), 0);
}

void OwnerTimeline::Write()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!recording || written)
        return;
    // Set before the file is opened, so a failed attempt is not repeated.
    written = true;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "[gate4-owner] cannot open %s\n", path.c_str());
        return;
    }
    // Follows the eight-byte tag in the machine's own byte order. The records after it are raw
    // memory, so a change to the layout of OwnerRecord changes the file format.
    const std::uint64_t header[3] = {records.size(), publishEvaluations, dropped};
    WriteStatus status;
    // Cleared so that a stale value from earlier calls is not reported as the reason.
    errno = 0;
    status.check(std::fwrite("JXOOWNT1", 1, 8, file) == 8);
    status.check(std::fwrite(header, sizeof header, 1, file) == 1);
    if (!records.empty())
        status.check(std::fwrite(records.data(), sizeof(OwnerRecord), records.size(), file) == records.size());
    status.close(file);
    if (status.failed()) {
        std::fprintf(stderr, "[gate4-owner] cannot write %s: %s\n", path.c_str(), status.reason());
        return;
    }
    std::fprintf(stderr, "[gate4-owner] records=%llu publish_evaluations=%llu dropped=%llu path=%s\n",
                 static_cast<unsigned long long>(header[0]), static_cast<unsigned long long>(publishEvaluations),
                 static_cast<unsigned long long>(dropped), path.c_str());
}

OwnerTimeline& ownerTimeline()
{
    // Never freed: owner jobs and at-exit handlers may still reach it while the process ends.
    static OwnerTimeline* const timeline = [] {
        auto* created = new OwnerTimeline(jxo::env::valueOrEmpty("JXO_GATE4_OWNER_TIMELINE"));
        // The handler fetches the timeline again rather than capturing it; by the time it runs at
        // exit, this initializer has finished.
        if (created->recording)
            std::atexit([] { ownerTimeline().Write(); });
        return created;
    }();
    return *timeline;
}

OwnerScope::OwnerScope(OwnerKind kind, std::uint64_t size)
{
    OwnerTimeline& timeline = ownerTimeline();
    if (!timeline.recording)
        return;
    // Remembers that this scope was opened, so the destructor closes only what was counted.
    m_active = true;
    timeline.openScope(kind, size);
}

OwnerScope::~OwnerScope()
{
    if (m_active)
        ownerTimeline().closeScope();
}

void ownerBarrier(BarrierKind kind)
{
    ownerTimeline().append(OwnerRecordKind::Barrier, static_cast<std::uint8_t>(kind), 0);
}

void ownerCsrPublish(std::uint64_t imr) { ownerTimeline().notePublish(imr); }

void ownerVu1Store(std::uint32_t bytes) { ownerTimeline().append(OwnerRecordKind::Vu1Store, 0, bytes); }

void ownerVBlankStart(std::uint64_t startNumber)
{
    ownerTimeline().append(OwnerRecordKind::VBlankStart, 0, saturate32(startNumber));
}

} // namespace jxo::gate4

// Replaces the standard file name at the end of the path, or else appends the suffix:
// out/start-clock.txt gives out/start-cpu.txt, while run.log gives run.log.cpu.
std::string Gate4StartClockV1::SiblingPath(const std::string& mainPath, const char* name, const char* suffix)
{
    static constexpr char kMainName[] = "start-clock.txt";
    constexpr std::size_t kLength = sizeof kMainName - 1;
    if (mainPath.size() >= kLength && mainPath.compare(mainPath.size() - kLength, kLength, kMainName) == 0)
        return mainPath.substr(0, mainPath.size() - kLength) + name;
    return mainPath + suffix;
}

void Gate4StartClockV1::Configure(const char* value, std::uint64_t terminalStarts)
{
    if (!value || value[0] == '\0') {
        enabled = false;
        return;
    }
    path = value;
    constexpr std::uint64_t kNoTerminal = ~std::uint64_t{0};
    // The arrays are indexed by start number, so 100 terminal starts need 102 entries, for indices
    // 0 to 101. The comparison in the bounded case keeps the addition of 2 from wrapping around.
    if (terminalStarts == kNoTerminal)
        entries = kUnboundEntries;
    else
        entries = terminalStarts >= kNoTerminal - 2 ? kNoTerminal : terminalStarts + 2;
    // A long bounded run grows its arrays as its starts arrive instead of claiming them all here.
    const auto initial = static_cast<std::size_t>(std::min<std::uint64_t>(entries, kUnboundEntries));
    wall.assign(initial, 0);
    threadCpu.assign(initial, 0);
    processCpu.assign(initial, 0);
    cutAt = 0;
    dropped = 0;
    written = false;
    enabled = true;
    // Configure may run again and start a fresh trace, but the handler is registered just once. It
    // writes the process-wide clock, not the object being configured.
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        atExitRegistered = true;
        std::atexit([] { gate4StartClockV1().Write(); });
    }
    configuredAt = steadyNanoseconds();
}

void Gate4StartClockV1::Sample(std::uint64_t startNumber)
{
    if (!enabled)
        return;
    // A start beyond the bound, or one whose entry cannot be allocated, is only counted. Sampling
    // the same number twice keeps the later times.
    if (startNumber >= entries || (startNumber >= wall.size() && !grow(startNumber))) {
        ++dropped;
        return;
    }
    wall[startNumber] = steadyNanoseconds();
    threadCpu[startNumber] = threadCpuNanoseconds();
    processCpu[startNumber] = processCpuNanoseconds();
}

bool Gate4StartClockV1::grow(std::uint64_t startNumber)
{
    const std::size_t old = wall.size();
    // Doubling keeps the number of copies low, and the bound caps it: with 1000 entries, start
    // 1000 asks for 2000 unless entries is smaller.
    const std::uint64_t wanted =
        std::min<std::uint64_t>(entries, std::max<std::uint64_t>(startNumber + 1, 2 * std::uint64_t{old}));
    // The trace must not end the run: a start whose entry cannot be had is dropped.
    try {
        wall.resize(static_cast<std::size_t>(wanted), 0);
        threadCpu.resize(static_cast<std::size_t>(wanted), 0);
        processCpu.resize(static_cast<std::size_t>(wanted), 0);
    } catch (const std::exception&) {
        // One array may have grown before another failed. Shrinking needs no memory and brings all
        // three back to the same length, which Sample and Write rely on.
        wall.resize(old);
        threadCpu.resize(old);
        processCpu.resize(old);
        return false;
    }
    return true;
}

void Gate4StartClockV1::Cut()
{
    if (!enabled)
        return;
    // Writes at once, so the at-exit call finds the trace written and does nothing; samples taken
    // after the cut do not reach the files.
    cutAt = steadyNanoseconds();
    Write();
}

void Gate4StartClockV1::Write()
{
    if (!enabled || written)
        return;
    written = true;
    unsigned long long starts = 0;
    errno = 0;
    BufferedFile main(path);
    if (!main.file) {
        std::fprintf(stderr, "[gate4-clock] cannot open %s\n", path.c_str());
        return;
    }
    main.print("configure %llu\n", static_cast<unsigned long long>(configuredAt));
    // Entry 0 is never written or counted, and a wall time of 0 marks a start that was not
    // sampled.
    for (std::size_t n = 1; n < wall.size(); ++n) {
        if (wall[n] == 0)
            continue;
        main.print("%llu %llu\n", static_cast<unsigned long long>(n), static_cast<unsigned long long>(wall[n]));
        ++starts;
    }
    if (cutAt != 0)
        main.print("cut %llu\n", static_cast<unsigned long long>(cutAt));
    if (!main.close()) {
        std::fprintf(stderr, "[gate4-clock] cannot write %s: %s\n", path.c_str(), main.status.reason());
        return;
    }
    // An unopenable sibling is skipped; one that opens but cannot be written leaves the trace
    // incomplete, which the summary would hide.
    auto writeSibling = [this](const char* name, const char* suffix, const std::vector<std::uint64_t>& values) {
        const std::string siblingPath = SiblingPath(path, name, suffix);
        BufferedFile sibling(siblingPath);
        if (!sibling.file)
            return true;
        for (std::size_t n = 1; n < wall.size(); ++n) {
            // Tests the wall time rather than the value itself, so the sibling files list the same
            // starts as the main one even where a CPU reading failed and gave 0.
            if (wall[n] != 0)
                sibling.print("%llu %llu\n", static_cast<unsigned long long>(n),
                              static_cast<unsigned long long>(values[n]));
        }
        if (sibling.close())
            return true;
        std::fprintf(stderr, "[gate4-clock] cannot write %s: %s\n", siblingPath.c_str(), sibling.status.reason());
        return false;
    };
    // The first failure also skips the second sibling and the summary line.
    if (!writeSibling("start-cpu.txt", ".cpu", threadCpu)
        || !writeSibling("start-proc-cpu.txt", ".proccpu", processCpu))
        return;
    std::fprintf(stderr, "[gate4-clock] starts=%llu dropped=%llu cut=%d path=%s\n", starts,
                 static_cast<unsigned long long>(dropped), cutAt != 0 ? 1 : 0, path.c_str());
}

Gate4StartClockV1& gate4StartClockV1()
{
    // A function-local static is destroyed after at-exit handlers registered later than its
    // construction, so the at-exit writer (registered at configuration) still finds it.
    static Gate4StartClockV1 clock;
    return clock;
}
