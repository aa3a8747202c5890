#include "wexlo/SaveState.h"

#include "common/Console.h"
#include "common/Error.h"
#include "spu2/Host.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/SaveStateComponents.h"
#include "wexlo/StateWrapper.h"

#include <algorithm>
#include <cstring>

SaveStateBase::SaveStateBase(std::vector<u8>& memory)
	: m_memory(memory)
{
}

bool SaveStateBase::FreezeTag(const char* name)
{
	if (m_error)
		return false;

	char tag[32] = {};
	std::strncpy(tag, name, sizeof(tag) - 1);
	FreezeMem(tag, sizeof(tag));
	// A stored tag need not end in a NUL: compare within the field.
	if (std::strncmp(tag, name, sizeof(tag)) == 0 && std::strlen(name) < sizeof(tag))
		return true;

	Console.Error("Savestate data corruption detected while reading tag: %s", name);
	m_error = true;
	return false;
}

void SaveStateBase::Freeze(bool& value)
{
	u8 byte = value ? 1 : 0;
	FreezeMem(&byte, 1);
	value = byte != 0;
}

void SaveStateBase::PrepBlock(int size)
{
	if (m_error)
		return;
	const size_t end = static_cast<size_t>(m_idx) + static_cast<size_t>(size);
	if (IsSaving())
	{
		if (m_memory.size() < end)
			m_memory.resize(end);
	}
	else if (m_memory.size() < end)
	{
		Console.Error("(SaveStateBase) Buffer overflow in PrepBlock(), expected %d got %zu", static_cast<int>(end), m_memory.size());
		m_error = true;
	}
}

bool SaveStateBase::FreezeBios()
{
	if (!FreezeTag("BIOS"))
		return false;

	u32 checksum = BiosChecksum;
	char description[256] = {};
	std::strncpy(description, BiosDescription.c_str(), sizeof(description) - 1);
	Freeze(checksum);
	FreezeMem(description, sizeof(description));

	if (checksum != BiosChecksum)
	{
		description[sizeof(description) - 1] = '\0';
		Console.Error("\n  Warning: BIOS Version Mismatch, savestate may be unstable!");
		Console.Error("    Current BIOS:   %s (crc=0x%08x)\n    Savestate BIOS: %s (crc=0x%08x)\n", BiosDescription.c_str(),
			BiosChecksum, description, checksum);
	}
	return IsOkay();
}

bool SaveStateBase::FreezeInternals(Error* error)
{
	if (!vmFreeze())
		return false;

	if (!FreezeTag("cpuRegs"))
		return false;
	Freeze(_cpuRegistersPack.cpuRegs);
	Freeze(iopRegisterRecord);
	Freeze(_cpuRegistersPack.fpuRegs);
	Freeze(tlb);
	Freeze(cachedTlbs);
	Freeze(AllowParams1);
	Freeze(AllowParams2);

	if (!FreezeTag("Cycles"))
		return false;
	Freeze(EEsCycle);
	Freeze(EEoCycle);
	Freeze(nextDeltaCounter);
	Freeze(nextStartCounter);
	Freeze(psxNextStartCounter);
	Freeze(psxNextDeltaCounter);

	if (!FreezeTag("EE-Subsystems"))
		return false;
	if (!rcntFreeze() || !memFreeze(error) || !gsFreeze() || !vuMicroFreeze() || !vuJITFreeze() || !vif0Freeze() ||
		!vif1Freeze() || !sifFreeze() || !ipuFreeze() || !ipuDmaFreeze() || !gifFreeze() || !gifDmaFreeze() ||
		!sprFreeze() || !mtvuFreeze())
		return false;

	if (!FreezeTag("IOP-Subsystems"))
		return false;
	Freeze(iopSifRegisters);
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

	auto do_state = [](StateWrapper& sw) {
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

	const u32 remaining = static_cast<u32>(m_memory.size() - std::min(m_memory.size(), static_cast<size_t>(m_idx)));
	StateWrapper::ReadOnlyMemoryStream stream(m_memory.data() + m_idx, remaining);
	StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
	if (!do_state(sw))
		return false;
	m_idx += static_cast<s32>(stream.GetPosition());
	// Valid data always has the later sections behind this one.
	return static_cast<size_t>(m_idx) < m_memory.size();
}

memSavingState::memSavingState(std::vector<u8>& save_to)
	: SaveStateBase(save_to)
{
}

void memSavingState::FreezeMem(void* data, int size)
{
	if (size <= 0 || m_error)
		return;
	const size_t end = static_cast<size_t>(m_idx) + static_cast<size_t>(size);
	if (m_memory.size() < end)
		m_memory.resize(end);
	std::memcpy(m_memory.data() + m_idx, data, static_cast<size_t>(size));
	m_idx += size;
}

memLoadingState::memLoadingState(std::vector<u8>& load_from)
	: SaveStateBase(load_from)
{
}

void memLoadingState::FreezeMem(void* data, int size)
{
	if (size <= 0)
		return;
	if (static_cast<size_t>(m_idx) + static_cast<size_t>(size) > m_memory.size())
		m_error = true;
	if (m_error)
	{
		std::memset(data, 0, static_cast<size_t>(size));
		return;
	}
	std::memcpy(data, m_memory.data() + m_idx, static_cast<size_t>(size));
	m_idx += size;
}
