// The registration of the translated game functions by guest address, produced with the translated
// code (or the demo game's when no recompiler output is present).
#pragma once

#include "game/native_hot.h"

#include <cstddef>
#include <cstdint>
#include <span>

class PS2Runtime;

void registerAllFunctions(PS2Runtime* runtime);

// One SDK routine of the game's boot executable: its entry address and its symbol name as the
// executable spells it.
struct JxoStubBindRow {
    std::uint32_t address;
    const char* name;
};

// The SDK routines of the game's boot executable that host routines may stand in for, in the order of
// the game's binding table; the rows live for the whole process.
std::span<const JxoStubBindRow> stubBindRows();

// The natively compiled hot functions made with the translated code, one entry per function it has
// (guest address, translated and native function, generation words); empty when it has none.
std::span<const jxo_native::Entry> nativeHotEntries();
