// The connection key with its hash, the closed event (each handler once, also when two threads raise
// it together), and the map the adapter keeps its sessions in.
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"
#include "wexlo/emu/DEV9/Sessions/ConnectionKey.h"
#include "wexlo/emu/DEV9/Sessions/ThreadSafeMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using PacketReader::IP::IP_Address;
using Sessions::BaseSession;
using Sessions::ConnectionKey;

namespace
{
	class QuietSession : public BaseSession
	{
	public:
		using BaseSession::BaseSession;
		std::optional<Sessions::ReceivedPayload> Recv() override { return std::nullopt; }
		bool Send(PacketReader::IP::IP_Payload*) override { return false; }
		void Reset() override { RaiseEventConnectionClosed(); }
	};

	const ConnectionKey kKey{IP_Address{{1, 2, 3, 4}}, 17, 5000, 53};
} // namespace

TEST(ConnectionKey, EveryFieldTellsKeysApart)
{
	// 17, then x 23 plus each of 1, 2, 3, 4, 17, 5000, 53 in turn.
	EXPECT_EQ(kKey.Hash(), 58043953411u);
	EXPECT_EQ(std::hash<ConnectionKey>{}(kKey), kKey.Hash());

	const std::vector<ConnectionKey> others = {
		{IP_Address{{1, 2, 3, 4}}, 17, 5000, 54},
		{IP_Address{{1, 2, 3, 4}}, 17, 5001, 53},
		{IP_Address{{1, 2, 3, 4}}, 6, 5000, 53},
		{IP_Address{{1, 2, 3, 5}}, 17, 5000, 53},
		{IP_Address{{4, 3, 2, 1}}, 17, 5000, 53},
	};
	for (const ConnectionKey& other : others)
	{
		SCOPED_TRACE(testing::Message() << int(other.address.bytes[3]) << " " << int(other.protocol) << " " << other.guestPort
										<< " " << other.remotePort);
		EXPECT_FALSE(other == kKey);
		EXPECT_NE(other.Hash(), kKey.Hash());
	}
	EXPECT_TRUE((ConnectionKey{IP_Address{{1, 2, 3, 4}}, 17, 5000, 53}) == kKey);
}

TEST(BaseSession, ClosedEventRunsEachHandlerOnceInOrder)
{
	QuietSession session(kKey, IP_Address{});
	std::vector<int> calls;
	std::vector<BaseSession*> seen;
	session.AddConnectionClosedHandler(
		[&](BaseSession* s)
		{
			calls.push_back(1);
			seen.push_back(s);
		});
	session.AddConnectionClosedHandler(
		[&](BaseSession* s)
		{
			calls.push_back(2);
			seen.push_back(s);
		});
	session.RaiseEventConnectionClosed();
	session.Reset();
	EXPECT_EQ(calls, (std::vector<int>{1, 2}));
	EXPECT_EQ(seen, (std::vector<BaseSession*>{&session, &session}));
}

// Two threads raise the event of each session at the same moment: every handler still runs once.
TEST(BaseSession, ClosedEventFromTwoThreadsAtOnceRunsEachHandlerOnce)
{
	constexpr int sessions = 2000;
	std::vector<std::unique_ptr<QuietSession>> all;
	std::vector<std::atomic<int>> first(sessions), second(sessions);
	for (int i = 0; i < sessions; i++)
	{
		all.push_back(std::make_unique<QuietSession>(ConnectionKey{{}, 17, static_cast<u16>(i), 0}, IP_Address{}));
		all.back()->AddConnectionClosedHandler([&first, i](BaseSession*) { first[i]++; });
		all.back()->AddConnectionClosedHandler([&second, i](BaseSession*) { second[i]++; });
	}
	std::atomic<int> ready{0};
	auto raiser = [&]
	{
		ready++;
		while (ready.load() < 2)
			std::this_thread::yield();
		for (auto& session : all)
			session->RaiseEventConnectionClosed();
	};
	std::thread a(raiser), b(raiser);
	a.join();
	b.join();
	for (int i = 0; i < sessions; i++)
	{
		ASSERT_EQ(first[i].load(), 1) << i;
		ASSERT_EQ(second[i].load(), 1) << i;
	}
}

// Readers look up and list keys while another thread adds and removes them: a key is either there
// with its own value or not there at all.
TEST(ThreadSafeMap, LookupsWhileAnotherThreadChangesTheMap)
{
	ThreadSafeMap<ConnectionKey, int> map;
	int value = 0;
	EXPECT_FALSE(map.TryGetValue(kKey, &value));
	EXPECT_FALSE(map.Remove(kKey));
	map.Add(kKey, 7);
	map.Add(kKey, 8);
	ASSERT_TRUE(map.TryGetValue(kKey, &value));
	EXPECT_EQ(value, 8);
	EXPECT_EQ(map.GetKeys().size(), 1u);
	EXPECT_TRUE(map.Remove(kKey));
	EXPECT_TRUE(map.GetKeys().empty());

	std::atomic<bool> done{false};
	std::atomic<int> wrong{0};
	std::thread reader(
		[&]
		{
			while (!done.load())
			{
				for (const ConnectionKey& key : map.GetKeys())
				{
					int found = 0;
					if (map.TryGetValue(key, &found) && found != key.guestPort)
						wrong++;
				}
			}
		});
	for (int round = 0; round < 200; round++)
	{
		for (u16 port = 0; port < 50; port++)
			map.Add(ConnectionKey{{}, 17, port, 0}, port);
		for (u16 port = 0; port < 50; port += 2)
			map.Remove(ConnectionKey{{}, 17, port, 0});
		if (round % 10 == 4)
			map.Clear();
	}
	done = true;
	reader.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(map.GetKeys().size(), 25u);
}
