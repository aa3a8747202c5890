// Idempotent writes on a fake address space that counts its writes.
#include "common/MemoryInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{

	// 64 bytes at address 0x1000; anything else reads as invalid.
	class CountingMemory final : public MemoryInterface
	{
	public:
		// Starts as zeros, which the 64-bit write of 0 below relies on. Public, so a test can
		// change a byte without moving either counter.
		std::array<u8, 64> bytes{};
		// Counts calls of the typed writes, refused ones included; WriteBytes has its own counter,
		// so a test can tell which route was taken.
		int writes = 0;
		int byte_writes = 0;

		template <typename T>
		T Read(u32 address, bool* valid)
		{
			// The whole value must fit: a u32 at 0x103C ends exactly at 0x1040 and is accepted,
			// one at 0x103D is not. A refused read returns zero, so only valid tells it from a
			// stored zero.
			const bool ok = address >= 0x1000 && address + sizeof(T) <= 0x1000 + bytes.size();
			if (valid)
				*valid = ok;
			T v{};
			if (ok)
				std::memcpy(&v, &bytes[address - 0x1000], sizeof(T));
			return v;
		}
		template <typename T>
		bool Write(u32 address, T value)
		{
			// Counted before the range check, so an unchanged count proves that no write was even
			// tried, not merely that none succeeded.
			writes++;
			if (address < 0x1000 || address + sizeof(T) > 0x1000 + bytes.size())
				return false;
			std::memcpy(&bytes[address - 0x1000], &value, sizeof(T));
			return true;
		}

		u8 Read8(u32 a, bool* v) override { return Read<u8>(a, v); }
		u16 Read16(u32 a, bool* v) override { return Read<u16>(a, v); }
		u32 Read32(u32 a, bool* v) override { return Read<u32>(a, v); }
		u64 Read64(u32 a, bool* v) override { return Read<u64>(a, v); }
		u128 Read128(u32 a, bool* v) override { return Read<u128>(a, v); }
		bool ReadBytes(u32 a, void* buffer, u32 size) override
		{
			if (a < 0x1000 || a + size > 0x1000 + bytes.size())
				return false;
			std::memcpy(buffer, &bytes[a - 0x1000], size);
			return true;
		}
		bool Write8(u32 a, u8 value) override { return Write(a, value); }
		bool Write16(u32 a, u16 value) override { return Write(a, value); }
		bool Write32(u32 a, u32 value) override { return Write(a, value); }
		bool Write64(u32 a, u64 value) override { return Write(a, value); }
		bool Write128(u32 a, u128 value) override { return Write(a, value); }
		bool WriteBytes(u32 a, const void* buffer, u32 size) override
		{
			byte_writes++;
			if (a < 0x1000 || a + size > 0x1000 + bytes.size())
				return false;
			std::memcpy(&bytes[a - 0x1000], buffer, size);
			return true;
		}
		bool CompareBytes(u32 a, const void* buffer, u32 size) override
		{
			// The range is tested first, so memcmp never sees memory outside the array. An address
			// out of range compares as different, the same answer as a real mismatch.
			return a >= 0x1000 && a + size <= 0x1000 + bytes.size() && std::memcmp(&bytes[a - 0x1000], buffer, size) == 0;
		}
	};

	TEST(IdempotentWrite, WritesOnlyWhatDiffers)
	{
		CountingMemory m;
		// A differing value is written, the same value again is not.
		EXPECT_TRUE(m.IdempotentWrite32(0x1004, 0xDEADBEEF));
		EXPECT_EQ(m.writes, 1);
		EXPECT_TRUE(m.IdempotentWrite32(0x1004, 0xDEADBEEF));
		// The u32 lies in memory as EF BE AD DE, lowest byte first, so the halfword at 0x1004 is
		// 0xBEEF, byte 0x1007 is 0xDE and byte 0x1006 is 0xAD. These narrower writes all find
		// their value already there.
		EXPECT_TRUE(m.IdempotentWrite16(0x1004, 0xBEEF));
		EXPECT_TRUE(m.IdempotentWrite8(0x1007, 0xDE));
		EXPECT_TRUE(m.IdempotentWrite<unsigned char>(0x1006, 0xAD));
		EXPECT_TRUE(m.IdempotentWrite64(0x1008, 0));
		EXPECT_EQ(m.writes, 1) << "equal values write nothing";
		EXPECT_TRUE(m.IdempotentWrite64(0x1008, 0x0102030405060708ull));
		// Replaces only the low byte, 0xEF, which turns the word into the 0xDEADBE00 read back
		// below.
		EXPECT_TRUE(m.IdempotentWrite8(0x1004, 0x00));
		EXPECT_EQ(m.writes, 3);
		EXPECT_EQ(m.Read32(0x1004, nullptr), 0xDEADBE00u);

		// An address that cannot be read is not written, and the write reports failure.
		for (u32 address : {0x0FFFu, 0x2000u})
		{
			// 0x0FFF is one byte below the range, so the wider accesses start outside and reach
			// into it; 0x2000 lies wholly past the end.
			EXPECT_FALSE(m.IdempotentWrite8(address, 1));
			EXPECT_FALSE(m.IdempotentWrite16(address, 1));
			EXPECT_FALSE(m.IdempotentWrite32(address, 1));
			EXPECT_FALSE(m.IdempotentWrite64(address, 1));
		}
		EXPECT_EQ(m.writes, 3);
	}

	TEST(IdempotentWrite, ByteRunsGoWholeOrNotAtAll)
	{
		CountingMemory m;
		u8 run[16];
		for (int i = 0; i < 16; i++)
			run[i] = static_cast<u8>(i + 1);
		EXPECT_TRUE(m.IdempotentWriteBytes(0x1010, run, sizeof(run)));
		EXPECT_EQ(m.byte_writes, 1);
		EXPECT_TRUE(m.IdempotentWriteBytes(0x1010, run, sizeof(run)));
		EXPECT_EQ(m.byte_writes, 1) << "a matching run writes nothing";

		// One differing byte sends the whole run through WriteBytes.
		m.bytes[0x10 + 9] = 0xFF;
		// Index 0x10 + 9 is address 0x1019, where the run holds 10.
		EXPECT_TRUE(m.IdempotentWriteBytes(0x1010, run, sizeof(run)));
		EXPECT_EQ(m.byte_writes, 2);
		EXPECT_EQ(std::memcmp(&m.bytes[0x10], run, sizeof(run)), 0);
		// No separate validity test: the write's own result is returned.
		EXPECT_FALSE(m.IdempotentWriteBytes(0x3000, run, sizeof(run)));
		// The refused call is counted too, which shows that the failure came from WriteBytes
		// itself.
		EXPECT_EQ(m.byte_writes, 3);
		// No run was split into typed writes.
		EXPECT_EQ(m.writes, 0);
	}

} // namespace
