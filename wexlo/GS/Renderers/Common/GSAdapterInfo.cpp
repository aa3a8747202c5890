/*
 * Keeps a mutex-guarded table of function pointers, at most one per renderer kind, and calls the
 * matching one when the adapters of that kind are asked for.
 */
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"

#include "wexlo/config/Config.h"

#include <mutex>
#include <utility>
#include <vector>

namespace
{
	std::mutex s_enumerators_lock;
	std::vector<std::pair<GSRendererType, GSAdapterEnumerator>> s_enumerators;
} // namespace

void GSSetAdapterEnumerator(GSRendererType renderer, GSAdapterEnumerator enumerator)
{
	std::lock_guard lock(s_enumerators_lock);
	for (auto it = s_enumerators.begin(); it != s_enumerators.end(); ++it)
	{
		if (it->first == renderer)
		{
			// Erasing invalidates the iterator, so the loop has to stop here. One match is enough,
			// because every registration first removes its predecessor.
			s_enumerators.erase(it);
			break;
		}
	}
	if (enumerator)
		s_enumerators.emplace_back(renderer, enumerator);
}

std::vector<GSAdapterInfo> GSGetAdapterInfo(GSRendererType renderer)
{
	GSAdapterEnumerator enumerator = nullptr;
	{
		std::lock_guard lock(s_enumerators_lock);
		for (const auto& [kind, e] : s_enumerators)
		{
			if (kind == renderer)
				enumerator = e;
		}
	}
	// Enumerating may open a graphics library and create an instance: not under the lock.
	return enumerator ? enumerator() : std::vector<GSAdapterInfo>();
}
