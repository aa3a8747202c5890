#include "wexlo/PINE.h"

u32 PINEServer::WriteFailureReply(u8* reply_buffer)
{
	constexpr u32 kSize = 5;
	constexpr u8 kFailure = 0xFF;
	for (u32 i = 0; i < 4; i++)
		reply_buffer[i] = static_cast<u8>(kSize >> (8 * i));
	reply_buffer[4] = kFailure;
	return kSize;
}
