// VU1 microprograms as code-memory bytes, run in the default configuration with a bounded budget.
#include "vu1_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quorel::fuzz::Vu1Machine* machine = new quorel::fuzz::Vu1Machine();
    quorel::fuzz::runVu1Program(*machine, data, size);
    return 0;
}
