// The record of delivered IOP events and noted device calls (wexlo/emu/IOP/IopDevices.h).
#include "wexlo/emu/IOP/IopDevices.h"

#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIO/Sio.h"

namespace
{
	IopDevicesInternal::Record s_record;
	void (*s_handler_hook)(IopEventId) = nullptr;
} // namespace

void IopDevicesInternal::Handled(IopEventId event)
{
	if (s_record.handled_count < std::size(s_record.handled))
		s_record.handled[s_record.handled_count] = event;
	// Rises even when the array is full: a 65th event makes it 65 with 64 entries stored, so
	// readers must cap their index.
	s_record.handled_count++;
	if (s_handler_hook)
		s_handler_hook(event);
}

void IopDevicesInternal::CdvdRead(u8 reg)
{
	s_record.cdvd_reads++;
	s_record.cdvd_last_reg = reg;
}

const IopDevicesInternal::Record& IopDevicesInternal::Get()
{
	return s_record;
}
void IopDevicesInternal::Clear()
{
	// The handler hook lies outside the record and stays set.
	s_record = {};
}
void IopDevicesInternal::SetHandlerHook(void (*hook)(IopEventId))
{
	s_handler_hook = hook;
}

void IopDevicesInternal::Called(const char* name, u32 a, u32 b)
{
	// Only the name's pointer is kept, so the string must outlive the record, as a literal does.
	if (s_record.call_count < std::size(s_record.calls))
		s_record.calls[s_record.call_count] = {name, a, b};
	s_record.call_count++;
}

using IopDevicesInternal::Called;
