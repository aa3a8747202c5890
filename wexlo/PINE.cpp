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

namespace
{
	bool s_initialized = false;
	int s_slot = 0;
} // namespace

bool PINEServer::IsInitialized()
{
	return s_initialized;
}

int PINEServer::GetSlot()
{
	return s_slot;
}

bool PINEServer::Initialize(int slot)
{
	s_initialized = true;
	s_slot = slot;
	return true;
}

void PINEServer::Deinitialize()
{
	s_initialized = false;
	s_slot = 0;
}
