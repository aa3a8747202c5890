// The owner timeline of the GS owner stream: scopes that record where GS work ran.
#pragma once

#include <cstdint>

namespace jxo::gate4 {

enum class OwnerKind : std::uint8_t {
    VifDma = 1,
    Vif1Data = 2,
    ArbiterDrain = 3,
    GifSink = 4,
    RegisterPairs = 5,
    FieldAdvance = 6,
};

// Records its start and end in the owner timeline while that trace is enabled. The trace is not built
// yet, so a scope records nothing.
class OwnerScope {
public:
    OwnerScope(OwnerKind, std::uint64_t) {}
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;
};

} // namespace jxo::gate4
