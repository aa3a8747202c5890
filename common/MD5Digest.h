// The MD5 message digest, computed incrementally.
#pragma once

#include "Types.h"

class MD5Digest
{
public:
	MD5Digest();

	// Adds `length` bytes to the message.
	void Update(const void* data, u32 length);
	// Completes the message and writes its 16-byte digest. The object is not reset.
	void Final(u8 digest[16]);

private:
	u32 m_state[4];
	u32 m_bit_count[2]; // low word, high word
	u8 m_block[64];
};
