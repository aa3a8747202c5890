// The bound-workload file of a deterministic run: its text format, the parser with its line-numbered
// failures, and the records it fills (the temporal profile and the guest workload).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/time/ps2_temporal_owner.h"

// One pad's state: the same thirteen fields as the workload file and pad recording.
struct Gate3PadSampleV1 {
    std::uint8_t connected = 0;
    std::uint64_t deviceIdentity = 0;
    std::uint32_t buttons = 0;
    float leftX = 0.0f;
    float leftY = 0.0f;
    float rightX = 0.0f;
    float rightY = 0.0f;
    float l2 = 0.0f;
    float r2 = 0.0f;
    std::uint8_t analogAvailable = 0;
    std::uint8_t pressureAvailable = 0;
    std::uint8_t actuatorsAvailable = 0;
    // -1 until a line fills the sample, so an unfilled sample never passes the binding check.
    float deadZone = -1.0f;
};

// A pad sample that replaces a port's state at a fixed virtual EE cycle.
struct Gate3PadAdmissionV1 {
    std::uint64_t cycle = 0;
    std::uint64_t sequence = 0;
    std::uint32_t port = 0;
    Gate3PadSampleV1 sample;
};

// One CD request that a pre-declared schedule expects; only other CD policies read it.
struct Gate3CdRequestV1 {
    std::uint32_t lsn = 0;
    std::uint32_t sectors = 0;
};

struct Gate3GuestWorkloadV1 {
    static constexpr std::uint32_t kCdDeterministicNextStart = 1;

    Gate3PadSampleV1 initialPads[2];
    std::vector<Gate3PadAdmissionV1> padAdmissions;
    std::uint32_t cdPolicy = 0;
    std::vector<Gate3CdRequestV1> cdSchedule;
    std::map<std::string, std::uint64_t> hleCosts;
    // Called once per wait while host CD data is missing; throws once the budget is used up.
    std::function<void()> hostCdWait;
    bool persistentStorage = false;
};

// What a parsed workload file binds.
struct Gate3BoundWorkloadFileV1 {
    std::string manifestSha256;
    jxo::guest_time::TemporalProfile profile;
    Gate3GuestWorkloadV1 workload;
    std::uint64_t cdWaitBudgetMs = 0;
};

// Throws std::runtime_error "Gate3 bound workload line <line>: <message>".
[[noreturn]] void gate3BoundFail(std::size_t line, const std::string& message);

// Unsigned parses in base 10 or 16; the whole word must be the number, with no sign.
template <typename T>
T gate3BoundInteger(const std::string& word, std::size_t line, int base);
extern template unsigned int gate3BoundInteger<unsigned int>(const std::string&, std::size_t, int);
extern template unsigned long long gate3BoundInteger<unsigned long long>(const std::string&, std::size_t, int);

// A finite single-precision value in decimal or hexadecimal floating notation.
float gate3BoundFloat(const std::string& word, std::size_t line);

// The pad sample in words first .. first + 12; the line must have exactly first + 13 words.
Gate3PadSampleV1 gate3BoundPad(const std::vector<std::string>& words, std::size_t first, std::size_t line);

// Parses the text of a workload file; every failure is a std::runtime_error.
Gate3BoundWorkloadFileV1 gate3ParseBoundWorkloadV1(const std::string& text);

// Reads and parses the file at path.
Gate3BoundWorkloadFileV1 gate3ReadBoundWorkloadV1(const std::string& path);

// The host CD wait provider: sleeps 5 ms per call until budgetMs is used up over the whole run.
std::function<void()> gate3HostCdWaitProviderV1(std::uint64_t budgetMs);
