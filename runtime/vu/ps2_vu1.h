// VU1 (and VU0 micro mode) execution: precompiled microprogram catalogues with the interpreter behind
// them. XGKICK output goes to PS2Memory::submitGifPacket as PATH1.
#pragma once

#include <cstdint>

class GS;
class PS2Memory;

struct alignas(16) VU1Vector {
    float x = 0, y = 0, z = 0, w = 0;
};

struct VU1State {
    VU1Vector vf[32];
    std::uint32_t vi[16] = {};
    VU1Vector acc;
    float q = 1.0f;
    float p = 0.0f;
    float i = 0.0f;
    std::uint32_t pc = 0; // byte address
    std::uint32_t mac = 0;
    std::uint32_t clip = 0;
    std::uint32_t status = 0;

    VU1State() { vf[0].w = 1.0f; }
};

// The XGKICK trace of the calling thread: the VIF1 interpreter activates it around a traced MSCAL,
// MSCALF or MSCNT, and each XGKICK of VU1 counts itself while it is active.
struct Vu1XgkickTrace {
    std::uint8_t active = 0;
    std::uint64_t chainSequence = 0;
    std::uint32_t vifCommandPosition = 0;
    std::uint32_t attempted = 0;
    std::uint32_t submitted = 0;
    std::uint32_t invalid = 0;
    std::uint32_t overflow = 0;
    std::uint32_t empty = 0;
};

extern thread_local Vu1XgkickTrace g_vu1XgkickTrace;

class VU1Interpreter {
public:
    // Runs from the precompiled catalogue when it holds code matching the code memory at `startAddress`;
    // false when the caller must interpret instead.
    bool aotLean(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                 PS2Memory* memory, std::uint32_t startAddress, std::uint32_t itop, std::uint32_t budget,
                 std::uint32_t top);
    // Runs the microprogram, interpreting where no precompiled block applies.
    void execute(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                 PS2Memory* memory, std::uint32_t startAddress, std::uint32_t itop, std::uint32_t budget,
                 std::uint32_t top);
    // Continues the microprogram at its current program counter.
    void resume(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                PS2Memory* memory, std::uint32_t itop, std::uint32_t budget, std::uint32_t top);

    // All registers zero except VF0.w = 1.0 and Q = 1.0.
    void resetState() { state = VU1State{}; }

    struct ProgramStats {
        bool enabled = false;
        std::uint64_t nativeInvocations = 0;
        std::uint64_t nativeSlots = 0;
        std::uint64_t handedToBlocks = 0;
        std::uint64_t withoutProgram = 0;
    };

    VU1State state;
    bool isVu0 = false;
    ProgramStats programStats;
};
