/*
 * Hands out a copy of the adapter list a test installed, empty until then, and counts the
 * requests; no adapter options are imposed.
 */
#include "NetAdapters.h"

namespace
{
	std::vector<AdapterEntry> s_pcap_adapters;
	u32 s_queries = 0;
} // namespace

std::vector<AdapterEntry> PCAPAdapter::GetAdapters()
{
	s_queries++;
	return s_pcap_adapters;
}

AdapterOptions PCAPAdapter::GetAdapterOptions()
{
	return AdapterOptions_None;
}

void PCAPAdapter::SetAdaptersForTest(std::vector<AdapterEntry> adapters)
{
	s_pcap_adapters = std::move(adapters);
}

u32 DEV9Adapters_Internal::GetAdapterQueriesForTest()
{
	return s_queries;
}
