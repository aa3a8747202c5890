/*
 * Carries the guest's sound traffic between the PS2 runtime and the host sound driver, stamped
 * with IOP time. The first sound RPC starts the driver and replays the IOP writes held until then;
 * later RPCs and writes go straight to it. The service hook collects what the driver produced, and
 * deliver() hands it to the guest: memory writes first, then replies and callbacks merged by time.
 * The state fields lastIopCycle, serviceVblank and delivering decide when that happens and stop
 * guest callbacks from re-entering it. Static initialisation fills the hook table through which
 * the runtime calls in.
 */
#include "sound/kspu2_glue.h"

#include "runtime/ps2_runtime.h"
#include "runtime/time/ps2_temporal_owner.h"
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/audio_output.h"
#include "sound/kspu2_jitter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace jxo::kspu2 {

namespace {

// Host time, used here for the profiling counters only; the times passed to the driver come from
// iopCycle(), so host speed does not enter them.
std::uint64_t SteadyNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Looks at the first character only: "1" and "10" switch on, while "0", "true", an empty value or
// an unset variable leave it off.
bool SwitchOn(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// A word that does not fit gives 0, so the trace can ask for four words of any request. With 10
// bytes, index 1 ends at byte 8 and is read; index 2 would end at byte 12 and gives 0.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index)
{
    std::uint32_t w = 0;
    if (4 * index + 4 <= bytes.size())
        std::memcpy(&w, bytes.data() + 4 * index, 4);
    return w;
}

// The host bytes a guest range may use: from the address's translation to the end of its region
// (RDRAM or the scratchpad), at most `size`; 0 with no pointer when the address does not translate.
std::uint32_t Room(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint8_t*& host)
{
    host = rdram ? getMemPtr(rdram, address) : nullptr;
    return host ? std::min(size, guestRoom(rdram, address)) : 0;
}

// Shifts make the byte order independent of the host: 0x12345678 is stored as 78 56 34 12.
void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Adds the host time of a scope to a counter, also when the scope is left by an exception.
class GuestTime {
public:
    // The start is passed in so that deliver() can reuse the reading that ended its sync interval,
    // leaving no gap between the two counters. The counter is held by reference and must outlive
    // the scope.
    GuestTime(std::uint64_t& counter, std::uint64_t start) : m_counter(counter), m_start(start) {}
    ~GuestTime() { m_counter += SteadyNs() - m_start; }
    // A copy would add the same interval a second time when it is destroyed.
    GuestTime(const GuestTime&) = delete;
    GuestTime& operator=(const GuestTime&) = delete;

private:
    std::uint64_t& m_counter;
    std::uint64_t m_start;
};

// Adapts a Driver, which it borrows and does not own, to the interface Glue works with. The engine
// time that a blocking rpc returns is dropped on the way.
class RealDriver final : public GlueDriver {
public:
    explicit RealDriver(Driver& driver) : m_driver(driver) {}
    void iopWrite(std::uint64_t time, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) override
    {
        m_driver.iopWrite(time, address, bytes, size);
    }
    void rpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
             std::uint8_t* reply, std::uint32_t replySize) override
    {
        m_driver.rpc(time, function, args, argSize, reply, replySize);
    }
    std::uint64_t rpcAsync(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                           std::uint32_t replySize) override
    {
        return m_driver.rpcAsync(time, function, args, argSize, replySize);
    }
    void callbackDelivered(std::uint64_t time, std::uint32_t type) override { m_driver.callbackDelivered(time, type); }
    void advance(std::uint64_t time) override { m_driver.advance(time); }
    // The exact form matters for services within a vblank: they ask for results up to
    // lastIopCycle, and an IOP write may already have given the driver a later time.
    void sync(std::uint64_t time, bool upTo, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
              std::vector<IopWrite>& writes) override
    {
        if (upTo)
            m_driver.syncUpTo(time, replies, callbacks, writes);
        else
            m_driver.sync(time, replies, callbacks, writes);
    }
    std::uint64_t pullOutput(float* out, std::uint64_t frames) override { return m_driver.pullOutput(out, frames); }
    DriverStats stats() const override { return m_driver.stats(); }

private:
    Driver& m_driver;
};

class RuntimeServices final : public GlueServices {
public:
    std::uint64_t eeCycle(PS2Runtime* runtime) override { return runtime->virtualCycles; }
    std::uint64_t vblanks(PS2Runtime* runtime) override { return runtime->gate3TemporalV1().schedule.effectiveStarts; }
    bool terminalCut(PS2Runtime* runtime) override { return runtime->gate3TemporalV1().schedule.terminal; }
    void runCallback(PS2Runtime* runtime, R5900Context* parent, std::uint32_t func, std::uint32_t gp, std::uint32_t a0,
                     std::uint32_t a1, std::uint32_t a2) override
    {
        runtime->gate3RunCallbackV1(parent, func, gp, a0, a1, a2, false, 2);
    }
    std::uint32_t rpcServer(std::uint32_t serverId) override { return gate8RpcServerV1(serverId); }
    void setRpcBusy(std::uint32_t client, bool busy) override { gate8SetRpcBusyV1(client, busy); }
    bool reserveIopHeap(std::uint32_t base, std::uint32_t size) override
    {
        return ps2_stubs::gate8ReserveIopHeapV1(base, size);
    }
    // Takes the write path without the hook: these bytes come out of the driver, and going through
    // onIopWrite would feed them back to it as a new write.
    bool writeIopHeap(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length) override
    {
        return ps2_stubs::gate8WriteIopHeapNoHookV1(address, bytes, length);
    }
    // The wrapper is owned here, so the returned pointer lasts until another successful start
    // replaces it or this object is destroyed.
    GlueDriver* startDriver(const Config& config) override
    {
        Driver* driver = start(config);
        if (!driver)
            return nullptr;
        m_driver = std::make_unique<RealDriver>(*driver);
        return m_driver.get();
    }
    void setStreamSource(bool jitterSource) override
    {
        jxo::audio::setStreamSource(jitterSource ? &jitterPull : nullptr, nullptr);
    }
    void setFastForward(bool on) override { jitter().fastForward.store(on, std::memory_order_release); }
    void atExit(void (*handler)()) override { std::atexit(handler); }

private:
    std::unique_ptr<RealDriver> m_driver;
};

} // namespace

