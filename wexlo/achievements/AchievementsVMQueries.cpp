// What the achievements module asks of the VM manager, as the manager installs it; a unit of its own,
// so that the manager's record can install it without the module's client.
#include "wexlo/achievements/Achievements.h"

#include <atomic>

namespace
{
	bool False()
	{
		return false;
	}
	const std::string& NoELF()
	{
		static const std::string none;
		return none;
	}
	u32 NoCRC()
	{
		return 0;
	}
	std::string NoDiscELF()
	{
		return std::string();
	}
	constexpr Achievements::Internal::VMQueries kWithoutVM = {False, False, NoELF, NoCRC, NoDiscELF, NoCRC};
	// Constant-initialised, so that an installation from another unit's start-up finds it ready.
	constinit std::atomic<const Achievements::Internal::VMQueries*> s_vm_queries{&kWithoutVM};
	constinit std::atomic<Achievements::Internal::RichPresenceUpdate> s_rich_presence_update{nullptr};
} // namespace

void Achievements::Internal::SetVMQueries(const VMQueries* queries)
{
	s_vm_queries.store(queries ? queries : &kWithoutVM, std::memory_order_release);
}

const Achievements::Internal::VMQueries& Achievements::Internal::GetVMQueries()
{
	return *s_vm_queries.load(std::memory_order_acquire);
}

void Achievements::Internal::SetRichPresenceUpdate(RichPresenceUpdate update)
{
	s_rich_presence_update.store(update, std::memory_order_release);
}

Achievements::Internal::RichPresenceUpdate Achievements::Internal::GetRichPresenceUpdate()
{
	return s_rich_presence_update.load(std::memory_order_acquire);
}
