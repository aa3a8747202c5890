// The least forms of the units the DMA controller and the FIFO windows call.
#include "wexlo/emu/EE/HwServices.h"

#include "wexlo/emu/EE/Dmac.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
	HwServicesInternal::Record s_record;
	void (*s_start_hook)(u32) = nullptr;

	void Called(const char* name)
	{
		// Names beyond the 64th are dropped while the count goes on: 70 calls leave 64 names and a
		// count of 70.
		if (s_record.call_count < std::size(s_record.calls))
			s_record.calls[s_record.call_count] = name;
		s_record.call_count++;
	}

	void Started(const char* name, u32 channel)
	{
		// Recorded first, so a hook that reads the record finds its own call there.
		Called(name);
		if (s_start_hook)
			s_start_hook(channel);
	}
} // namespace

void dmaVIF0() { Started("dmaVIF0", DMAC_CH_VIF0); }
void dmaVIF1() { Started("dmaVIF1", DMAC_CH_VIF1); }


const HwServicesInternal::Record& HwServicesInternal::Get() { return s_record; }

void HwServicesInternal::Clear()
{
	// The start hook stays installed.
	s_record = {};
}

u32 HwServicesInternal::Count(const char* name)
{
	u32 n = 0;
	// Bounded by the stored names, since call_count may exceed the array.
	for (u32 i = 0; i < std::min<u32>(s_record.call_count, std::size(s_record.calls)); i++)
		n += std::strcmp(s_record.calls[i], name) == 0;
	return n;
}

void HwServicesInternal::SetStartHook(void (*hook)(u32 channel)) { s_start_hook = hook; }