// The static is complete before ensureDriver registers its exit handlers. Handlers and static
// destructors run in reverse order, so the handlers can still use the RealDriver this object owns.
GlueServices& runtimeGlueServices()
{
    static RuntimeServices services;
    return services;
}

// An empty WAV path counts as no capture, since ensureDriver tests the string. The fast-forward
// value is read as decimal up to the first character that is not a digit, and text without a
// leading number gives 0, which turns it off.
GlueSwitches GlueSwitches::fromEnvironment()
{
    GlueSwitches s;
    s.inlineDriver = SwitchOn("JXO_GATE8_AUDIO_INLINE");
    s.trace = SwitchOn("JXO_GATE8_AUDIO_TRACE");
    s.profile = SwitchOn("JXO_GATE8_AUDIO_PROFILE");
    s.frameDelivery = SwitchOn("JXO_GATE8_AUDIO_FRAME_DELIVERY");
    if (const char* wav = std::getenv("JXO_GATE8_AUDIO_WAV"))
        s.wavPath = wav;
    if (const char* ff = std::getenv("JXO_GATE3_FAST_FORWARD"); ff && *ff)
        s.fastForward = std::strtoull(ff, nullptr, 10);
    return s;
}

Glue::Glue(GlueServices& services, GlueSwitches switches) : m_services(services), m_switches(std::move(switches)) {}

Glue::~Glue()
{
    if (m_state.wavFile)
        std::fclose(m_state.wavFile);
}

