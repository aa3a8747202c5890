// The executable section's view of the VM manager's record, as the manager installs it; a unit of its
// own, so that the manager's record can install it without the machine's records.
#include "wexlo/emu/SaveStateComponents.h"

#include <atomic>

namespace
{
	u32 NoCRC()
	{
		return 0;
	}
	const std::string& NoPath()
	{
		static const std::string none;
		return none;
	}
	bool NotEntered()
	{
		return false;
	}
	u32 NoEntryPoint()
	{
		return 0xFFFFFFFFu;
	}
	void StoreNothing(std::string, u32, u32) {}
	void SetNothing(bool) {}
	void NoUpdate(std::string) {}
	void NoChange(bool) {}
	constexpr SaveStateELFRecord kWithoutVM = {
		NoCRC, NoPath, NotEntered, NoEntryPoint, StoreNothing, SetNothing, NoUpdate, NoChange};
	// Constant-initialised, so that an installation from another unit's start-up finds it ready.
	constinit std::atomic<const SaveStateELFRecord*> s_elf_record{&kWithoutVM};
} // namespace

void SetSaveStateELFRecord(const SaveStateELFRecord* record)
{
	s_elf_record.store(record ? record : &kWithoutVM, std::memory_order_release);
}

const SaveStateELFRecord& GetSaveStateELFRecord()
{
	return *s_elf_record.load(std::memory_order_acquire);
}
