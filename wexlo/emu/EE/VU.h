// The VU0 and VU1 memories and processor providers. The VU interpreters are not part of this library
// yet: the memories are plain blocks (wexlo/emu/EE/MachineMemory.cpp) and the providers run nothing.
#pragma once

#include "common/Types.h"

struct VURegs
{
	u8* Mem; // data memory
	u8* Micro; // micro memory
	u32 MemSize;
	u32 MicroSize;
	// The register state a VU1 thread takes over from a save state: the integer registers' part
	// (8 bytes) and the floating registers' part (32 bytes).
	alignas(16) u8 VIState[8] = {};
	alignas(16) u8 VFState[32] = {};
	// The integer registers 0-15 and the control registers 16-31 (27 CMSAR0, 29 VPU-STAT in VU0's).
	u32 VI[32] = {};
	// The unit's cycle counter.
	u64 cycle = 0;
};

namespace VUReg
{
	inline constexpr int CMSAR0 = 27;
	inline constexpr int VPU_STAT = 29;
} // namespace VUReg

// VU0 (4 KiB data, 4 KiB micro memory) and VU1 (16 KiB each).
extern VURegs vuRegs[2];

// The VPU status register, one byte per VU (VU1's second).
extern u8 vpuStat[2];

// Clears both VUs' data and micro memories.
void vuMemReset();

// The EE's calls of VU0 micro programs. VU0 runs no micro program yet: waiting for one finds none
// running, and a start is recorded and runs nothing.
void _vu0FinishMicro();
// Starts VU0 at `address` (in instruction pairs).
void vu0ExecMicro(u32 address);

namespace VUInternal
{
	struct MicroCalls
	{
		u32 finishes;
		u32 starts;
		u32 last_start;
	};
	const MicroCalls& GetMicroCallsForTest();
	void ClearMicroCallsForTest();
} // namespace VUInternal

// A VU processor provider.
class BaseVUmicroCPU
{
public:
	explicit BaseVUmicroCPU(int index) : m_index(index) {}
	virtual ~BaseVUmicroCPU() = default;
	int Index() const { return m_index; }
	// Drops the provider's execution state; the interpreters here hold none.
	virtual void Reset() {}
	// Lets the unit catch up with the EE's cycle counter; the interpreters here run nothing.
	virtual void ExecuteBlock(bool startUp) { (void)startUp; }
	// Runs the unit until it advanced by `cycles` or stopped; the interpreters here run nothing.
	virtual void Execute(u32 cycles) { (void)cycles; }
	// Forgets what the provider derived from `size` bytes of micro memory at `addr`, before they change.
	virtual void Clear(u32 addr, u32 size)
	{
		(void)addr;
		(void)size;
	}

private:
	int m_index;
};

class InterpVU0 final : public BaseVUmicroCPU
{
public:
	InterpVU0() : BaseVUmicroCPU(0) {}
};

class InterpVU1 final : public BaseVUmicroCPU
{
public:
	InterpVU1() : BaseVUmicroCPU(1) {}
};

extern InterpVU0 CpuIntVU0;
extern InterpVU1 CpuIntVU1;
// The providers a machine runs; null while none runs.
extern BaseVUmicroCPU* CpuVU0;
extern BaseVUmicroCPU* CpuVU1;
