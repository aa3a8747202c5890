// FireWire's lifetime with the virtual machine, in a unit of its own so that a program can put its own
// open and close in place of these while keeping the registers.
#include "wexlo/emu/IOP/IopFireWire.h"

#include "common/Console.h"
#include "wexlo/emu/IOP/IOP.h"

#include <cstring>
#include <new>

int FWopen()
{
	std::memset(IopFireWire::phy, 0, sizeof(IopFireWire::phy));
	delete[] IopFireWire::image;
	IopFireWire::image = new (std::nothrow) u32[IopFireWire::kImageSize / 4]();
	if (!IopFireWire::image)
	{
		DevCon.Error("FW: Error allocating Memory");
		return -1;
	}
	return 0;
}

void FWclose()
{
	delete[] IopFireWire::image;
	IopFireWire::image = nullptr;
}
