// The IOP's services the VM manager calls: the folder the emulated host file system maps to, the
// emulated I/O manager's files and the FireWire controller's register image (the BIOS load is
// wexlo/emu/IOP/BiosTools.h). The host folder and the files are wexlo/emu/IOP/Ioman.cpp; FireWire is
// wexlo/emu/IOP/IopFireWire.cpp.
#pragma once

#include "common/Types.h"

#include <string>

// The folder that "host:" paths resolve against: the folder of `path` (the booted executable or the
// disc image), or none, so that no host path resolves.
void Hle_SetHostRoot(const char* path);
void Hle_ClearHostRoot();
// Allocates FireWire's zero-filled register image and clears its PHY bytes: 0 on success, -1 (logged)
// when the allocation fails. Until it runs, and after FWclose, the registers read 0 and ignore writes.
int FWopen();
void FWclose();

// The USB controller's and the DEV9's interrupts: the IOP's USB or DEV9 event `cycles` IOP cycles
// ahead, which raises line 22 (line 13 when the DEV9 still has an enabled status bit). The USB
// requests are also counted, for the controller's tests (wexlo/emu/IOP/IopIrq.cpp).
void usbIrq(int cycles);
void dev9Irq(int cycles);

namespace IopIrq
{
	struct UsbRequests
	{
		u64 count;       // requests since the last reset
		int last_cycles; // the delay of the latest request
	};
	UsbRequests GetUsbRequests();
	void ResetUsbRequests();
} // namespace IopIrq

namespace R3000A::ioman
{
	// Closes the emulated I/O manager's open files and folders; the host folder stays.
	void reset();
} // namespace R3000A::ioman

#include "common/MemoryInterface.h"

// IOP memory as the debugger and the patch engine reach it: 8-, 16- and 32-bit values through the
// IOP's accessors (always valid), blocks through its page tables only; 64- and 128-bit accesses are
// not served.
class IOPMemoryInterface final : public MemoryInterface
{
public:
	u8 Read8(u32 address, bool* valid = nullptr) override;
	u16 Read16(u32 address, bool* valid = nullptr) override;
	u32 Read32(u32 address, bool* valid = nullptr) override;
	u64 Read64(u32 address, bool* valid = nullptr) override;
	u128 Read128(u32 address, bool* valid = nullptr) override;
	bool ReadBytes(u32 address, void* buffer, u32 size) override;

	bool Write8(u32 address, u8 value) override;
	bool Write16(u32 address, u16 value) override;
	bool Write32(u32 address, u32 value) override;
	bool Write64(u32 address, u64 value) override;
	bool Write128(u32 address, u128 value) override;
	bool WriteBytes(u32 address, const void* buffer, u32 size) override;

	bool CompareBytes(u32 address, const void* buffer, u32 size) override;
};
