// How the registration reads the enhancement and diagnostic switches: one pure reading per variable,
// from its text (null when unset), so each reads the same at registration and under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jxo::patches {

// A boolean switch: set, not empty, first character not '0'.
bool switchOn(const char* value);

// JXO_KV4_CAR_LOD: the threshold factor ("best": 1e30, else strtof); none when unset or empty. The
// replacement goes in only for a factor above 1.
std::optional<float> carLodFactor(const char* value);
inline bool carLodApplies(float factor) { return factor > 1.0f; }
inline constexpr float kCarLodBest = 1e30f;

// JXO_KV4_CAR_ZTIE: strtol base 10, 1 to 4096; none otherwise.
std::optional<std::uint32_t> carDepthTieAmount(const char* value);

// JXO_KV4_DRAW_DISTANCE: strtol base 10, at least 1, then at most 32 sections; none otherwise.
std::optional<std::uint32_t> drawDistanceSections(const char* value);
inline constexpr std::uint32_t kDrawDistanceMaxSections = 32;

// JXO_KV4_WIDESCREEN: the aspect ("1" or "16:9", "16:10", "21:9"); none for any other text, which
// the registration reports as ignored. The factor the readers apply is 1.3333334 / aspect.
std::optional<float> widescreenAspect(const char* value);
inline float widescreenFactor(float aspect) { return 1.3333334f / aspect; }

// JXO_FN_HITS: "all", or hexadecimal addresses read as strtoul base 16 reads them (leading blanks and
// 0x accepted, one comma after a number skipped), up to the first text that is no number; zeros skipped.
struct FnHitsList {
    bool all = false;
    std::vector<std::uint32_t> addresses;
};
std::optional<FnHitsList> fnHitsList(const char* value);

// JXO_KV4_FAST_UNPACK when on: 2 for "verify", else 1; 0 when off.
int fastUnpackMode(const char* value);

} // namespace jxo::patches
