// Serial port 0's registers in their least form: nothing is attached to the port.
#include "wexlo/emu/SIO/Sio.h"

u8 Sio0::GetRxData()
{
	return 0;
}
u32 Sio0::GetStat()
{
	return stat;
}
u16 Sio0::GetMode()
{
	return mode;
}
u16 Sio0::GetCtrl()
{
	return ctrl;
}
u16 Sio0::GetBaud()
{
	return baud;
}
void Sio0::SetTxData(u8 value)
{
	txData = value;
}
void Sio0::SetMode(u16 value)
{
	mode = value;
}
void Sio0::SetCtrl(u16 value)
{
	ctrl = value;
}
void Sio0::SetBaud(u16 value)
{
	baud = value;
}
