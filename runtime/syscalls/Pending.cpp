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

// Alarms, interrupt and DMA handlers, the VSync flag.
PS2_PENDING_SYSCALL(SetAlarm)
PS2_PENDING_SYSCALL(CancelAlarm)
PS2_PENDING_SYSCALL(iCancelAlarm)
PS2_PENDING_SYSCALL(AddIntcHandler)
PS2_PENDING_SYSCALL(RemoveIntcHandler)
PS2_PENDING_SYSCALL(AddDmacHandler)
PS2_PENDING_SYSCALL(RemoveDmacHandler)
PS2_PENDING_SYSCALL(EnableIntc)
PS2_PENDING_SYSCALL(DisableIntc)
PS2_PENDING_SYSCALL(EnableDmac)
PS2_PENDING_SYSCALL(DisableDmac)
PS2_PENDING_SYSCALL(iEnableIntc)
PS2_PENDING_SYSCALL(iDisableIntc)
PS2_PENDING_SYSCALL(iEnableDmac)
PS2_PENDING_SYSCALL(iDisableDmac)
PS2_PENDING_SYSCALL(EnableIntcHandler)
PS2_PENDING_SYSCALL(DisableIntcHandler)
PS2_PENDING_SYSCALL(EnableDmacHandler)
PS2_PENDING_SYSCALL(DisableDmacHandler)
PS2_PENDING_SYSCALL(SetVSyncFlag)

} // namespace ps2_syscalls
