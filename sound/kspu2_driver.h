// The host sound driver's engine: it stands in for the game's IOP sound-driver module, programming the
// SPU2 through the worker interface (sound/jxo_spu2.h) at engine time (IOP cycles, 36.864 MHz), and
// turning the SPU2's interrupts and DMA completions into the driver's reactions and guest callbacks.
// It owns the driver's IOP memory window, the SPU memory allocator, the DMA path and the sound banks.
// One thread at a time uses it; it keeps no locks.
#pragma once

#include "runtime/hardware/ps2_spu2_registers.h"

#include "sound/jxo_spu2.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace jxo::kspu2 {

// Results the guest sees once guest time reaches their time (IOP cycles of engine time).
struct AsyncReply {
    std::uint64_t id;
    std::uint64_t time;
    std::vector<std::uint8_t> reply;
};

struct Callback {
    std::uint64_t time;
    std::uint32_t type; // 1, 2, 3, 5 or 6
    std::uint32_t a1;
    std::uint32_t a2;
};

struct IopWrite {
    std::uint64_t time;
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// The engine's counters; other threads may read them while the engine runs.
struct EngineCounters {
    std::atomic<std::uint64_t> outOfWindow{0};
    std::atomic<std::uint64_t> dma{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> hangs{0};
    std::atomic<std::uint64_t> spins{0};
    std::atomic<std::uint64_t> unknown{0};
    std::atomic<std::uint32_t> lastUnknown{0};
    std::atomic<std::uint64_t> batch{0};
    std::atomic<std::uint64_t> engineTime{0};
    std::atomic<std::uint64_t> staleRefills{0};
    std::atomic<std::uint64_t> streamPastLastVoice{0}; // stream steps on a voice index past 23
};

class Engine {
public:
    static constexpr std::uint64_t kCyclesPerSample = 768;
    static constexpr int kBankSlots = 16;

    struct AllocEntry {
        std::uint32_t address; // bits 0-27 byte address; bit 31 free block, bit 30 tail
        std::uint32_t size;
        // Bytes of a free block that a full table could not split off, kept by the allocation
        // beyond its recorded size and given back when it is freed.
        std::uint32_t hidden = 0;
    };
    static constexpr std::uint32_t kAllocFree = 0x80000000u;
    static constexpr std::uint32_t kAllocTail = 0x40000000u;
    static constexpr std::uint32_t kAllocVoid = 0x2FFFFFFFu;

    struct Bank {
        std::uint8_t state = 0; // 0 free, 2 header open, 1 loaded or loading
        std::uint32_t programTable = 0;
        std::uint32_t spuAddress = 0;
        std::uint32_t size = 0;
        bool high = false; // samples at or above 1 MiB of sound RAM
    };

    struct RegisterAccess {
        std::uint64_t time;
        std::uint32_t address;
        std::uint16_t value;
    };

    // `spu` stays the caller's; the window stands for IOP addresses iopBase .. iopBase + iopSize - 1.
    Engine(jxo_spu2* spu, std::uint32_t iopBase, std::uint32_t iopSize);

    // Time.
    static std::uint64_t nextSampleBoundary(std::uint64_t t)
    {
        return t / kCyclesPerSample * kCyclesPerSample + kCyclesPerSample;
    }
    std::uint64_t time() const { return m_time; }
    // Runs the SPU2 to `target` (never backwards), handling its events on the way; sample by sample
    // while a transfer is in flight or an interrupt is expected.
    void runTo(std::uint64_t target);

    // SPU2 registers at engine time.
    void write(std::uint32_t address, std::uint16_t value);
    std::uint16_t read(std::uint32_t address);
    // Writes address >> 17 to reg and (address >> 1) & 0xFFFF to reg + 2.
    void addrBytes(std::uint32_t reg, std::uint32_t address);

