// Bit layouts of the GS registers that local memory, transfers and texture read-out take as arguments.
#pragma once

#include <cstdint>

// One 64-bit register value read through the named fields of its register.
#define GS_REG_BEGIN(name) \
    union GIFReg##name \
    { \
        std::uint64_t U64; \
        std::uint32_t U32[2]; \
        struct \
        {
#define GS_REG_END \
        }; \
    };

GS_REG_BEGIN(TEX0)
    std::uint64_t TBP0 : 14;
    std::uint64_t TBW : 6;
    std::uint64_t PSM : 6;
    std::uint64_t TW : 4;
    std::uint64_t TH : 4;
    std::uint64_t TCC : 1;
    std::uint64_t TFX : 2;
    std::uint64_t CBP : 14;
    std::uint64_t CPSM : 4;
    std::uint64_t CSM : 1;
    std::uint64_t CSA : 5;
    std::uint64_t CLD : 3;
GS_REG_END

GS_REG_BEGIN(TEXA)
    std::uint64_t TA0 : 8;
    std::uint64_t _PAD1 : 7;
    std::uint64_t AEM : 1;
    std::uint64_t _PAD2 : 16;
    std::uint64_t TA1 : 8;
    std::uint64_t _PAD3 : 24;
GS_REG_END

GS_REG_BEGIN(TEXCLUT)
    std::uint64_t CBW : 6;
    std::uint64_t COU : 6;
    std::uint64_t COV : 10;
    std::uint64_t _PAD1 : 42;
GS_REG_END

GS_REG_BEGIN(FRAME)
    std::uint64_t FBP : 9;
    std::uint64_t _PAD1 : 7;
    std::uint64_t FBW : 6;
    std::uint64_t _PAD2 : 2;
    std::uint64_t PSM : 6;
    std::uint64_t _PAD3 : 2;
    std::uint64_t FBMSK : 32;
GS_REG_END

GS_REG_BEGIN(ZBUF)
    std::uint64_t ZBP : 9;
    std::uint64_t _PAD1 : 15;
    std::uint64_t PSM : 6;
    std::uint64_t _PAD2 : 2;
    std::uint64_t ZMSK : 1;
    std::uint64_t _PAD3 : 31;
GS_REG_END

GS_REG_BEGIN(BITBLTBUF)
    std::uint64_t SBP : 14;
    std::uint64_t _PAD1 : 2;
    std::uint64_t SBW : 6;
    std::uint64_t _PAD2 : 2;
    std::uint64_t SPSM : 6;
    std::uint64_t _PAD3 : 2;
    std::uint64_t DBP : 14;
    std::uint64_t _PAD4 : 2;
    std::uint64_t DBW : 6;
    std::uint64_t _PAD5 : 2;
    std::uint64_t DPSM : 6;
    std::uint64_t _PAD6 : 2;
GS_REG_END

GS_REG_BEGIN(TRXPOS)
    std::uint64_t SSAX : 11;
    std::uint64_t _PAD1 : 5;
    std::uint64_t SSAY : 11;
    std::uint64_t _PAD2 : 5;
    std::uint64_t DSAX : 11;
    std::uint64_t _PAD3 : 5;
    std::uint64_t DSAY : 11;
    std::uint64_t DIRY : 1;
    std::uint64_t DIRX : 1;
    std::uint64_t _PAD4 : 3;
GS_REG_END

GS_REG_BEGIN(TRXREG)
    std::uint64_t RRW : 12;
    std::uint64_t _PAD1 : 20;
    std::uint64_t RRH : 12;
    std::uint64_t _PAD2 : 20;
GS_REG_END

#undef GS_REG_BEGIN
#undef GS_REG_END
