// What the demo program's VIF1 and GIF chains deliver to the GS in field s, as the program rewrites
// them for that field: the DIRECT payload (PATH2) and the PATH3 payload (the image and its CLUT, then
// the mip levels, first in field 0). Tests replay them without running the program.
#pragma once

#include "demo/demo_program.h"

#include <cstdint>
#include <vector>

namespace jxo::demo {

inline std::vector<Quad> path2Packet(std::uint32_t s)
{
    std::vector<Quad> q(kVif1Chain.begin() + 2, kVif1Chain.begin() + 15);
    q[kFrameRegOffset / 16 - 2][0] = (kFrameBufferWidth << 16) | framePage(drawnBuffer(s));
    for (std::size_t k = 0; k < kVertices.size(); ++k) {
        Quad v = kVertices[k];
        if (k % 2 == 1)
            v[0] += stripOffset(s) * 16;
        q.push_back(v);
    }
    return q;
}

inline std::vector<Quad> path3Packet(std::uint32_t s)
{
    std::vector<Quad> q;
    if (s == 0) {
        q.assign(kUploadChain.begin() + 1, kUploadChain.end());
        q.insert(q.end(), kMipUploadChain.begin() + 1, kMipUploadChain.end());
    }
    q.insert(q.end(), kGifChain.begin() + 1, kGifChain.end());
    std::vector<Quad> scene(kScene.q.begin() + 1, kScene.q.begin() + static_cast<std::ptrdiff_t>(kScene.size));
    scene[kScene.alphaTest - 1][0] = kAlphaTestBase | (afailMode(s) << 12);
    const std::uint32_t bitblt = (kFrameBufferWidth << 16) | (drawnBuffer(s) << 13);
    scene[kScene.move - 1][0] = bitblt;
    scene[kScene.move - 1][1] = bitblt;
    for (const std::size_t frame : {kScene.shuffleFrame, kScene.showFrame})
        scene[frame - 1][0] = (kFrameBufferWidth << 16) | framePage(drawnBuffer(s));
    q.insert(q.end(), scene.begin(), scene.end());
    return q;
}

} // namespace jxo::demo