    // The IOP memory window. Bytes outside it read 0 / are dropped, counting outOfWindow.
    void iopStore(std::uint32_t address, const std::uint8_t* bytes, std::size_t length);
    void iopLoad(std::uint32_t address, std::uint8_t* out, std::size_t length);
    std::uint8_t iopRead8(std::uint32_t address);
    std::uint16_t iopRead16(std::uint32_t address);
    std::uint32_t iopRead32(std::uint32_t address);
    // A write of the driver into IOP memory: into the window, and queued for the guest.
    void drvWrite(std::uint32_t address, const std::uint8_t* bytes, std::size_t length);

    // SPU memory allocator.
    void mallocSetup();
    std::uint32_t spuMalloc(std::uint32_t size); // 0xFFFFFFFF when it fails
    void spuFree(std::uint32_t address);
    void mallocGc();
    const std::array<AllocEntry, 33>& allocTable() const { return m_alloc; }
    std::int32_t allocLast() const { return m_allocLast; }

    // DMA from IOP memory into sound RAM on core 1 at its programmed transfer address.
    void setTransferStart(std::uint32_t spuByteAddress);
    void attrDmaWrite();
    void dmaFromIop(std::uint32_t address, std::uint32_t size);
    void issueDma(std::vector<std::uint16_t> halfwords);

    // SPU2 set-up, attributes, reverb and keys (records are the guest's little-endian layouts).
    void spuInit();
    void fullInit();
    void setKey(std::uint32_t on, std::uint32_t mask);
    std::uint32_t setReverb(std::uint32_t on);
    std::uint32_t reverbVoiceMask(std::uint32_t mode, std::uint32_t mask, std::uint32_t lowReg, std::uint32_t highReg);
    void setCommonAttr(const std::uint8_t* record);      // 40 bytes
    void setVoiceAttr(const std::uint8_t* record);       // 64 bytes
    void setReverbModeParam(const std::uint8_t* record); // 20 bytes
    static std::uint32_t firstBit(std::uint32_t mask);
    // The pitch register value for a note against a sample note (high byte note, low byte 1/128 step).
    static std::uint16_t notePitch(std::uint16_t note, std::uint16_t sampleNote);

    // The RPC command interpreter: runs to `time`, executes command `function` with `args`, and sizes
    // `reply` to `replySize`. Returns the engine time after the command.
    std::uint64_t opRpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::size_t argSize,
                        std::uint32_t replySize, std::vector<std::uint8_t>& reply);
    // One byte of the 4552-byte argument space (buffer, key-status block, stream environment).
    std::uint8_t argByte(std::uint32_t offset);
    std::uint32_t argWord(std::uint32_t offset);
    const std::array<std::uint8_t, 64>& keyStatus() const { return m_keyStatus; }
    std::uint32_t result() const { return m_result; }

    // Voice streaming.
    struct StreamVoice {
        std::uint8_t status = 6; // 2: the chunk now given is the voice's last
        std::uint32_t lastSize = 0;
        std::uint32_t buffer = 0; // SPU2 byte address of the voice's buffer
        std::uint32_t data = 0;   // IOP address of its current chunk
    };
    // Reloads the copy of the stream environment from the IOP window at driverBlock.
    void reloadStreamEnv();
    std::uint32_t streamSetUp();
    std::uint32_t streamShutDown();
    std::uint32_t streamTransfer(std::uint32_t stage, std::uint32_t mask);
    std::uint32_t streamStatus() const;
    std::uint32_t streamState = 0;
    std::uint32_t streamCore = 0;
    std::uint32_t streamHalf = 0;
    std::uint32_t halfSelector = 0;
    // Voices streaming (A), still to fill this round (B), final this round (C), final last round (D),
    // pending preparation (P), to report as prepared (R), prepared (Q), asked to start (S).
    std::uint32_t maskA = 0, maskB = 0, maskC = 0, maskD = 0, maskP = 0, maskR = 0, maskQ = 0, maskS = 0;
    std::uint32_t currentVoice = 24, prepVoice = 24, firstActive = 24, firstFinal = 24;
    std::uint32_t streamIrqAddress = 0;
    std::uint32_t savedTransferMode = 0, savedInterruptMode = 0;
    bool prepCallbacks = true, transferCallbacks = true, finalCallbacks = true;
    std::uint32_t streamBufferSize = 0;
    std::array<StreamVoice, 24> streamVoices{};