// Runs on the first sound RPC. If the driver does not start, it throws before m_state.driver is
// set, so the next sound RPC comes here again. The exit handlers must be plain function pointers,
// which is why they reach the object through glue() and not through a captured this.
void Glue::ensureDriver(PS2Runtime* runtime)
{
    // A block already in use only produces a warning; the driver is started with the same address
    // either way.
    if (!m_services.reserveIopHeap(kDriverBlock, kDriverBlockSize))
        std::fprintf(stderr, "[gate8-audio] warning: driver IOP block 0x%08x is in use\n", kDriverBlock);
    Config config;
    config.iopBase = 0x1A00000;
    config.iopSize = 0x500000;
    config.driverBlock = kDriverBlock;
    config.driverThread = !m_switches.inlineDriver;
    config.outputRingFrames = 0;
    GlueDriver* driver = m_services.startDriver(config);
    if (!driver)
        throw std::runtime_error("Gate8 host sound driver failed to start");
    m_state.driver = driver;
    // The output goes where it belongs before the driver mixes its first frame: the replayed writes
    // below already run it, and a frame the output's thread took from the driver's own source would be
    // missing from the capture.
    m_services.atExit([] { glue().report(); });
    m_services.setStreamSource(true);
    if (!m_switches.wavPath.empty()) {
        m_state.wavFile = std::fopen(m_switches.wavPath.c_str(), "wb");
        if (m_state.wavFile) {
            m_services.setStreamSource(false);
            // Holds the place of the 44-byte header, whose sizes are known only at the end;
            // samples follow from byte 44 and finishWav() overwrites the zeros.
            static const std::uint8_t placeholder[44] = {};
            std::fwrite(placeholder, 1, sizeof placeholder, m_state.wavFile);
            // Exit handlers run last registered first, so the capture is closed before report()
            // prints.
            m_services.atExit([] { glue().finishWav(); });
        }
    }
    // The held writes carry no time of their own. All are replayed at t0 in arrival order, ahead
    // of the RPC that caused the start, so its command finds the data in the driver's IOP window.
    const std::uint64_t t0 = iopCycle(runtime);
    for (const EarlyIopWrite& w : m_state.earlyWrites)
        driver->iopWrite(t0, w.iopAddr, w.bytes.data(), static_cast<std::uint32_t>(w.bytes.size()));
    m_state.earlyWrites.clear();
    m_state.lastIopCycle = t0;
    std::fprintf(stderr, "[gate8-audio] host KSPU2 driver started at iop cycle %llu\n",
                 static_cast<unsigned long long>(t0));
}

// Returns 0 when the call is for another server, 1 when it was completed here with its reply
// already in guest memory, and 2 when the reply comes later through deliver().
std::uint32_t Glue::onSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t serverId,
                                 std::uint32_t client, std::uint32_t rpcNumber, std::uint32_t mode,
                                 std::uint32_t sendAddr, std::uint32_t sendSize, std::uint32_t recvAddr,
                                 std::uint32_t recvSize, std::uint32_t endFunc, std::uint32_t endParam)
{
    if (serverId != kSoundDriverServer)
        return 0;
    m_state.runtime = runtime;
    m_state.rdram = rdram;
    // Register 28 is the MIPS global pointer. Guest callbacks need the caller's value to reach
    // their global data.
    m_state.gp = ctx ? static_cast<std::uint32_t>(ctx->gpr[28].low) : 0;
    if (!m_state.driver)
        ensureDriver(runtime);
    GlueDriver& driver = *m_state.driver;
    const std::uint64_t t = iopCycle(runtime);

    // The request, as far as it lies in the region its address maps into; a guest size beyond that
    // neither reads past the region nor sizes a host buffer.
    std::uint8_t* send = nullptr;
    const std::uint32_t sendBytes = sendSize ? Room(rdram, sendAddr, sendSize, send) : 0;
    std::vector<std::uint8_t> request(sendBytes);
    if (sendBytes)
        std::memcpy(request.data(), send, sendBytes);
    std::uint8_t* recv = nullptr;
    const std::uint32_t recvBytes = recvSize ? Room(rdram, recvAddr, recvSize, recv) : 0;

    if (m_switches.trace) {
        std::fprintf(stderr, "[gate8-rpc] t=%llu fno=0x%x mode=%u size=%u w=%08x %08x %08x %08x\n",
                     static_cast<unsigned long long>(t), rpcNumber, mode, sendSize, Word(request, 0), Word(request, 1),
                     Word(request, 2), Word(request, 3));
        // The dump collects the words in one string so that they come out in a single write. It
        // ends after 96 words or with the first 0xFFFFFFFF, which is itself printed.
        if (rpcNumber == 0xFFFE) {
            std::string line = "[gate8-batch]";
            const std::size_t words = std::min<std::size_t>(request.size() / 4, 96);
            for (std::size_t i = 0; i < words; i++) {
                char text[16];
                std::snprintf(text, sizeof text, " %x", Word(request, i));
                line += text;
                if (Word(request, i) == 0xFFFFFFFFu)
                    break;
            }
            line += '\n';
            std::fputs(line.c_str(), stderr);
        }
    }

    // Bit 0 of the mode selects the asynchronous form.
    if (mode & 1) {
        const std::uint64_t id = driver.rpcAsync(t, rpcNumber, request.data(), sendBytes, recvBytes);
        // The id links this entry to its AsyncReply. The gp is stored per call because a later RPC
        // may replace m_state.gp before the end callback runs. The size kept is the clipped one,
        // not the guest's.
        m_state.pending.push_back({id, client, recvAddr, recvBytes, endFunc, endParam, m_state.gp});
        m_state.lastIopCycle = t;
        return 2;
    }

    std::vector<std::uint8_t> reply(recvBytes);
    {
        GuestTime timer(m_state.rpcNs, SteadyNs());
        driver.rpc(t, rpcNumber, request.data(), sendBytes, reply.data(), recvBytes);
    }
    if (m_switches.trace)
        std::fprintf(stderr, "[gate8-rpc]   ret=%08x\n", Word(reply, 0));
    if (recvBytes)
        std::memcpy(recv, reply.data(), recvBytes);
    if (endFunc)
        std::fprintf(stderr, "[gate8-audio] warning: blocking RPC 0x%x with end callback 0x%x ignored\n", rpcNumber,
                     endFunc);
    m_state.lastIopCycle = t;
    return 1;
}

