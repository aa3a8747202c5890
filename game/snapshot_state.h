// The process-wide snapshot state behind the hooks of snapshot.h: options, paths, the guest image's
// identity, the trigger latch, the sample trace and the guest-thread registry. Nothing in the product
// fills the options, so as built the hooks stay inactive.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

struct R5900Context;

namespace jxo::snapshot {

// Trigger kinds: when an armed capture fires.
enum TriggerKind : std::uint32_t {
    kTriggerNone = 0,
    kTriggerNow = 1,
    kTriggerVsync = 2,
    kTriggerSeconds = 3,
    kTriggerPc = 4,
    kTriggerMem32 = 5,
    kTriggerLatch = 6,
    kTriggerGif = 7,
};

struct Options {
    std::string captureName;
    std::string restoreName;
    std::uint32_t triggerKind = kTriggerNone;
    std::uint64_t triggerA = 0;
    std::uint64_t triggerB = 0;
    bool exitAfterCapture = false;
};

// One IORG record.
struct IoRegRecord {
    std::uint32_t address;
    std::uint32_t value;
};
static_assert(sizeof(IoRegRecord) == 8);

struct State {
    std::atomic<bool> enabled{false};
    bool captureArmed = false;
    bool restoreArmed = false;
    std::atomic<bool> captureInProgress{false};
    Options options;
    std::string capturePath;
    std::string restorePath;
    std::string elfName;
    std::uint64_t elfBytes = 0;
    std::uint64_t elfEntry = 0;
    std::chrono::steady_clock::time_point runStartTime{};
    std::atomic<bool> runStarted{false};
    std::atomic<bool> captureRequested{false};
    std::mutex latchMutex;
    std::string latchLabel;
    bool traceEnabled = false;
    bool traceAfterCheckpoint = false;
    std::atomic<bool> checkpointReached{false};
    std::ofstream sampleStream;
    std::uint64_t sampleNumber = 0;
    std::uint64_t lastSampledTick = 0;
    std::uint64_t baselineTick = 0;
    std::array<std::uint64_t, 4> baselineCounters{};
    bool baselineSet = false;
    std::mutex registryMutex;
    std::unordered_map<int, R5900Context*> threads;
};

// The state, built on first use (every field zero or empty) and destroyed at process exit.
State& state();
// The description of the armed trigger as META `capture.trigger` stores it.
std::string triggerDescription();

} // namespace jxo::snapshot
