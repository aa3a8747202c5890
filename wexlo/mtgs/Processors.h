// The virtual machine's processor slots: the EE provider table, the IOP provider and the two VU
// providers. The emulated processors are not part of this library; the GS dump replayer installs its
// own EE provider and the interpreters below while it plays a dump.
#pragma once

#include "common/Types.h"

// An EE processor provider, its operations in this order.
struct R5900cpu
{
	void (*Reserve)();
	void (*Shutdown)();
	void (*Reset)();
	void (*Step)();
	void (*Execute)();
	void (*ExitExecution)();
	void (*CancelInstruction)();
	void (*Clear)(u32 address, u32 size);
};

// An IOP processor provider.
struct R3000Acpu
{
	void (*Reserve)();
	void (*Reset)();
	s32 (*ExecuteBlock)(s32 eeCycles);
	void (*Clear)(u32 address, u32 size);
	void (*Shutdown)();
};

// A VU processor provider.
class BaseVUmicroCPU
{
public:
	explicit BaseVUmicroCPU(int index) : m_index(index) {}
	virtual ~BaseVUmicroCPU() = default;
	int Index() const { return m_index; }
	// Drops the provider's execution state; the interpreters here hold none.
	virtual void Reset() {}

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

// The interpreters each boot selects. The EE interpreter is not part of this library: its table runs
// nothing.
extern R5900cpu intCpu;
extern InterpVU0 CpuIntVU0;
extern InterpVU1 CpuIntVU1;

extern R5900cpu* Cpu;
extern R3000Acpu* psxCpu;
extern R3000Acpu psxInt;
extern BaseVUmicroCPU* CpuVU0;
extern BaseVUmicroCPU* CpuVU1;
