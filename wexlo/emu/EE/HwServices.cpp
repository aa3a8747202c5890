// The least forms of the units the DMA controller, the hardware pages and the hardware reset call.
#include "wexlo/emu/EE/HwServices.h"

#include "wexlo/emu/EE/Dmac.h"

#include <algorithm>
#include <cstring>
#include <iterator>

u32 vif1InProgress = 0;
bool EnableFMV = false;
u32 eecount_on_last_vdec = 0;
VIF1GsRegs vif1GsRegs = {};

namespace
{
	HwServicesInternal::Record s_record;
	void (*s_start_hook)(u32) = nullptr;
	u128 s_vif1_queue[16];
	u32 s_vif1_head = 0;
	u32 s_vif1_size = 0;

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

	void Keep(u128 (&into)[16], u32& count, const u128* value)
	{
		if (count < std::size(into))
			into[count] = *value;
		count++;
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

void ReadFIFO_VIF1(u128* out)
{
	s_record.vif1_fifo_reads++;
	if (s_vif1_size == 0) {
		*out = {};
		return;
	}
	*out = s_vif1_queue[s_vif1_head];
	s_vif1_head = (s_vif1_head + 1) % std::size(s_vif1_queue);
	s_vif1_size--;
}

void WriteFIFO_VIF0(const u128* value) { Keep(s_record.vif0_fifo, s_record.vif0_fifo_count, value); }
void WriteFIFO_VIF1(const u128* value) { Keep(s_record.vif1_fifo, s_record.vif1_fifo_count, value); }
void vu1Finish(bool) { Called("vu1Finish"); }

const HwServicesInternal::Record& HwServicesInternal::Get() { return s_record; }

void HwServicesInternal::Clear()
{
	s_record = {};
	s_vif1_head = s_vif1_size = 0;
}

u32 HwServicesInternal::Count(const char* name)
{
	u32 n = 0;
	for (u32 i = 0; i < std::min<u32>(s_record.call_count, std::size(s_record.calls)); i++)
		n += std::strcmp(s_record.calls[i], name) == 0;
	return n;
}

void HwServicesInternal::QueueVif1Fifo(const u128& value)
{
	if (s_vif1_size == std::size(s_vif1_queue))
		return;
	s_vif1_queue[(s_vif1_head + s_vif1_size) % std::size(s_vif1_queue)] = value;
	s_vif1_size++;
}

void HwServicesInternal::SetStartHook(void (*hook)(u32 channel)) { s_start_hook = hook; }
