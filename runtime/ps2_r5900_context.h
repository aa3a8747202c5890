// The EE register file of one guest context. Its 1648-byte image is fixed byte for byte: translated
// code compiled outside this repository addresses its members, and machine snapshots store it raw.
// Reserved slots stay zero and travel unchanged through snapshots. The one-byte members are char8_t, a
// byte type that, unlike unsigned char, may not stand for any object: with one, the compiler would take
// every store into a register file for a possible store into anything, and translated code could keep
// neither the runtime's counters nor guest registers in host registers across an instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One 128-bit general register: the low 64 bits are the MIPS register, the high 64 bits the upper
// half that only the multimedia instructions write.
struct alignas(16) R5900Gpr {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

struct alignas(16) R5900Context {
    R5900Gpr gpr[32];     // 0
    std::uint32_t pc = 0; // 512
    std::uint32_t reserved516 = 0;
    std::uint64_t insnCount = 0; // 520
    std::uint64_t hi = 0;        // 528
    std::uint64_t lo = 0;        // 536
    std::uint64_t hi1 = 0;       // 544
    std::uint64_t lo1 = 0;       // 552
    char8_t reserved560[16] = {};
    float vu0Vf[32][4] = {};      // 576, x at the lowest address
    std::uint16_t vu0Vi[16] = {}; // 1088
    float vu0Q = 1.0f;            // 1120
    float vu0P = 0.0f;            // 1124
    std::uint32_t vu0I = 0;       // 1128, float bits
    std::uint32_t reserved1132 = 0;
    std::uint32_t vu0R = 0; // 1136
    char8_t reserved1140[12] = {};
    float vu0Acc[4] = {};        // 1152
    std::uint16_t vu0Status = 0; // 1168
    std::uint16_t reserved1170 = 0;
    std::uint32_t vu0Mac = 0;         // 1172
    std::uint32_t vu0Clip = 0;        // 1176
    std::uint32_t vu0ClipAtStart = 0; // 1180
    std::uint32_t vu0Cmsar0 = 0;      // 1184, 8-byte instruction units
    std::uint32_t vu0Cmsar1 = 0;      // 1188
    char8_t reserved1192[8] = {};
    std::uint32_t vu0VpuStat = 0; // 1200
    char8_t reserved1204[12] = {};
    std::uint32_t vu0Tpc = 0; // 1216, 8-byte instruction units
    std::uint32_t reserved1220 = 0;
    std::uint32_t vu0Fbrst = 0; // 1224
    char8_t reserved1228[12] = {};
    std::uint32_t vu0Itop = 0; // 1240
    std::uint32_t vu0Top = 0;  // 1244
    char8_t reserved1248[28] = {};
    // COP0 registers 0 to 6 and 8 to 15 in register-number order; register 7 has no slot.
    std::uint32_t cop0Index = 0; // 1276
    std::uint32_t cop0Random = 47;
    std::uint32_t cop0EntryLo0 = 0;
    std::uint32_t cop0EntryLo1 = 0;
    std::uint32_t cop0Context = 0;
    std::uint32_t cop0PageMask = 0;
    std::uint32_t cop0Wired = 0;
    std::uint32_t cop0BadVAddr = 0;
    std::uint32_t cop0Count = 0;
    std::uint32_t cop0EntryHi = 0;
    std::uint32_t cop0Compare = 0;
    std::uint32_t cop0Status = 0;       // 1320
    std::uint32_t cop0Cause = 0;        // 1324
    std::uint32_t cop0Epc = 0;          // 1328
    std::uint32_t cop0Prid = 0x2E20;    // 1332
    std::uint32_t reservedCop0[9] = {}; // 1336
    char8_t inDelaySlot = 0;            // 1372
    char8_t reserved1373[3] = {};
    std::uint32_t branchPc = 0; // 1376
    char8_t reserved1380[128] = {};
    float fpr[32] = {};      // 1508
    std::uint32_t fcr31 = 0; // 1636: C = bit 23, I/D = 17/16, SI/SD = 6/5
    char8_t reserved1640[8] = {};
};

static_assert(sizeof(R5900Gpr) == 16);
// Snapshots copy the image as one block.
static_assert(std::is_standard_layout_v<R5900Context> && std::is_trivially_copyable_v<R5900Context>);
static_assert(sizeof(R5900Context) == 1648 && alignof(R5900Context) == 16);
static_assert(offsetof(R5900Context, gpr) == 0);
static_assert(offsetof(R5900Context, pc) == 512);
static_assert(offsetof(R5900Context, reserved516) == 516);
static_assert(offsetof(R5900Context, insnCount) == 520);
static_assert(offsetof(R5900Context, hi) == 528);
static_assert(offsetof(R5900Context, lo) == 536);
static_assert(offsetof(R5900Context, hi1) == 544);
static_assert(offsetof(R5900Context, lo1) == 552);
static_assert(offsetof(R5900Context, reserved560) == 560);
static_assert(offsetof(R5900Context, vu0Vf) == 576);
static_assert(offsetof(R5900Context, vu0Vi) == 1088);
static_assert(offsetof(R5900Context, vu0Q) == 1120);
static_assert(offsetof(R5900Context, vu0P) == 1124);
static_assert(offsetof(R5900Context, vu0I) == 1128);
static_assert(offsetof(R5900Context, reserved1132) == 1132);
static_assert(offsetof(R5900Context, vu0R) == 1136);
static_assert(offsetof(R5900Context, reserved1140) == 1140);
static_assert(offsetof(R5900Context, vu0Acc) == 1152);
static_assert(offsetof(R5900Context, vu0Status) == 1168);
static_assert(offsetof(R5900Context, reserved1170) == 1170);
static_assert(offsetof(R5900Context, vu0Mac) == 1172);
static_assert(offsetof(R5900Context, vu0Clip) == 1176);
static_assert(offsetof(R5900Context, vu0ClipAtStart) == 1180);
static_assert(offsetof(R5900Context, vu0Cmsar0) == 1184);
static_assert(offsetof(R5900Context, vu0Cmsar1) == 1188);
static_assert(offsetof(R5900Context, reserved1192) == 1192);
static_assert(offsetof(R5900Context, vu0VpuStat) == 1200);
static_assert(offsetof(R5900Context, reserved1204) == 1204);
static_assert(offsetof(R5900Context, vu0Tpc) == 1216);
static_assert(offsetof(R5900Context, reserved1220) == 1220);
static_assert(offsetof(R5900Context, vu0Fbrst) == 1224);
static_assert(offsetof(R5900Context, reserved1228) == 1228);
static_assert(offsetof(R5900Context, vu0Itop) == 1240);
static_assert(offsetof(R5900Context, vu0Top) == 1244);
static_assert(offsetof(R5900Context, reserved1248) == 1248);
static_assert(offsetof(R5900Context, cop0Index) == 1276);
static_assert(offsetof(R5900Context, cop0Random) == 1280);
static_assert(offsetof(R5900Context, cop0EntryLo0) == 1284);
static_assert(offsetof(R5900Context, cop0EntryLo1) == 1288);
static_assert(offsetof(R5900Context, cop0Context) == 1292);
static_assert(offsetof(R5900Context, cop0PageMask) == 1296);
static_assert(offsetof(R5900Context, cop0Wired) == 1300);
static_assert(offsetof(R5900Context, cop0BadVAddr) == 1304);
static_assert(offsetof(R5900Context, cop0Count) == 1308);
static_assert(offsetof(R5900Context, cop0EntryHi) == 1312);
static_assert(offsetof(R5900Context, cop0Compare) == 1316);
static_assert(offsetof(R5900Context, cop0Status) == 1320);
static_assert(offsetof(R5900Context, cop0Cause) == 1324);
static_assert(offsetof(R5900Context, cop0Epc) == 1328);
static_assert(offsetof(R5900Context, cop0Prid) == 1332);
static_assert(offsetof(R5900Context, reservedCop0) == 1336);
static_assert(offsetof(R5900Context, inDelaySlot) == 1372);
static_assert(offsetof(R5900Context, reserved1373) == 1373);
static_assert(offsetof(R5900Context, branchPc) == 1376);
static_assert(offsetof(R5900Context, reserved1380) == 1380);
static_assert(offsetof(R5900Context, fpr) == 1508);
static_assert(offsetof(R5900Context, fcr31) == 1636);
static_assert(offsetof(R5900Context, reserved1640) == 1640);
