// Bounded access to guest main RAM for the host code that reads or writes guest strings and words
// (the boot hooks, the observed system calls): each byte is looked up through the virtual map and
// must land in the exposed main RAM, so a walk stops at an unmapped page, a handler page or the end
// of RAM instead of running through host memory. No handler runs and no exception is raised.
#pragma once

#include "common/Types.h"

#include <cstddef>
#include <string>

// The host byte of a guest virtual address inside main RAM, or null.
u8* eeGuestRamPtr(u32 vaddr);

bool eeGuestRead8(u32 vaddr, u8& value);
bool eeGuestRead32(u32 vaddr, u32& value);
// False, with nothing written, when any byte of the word lies outside RAM.
bool eeGuestWrite8(u32 vaddr, u8 value);
bool eeGuestWrite32(u32 vaddr, u32 value);

// The string at `vaddr`, up to its NUL, the first byte outside RAM, or `max_length` bytes.
std::string eeGuestReadString(u32 vaddr, size_t max_length);
// Writes the bytes of `text` and a terminating NUL from `vaddr` on; stops at the end of RAM. The
// bytes written, the NUL included.
size_t eeGuestWriteString(u32 vaddr, const std::string& text);

// The host bytes a DMA transfer reads at `addr`: main RAM or the scratchpad by the DMA controller's
// translation, with `available` the bytes up to the end of that memory. Null when the address is
// neither (the caller falls back to the virtual map); `zero` is set for the area that reads as zeros.
const u8* eeDmaReadPtr(u32 addr, size_t& available, bool& zero);
