// The SIO2 unit's register operations in their least form: the words are stored, no device answers.
#include "wexlo/emu/SIO/Sio.h"

void Sio2::SetCmd(u32 index, u32 value)
{
	send3[index & 15] = value;
}

void Sio2::SetCtrl(u32 value)
{
	ctrl = value;
}

void Sio2::Write(u8)
{
}

u8 Sio2::Read()
{
	return 0;
}
