// VU1 microprograms (the inputs of vu1_program) in the verified loop: every slot's upper operation
// runs on the table-driven fast path and on the lane-by-lane reference from the same registers, and
// the two must agree on every register and flag. The switch is set before the first VU call of the
// process, as the process-wide switches are read once.
#include "vu1_program.h"

#include <cstdlib>

namespace {

const bool s_verifying = [] {
    ::setenv("JXO_VU_VERIFY", "1", 1);
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quorel::fuzz::Vu1Machine* machine = new quorel::fuzz::Vu1Machine();
    if (!s_verifying || !jxo::vu::settings().verify)
        quorel::fuzz::broken("VU1: the verified loop is not on");
    const std::uint64_t before = machine->vu1.fastPathMismatches;
    quorel::fuzz::runVu1Program(*machine, data, size);
    if (machine->vu1.fastPathMismatches != before)
        quorel::fuzz::broken("VU1: the fast upper path and the reference differ (see the [vu-verify] lines)");
    return 0;
}
