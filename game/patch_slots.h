// The replaced-function slots: for every replacement that wraps what was registered at its address,
// the function registered there just before it (null when none was). Registration fills them; the
// replacement calls through its own slot, one load and no lookup.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>

namespace jxo::patches {

// Where several replacements stack at one address, each has a slot of its own (Layer 1, 2, ... for
// the later ones).
template <std::uint32_t Address, int Layer = 0>
struct Slot {
    static inline TranslatedFunction function = nullptr;
};

// Stores what the runtime has at `Address` in its slot and returns it (null when nothing is there).
template <std::uint32_t Address, int Layer = 0>
TranslatedFunction takeSlot(PS2Runtime* runtime)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    Slot<Address, Layer>::function = base->hasFunction(Address) ? base->lookupFunction(Address) : nullptr;
    return Slot<Address, Layer>::function;
}

// The slot of the first replacement at `address`, or null for an address without one.
const TranslatedFunction* replacedSlot(std::uint32_t address);

} // namespace jxo::patches
