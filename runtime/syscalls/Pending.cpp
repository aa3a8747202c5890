// Kernel operations whose services are not part of this build yet. Each ends the calling guest thread
// with its own name, which becomes the run's terminal outcome; each leaves this list when its service
// is built.
#include "runtime/syscalls/ps2_syscalls.h"

#include <stdexcept>

#define PS2_PENDING_SYSCALL(name)                                                                                      \
    void name(std::uint8_t*, R5900Context*, PS2Runtime*)                                                               \
    {                                                                                                                  \
        throw std::logic_error("ps2_syscalls::" #name ": not available in this build");                                \
    }

namespace ps2_syscalls {

// OSD configuration.
PS2_PENDING_SYSCALL(SetOsdConfigParam)
PS2_PENDING_SYSCALL(GetOsdConfigParam)
PS2_PENDING_SYSCALL(SetOsdConfigParam2)
PS2_PENDING_SYSCALL(GetOsdConfigParam2)

} // namespace ps2_syscalls
