// The least forms of the units the DMA controller, the hardware pages and the hardware reset call.
#include "wexlo/emu/EE/HwServices.h"

#include "wexlo/emu/EE/Dmac.h"

#include <algorithm>
#include <cstring>
#include <iterator>

u32 vif1InProgress = 0;
VIF1GsRegs vif1GsRegs = {};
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

	template <typename T>
	T Stored(u32 mem)
	{
		T v;
		std::memcpy(&v, &eeHw[(mem & 0xFFFF) & ~static_cast<u32>(sizeof(T) - 1)], sizeof(v));
		return v;
	}
} // namespace

void dmaVIF0() { Started("dmaVIF0", DMAC_CH_VIF0); }
void dmaVIF1() { Started("dmaVIF1", DMAC_CH_VIF1); }


template <int vif>
u32 vifRead32(u32 mem)
{
	return Stored<u32>(mem);
}

template <int vif>
bool vifWrite32(u32, u32)
{
	return true;
}

template u32 vifRead32<0>(u32);
template u32 vifRead32<1>(u32);
template bool vifWrite32<0>(u32, u32);
template bool vifWrite32<1>(u32, u32);

void vif0Reset() { Called("vif0Reset"); }
void vif1Reset() { Called("vif1Reset"); }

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
