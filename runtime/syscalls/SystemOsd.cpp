// The console's own configuration (the settings of its system menu) as the guest reads and writes it:
// two words, defaults with the run's time zone on first use, and the conversions to the guest's word
// and block.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace ps2_syscalls {

namespace {

using detail::setReturn;

// Bits 1 and 2 hold the screen type; the value 3 is replaced by 0, so 0x12017 becomes 0x12011.
std::uint32_t screenTypeFixed(std::uint32_t word) { return ((word >> 1) & 3) == 3 ? word & ~0x6u : word; }
// Bits 13 to 15 hold the version. Values above 2 read as 1, the same rule withVersion applies when
// storing.
std::uint32_t versionOf(std::uint32_t word)
{
    const std::uint32_t version = (word >> 13) & 7;
    return version > 2 ? 1 : version;
}
std::uint32_t withVersion(std::uint32_t word, std::uint32_t version)
{
    return (word & ~(7u << 13)) | ((version > 2 ? 1 : version) << 13);
}
std::uint32_t languageOf(std::uint32_t word) { return (word >> 16) & 0x1F; }
// Bits 14 and 15 of the second word, where 3 counts as 0.
std::uint32_t dateBits(std::uint32_t second) { return ((second >> 14) & 3) == 3 ? 0 : (second >> 14) & 3; }

// The block as GetOsdConfigParam2 writes it.
void blockOf(std::uint32_t word, std::uint32_t second, std::uint8_t block[4])
{
    block[0] = static_cast<std::uint8_t>(second & 0xFF);
    // Bits 12 and 13 move to 4 and 5, and the date bits to 6 and 7. Version and language come from
    // the first word, so the second word's copies don't show here. The defaults give the bytes 0,
    // 0, 1, 1.
    block[1] = static_cast<std::uint8_t>((((second >> 12) & 3) << 4) | (dateBits(second) << 6));
    block[2] = static_cast<std::uint8_t>(versionOf(word));
    block[3] = static_cast<std::uint8_t>(languageOf(word));
}

void badAddress(R5900Context* ctx, const char* operation, std::uint32_t address)
{
    std::fprintf(stderr, "PS2 %s error: Invalid parameter address: 0x%x\n", operation, address);
    setReturn(ctx, -1);
}

} // namespace

// Takes g_osd_mutex itself, so a caller must not hold it already. The runtime is needed only until
// the configuration is set; later calls may pass null.
void ensureOsdConfigInitialized(PS2Runtime* runtime)
{
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    if (g_osd_config_initialized)
        return;
    if (!runtime)
        throw std::logic_error("Gate3 OSD timezone: workload RTC offset unbound");
    // The zone fills the top eleven bits as a signed number, hence the clamp: 540 minutes gives
    // 0x43812011. The cast to unsigned keeps the low bits of a negative zone through the shift.
    const std::int32_t zone = std::clamp(runtime->gate3OsdTimezoneMinutesV1(), -1024, 1023);
    g_osd_config_raw = (static_cast<std::uint32_t>(zone) << 21) | 0x12011u;
    g_osd_config2_raw = 0x1010000u;
    g_osd_config_initialized = true;
}

void GetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t address = detail::a0(ctx);
    // The whole word inside its region: a word at the last bytes of RDRAM or of the scratchpad is refused.
    std::uint8_t* out = getMemRange(rdram, address, 4);
    if (!out) {
        badAddress(ctx, "GetOsdConfigParam", address);
        return;
    }
    ensureOsdConfigInitialized(runtime);
    std::uint32_t word = 0;
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        word = g_osd_config_raw;
    }
    detail::writeLe32(out, word);
    setReturn(ctx, 0);
}

// Doesn't fetch the defaults first, since the guest supplies the whole first word. Setting the
// flag keeps a later first read from replacing it with them.
void SetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = detail::a0(ctx);
    const std::uint8_t* in = getMemRange(rdram, address, 4);
    if (!in) {
        badAddress(ctx, "SetOsdConfigParam", address);
        return;
    }
    const std::uint32_t given = detail::readLe32(in);
    const std::uint32_t word = withVersion(screenTypeFixed(given), (given >> 13) & 7);
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    const std::uint32_t previous = g_osd_config2_raw;
    // The second word keeps its low byte, bits 12 and 13 and its date bits; version and language
    // are taken from the new first word so that both agree.
    g_osd_config2_raw = (previous & 0xFFu) | (previous & 0x3000u) | (dateBits(previous) << 14) | (versionOf(word) << 16)
                        | (languageOf(given) << 24);
    g_osd_config_raw = word;
    g_osd_config_initialized = true;
    setReturn(ctx, 0);
}

void GetOsdConfigParam2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t address = detail::a0(ctx), size = detail::a1(ctx);
    ensureOsdConfigInitialized(runtime);
    if (size == 0) {
        setReturn(ctx, 0);
        return;
    }
    std::uint8_t block[4];
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        blockOf(g_osd_config_raw, g_osd_config2_raw, block);
    }
    // At most four bytes are written, and fewer if the guest asks for fewer. Each address is
    // checked on its own, so a failure midway leaves the earlier bytes written and names the one
    // that failed.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(size, 4); ++i) {
        std::uint8_t* out = rdram ? getMemPtr(rdram, address + i) : nullptr;
        if (!out) {
            badAddress(ctx, "GetOsdConfigParam2", address + i);
            return;
        }
        *out = block[i];
    }
    setReturn(ctx, 0);
}

void SetOsdConfigParam2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t address = detail::a0(ctx), size = detail::a1(ctx);
    ensureOsdConfigInitialized(runtime);
    if (size == 0) {
        setReturn(ctx, 0);
        return;
    }
    std::uint32_t word = 0;
    std::uint8_t block[4];
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        word = g_osd_config_raw;
        // Starts from the current settings, so bytes beyond the given size keep their present
        // values.
        blockOf(word, g_osd_config2_raw, block);
    }
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(size, 4); ++i) {
        const std::uint8_t* in = rdram ? getMemPtr(rdram, address + i) : nullptr;
        // Returns before either stored word changes, so a block that can't be read in full has no
        // effect.
        if (!in) {
            badAddress(ctx, "SetOsdConfigParam2", address + i);
            return;
        }
        block[i] = *in;
    }
    const std::uint32_t version = block[2] > 2 ? 1 : block[2];
    // Packs the block back, the reverse of blockOf: bytes 0x05, 0x50, 2, 3 give 0x3025005.
    const std::uint32_t second = block[0] | (((block[1] >> 4) & 3u) << 12)
                                 | ((((block[1] >> 6) & 3u) == 3 ? 0 : ((block[1] >> 6) & 3u)) << 14) | (version << 16)
                                 | (static_cast<std::uint32_t>(block[3]) << 24);
    word = screenTypeFixed(word);
    // The first word takes the block's version only if the guest supplied byte 2, and its language
    // only if it supplied byte 3. Just five bits of the language fit there: 0x25 is stored as 5,
    // while the second word holds the full byte.
    word = withVersion(word, size >= 3 ? (second >> 16) & 7 : (word >> 13) & 7);
    if (size >= 4)
        word = (word & ~(0x1Fu << 16)) | ((block[3] & 0x1Fu) << 16);
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    g_osd_config_raw = word;
    g_osd_config2_raw = second;
    g_osd_config_initialized = true;
    setReturn(ctx, 0);
}

} // namespace ps2_syscalls