// The hook brings no runtime pointer, so the one remembered from the last RPC or service supplies
// the time. Before the driver exists the bytes are copied, as the caller's buffer need not outlive
// the call.
void Glue::onIopWrite(std::uint32_t iopAddr, const std::uint8_t* bytes, std::uint64_t length)
{
    if (m_state.driver && m_state.runtime) {
        m_state.driver->iopWrite(iopCycle(m_state.runtime), iopAddr, bytes, static_cast<std::uint32_t>(length));
        return;
    }
    // Building the vector from a null pointer with a nonzero length would read invalid memory;
    // such a write is dropped.
    if (!bytes && length)
        return;
    m_state.earlyWrites.push_back({iopAddr, std::vector<std::uint8_t>(bytes, bytes + length)});
}

// Works at two rates. The first service in a new vblank collects everything up to now, resets the
// profile counters and feeds the capture. Within the same vblank it acts only once
// kServiceDistance IOP cycles have passed: it collects results up to the last time handed over,
// then sends the driver on to the present.
void Glue::onService(PS2Runtime* runtime, R5900Context* ctx)
{
    m_state.runtime = runtime;
    if (!m_state.driver || m_state.delivering)
        return;
    const std::uint64_t now = iopCycle(runtime);
    const std::uint64_t vb = m_services.vblanks(runtime);
    if (vb == m_state.serviceVblank) {
        // The subtraction is unsigned and relies on the clock not running backwards past
        // lastIopCycle.
        if (now - m_state.lastIopCycle < kServiceDistance)
            return;
        // With frame delivery on, results wait for the next vblank and the driver is only advanced
        // here.
        if (!m_switches.frameDelivery) {
            // Guest code run by deliver() can reach this service again. The flag makes that inner
            // call return at once, and it must be cleared on an exception too, or no later service
            // would do anything.
            m_state.delivering = true;
            try {
                deliver(runtime, ctx, m_state.lastIopCycle, true);
            } catch (...) {
                m_state.delivering = false;
                throw;
            }
            m_state.delivering = false;
            if (m_services.terminalCut(runtime))
                return;
        }
        // The clock is read again because the guest callbacks just run may have moved it.
        const std::uint64_t target = iopCycle(runtime);
        m_state.driver->advance(target);
        m_state.lastIopCycle = target;
        return;
    }

    // Reports the vblank that has just ended, hence before serviceVblank changes, and only if its
    // three host times exceed 2 ms together. The value ~0 marks that no vblank has been served
    // yet.
    if (m_switches.profile && m_state.serviceVblank != ~0ull
        && m_state.syncNs + m_state.guestCallbackNs + m_state.rpcNs > 2000000)
        std::fprintf(stderr, "[gate8-prof] start=%llu sync_ms=%.2f syncs=%llu guest_cb_ms=%.2f rpc_ms=%.2f\n",
                     static_cast<unsigned long long>(m_state.serviceVblank), m_state.syncNs / 1e6,
                     static_cast<unsigned long long>(m_state.syncCount), m_state.guestCallbackNs / 1e6,
                     m_state.rpcNs / 1e6);
    m_state.syncNs = m_state.guestCallbackNs = m_state.rpcNs = m_state.syncCount = 0;
    m_state.serviceVblank = vb;
    // With a setting of 600, vblanks 0 to 599 run in fast-forward and vblank 600 ends it.
    m_services.setFastForward(vb < m_switches.fastForward);
    m_state.delivering = true;
    try {
        deliver(runtime, ctx, now, false);
    } catch (...) {
        m_state.delivering = false;
        throw;
    }
    m_state.delivering = false;
    captureWav();
    m_state.lastIopCycle = iopCycle(runtime);
}

