#include "GameList.h"

namespace
{
	std::recursive_mutex s_mutex;
}

std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_mutex);
}

const GameList::Entry* GameList::GetEntryByCRC(u32)
{
	return nullptr;
}
