// The bound-workload reader: any text either parses or fails with a std::runtime_error that says why.
#include "fuzz_target.h"

#include "runtime/ps2_bound_workload.h"

#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)gate3ParseBoundWorkloadV1(text);
    } catch (const std::runtime_error& e) {
        if (e.what()[0] == '\0')
            quorel::fuzz::broken("bound workload: a failure without a message");
    } catch (const std::exception& e) {
        quorel::fuzz::broken("bound workload: a failure that is not std::runtime_error:", e.what());
    }
    return 0;
}
