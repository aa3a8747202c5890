// GIF transfer into a GS state with its real register handlers, vertex kicks and flushes; the state
// is reset before every input.
#include "fuzz_target.h"

#include "wexlo/GS/GSState.h"

#include <cstring>
#include <vector>

namespace {

// Every renderer answers the coverage-alpha query (the state's own answer is a failed assertion);
// this one answers as the software renderer does.
class FuzzState final : public GSState {
public:
    void Draw() override {}
    bool IsCoverageAlphaSupported() override { return IsCoverageAlpha(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzState* gs = new FuzzState();
    // The transfer reads whole quadwords from 16-byte aligned memory.
    const std::size_t quadwords = size / 16;
    static std::vector<GSVector4i> packet;
    packet.assign(quadwords, GSVector4i::zero());
    if (quadwords > 0)
        std::memcpy(packet.data(), data, quadwords * 16);
    gs->Reset(true);
    gs->Transfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(quadwords));
    return 0;
}