// Returns true while a service would find nothing to do. The tests mirror the early returns of
// onService() and have to change with them. EE cycles are divided by 8 to give IOP cycles: at EE
// cycle 8000 with lastIopCycle 400, the distance compared is 1000 - 400 = 600.
bool Glue::onIdle(PS2Runtime* runtime, std::uint64_t eeCycle)
{
    if (!m_state.driver || m_state.delivering)
        return true;
    return m_services.vblanks(runtime) == m_state.serviceVblank
           && eeCycle / 8 - m_state.lastIopCycle < kServiceDistance;
}

void Glue::deliver(PS2Runtime* runtime, R5900Context* ctx, std::uint64_t t, bool upTo)
{
    std::vector<AsyncReply> replies;
    std::vector<Callback> callbacks;
    std::vector<IopWrite> writes;
    const std::uint64_t syncStart = SteadyNs();
    m_state.driver->sync(t, upTo, replies, callbacks, writes);
    const std::uint64_t syncEnd = SteadyNs();
    m_state.syncNs += syncEnd - syncStart;
    m_state.syncCount++;
    // Covers the rest of the function, including early returns. A blocking RPC issued from a guest
    // callback is counted both here and in rpcNs.
    GuestTime timer(m_state.guestCallbackNs, syncEnd);

    // The memory goes first so that the callbacks below, which may read it, find the driver's data
    // in place.
    for (const IopWrite& w : writes)
        m_services.writeIopHeap(w.address, w.bytes.data(), w.bytes.size());

    std::size_t r = 0, c = 0;
    while (r < replies.size() || c < callbacks.size()) {
        // Checked before each item because the guest callback run for the previous one may have
        // brought the cut. What is left in the local lists is then not delivered.
        if (m_services.terminalCut(runtime))
            return;
        // Merges the two lists by time. On a tie the reply goes first: with both at 500 the
        // comparison is false and the reply is taken; a callback at 499 would precede it.
        const bool takeCallback = c < callbacks.size() && (r >= replies.size() || callbacks[c].time < replies[r].time);
        if (!takeCallback) {
            const AsyncReply& reply = replies[r++];
            const auto entry = std::find_if(m_state.pending.begin(), m_state.pending.end(),
                                            [&](const PendingRpc& p) { return p.id == reply.id; });
            if (entry == m_state.pending.end())
                continue;
            // Copied out before the erase, which destroys the element; the end callback may also
            // issue a new RPC that adds to the pending list.
            const PendingRpc rpc = *entry;
            m_state.pending.erase(entry);
            if (rpc.recvSize) {
                std::uint8_t* recv = nullptr;
                // The copy is bounded three ways: by the size accepted at call time, by the bytes
                // the driver returned and by the room left in the guest region.
                const std::uint32_t n =
                    Room(m_state.rdram, rpc.recvAddr,
                         std::min<std::uint32_t>(rpc.recvSize, static_cast<std::uint32_t>(std::min<std::size_t>(
                                                                   reply.reply.size(), 0xFFFFFFFFu))),
                         recv);
                if (n)
                    std::memcpy(recv, reply.reply.data(), n);
            }
            // Cleared after the reply is in memory and before the end callback, so that the
            // callback sees its client finished and may use it again.
            m_services.setRpcBusy(rpc.client, false);
            if (rpc.endFunc)
                m_services.runCallback(runtime, ctx, rpc.endFunc, rpc.gp, rpc.endParam, 0, 0);
            continue;
        }
        const Callback& cb = callbacks[c++];
        const std::uint32_t server = m_services.rpcServer(kCallbackServer);
        std::uint8_t* record = nullptr;
        // The first 12 bytes of the guest's server record are needed: the function is read from
        // offset 4 and the buffer from offset 8. Without them the callback is counted as
        // undelivered and skipped.
        if (!server || Room(m_state.rdram, server, 12, record) < 12) {
            m_state.undeliveredCallbacks++;
            continue;
        }
        std::uint32_t function = 0, buffer = 0;
        std::memcpy(&function, record + 4, 4);
        std::memcpy(&buffer, record + 8, 4);
        if (m_switches.trace)
            std::fprintf(stderr, "[gate8-cb] t=%llu at=%llu type=%u a1=0x%x a2=%u func=0x%x\n",
                         static_cast<unsigned long long>(cb.time), static_cast<unsigned long long>(iopCycle(runtime)),
                         cb.type, cb.a1, cb.a2, function);
        // The guest receives a 16-byte message of four little-endian words: type, a1, a2 and 0.
        // The function is then called with 0, the buffer address and the size 16.
        if (buffer) {
            std::uint8_t data[16];
            PutLe32(data, cb.type);
            PutLe32(data + 4, cb.a1);
            PutLe32(data + 8, cb.a2);
            PutLe32(data + 12, 0);
            std::uint8_t* host = nullptr;
            if (const std::uint32_t n = Room(m_state.rdram, buffer, 16, host))
                std::memcpy(host, data, n);
        }
        if (function)
            m_services.runCallback(runtime, ctx, function, m_state.gp, 0, buffer, 16);
        // Reported after the guest function has returned, with the time read afresh, and also when
        // the record holds no function.
        m_state.driver->callbackDelivered(iopCycle(runtime), cb.type);
    }
}

