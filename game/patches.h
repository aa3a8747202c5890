// The game patches, native replacements and SDK bindings, registered over the translated functions.
#pragma once

#include "runtime/ps2_translated_code.h"
#include "runtime/ps2_translated_registration.h"

#include <cstdint>
#include <span>

class PS2Runtime;

// The game's remote-SPU2 routine (sceSpu2Remote).
inline constexpr std::uint32_t kRemoteSpu2Routine = 0x2C5AC0;

// Registers the patches by guest address through PS2Runtime::registerFunction, then, as its last step,
// binds the SDK routines of the translated code's binding table that nothing else claims.
void registerPatches(PS2Runtime* runtime);
// The same over a given binding table (the game's is stubBindRows()).
void registerPatches(PS2Runtime* runtime, std::span<const JxoStubBindRow> rows);

// What the runtime remembers of an SDK routine bound by name: the host routine, the row's name and the
// name its cost is charged under ("ps2_stubs::" and the name).
struct JxoBoundStub {
    TranslatedFunction routine = nullptr;
    const char* name = nullptr;
    const char* chargeName = nullptr;
};

// The binding step over a table of rows: each row whose address has no function yet and whose name is
// a host routine's gets the stub trampoline there. The rows must live for the whole process.
void registerStubBindings(PS2Runtime* runtime, std::span<const JxoStubBindRow> rows);
// The bound routine at a guest address, or null.
const JxoBoundStub* findBoundStub(std::uint32_t address);
