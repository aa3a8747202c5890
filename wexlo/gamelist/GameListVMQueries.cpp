// The answers the game list gets about executables, as installed by the VM manager above it; a unit
// of its own, so that the manager's record can install them without the list.
#include "wexlo/gamelist/GameList.h"

#include <atomic>

namespace
{
	bool NoELFFileName(std::string_view)
	{
		return false;
	}
	std::string NoDiscOverride(const std::string&)
	{
		return std::string();
	}
	constexpr GameList::VMQueries kWithoutVM = {NoELFFileName, NoDiscOverride};
	// Constant-initialised, so that an installation from another unit's start-up finds it ready.
	constinit std::atomic<const GameList::VMQueries*> s_vm_queries{&kWithoutVM};
} // namespace

void GameList::SetVMQueries(const VMQueries* queries)
{
	s_vm_queries.store(queries ? queries : &kWithoutVM, std::memory_order_release);
}

const GameList::VMQueries& GameList::GetVMQueries()
{
	return *s_vm_queries.load(std::memory_order_acquire);
}
