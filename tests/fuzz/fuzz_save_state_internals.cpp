// Save-state loading: the input is a state's internal-structures block, which a loading state runs
// through the BIOS section and every component's section in the fixed order, over the machine's
// records. It loads or is refused; reads outside the input and the records are for the sanitizers to
// find, and the load allocates no more than the input's size and a fixed amount (a corrupt string
// length in the serial section must not reach the allocator).
#include "fuzz_target.h"

#include "common/Error.h"
#include "tests/wexlo/savestate/AllocationCounter.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Memory.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The block is a buffer of exactly the input's size, as the archive reader hands it over.
    // A block that loads as far as the IOP section writes the SIF area into the machine's memory.
    static const bool reserved = SysMemory::Allocate();
    if (!reserved)
        quorel::fuzz::broken("the machine's memory could not be reserved");
    std::vector<u8> block(data, data + size);
    Error error;
    test_alloc::TotalSince();
    {
        memLoadingState state(block);
        const bool loaded = state.FreezeBios() && state.FreezeInternals(&error);
        if (loaded && !state.IsOkay())
            quorel::fuzz::broken("a load with its error set succeeded");
        if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
            quorel::fuzz::broken("the cursor left the block");
        // A seed written as a whole state must stay one: when a section's layout changes, the seed's load
        // stops early and every input derived from it stops testing the sections behind it.
        if (std::getenv("QUOREL_FUZZ_MUST_LOAD") && (!loaded || static_cast<size_t>(state.GetCurrentPos()) != size)) {
            const std::string where = "at offset " + std::to_string(state.GetCurrentPos()) + " of "
                                      + std::to_string(size) + " (" + error.GetDescription() + ")";
            quorel::fuzz::broken("a whole state did not load to its end", where.c_str());
        }
    }
    constexpr u64 kFixed = 64 * 1024;
    if (test_alloc::TotalSince() > size + kFixed)
        quorel::fuzz::broken("the load allocated more than the block holds");
    return 0;
}
