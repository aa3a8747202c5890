// The glue between the runtime and the host sound driver: the hook table through which the runtime's
// SIF RPC layer, its IOP heap writer and guest time reach the driver without linking to it, and the
// glue behind it, which takes the game's sound-driver RPCs, runs the driver in IOP time (EE cycle / 8)
// and hands its replies and callbacks to the guest in time order at guest-time service points.
#pragma once

#include "sound/kspu2_driver.h"
#include "sound/kspu2_jitter.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

class PS2Runtime;
struct R5900Context;

// The four hooks, in this order; the sound glue's static initialiser fills them before main. A reader
// treats a null entry as the absence of the host sound driver.
struct Gate8AudioHooksV1 {
    // A guest sceSifCallRpc: (rdram, context, runtime, server id, client, rpc number, mode, send
    // address, send size, receive address, receive size, end function, end parameter) -> 0 when the
    // sound glue does not take the call, 1 for a blocking call it took, 2 for an asynchronous one.
    int (*onSifCallRpc)(std::uint8_t*, R5900Context*, PS2Runtime*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) = nullptr;
    // A write into the guest-visible IOP heap: (address, bytes, length).
    void (*onIopWrite)(std::uint32_t, const std::uint8_t*, std::uint64_t) = nullptr;
    // Runs due sound-driver work (and its guest callbacks) at an admission step.
    void (*onService)(PS2Runtime*, R5900Context*) = nullptr;
    // May the lazy window advance to `cycle`?
    bool (*onIdle)(PS2Runtime*, std::uint64_t) = nullptr;
};

extern "C" Gate8AudioHooksV1 g_gate8AudioHooksV1;

namespace jxo::kspu2 {

inline constexpr std::uint32_t kSoundDriverServer = 0x80000601;
inline constexpr std::uint32_t kCallbackServer = 0x80000603;
inline constexpr std::uint64_t kServiceDistance = 0x9000; // IOP cycles between sub-frame services
inline constexpr std::uint32_t kDriverBlock = 0x1EE0000;
inline constexpr std::uint32_t kDriverBlockSize = 0x20000;
// The most stereo frames a capture file holds: one more would wrap its RIFF sizes (36 + 8n).
inline constexpr std::uint64_t kWavMaxFrames = (0xFFFFFFFFull - 36) / 8;

// What the glue uses of the driver.
class GlueDriver {
public:
    virtual ~GlueDriver() = default;
    virtual void iopWrite(std::uint64_t time, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) = 0;
    virtual void rpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                     std::uint8_t* reply, std::uint32_t replySize) = 0;
    virtual std::uint64_t rpcAsync(std::uint64_t time, std::uint32_t function, const std::uint8_t* args,
                                   std::uint32_t argSize, std::uint32_t replySize) = 0;
    virtual void callbackDelivered(std::uint64_t time, std::uint32_t type) = 0;
    virtual void advance(std::uint64_t time) = 0;
    virtual void sync(std::uint64_t time, bool upTo, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
                      std::vector<IopWrite>& writes) = 0;
    virtual std::uint64_t pullOutput(float* out, std::uint64_t frames) = 0;
    virtual DriverStats stats() const = 0;
};

// What the glue uses of the runtime, of the audio output and of the process. The process's glue goes
// to the real ones (runtimeGlueServices), tests to fakes.
class GlueServices {
public:
    virtual ~GlueServices() = default;
    // The temporal owner: current EE cycle, VBlank starts so far, terminal cut reached.
    virtual std::uint64_t eeCycle(PS2Runtime* runtime) = 0;
    virtual std::uint64_t vblanks(PS2Runtime* runtime) = 0;
    virtual bool terminalCut(PS2Runtime* runtime) = 0;
    // A guest callback run to completion (no interrupt, owner code 2).
    virtual void runCallback(PS2Runtime* runtime, R5900Context* parent, std::uint32_t func, std::uint32_t gp,
                             std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) = 0;
    // SIF RPC: a registered server's record (0 for none), and a client's busy mark.
    virtual std::uint32_t rpcServer(std::uint32_t serverId) = 0;
    virtual void setRpcBusy(std::uint32_t client, bool busy) = 0;
    // The guest-visible IOP heap.
    virtual bool reserveIopHeap(std::uint32_t base, std::uint32_t size) = 0;
    virtual bool writeIopHeap(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length) = 0;
    // Starts the driver (null when it cannot be created) and installs the audio output's stream source.
    virtual GlueDriver* startDriver(const Config& config) = 0;
    virtual void setStreamSource(bool jitterSource) = 0;
    virtual void setFastForward(bool on) = 0;
    // Registers a function to run at process exit.
    virtual void atExit(void (*handler)()) = 0;
};
GlueServices& runtimeGlueServices();

