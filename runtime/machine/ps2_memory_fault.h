// The failure of a guest memory access itself: an unaligned access, a TLB miss or an access past the
// end of an area. The runtime's load and store calls turn exactly these into guest address-error
// exceptions; every other failure raised during an access (a protocol error, a bridge failure inside a
// DMA start, the end of a guest thread or of a bounded run) passes through to the caller.
#pragma once

#include <stdexcept>
#include <string>

namespace jxo {

class GuestMemoryFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace jxo
