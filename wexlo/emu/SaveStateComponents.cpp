// The save-state sections of the running executable, the memory map's fields and the recompilers'
// place in the format.
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/emu/EE/Memory.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/SaveState.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include "wexlo/StateWrapper.h"

// The running executable: its CRC, its path (a length, then the bytes) and whether its entry point
// was reached. A restored executable other than the running one is read again from its file.
bool SaveStateBase::vmFreeze()
{
	const SaveStateELFRecord& record = GetSaveStateELFRecord();
	const u32 previous_crc = record.crc();
	const std::string previous_path = record.path();
	const bool previous_entered = record.entered();

	u32 crc = previous_crc;
	std::string path = previous_path;
	bool entered = previous_entered;
	Freeze(crc);
	u32 length = static_cast<u32>(path.size());
	Freeze(length);
	if (IsLoading())
	{
		// The length comes from the file: one beyond the bytes left is corruption, not an allocation.
		const size_t left = m_memory.size() - std::min(m_memory.size(), static_cast<size_t>(m_idx));
		if (!m_error && length > left)
		{
			Console.Error("Savestate data corruption detected in the executable path (%u bytes, %zu left)", length, left);
			m_error = true;
		}
		if (m_error)
			return false;
		path.assign(length, '\0');
	}
	FreezeMem(path.data(), static_cast<int>(length));
	Freeze(entered);
	if (IsSaving() || !IsOkay())
		return IsOkay();

	record.store(path, crc, record.entry_point());
	record.set_entered(entered);
	if (path != previous_path)
	{
		if (!path.empty())
		{
			record.update_elf_info(path);
		}
		else
		{
			if (entered)
				Console.Error("Somehow executed a non-existant ELF");
			record.store(std::string(), 0, 0xFFFFFFFFu);
			record.set_entered(false);
		}
	}
	if (record.crc() != previous_crc || record.path() != previous_path || record.entered() != previous_entered)
		record.handle_elf_change(true);
	return IsOkay();
}

bool SaveStateBase::memFreeze(Error* error)
{
	if (!FreezeTag("eeMemory"))
		return false;
	// The fields go through a buffer, so that a short or failed section changes nothing.
	u8 fields[kMemFreezeSize];
	if (IsSaving())
		memSaveFields(fields);
	FreezeMem(fields, static_cast<int>(sizeof(fields)));
	if (!IsOkay())
		return false;
	return IsSaving() || memLoadFields(fields, error);
}