    // Sound banks.
    std::int32_t bankOpen(std::uint32_t header, std::int32_t slot);
    void bankTransfer(std::uint32_t body, std::uint32_t slot);
    std::uint32_t bankCompletion(std::uint16_t mode);
    std::uint32_t bankSampleAddress(std::uint32_t slot, std::uint32_t sample);
    void bankClose(std::uint32_t slot);

    jxo_spu2* spu() const { return m_spu; }
    EngineCounters& counters() { return m_counters; }
    const EngineCounters& counters() const { return m_counters; }

    // State the driver's commands and the streaming machine share.
    bool initialised = false;
    bool interruptArmed = true;
    std::uint32_t transferMode = 0;  // 0 plain, 1 callback, 2 stream preparation, 3 stream transfer
    std::uint32_t interruptMode = 0; // 0 nothing, 1 callback, 2 stream refill, 3 stream final
    bool transferComplete = false;
    bool dmaInFlight = false;
    bool callbacksOn = false;
    std::uint32_t lastA1 = 0, lastA2 = 0;
    std::array<bool, 2> attrIrq{}; // ATTR interrupt-enable (0x40) of each core as last seen
    std::uint32_t undeliveredType2 = 0;
    std::uint32_t currentCore = 0;
    std::array<std::uint32_t, 2> keyedOn{};
    std::array<std::array<std::uint16_t, 24>, 2> sampleNote{};
    bool reverbOn = false;
    std::uint32_t reverbMode = 0;
    std::uint32_t reverbStart = 0;
    std::uint32_t reverbDelay = 0, reverbFeedback = 0;
    std::array<std::uint16_t, 2> effectVolume{};
    std::array<Bank, kBankSlots> banks{};
    std::uint32_t openBanks = 0;
    std::uint32_t maxPrograms = 128;
    bool loaderIdle = true;
    std::array<std::uint32_t, 2> reverbEnd{};
    std::uint32_t driverBlock = 0x1EE0000; // IOP address of the stream environment

    std::deque<AsyncReply> replies;
    std::deque<Callback> callbacks;
    std::deque<IopWrite> iopWrites;

    // When set, every register write is appended here (diagnostics and tests).
    std::vector<RegisterAccess>* writeTrace = nullptr;

    // Queues a guest callback stamped with engine time, or counts it dropped while callbacks are off.
    void raiseCallback(std::uint32_t type, std::uint32_t a1, std::uint32_t a2);

private:
    bool handle(const jxo_spu2_event& event);
    bool onDmaDone();
    void waitRun(std::uint64_t cycles) { runTo(m_time + cycles); }
    void poll(std::uint32_t address, std::uint16_t bits, std::uint32_t tries);
    void waitTransfer();
    std::uint32_t attrAddress(std::uint32_t core) const { return ps2_spu2::coreRegister(core, ps2_spu2::kAttr); }
    void attrClear(std::uint32_t core, std::uint16_t bits);
    void attrSet(std::uint32_t core, std::uint16_t bits);
    void bankFail(int slot);
    void writeReverbParams(const std::array<std::int16_t, 32>& params, std::uint32_t set);
    void clearWorkArea(std::uint32_t mode);

    jxo_spu2* m_spu;
    std::uint64_t m_time = 0;
    std::uint32_t m_iopBase;
    std::vector<std::uint8_t> m_window;
    EngineCounters m_counters;
    std::array<AllocEntry, 33> m_alloc{};
    std::uint32_t m_allocLimit = 0;
    std::int32_t m_allocLast = 0;
    std::vector<std::uint16_t> m_remainder;
    std::array<std::uint8_t, 4096> m_args{};
    std::array<std::uint8_t, 64> m_keyStatus{};
    std::uint32_t m_result = 0;
    std::uint32_t m_second = 0;

