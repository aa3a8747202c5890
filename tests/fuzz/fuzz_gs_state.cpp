// GS state load, then save: the first byte picks the layout version (0 to 9, 10 is refused), the rest
// fills the layout's registers and transfer record and then its GIF path records and Q; the 4 MiB of
// local memory between them take a fixed pattern. A state that loads saves to a buffer that loads
// again and saves to the same bytes; a version 9 buffer saves back to what was loaded, apart from
// what a load clears: the bits of XYOFFSET other than OFX and OFY, CPSM's bits 0 and 2 in the TEX0
// of the context PRIM selects (its handler runs), the reserved bytes (saved as zeros), the first
// TRXREG slot (the load takes the second), the register nibbles past NREG of an idle GIF path and
// the records of GIF paths in the middle of a tag (restarted at their first register). A state whose upload still holds bytes in the staging buffer, which a save never
// leaves, is only checked for the second round trip.
#include "fuzz_target.h"

#include "wexlo/GS/GSState.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class FuzzState final : public GSState {
public:
    void Draw() override {}
    bool IsCoverageAlphaSupported() override { return IsCoverageAlpha(); }
};

constexpr std::size_t kLocalMemory = 4u << 20;
constexpr std::size_t kTail = 4 * 20 + 4;
constexpr std::size_t kPathsAt9 = 425 + kLocalMemory;

// Where the local memory starts in a layout version.
std::size_t headBytes(u32 version)
{
    const std::size_t regs = 4 + 15 * 8 + (version <= 6 ? 8 : 0);
    const std::size_t context = 12 * 8 + (version <= 6 ? 8 : 0) + (version <= 4 ? 28 : 0);
    return regs + 2 * context + 32 + 8 + (version >= 9 ? 69 : 8);
}

std::vector<u8> Save(GSState& gs)
{
    std::vector<u8> out(GSState::FREEZE_SIZE, 0xA5);
    freezeData fd{static_cast<int>(out.size()), out.data()};
    if (gs.Freeze(&fd, false) != 0)
        quorel::fuzz::broken("GS state: a loaded state does not save");
    return out;
}

u64 Le64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// The bytes of a version 9 buffer as a save after its load gives them.
std::vector<u8> AsSavedAfterLoad(std::vector<u8> b)
{
    std::memcpy(b.data() + 108, b.data() + 116, 8);
    for (std::size_t context : {124u, 220u}) {
        const u64 xyoffset = Le64(b.data() + context) & 0x0000FFFF0000FFFFull;
        std::memcpy(b.data() + context, &xyoffset, 8);
    }
    // The TEX0 of the context PRIM selects goes through its handler, which keeps CPSM's bits 1 and 3.
    const std::size_t tex0 = ((Le64(b.data() + 4) >> 9) & 1 ? 220 : 124) + 8;
    const u64 applied = Le64(b.data() + tex0) & ~(u64(0x5) << 51);
    std::memcpy(b.data() + tex0, &applied, 8);
    std::memset(b.data() + 348, 0, 8);
    for (int p = 0; p < 4; ++p) {
        u8* record = b.data() + kPathsAt9 + 20 * p;
        const u64 tag = Le64(record);
        if ((tag & 0x7FFF) != 0) {
            std::memset(record, 0, 20); // compared separately: restarted at its first register
            continue;
        }
        const u32 nreg = (tag >> 60) == 0 ? 16 : static_cast<u32>(tag >> 60);
        u64 regs = Le64(record + 8);
        if (nreg < 16)
            regs &= (u64(1) << (4 * nreg)) - 1;
        std::memcpy(record + 8, &regs, 8);
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzState* gs = new FuzzState();
    static const std::vector<u8> pattern = [] {
        std::vector<u8> p(kLocalMemory);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<u8>((i * 2654435761u) >> 24);
        return p;
    }();
    if (size == 0)
        return 0;
    const u32 version = data[0] % 11;
    const std::size_t head = headBytes(version);
    const int layout = GSState::FreezeSize(version);
    std::vector<u8> buffer(static_cast<std::size_t>(layout), 0);
    std::memcpy(buffer.data(), &version, 4);
    const std::size_t given = size - 1;
    std::memcpy(buffer.data() + 4, data + 1, std::min(given, head - 4));
    std::memcpy(buffer.data() + head, pattern.data(), kLocalMemory);
    if (given > head - 4)
        std::memcpy(buffer.data() + head + kLocalMemory, data + 1 + (head - 4), std::min(given - (head - 4), kTail));

    gs->Reset(true);
    freezeData fd{layout, buffer.data()};
    const int loaded = gs->Defrost(&fd);
    if (loaded != 0) {
        if (loaded != -1)
            quorel::fuzz::broken("GS state: a refusal other than -1");
        return 0;
    }
    if (version >= 10)
        quorel::fuzz::broken("GS state: a version past the current one loaded");
    const std::vector<u8> first = Save(*gs);
    std::vector<u8> again = first;
    freezeData fd2{static_cast<int>(again.size()), again.data()};
    if (gs->Defrost(&fd2) != 0)
        quorel::fuzz::broken("GS state: a saved state does not load");
    if (Save(*gs) != first)
        quorel::fuzz::broken("GS state: a saved state does not save back to the same bytes");

    if (version == 9) {
        s32 start, end;
        std::memcpy(&start, buffer.data() + 416, 4);
        std::memcpy(&end, buffer.data() + 420, 4);
        if (buffer[424] == 1 && start != end)
            return 0;
        if (AsSavedAfterLoad(first) != AsSavedAfterLoad(buffer))
            quorel::fuzz::broken("GS state: a version 9 state does not save back to what was loaded");
    }
    return 0;
}
