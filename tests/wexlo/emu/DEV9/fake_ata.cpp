/*
 * Defines the ATA members over one global record, g_fakeAta, so calls through any ATA object meet
 * in the same counters and byte queues, and what they leave there stays until something resets it.
 */
#include "tests/wexlo/emu/DEV9/fake_ata.h"

#include "wexlo/emu/DEV9/ATA.h"

#include <algorithm>

namespace quorel::testing
{
	FakeAtaSide g_fakeAta;
} // namespace quorel::testing

using quorel::testing::g_fakeAta;

ATA::ATA() = default;
ATA::~ATA() = default;

int ATA::Open(const std::string& path)
{
	g_fakeAta.opened.push_back(path);
	return g_fakeAta.openResult;
}

void ATA::Close()
{
	g_fakeAta.closes++;
}

u16 ATA::Read(u32, int)
{
	return g_fakeAta.readValue;
}

void ATA::Write(u32 addr, u16 value, int width)
{
	g_fakeAta.lastWriteAddr = addr;
	g_fakeAta.lastWriteValue = value;
	g_fakeAta.lastWriteWidth = width;
}

int ATA::ReadDMAToFIFO(u8* dst, int len)
{
	const size_t left = g_fakeAta.toHost.size() - g_fakeAta.toHostAt;
	// A negative len counts as 0, and the copy stops at what is queued: with 10 bytes left, a len
	// of 16 returns 10 and the next call 0.
	const size_t n = std::min(left, static_cast<size_t>(std::max(len, 0)));
	std::copy_n(g_fakeAta.toHost.begin() + static_cast<std::ptrdiff_t>(g_fakeAta.toHostAt), n, dst);
	g_fakeAta.toHostAt += n;
	return static_cast<int>(n);
}

int ATA::WriteDMAFromFIFO(u8* src, int len)
{
	const int n = std::min(len, g_fakeAta.takeLimit);
	g_fakeAta.fromHost.insert(g_fakeAta.fromHost.end(), src, src + std::max(n, 0));
	return n;
}

void ATA::Async(u32) {}

void ATA::ATA_HardReset()
{
	g_fakeAta.hardResets++;
}
