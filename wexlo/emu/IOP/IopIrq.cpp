// The IOP's interrupt requests from other units, recorded while the IOP has no interrupt controller
// of its own in this library.
#include "wexlo/emu/IOP/IOP.h"

namespace
{
	IopIrq::UsbRequests s_usb_requests;
} // namespace

void usbIrq(int cycles)
{
	s_usb_requests.count++;
	s_usb_requests.last_cycles = cycles;
}

IopIrq::UsbRequests IopIrq::GetUsbRequests()
{
	return s_usb_requests;
}

void IopIrq::ResetUsbRequests()
{
	s_usb_requests = {};
}
