// The kernel test kit: a runtime ready to run (scripted bridge driver, bound workload with a cost for
// every syscall number, temporal owner), a few translated functions with fixed behaviour at fixed
// addresses, and a runner that takes a main guest function through PS2Runtime::run within a bound.
#pragma once

#include "runtime/ps2_runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorel::kernel_kit {

// Addresses of the kit's translated functions (see registerKitFunctions).
inline constexpr std::uint32_t kReturn = 0x00200000;      // v0 = a0 + a1 + a2 + a3, t0 scribbled, back to ra
inline constexpr std::uint32_t kLoop = 0x00200100;        // stays on its own pc for ever
inline constexpr std::uint32_t kJumpZero = 0x00200200;    // continues at pc 0
inline constexpr std::uint32_t kSyscall = 0x00200300;     // SYSCALL with code 0 (number in v1), then back to ra
inline constexpr std::uint32_t kThrow = 0x00200400;       // throws std::runtime_error "kit guest failure"
inline constexpr std::uint32_t kAlternateA = 0x00200500;  // continues at kAlternateB
inline constexpr std::uint32_t kAlternateB = 0x00200600;  // continues at kAlternateA
inline constexpr std::uint32_t kMain = 0x00100000;        // the runner's main function
inline constexpr std::uint32_t kScriptEntry = 0x00210000; // runs script(a0), then returns to pc 0

// What the last call of kReturn saw.
struct KitCall {
    std::uint32_t args[4] = {};
    std::uint32_t ra = 0;
    std::uint32_t sp = 0;
    int calls = 0;
    int loopDispatches = 0;
};
KitCall& lastKitCall();

// A runtime as PS2Runtime::run needs it; guest memory initialised and no function registered.
std::unique_ptr<PS2Runtime> makeRuntime();
void registerKitFunctions(PS2Runtime& runtime);

using GuestBody = std::function<void(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)>;

// Runs `body` as the main guest function of a whole run and requests the stop when it returns; the
// result is what the run wrote to standard error. A run that does not end within `limit` ends the
// test process instead of hanging CI.
std::string runMain(PS2Runtime& runtime, GuestBody body, std::chrono::seconds limit = std::chrono::seconds(30));

// Makes the calling host thread the guest context `id` (priority 0) holding guest execution, as the
// game thread does, for calls made outside a run; gives it all back when it ends.
class GuestHold {
public:
    GuestHold(PS2Runtime& runtime, std::int32_t id = 1);
    ~GuestHold();
    GuestHold(const GuestHold&) = delete;
    GuestHold& operator=(const GuestHold&) = delete;

private:
    PS2Runtime& m_runtime;
    std::int32_t m_previous;
};

// The guest thread scripts: kScriptEntry started with argument n runs script(n) on the thread's
// context, then the thread returns from its entry (pc 0).
GuestBody& script(std::uint32_t n);

// Empties the kernel's thread table and the recorded host threads (joining those that ended), so that
// a test starts from a kernel that has run nothing in this process.
void resetKernelTables();

// CreateThread of kScriptEntry through syscall 32 with a record written at a scratch address; the id or
// the negative result.
std::int32_t createThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t priority,
                          std::uint32_t stack = 0, std::uint32_t stackSize = 0x4000,
                          std::uint32_t entry = kScriptEntry);
// A kernel call with up to two arguments through the syscall entry; the signed 32-bit v0.
std::int32_t kernel(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number,
                    std::uint32_t a0 = 0, std::uint32_t a1 = 0);

// Calls through the syscall entry as translated code does (code field 0, number in v1).
void syscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number);

} // namespace quorel::kernel_kit