// The glue's switches, read once per process from the environment.
struct GlueSwitches {
    bool inlineDriver = false;     // JXO_GATE8_AUDIO_INLINE
    bool trace = false;            // JXO_GATE8_AUDIO_TRACE
    bool profile = false;          // JXO_GATE8_AUDIO_PROFILE
    bool frameDelivery = false;    // JXO_GATE8_AUDIO_FRAME_DELIVERY
    std::string wavPath;           // JXO_GATE8_AUDIO_WAV
    std::uint64_t fastForward = 0; // JXO_GATE3_FAST_FORWARD (VBlanks)
    static GlueSwitches fromEnvironment();
};

class Glue {
public:
    struct PendingRpc {
        std::uint64_t id;
        std::uint32_t client, recvAddr, recvSize, endFunc, endParam, gp;
    };
    struct EarlyIopWrite {
        std::uint32_t iopAddr;
        std::vector<std::uint8_t> bytes;
    };
    struct State {
        GlueDriver* driver = nullptr;
        PS2Runtime* runtime = nullptr;
        std::uint8_t* rdram = nullptr;
        std::uint32_t gp = 0;
        std::uint64_t lastIopCycle = 0;
        std::uint64_t serviceVblank = ~0ull;
        bool delivering = false;
        std::deque<PendingRpc> pending;
        std::vector<EarlyIopWrite> earlyWrites;
        std::uint64_t undeliveredCallbacks = 0;
        std::FILE* wavFile = nullptr;
        std::uint64_t wavFrames = 0;
        bool wavFull = false;
        std::vector<float> wavBuffer;
        std::uint64_t syncNs = 0, guestCallbackNs = 0, rpcNs = 0, syncCount = 0;
    };

    Glue(GlueServices& services, GlueSwitches switches);
    ~Glue();
    Glue(const Glue&) = delete;
    Glue& operator=(const Glue&) = delete;

    std::uint32_t onSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t serverId,
                               std::uint32_t client, std::uint32_t rpcNumber, std::uint32_t mode,
                               std::uint32_t sendAddr, std::uint32_t sendSize, std::uint32_t recvAddr,
                               std::uint32_t recvSize, std::uint32_t endFunc, std::uint32_t endParam);
    void onIopWrite(std::uint32_t iopAddr, const std::uint8_t* bytes, std::uint64_t length);
    void onService(PS2Runtime* runtime, R5900Context* ctx);
    bool onIdle(PS2Runtime* runtime, std::uint64_t eeCycle);

    // The exit handlers: the capture file's header and close, then the statistics report.
    void finishWav();
    void report();

    State& state() { return m_state; }

private:
    std::uint64_t iopCycle(PS2Runtime* runtime) { return m_services.eeCycle(runtime) / 8; }
    void ensureDriver(PS2Runtime* runtime);
    void deliver(PS2Runtime* runtime, R5900Context* ctx, std::uint64_t t, bool upTo);
    void captureWav();

    GlueServices& m_services;
    const GlueSwitches m_switches;
    State m_state;
};

// The process's glue, behind g_gate8AudioHooksV1 (created on first use of a hook).
Glue& glue();

// The statistics line and what follows it, as the exit report prints them.
std::string statsReport(const DriverStats& stats, std::uint64_t undeliveredCallbacks, const Jitter& jitter);

} // namespace jxo::kspu2
