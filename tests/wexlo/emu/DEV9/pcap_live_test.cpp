// The packet-capture adapter on a live interface: one end of a veth pair in a network namespace of
// the test's own, with the other end captured and injected by the test. Never a host interface.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/net_fixture.h"
#include "wexlo/emu/DEV9/pcap_io.h"

#include <pcap/pcap.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <sched.h>
#include <unistd.h>

using namespace quorel::testing;
using NetApi = WexloConfig::DEV9Options::NetApi;

namespace
{
	constexpr int kCannotSetUp = 77;

	std::vector<u8> Frame(const u8* dst, const u8* src, u8 seed)
	{
		std::vector<u8> frame(60);
		std::copy(dst, dst + 6, frame.begin());
		std::copy(src, src + 6, frame.begin() + 6);
		frame[12] = 0x88;
		frame[13] = 0xB5;
		for (size_t i = 14; i < frame.size(); i++)
			frame[i] = static_cast<u8>(seed + i);
		return frame;
	}

	template <typename Poll>
	bool Within(std::chrono::seconds limit, Poll poll)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (poll())
				return true;
			usleep(1000);
		}
		return false;
	}

	// Runs in a child process inside its own network namespace.
	int ExchangeOverVeth()
	{
		if (unshare(CLONE_NEWNET) != 0)
			return kCannotSetUp;
		if (std::system("ip link add qv0 type veth peer name qv1 && ip link set qv0 address 02:00:00:00:12:34 && "
						"ip addr add 10.9.0.1/24 dev qv0 && ip link set qv0 up && ip link set qv1 up") != 0)
			return kCannotSetUp;

		SetCaptureOpener({});
		EmuConfig.DEV9.EthEnable = true;
		EmuConfig.DEV9.EthApi = NetApi::PCAP_Switched;
		EmuConfig.DEV9.EthDevice = "qv0";
		PCAPAdapter adapter;
		if (!adapter.isInitialised())
			return 2;
		const u8 guest[6] = {0x00, 0x04, 0x1F, 0x82, 0x34, 0x12};
		if (!(adapter.GetMAC() == PacketReader::MAC_Address{{0x00, 0x04, 0x1F, 0x82, 0x34, 0x12}}))
			return 3;

		char error[PCAP_ERRBUF_SIZE] = {};
		pcap_t* const peer = pcap_open_live("qv1", 65536, 1, 1, error);
		if (!peer || pcap_setnonblock(peer, 1, error) != 0)
			return 4;
		const u8 other[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};

		// The guest's frame appears on the other end as it was sent.
		const std::vector<u8> out = Frame(other, guest, 1);
		NetPacket packet;
		std::copy(out.begin(), out.end(), packet.buffer);
		packet.size = static_cast<int>(out.size());
		if (!adapter.send(&packet))
			return 5;
		const bool seen = Within(std::chrono::seconds(10),
			[&]
			{
				pcap_pkthdr* header;
				const u_char* data;
				while (pcap_next_ex(peer, &header, &data) == 1)
				{
					if (std::vector<u8>(data, data + header->caplen) == out)
						return true;
				}
				return false;
			});
		if (!seen)
			return 6;

		// A frame for the guest, and one for another station that the filter keeps out.
		const std::vector<u8> stranger = Frame(other, other, 3);
		const std::vector<u8> in = Frame(guest, other, 2);
		if (pcap_inject(peer, stranger.data(), stranger.size()) < 0 || pcap_inject(peer, in.data(), in.size()) < 0)
			return 7;
		std::vector<std::vector<u8>> received;
		Within(std::chrono::seconds(10),
			[&]
			{
				while (adapter.recv(&packet))
					received.emplace_back(packet.buffer, packet.buffer + packet.size);
				return !received.empty();
			});
		pcap_close(peer);
		return received == std::vector<std::vector<u8>>{in} ? 0 : 8;
	}
} // namespace

TEST_F(SmapTest, CaptureAdapterExchangesFramesOnAVethPair)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "making a veth pair in a private network namespace needs root";
	nif.reset();
	const ChildOutput child = RunWithLog(ExchangeOverVeth, 60);
	if (child.exitCode == kCannotSetUp)
		GTEST_SKIP() << "no private network namespace with a veth pair here: " << child.output;
	EXPECT_EQ(child.exitCode, 0) << child.output;
}