    void unknownCommand(std::uint32_t number);
    void keyStates(std::size_t firstByte);
    void runBatch();
    std::vector<std::uint8_t> argRecord(std::uint32_t offset, std::size_t size);

    std::array<std::array<std::uint8_t, 16>, 24> m_savedBlock{};
    void streamReset(bool callbacksEnabled);
    std::uint32_t voiceBuffer(std::uint32_t v);
    std::uint32_t voiceData(std::uint32_t v);
    void flagBytes(std::uint32_t data, bool secondHalf);
    void transferHalf(std::uint32_t v);
    void roundStep(std::uint32_t v);
    void roundStart();
    void prepDone();
    void roundDone();
    void refillInterrupt();
    void finishStream();
    void streamKeyOn(std::uint32_t mask);
    void streamIrqEnable(bool on);
    void streamLoopAddress(std::uint32_t v, std::uint16_t high, std::uint16_t low);
    void streamIrqa(std::uint32_t address);
};

// ---- the host sound driver ----

struct Config {
    std::uint32_t iopBase = 0x1A00000;
    std::uint32_t iopSize = 0x500000;
    std::uint32_t driverBlock = 0x1EE0000;
    bool driverThread = true; // false: every operation runs on the calling thread
    std::uint32_t outputRingFrames = 0;
};

struct DriverStats {
    std::uint64_t mixed, underrun, overrun;
    std::uint64_t rpc, batch, barriers, barrierNs, maxQueueDepth, timeRegressions, unknown;
    std::uint32_t lastUnknown;
    std::uint64_t outOfWindow, dma, callbacks, dropped, hangs, spins;
    std::uint64_t spu2TimeRegressions, spu2DmaWhileBusy;
    std::uint64_t engineTime, staleRefills, slowOps, maxOpNs;
    // The frames pullOutput handed out and the FNV-1a hash of their float bytes, in order.
    std::uint64_t outputFrames, outputHash;
};

// The steady clock the driver times its operations with, in nanoseconds; replaceable (null restores
// the system's).
using SteadyClockFn = std::uint64_t (*)();
void setSteadyClock(SteadyClockFn clock);

// Stands in for the game's IOP sound-driver module: every call becomes an operation that the engine
// executes in call order, on the driver thread or inline, at its guest time in IOP cycles.
class Driver {
public:
    explicit Driver(const Config& config);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void iopWrite(std::uint64_t time, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size);
    std::uint64_t rpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                      std::uint8_t* reply, std::uint32_t replySize);
    std::uint64_t rpcAsync(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                           std::uint32_t replySize);
    void callbackDelivered(std::uint64_t time, std::uint32_t type);
    void advance(std::uint64_t time);
    void sync(std::uint64_t time, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
              std::vector<IopWrite>& writes);
    // As sync, with the time used exactly as given (no clamp, no high-water mark).
    void syncUpTo(std::uint64_t time, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
                  std::vector<IopWrite>& writes);
    // Any thread: interleaved stereo frames of the mixed output; the rest zero-filled.
    std::uint64_t pullOutput(float* out, std::uint64_t frames);
    static std::uint64_t pullForSdl(void* ctx, float* out, std::uint64_t frames);
    DriverStats stats() const;

    bool hasSpu() const;
    bool threaded() const;
    // The SPU2 worker (null without one), for diagnostics such as its state fingerprint; call it only
    // while no operation is running.
    jxo_spu2* spu() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The process's one driver: created on the first call, later configurations ignored. Null when the
// SPU2 worker cannot be created.
Driver* start(const Config& config);
extern std::unique_ptr<Driver> g_driver;

} // namespace jxo::kspu2
