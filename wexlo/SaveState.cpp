/*
 * Copies values to or from one byte buffer at the cursor m_idx, which moves only after a
 * successful copy. Tags and bools go through the virtual FreezeMem, so the derived class decides
 * the direction. Nothing here clears m_error once it is set.
 */
#include "wexlo/SaveState.h"

#include "common/Console.h"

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
	// Saving leaves tag unchanged, so the comparison below then fails only for names of 32
	// characters or more.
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
		// Growing can move the storage, so GetBlockPtr() must be called after this.
		if (m_memory.size() < end)
			m_memory.resize(end);
	}
	else if (m_memory.size() < end)
	{
		Console.Error(
			"(SaveStateBase) Buffer overflow in PrepBlock(), expected %d got %zu", static_cast<int>(end), m_memory.size());
		m_error = true;
	}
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
	// With the cursor at 100 and 120 bytes held, a 32-byte read fails whole: no partial copy, and
	// the cursor stays at 100.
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