// Drains the driver's output once per new vblank. Once the file is full the loop still pulls, but
// writes nothing.
void Glue::captureWav()
{
    if (!m_state.wavFile)
        return;
    constexpr std::uint64_t kFrames = 4096;
    m_state.wavBuffer.resize(2 * kFrames);
    for (;;) {
        const std::uint64_t n = m_state.driver->pullOutput(m_state.wavBuffer.data(), kFrames);
        if (n == 0)
            break;
        // Counts are in stereo frames, two floats each. With 1000 frames of room and 4096 pulled,
        // 1000 frames or 2000 floats are written and the file is marked full.
        const std::uint64_t room = kWavMaxFrames - m_state.wavFrames;
        const std::uint64_t keep = std::min(n, room);
        if (keep)
            std::fwrite(m_state.wavBuffer.data(), sizeof(float), 2 * keep, m_state.wavFile);
        m_state.wavFrames += keep;
        if (keep < n && !m_state.wavFull) {
            m_state.wavFull = true;
            std::fprintf(stderr, "[gate8-audio] wav capture full at %llu frames; later sound is not written\n",
                         static_cast<unsigned long long>(m_state.wavFrames));
        }
        // A short pull means the output is used up for now.
        if (n != kFrames)
            break;
    }
}

// Replaces the placeholder with the real header. The null check and the reset at the end make a
// second call harmless and keep the destructor from closing the file again.
void Glue::finishWav()
{
    if (!m_state.wavFile)
        return;
    const std::uint32_t n = static_cast<std::uint32_t>(m_state.wavFrames);
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size is the 36 header bytes after this field plus 8 bytes per frame. It is a 32-bit
    // field, so the frame limit must not exceed 536870907.
    PutLe32(h + 4, 36 + 8 * n);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, 16);
    // Format 3 is IEEE float. Two channels of 32 bits make 8 bytes a frame, and 48000 frames a
    // second make the 384000 bytes a second above.
    PutLe16(h + 20, 3);
    PutLe16(h + 22, 2);
    PutLe32(h + 24, 48000);
    PutLe32(h + 28, 384000);
    PutLe16(h + 32, 8);
    PutLe16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, 8 * n);
    std::fseek(m_state.wavFile, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_state.wavFile);
    std::fclose(m_state.wavFile);
    m_state.wavFile = nullptr;
    std::fprintf(stderr, "[gate8-audio] wav frames=%llu\n", static_cast<unsigned long long>(m_state.wavFrames));
}

