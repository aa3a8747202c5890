// The names under which the game patches charge guest time for the work they do on the host. A name's
// cost comes from the bound workload; the charge caches by the text's address, so every patch charges
// through these constants.
#pragma once

namespace jxo::patchcharge {

inline constexpr char kIdle2000c0[] = "patch:0x2000c0";
inline constexpr char kFlag294460[] = "patch:0x294460";
inline constexpr char kSpu2Remote[] = "patch:0x2c5ac0";
inline constexpr char kConstant21fdd8[] = "patch:0x21fdd8";
inline constexpr char kCall29a508[] = "patch:0x29a508";
inline constexpr char kOuterProduct[] = "patch:0x2ca298";
inline constexpr char kNormalize[] = "patch:0x2ca2e0";
inline constexpr char kMulMatrix[] = "patch:0x2ca250";
inline constexpr char kInversMatrix[] = "patch:0x2ca360";
inline constexpr char kTransMatrix[] = "patch:0x2ca498";
inline constexpr char kRotMatrix[] = "patch:0x2ca7c0";
inline constexpr char kNormalLightMatrix[] = "patch:0x2ca8e8";
inline constexpr char kLightColorMatrix[] = "patch:0x2ca9a0";
inline constexpr char kAtan2Soft[] = "jxo_hle::atan2_soft_double_stub";
inline constexpr char kPowSoft[] = "jxo_hle::pow_soft_double_stub";
inline constexpr char kAtanSoft[] = "jxo_hle::atan_soft_double_stub";
inline constexpr char kFabsSoft[] = "jxo_hle::fabs_soft_double_stub";
inline constexpr char kAtan2Float[] = "ps2_stubs::atan2";
inline constexpr char kPowFloat[] = "ps2_stubs::pow";
inline constexpr char kAtanFloat[] = "ps2_stubs::atan";
inline constexpr char kFabsFloat[] = "ps2_stubs::fabs";
inline constexpr char kResetGraph[] = "ps2_stubs::sceGsResetGraph";
inline constexpr char kPutDispEnv[] = "ps2_stubs::sceGsPutDispEnv";
inline constexpr char kSyncPath[] = "ps2_stubs::sceGsSyncPath";
inline constexpr char kDmaSend[] = "ps2_stubs::sceDmaSend";
inline constexpr char kDmaSendN[] = "ps2_stubs::sceDmaSendN";

// Every name above: the cost list must give each one a cost.
inline constexpr const char* kAll[] = {
    kIdle2000c0, kFlag294460,   kSpu2Remote,  kConstant21fdd8, kCall29a508,        kOuterProduct,     kNormalize,
    kMulMatrix,  kInversMatrix, kTransMatrix, kRotMatrix,      kNormalLightMatrix, kLightColorMatrix, kAtan2Soft,
    kPowSoft,    kAtanSoft,     kFabsSoft,    kAtan2Float,     kPowFloat,          kAtanFloat,        kFabsFloat,
    kResetGraph, kPutDispEnv,   kSyncPath,    kDmaSend,        kDmaSendN,
};

} // namespace jxo::patchcharge
