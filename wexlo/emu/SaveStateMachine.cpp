// The machine's part of the freeze protocol: the BIOS check, and every component's section in the state
// format's fixed order, the serial interfaces through a state stream.
#include "wexlo/SaveState.h"

#include "common/Console.h"
#include "common/Error.h"
#include "spu2/Host.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/StateWrapper.h"

#include <algorithm>
#include <cstring>

// Passes copies of the running BIOS's checksum and description through the stream, so that a load
// overwrites only the locals and the two can be compared. A mismatch is reported but does not fail
// the section; a bad tag or a stream error does.
bool SaveStateBase::FreezeBios()
{
	if (!FreezeTag("BIOS"))
		return false;

	u32 checksum = BiosChecksum;
	char description[256] = {};
	// At most 255 characters are copied, so the last byte stays zero, and a shorter description is
	// followed by zeros in the fixed 256-byte field.
	std::strncpy(description, BiosDescription.c_str(), sizeof(description) - 1);
	Freeze(checksum);
	FreezeMem(description, sizeof(description));

	if (checksum != BiosChecksum)
	{
		// After a load the array holds the state's bytes, which need not end in a zero, and %s
		// would read past them.
		description[sizeof(description) - 1] = '\0';
		Console.Error("\n  Warning: BIOS Version Mismatch, savestate may be unstable!");
		Console.Error("    Current BIOS:   %s (crc=0x%08x)\n    Savestate BIOS: %s (crc=0x%08x)\n", BiosDescription.c_str(),
			BiosChecksum, description, checksum);
	}
	return IsOkay();
}

bool SaveStateBase::cpuRegsFreeze()
{
	if (!FreezeTag("cpuRegs"))
		return false;
	Freeze(_cpuRegistersPack.cpuRegs);
	Freeze(psxRegs);
	Freeze(_cpuRegistersPack.fpuRegs);
	Freeze(tlb);
	Freeze(cachedTlbs);
	Freeze(AllowParams1);
	Freeze(AllowParams2);
	return IsOkay();
}

bool SaveStateBase::cyclesFreeze()
{
	if (!FreezeTag("Cycles"))
		return false;
	Freeze(EEsCycle);
	Freeze(EEoCycle);
	Freeze(nextDeltaCounter);
	Freeze(nextStartCounter);
	Freeze(psxNextStartCounter);
	Freeze(psxNextDeltaCounter);
	return IsOkay();
}

// The order of the calls is the layout of the data, so loading has to make them exactly as saving
// did. The first failure ends the chain, with the sections before it already processed.
bool SaveStateBase::FreezeInternals(Error* error)
{
	if (!vmFreeze())
		return false;

	if (!cpuRegsFreeze())
		return false;

	if (!cyclesFreeze())
		return false;

	if (!FreezeTag("EE-Subsystems"))
		return false;
	if (!rcntFreeze() || !memFreeze(error) || !gsFreeze() || !vuMicroFreeze() || !vuJITFreeze() || !vif0Freeze() ||
		!vif1Freeze() || !sifFreeze() || !ipuFreeze() || !ipuDmaFreeze() || !gifFreeze() || !gifDmaFreeze() || !sprFreeze() ||
		!mtvuFreeze())
		return false;

	if (!FreezeTag("IOP-Subsystems"))
		return false;
	FreezeMem(iopSifArea(), static_cast<int>(IopMemLayout::SifSize));
	if (!psxRcntFreeze())
		return false;

	if (!FreezeSerialInterfaces())
		return false;

	if (!cdrFreeze() || !cdvdFreeze() || !deci2Freeze() || !InputRecordingFreeze())
		return false;
	return handleFreeze();
}

// The serial interfaces go through a state stream: the section has no length of its own, only what
// parsing it again gives.
bool SaveStateBase::FreezeSerialInterfaces()
{
	if (m_error)
		return false;

	// One lambda serves both directions, which keeps the devices in the same order; the first that
	// fails stops the rest.
	auto do_state = [](StateWrapper& sw)
	{
		return g_Sio0.DoState(sw) && g_Sio2.DoState(sw) && g_MultitapArr[0].DoState(sw) && g_MultitapArr[1].DoState(sw) &&
			!sw.HasError();
	};

	if (IsSaving())
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, g_SaveVersion);
		if (!do_state(sw))
			return false;
		FreezeMem(const_cast<u8*>(stream.GetBuffer().data()), static_cast<int>(stream.GetPosition()));
		return IsOkay();
	}

	// Clamping the index to the size keeps the subtraction from wrapping: with 100 bytes and an
	// index of 120 the stream gets 0 bytes.
	const u32 remaining = static_cast<u32>(m_memory.size() - std::min(m_memory.size(), static_cast<size_t>(m_idx)));
	StateWrapper::ReadOnlyMemoryStream stream(m_memory.data() + m_idx, remaining);
	StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
	if (!do_state(sw))
		return false;
	// Moves on by what the devices consumed: from index 1000, after 300 bytes read, cdrFreeze
	// starts at 1300.
	m_idx += static_cast<s32>(stream.GetPosition());
	// Valid data always has the later sections behind this one.
	return static_cast<size_t>(m_idx) < m_memory.size();
}