// Builds the text from its arguments alone. The dropped figure has two parts: callbacks the driver
// discarded, then those deliver() found no server record for.
std::string statsReport(const DriverStats& s, std::uint64_t undeliveredCallbacks, const Jitter& j)
{
    using ull = unsigned long long;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "[gate8-audio] stats mixed=%llu underrun=%llu overrun=%llu rpc=%llu batch=%llu barriers=%llu "
                  "barrier_ms=%.1f unknown=%llu(last 0x%x) dma=%llu callbacks=%llu dropped=%llu+%llu hangs=%llu "
                  "spins=%llu out_of_window=%llu sdl_silent=%llu sdl_dropped=%llu sdl_reprimes=%llu "
                  "stale_refills=%llu slow_ops=%llu max_op_ms=%.2f\n",
                  ull(s.mixed), ull(s.underrun), ull(s.overrun), ull(s.rpc), ull(s.batch), ull(s.barriers),
                  s.barrierNs / 1e6, ull(s.unknown), s.lastUnknown, ull(s.dma), ull(s.callbacks), ull(s.dropped),
                  ull(undeliveredCallbacks), ull(s.hangs), ull(s.spins), ull(s.outOfWindow), ull(j.silentFrames),
                  ull(j.droppedFrames), ull(j.reprimes), ull(s.staleRefills), ull(s.slowOps), s.maxOpNs / 1e6);
    std::string out = line;
    std::snprintf(line, sizeof line, "[gate8-audio] output frames=%llu hash=%016llx\n", ull(s.outputFrames),
                  ull(s.outputHash));
    out += line;
    if (j.reprimes) {
        out += "[gate8-audio] sdl re-primes at host ms since first pull:";
        // The count of re-primes can exceed the recorded times, so the loop stops at the end of
        // the array.
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(j.reprimes, j.reprimeMs.size()); i++)
            out += " " + std::to_string(j.reprimeMs[i]);
        out += '\n';
    }
    if (j.rateControl) {
        std::snprintf(line, sizeof line, "[gate8-audio] rate control: ratio %.5f to %.5f, last %.5f\n", j.minRatio,
                      j.maxRatio, j.lastRatio);
        out += line;
    }
    if (j.discardedFrames)
        out += "[gate8-audio] fast-forward discarded " + std::to_string(j.discardedFrames) + " frames\n";
    return out;
}

void Glue::report()
{
    if (!m_state.driver)
        return;
    std::fputs(statsReport(m_state.driver->stats(), m_state.undeliveredCallbacks, jitter()).c_str(), stderr);
}

Glue& glue()
{
    // Never destroyed: the exit handlers run after static destruction may have begun.
    static Glue* const instance = new Glue(runtimeGlueServices(), GlueSwitches::fromEnvironment());
    return *instance;
}

} // namespace jxo::kspu2

// Must stay above g_hooksFilled: dynamic initialisation within one source file follows the order
// of definition, and initialising the table later could wipe the pointers.
Gate8AudioHooksV1 g_gate8AudioHooksV1;

namespace {

int HookRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t client,
            std::uint32_t rpcNumber, std::uint32_t mode, std::uint32_t sendAddr, std::uint32_t sendSize,
            std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t endFunc, std::uint32_t endParam)
{
    // Tested before glue() is called, so that an RPC for another server does not create the Glue
    // and read its switches.
    if (serverId != jxo::kspu2::kSoundDriverServer)
        return 0;
    return static_cast<int>(jxo::kspu2::glue().onSifCallRpc(rdram, ctx, runtime, serverId, client, rpcNumber, mode,
                                                            sendAddr, sendSize, recvAddr, recvSize, endFunc, endParam));
}

void HookIopWrite(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length)
{
    jxo::kspu2::glue().onIopWrite(address, bytes, length);
}

void HookService(PS2Runtime* runtime, R5900Context* ctx) { jxo::kspu2::glue().onService(runtime, ctx); }

bool HookIdle(PS2Runtime* runtime, std::uint64_t eeCycle) { return jxo::kspu2::glue().onIdle(runtime, eeCycle); }

// Fills the hook table before main.
const bool g_hooksFilled = [] {
    g_gate8AudioHooksV1.onSifCallRpc = &HookRpc;
    g_gate8AudioHooksV1.onIopWrite = &HookIopWrite;
    g_gate8AudioHooksV1.onService = &HookService;
    g_gate8AudioHooksV1.onIdle = &HookIdle;
    return true;
}();

} // namespace
