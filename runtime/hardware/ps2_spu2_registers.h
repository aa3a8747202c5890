// The SPU2's register file as the IOP sees it, for the game process's sound driver and the glue that
// hands its accesses to the SPU2 core: the address of every register the driver writes or reads, by
// core and voice, with the fields it composes.
#pragma once

#include <cstdint>

namespace ps2_spu2 {

// The register file; the low bits give a register's byte offset. Offsets 0x000 to 0x3FF belong to
// core 0 and repeat for core 1 at 0x400, except the volume block at 0x760 (0x28 bytes a core) and the
// SPDIF registers.
inline constexpr std::uint32_t kBase = 0x1F900000;
inline constexpr std::uint32_t kWindowSize = 0x10000;
inline constexpr std::uint32_t kCoreStride = 0x400;
// The PlayStation-mode registers of core 0, in the IOP's older device window.
inline constexpr std::uint32_t kPs1WindowHigh = 0x1F80;
inline constexpr bool inPs1Window(std::uint32_t address) { return (address >> 16) == kPs1WindowHigh; }

// ---- Voices: 24 a core ----

inline constexpr std::uint32_t kVoices = 24;
// The voice parameters, 16 bytes a voice from the core's offset 0.
inline constexpr std::uint32_t kVoiceStride = 0x10;
inline constexpr std::uint32_t kVoll = 0x0, kVolr = 0x2, kPitch = 0x4, kAdsr1 = 0x6, kAdsr2 = 0x8, kEnvx = 0xA,
                               kVolxl = 0xC, kVolxr = 0xE;
// The voice addresses, 12 bytes a voice from the core's offset 0x1C0: each a pair of registers, the
// high bits first.
inline constexpr std::uint32_t kVoiceAddressBase = 0x1C0, kVoiceAddressStride = 12;
inline constexpr std::uint32_t kSsa = 0x0, kLsax = 0x4, kNax = 0x8;

// ---- A core's registers (offsets from the core's base) ----

// Voice masks: each a pair, the low 16 voices first, then voices 16 to 23 in the low byte.
inline constexpr std::uint32_t kPmon = 0x180, kNon = 0x184, kVmixl = 0x188, kVmixel = 0x18C, kVmixr = 0x190,
                               kVmixer = 0x194;
inline constexpr std::uint32_t kMmix = 0x198;
inline constexpr std::uint32_t kAttr = 0x19A;
// IRQA and TSA are address pairs, the high bits first.
inline constexpr std::uint32_t kIrqa = 0x19C;
inline constexpr std::uint32_t kKon = 0x1A0, kKoff = 0x1A4;
inline constexpr std::uint32_t kTsa = 0x1A8;
// The data port of a manual transfer.
inline constexpr std::uint32_t kData = 0x1AC;
inline constexpr std::uint32_t kAdmas = 0x1B0;
// The reverb work area: ESA (its start), the address pairs of the reverb's taps, EEA (its end, the
// high bits only).
inline constexpr std::uint32_t kEsa = 0x2E0;
inline constexpr std::uint32_t kReverbAddressPairs = 0x2E4;
inline constexpr std::uint32_t kEea = 0x33C;
inline constexpr std::uint32_t kEndx = 0x340;
inline constexpr std::uint32_t kStatx = 0x344;

// The address of a core's register.
inline constexpr std::uint32_t coreRegister(std::uint32_t core, std::uint32_t offset)
{
    return kBase + kCoreStride * core + offset;
}
inline constexpr std::uint32_t voiceRegister(std::uint32_t core, std::uint32_t voice, std::uint32_t param)
{
    return coreRegister(core, kVoiceStride * voice + param);
}
inline constexpr std::uint32_t voiceAddressRegister(std::uint32_t core, std::uint32_t voice, std::uint32_t which)
{
    return coreRegister(core, kVoiceAddressBase + kVoiceAddressStride * voice + which);
}

// ---- The volume block: 0x28 bytes a core from 0x760 ----

inline constexpr std::uint32_t kVolumeBlock = 0x760, kVolumeBlockStride = 0x28;
// MVOL (master), EVOL (effect return), AVOL (the CD input), BVOL (the external input), MVOLX (the
// current master volume), then the reverb's volumes and its input coefficients.
inline constexpr std::uint32_t kMvoll = 0x00, kMvolr = 0x02, kEvoll = 0x04, kEvolr = 0x06, kAvoll = 0x08, kAvolr = 0x0A,
                               kBvoll = 0x0C, kBvolr = 0x0E, kMvolxl = 0x10, kMvolxr = 0x12;
inline constexpr std::uint32_t kReverbVolumes = 0x14;
inline constexpr std::uint32_t kReverbInputCoefficients = 0x24;
inline constexpr std::uint32_t volumeRegister(std::uint32_t core, std::uint32_t offset)
{
    return kBase + kVolumeBlock + kVolumeBlockStride * core + offset;
}

// ---- SPDIF ----

inline constexpr std::uint32_t kSpdifOut = kBase + 0x7C0;
inline constexpr std::uint32_t kSpdifIrqInfo = kBase + 0x7C2;
inline constexpr std::uint32_t kSpdifMode = kBase + 0x7C6;
inline constexpr std::uint32_t kSpdifMedia = kBase + 0x7C8;
// The unnamed word after SPDIF_MEDIA.
inline constexpr std::uint32_t kSpdifAfterMedia = kBase + 0x7CA;

// ---- Fields ----

// ATTR: the CD and external inputs' mixes and reverb sends, DMA mode (bits 4 and 5: 2 is a DMA
// write), IRQ enable and effect (reverb) enable; bits 14 and 15 the driver sets at start-up, and the
// core keeps them without acting on them.
inline constexpr std::uint16_t kAttrCdMix = 0x01, kAttrExternalMix = 0x02, kAttrCdReverb = 0x04,
                               kAttrExternalReverb = 0x08;
inline constexpr std::uint16_t kAttrDmaMode = 0x30, kAttrDmaWrite = 0x20;
inline constexpr std::uint16_t kAttrIrqEnable = 0x40;
inline constexpr std::uint16_t kAttrEffectEnable = 0x80;
inline constexpr std::uint16_t kAttrBit14 = 0x4000, kAttrBit15 = 0x8000;

// STATX: bit 10 says a transfer is busy; the bits below it the driver waits on after a reset.
inline constexpr std::uint16_t kStatxTransferBusy = 0x400;
inline constexpr std::uint16_t kStatxResetBits = 0x7FF;

// A 20-bit SPU2 word address as its register pair holds it, from a byte address: the high register
// takes the bits from 17 up, the low one bits 1 to 16.
inline constexpr std::uint16_t addressHigh(std::uint32_t byteAddress)
{
    return static_cast<std::uint16_t>(byteAddress >> 17);
}
inline constexpr std::uint16_t addressLow(std::uint32_t byteAddress)
{
    return static_cast<std::uint16_t>((byteAddress >> 1) & 0xFFFF);
}
// EEA holds the work area's end as the high bits of a byte address.
inline constexpr std::uint32_t eeaByteAddress(std::uint32_t eea) { return eea << 17; }

// A voice mask across its register pair: the low 16 voices, then the rest in the low byte.
inline constexpr std::uint32_t kVoiceMaskBits = 0xFFFFFF;
inline constexpr std::uint16_t voiceMaskLow(std::uint32_t mask) { return static_cast<std::uint16_t>(mask & 0xFFFF); }
inline constexpr std::uint16_t voiceMaskHigh(std::uint32_t mask)
{
    return static_cast<std::uint16_t>((mask & kVoiceMaskBits) >> 16);
}

} // namespace ps2_spu2
