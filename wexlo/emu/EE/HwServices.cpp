// The least forms of the units the DMA controller and the FIFO windows call.
#include "wexlo/emu/EE/HwServices.h"

#include "wexlo/emu/EE/Dmac.h"

#include <algorithm>
#include <cstring>
#include <iterator>

VifCommandState vif0Command = {}, vif1Command = {};

namespace
{
	HwServicesInternal::Record s_record;
	void (*s_start_hook)(u32) = nullptr;

	void Called(const char* name)
	{
		if (s_record.call_count < std::size(s_record.calls))
			s_record.calls[s_record.call_count] = name;
		s_record.call_count++;
	}

	void Started(const char* name, u32 channel)
	{
		Called(name);
		if (s_start_hook)
			s_start_hook(channel);
	}

	void Keep(u128 (&into)[16], u32& count, const u32* data, int size)
	{
		for (int at = 0; at + 4 <= size; at += 4) {
			if (count < std::size(into))
				std::memcpy(&into[count], data + at, 16);
			count++;
		}
	}
} // namespace

void dmaVIF0() { Started("dmaVIF0", DMAC_CH_VIF0); }
void dmaVIF1() { Started("dmaVIF1", DMAC_CH_VIF1); }


bool VIF0transfer(u32* data, int size, bool)
{
	Keep(s_record.vif0_fifo, s_record.vif0_fifo_count, data, size);
	return true;
}

bool VIF1transfer(u32* data, int size, bool)
{
	Keep(s_record.vif1_fifo, s_record.vif1_fifo_count, data, size);
	return true;
}

const HwServicesInternal::Record& HwServicesInternal::Get() { return s_record; }

void HwServicesInternal::Clear()
{
	s_record = {};
	vif0Command = vif1Command = {};
}

u32 HwServicesInternal::Count(const char* name)
{
	u32 n = 0;
	for (u32 i = 0; i < std::min<u32>(s_record.call_count, std::size(s_record.calls)); i++)
		n += std::strcmp(s_record.calls[i], name) == 0;
	return n;
}

void HwServicesInternal::SetStartHook(void (*hook)(u32 channel)) { s_start_hook = hook; }
