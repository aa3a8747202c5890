#include "MD5Digest.h"

#include <cstring>

namespace
{
	constexpr u32 kSine[64] = {
		0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
		0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
		0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
		0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
		0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
		0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
		0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
		0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
	};
	constexpr u32 kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

	constexpr u32 Rotate(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

	void MD5Transform(u32 state[4], const u8 block[64])
	{
		u32 x[16];
		for (int i = 0; i < 16; i++)
			x[i] = static_cast<u32>(block[i * 4]) | (static_cast<u32>(block[i * 4 + 1]) << 8) | (static_cast<u32>(block[i * 4 + 2]) << 16) |
				   (static_cast<u32>(block[i * 4 + 3]) << 24);
		u32 a = state[0], b = state[1], c = state[2], d = state[3];
		for (u32 i = 0; i < 64; i++)
		{
			const u32 round = i / 16;
			u32 f, g;
			switch (round)
			{
				case 0:
					f = (b & c) | (~b & d);
					g = i;
					break;
				case 1:
					f = (d & b) | (~d & c);
					g = (5 * i + 1) % 16;
					break;
				case 2:
					f = b ^ c ^ d;
					g = (3 * i + 5) % 16;
					break;
				default:
					f = c ^ (b | ~d);
					g = (7 * i) % 16;
					break;
			}
			const u32 next = b + Rotate(a + f + kSine[i] + x[g], kShift[round][i % 4]);
			a = d;
			d = c;
			c = b;
			b = next;
		}
		state[0] += a;
		state[1] += b;
		state[2] += c;
		state[3] += d;
	}
} // namespace

MD5Digest::MD5Digest()
	: m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
	, m_bit_count{0, 0}
	, m_block{}
{
}

void MD5Digest::Update(const void* data, u32 length)
{
	const u8* in = static_cast<const u8*>(data);
	u32 used = (m_bit_count[0] >> 3) & 63;
	const u64 bits = (static_cast<u64>(m_bit_count[1]) << 32 | m_bit_count[0]) + static_cast<u64>(length) * 8;
	m_bit_count[0] = static_cast<u32>(bits);
	m_bit_count[1] = static_cast<u32>(bits >> 32);

	if (used != 0)
	{
		const u32 take = 64 - used;
		if (length < take)
		{
			std::memcpy(m_block + used, in, length);
			return;
		}
		std::memcpy(m_block + used, in, take);
		MD5Transform(m_state, m_block);
		in += take;
		length -= take;
	}
	while (length >= 64)
	{
		MD5Transform(m_state, in);
		in += 64;
		length -= 64;
	}
	std::memcpy(m_block, in, length);
}

void MD5Digest::Final(u8 digest[16])
{
	u32 used = (m_bit_count[0] >> 3) & 63;
	m_block[used++] = 0x80;
	if (used > 56)
	{
		std::memset(m_block + used, 0, 64 - used);
		MD5Transform(m_state, m_block);
		used = 0;
	}
	std::memset(m_block + used, 0, 56 - used);
	for (int i = 0; i < 2; i++)
	{
		for (int k = 0; k < 4; k++)
			m_block[56 + i * 4 + k] = static_cast<u8>(m_bit_count[i] >> (8 * k));
	}
	MD5Transform(m_state, m_block);
	for (int i = 0; i < 4; i++)
	{
		for (int k = 0; k < 4; k++)
			digest[i * 4 + k] = static_cast<u8>(m_state[i] >> (8 * k));
	}
}
