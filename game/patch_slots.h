// The replaced-function slots: for every replacement that wraps what was registered at its address,
// the function registered there just before it (null when none was). Registration fills them; the
// replacement calls through its own slot, one load and no lookup.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>

namespace jxo::patches {

template <std::uint32_t Address>
struct Slot {
    static inline TranslatedFunction function = nullptr;
};

// Stores what the runtime has at `Address` in its slot and returns it (null when nothing is there).
template <std::uint32_t Address>
TranslatedFunction takeSlot(PS2Runtime* runtime)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    Slot<Address>::function = base->hasFunction(Address) ? base->lookupFunction(Address) : nullptr;
    return Slot<Address>::function;
}

// The slot of the replacement at `address`, or null for an address without one.
const TranslatedFunction* replacedSlot(std::uint32_t address);

} // namespace jxo::patches
