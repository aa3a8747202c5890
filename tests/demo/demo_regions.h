// The demo scene's pieces in a shown frame, each with how exactly two renderers must agree there, and
// the places where the hardware renderer is known to draw otherwise: shared by the cross-renderer checks.
#pragma once

#include "demo/demo_program.h"

#include <array>
#include <cstdint>
#include <vector>

namespace jxo::demo::check {

constexpr int kTolerance = 2;

enum class PixelClass { Exact, Tolerant };

struct Region {
    const char* name;
    PixelClass cls;
    std::uint32_t x0, y0, x1, y1;
};

// The pieces of a frame whose Gouraud strip was drawn at `offset`; a pixel in none of them is the
// clear's. The first region that holds a pixel is its class.
inline std::vector<Region> sceneRegions(std::uint32_t offset)
{
    return {
        {"trilinear quad", PixelClass::Exact, kMipX0, kMipY0, kMipX0 + kMipSize, kMipY0 + kMipSize},
        {"fogged sprite", PixelClass::Exact, kFog.x0, kFog.y0, kFog.x1, kFog.y1},
        {"alpha-tested sprite", PixelClass::Exact, kAlphaX0, kAlphaY0, kAlphaX0 + kAlphaSize, kAlphaY0 + kAlphaSize},
        {"32-bit target", PixelClass::Tolerant, kTargetShownX, kTargetShownY, kTargetShownX + kTargetWidth,
         kTargetShownY + kTargetHeight},
        {"16-bit target", PixelClass::Exact, kTarget16ShownX, kTarget16ShownY, kTarget16ShownX + kTarget16Size,
         kTarget16ShownY + kTarget16Size},
        {"channel shuffle", PixelClass::Tolerant, kShuffleX, kShuffleY, kShuffleX + kTargetWidth,
         kShuffleY + kTargetHeight},
        {"move", PixelClass::Exact, kMoveX, kMoveY, kMoveX + (kMoveSource.x1 - kMoveSource.x0),
         kMoveY + (kMoveSource.y1 - kMoveSource.y0)},
        {"paletted sprite", PixelClass::Exact, kTexturedX, kTexturedY, kTexturedX + kTextureSize * kTexturedScale,
         kTexturedY + kTextureSize * kTexturedScale},
        {"blended sprite", PixelClass::Exact, kBlendX0, kBlendY0, kBlendX1, kBlendY1},
        {"Gouraud strip", PixelClass::Tolerant, kStrip[0].x + offset, kStrip[0].y, kStrip[3].x + offset + 1,
         kStrip[3].y + 1},
        {"clear", PixelClass::Exact, 0, 0, kFrameWidth, kFrameHeight},
    };
}

// Where the hardware renderer is known to draw otherwise today, with the cause: reported, not counted.
struct KnownDifference {
    const char* cause;
    std::uint32_t x0, y0, x1, y1;
};
// None today.
inline constexpr std::array<KnownDifference, 0> kKnownDifferences{};

} // namespace jxo::demo::check
