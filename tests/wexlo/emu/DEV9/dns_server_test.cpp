// The internal DNS server: a guest query in and the response frame out through the adapter base; the
// hosts table (matched and stored lower-cased, reloaded while queries run); answers from a look-up the
// tests inject, and the host look-up itself over a resolver the tests script (the program is linked
// with getaddrinfo and freeaddrinfo wrapped), so no query ever leaves this machine; the look-up pool's
// bound and the cap on queries waiting; responses too large to send; and the logger's lines.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/fake_host_network.h"
#include "tests/wexlo/emu/DEV9/net_fixture.h"

#include "wexlo/emu/DEV9/InternalServers/DNS_Logger.h"
#include "wexlo/emu/DEV9/InternalServers/DNS_Server.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace quorel::testing;
using InternalServers::DNS_Server;
using PacketReader::IP::IP_Address;
using PacketReader::IP::UDP::UDP_Packet;
using PacketReader::IP::UDP::DNS::DNS_Packet;
using PacketReader::IP::UDP::DNS::DNS_QuestionEntry;
using Octets = std::vector<u8>;

namespace
{
	// The host resolver as the tests script it. A name without a script is not found.
	struct ScriptedResolver
	{
		struct Answer
		{
			int error = 0;
			// Address families and addresses, in the order the list hands them out.
			std::vector<std::pair<int, IP_Address>> entries;
		};
		std::mutex lock;
		std::map<std::string, Answer> answers;
		std::vector<std::string> asked;
		bool hintsIPv4Only = true;
		bool serviceGiven = false;
		int listsHeld = 0;

		void Reset(std::map<std::string, Answer> script)
		{
			std::lock_guard guard(lock);
			answers = std::move(script);
			asked.clear();
			hintsIPv4Only = true;
			serviceGiven = false;
			listsHeld = 0;
		}
		std::vector<std::string> Asked()
		{
			std::lock_guard guard(lock);
			return asked;
		}
	};
	ScriptedResolver g_resolver;
} // namespace

extern "C" int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
	std::lock_guard guard(g_resolver.lock);
	g_resolver.asked.push_back(node ? node : "");
	g_resolver.hintsIPv4Only &= hints && hints->ai_family == AF_INET;
	g_resolver.serviceGiven |= service != nullptr;
	const auto found = g_resolver.answers.find(node ? node : "");
	if (found == g_resolver.answers.end())
		return EAI_NONAME;
	if (found->second.error != 0)
		return found->second.error;
	addrinfo* first = nullptr;
	addrinfo** link = &first;
	for (const auto& [family, address] : found->second.entries)
	{
		auto* entry = new addrinfo{};
		entry->ai_family = family;
		if (family == AF_INET)
		{
			auto* in = new sockaddr_in{};
			in->sin_family = AF_INET;
			std::memcpy(&in->sin_addr, address.bytes, 4);
			entry->ai_addr = reinterpret_cast<sockaddr*>(in);
			entry->ai_addrlen = sizeof(*in);
		}
		else
		{
			auto* in6 = new sockaddr_in6{};
			in6->sin6_family = AF_INET6;
			in6->sin6_addr = in6addr_loopback;
			entry->ai_addr = reinterpret_cast<sockaddr*>(in6);
			entry->ai_addrlen = sizeof(*in6);
		}
		*link = entry;
		link = &entry->ai_next;
	}
	*res = first;
	g_resolver.listsHeld++;
	return 0;
}

extern "C" void __wrap_freeaddrinfo(addrinfo* list)
{
	std::lock_guard guard(g_resolver.lock);
	g_resolver.listsHeld--;
	while (list)
	{
		addrinfo* next = list->ai_next;
		if (list->ai_family == AF_INET)
			delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
		else
			delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
		delete list;
		list = next;
	}
}

namespace
{
	constexpr IP_Address kGuestIP{{10, 0, 0, 50}};

	void SetHosts(std::initializer_list<std::tuple<const char*, IP_Address, bool>> entries)
	{
		EmuConfig.DEV9.EthHosts.clear();
		for (const auto& [url, address, enabled] : entries)
		{
			WexloConfig::DEV9Options::HostEntry entry;
			entry.Url = url;
			std::copy(address.bytes, address.bytes + 4, entry.Address);
			entry.Enabled = enabled;
			EmuConfig.DEV9.EthHosts.push_back(entry);
		}
	}

	Octets QueryBytes(
		u16 id, std::initializer_list<std::tuple<std::string, u16, u16>> questions, bool tc = false, bool qr = false)
	{
		DNS_Packet query;
		query.id = id;
		query.SetRD(1);
		query.SetTC(tc ? 1 : 0);
		query.SetQR(qr ? 1 : 0);
		for (const auto& [name, type, dnsClass] : questions)
			query.questions.emplace_back(name, type, dnsClass);
		Octets bytes(static_cast<size_t>(query.GetLength()));
		int offset = 0;
		EXPECT_TRUE(query.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())));
		return bytes;
	}

	Octets PayloadOf(UDP_Packet& udp)
	{
		PacketReader::Payload* payload = udp.GetPayload();
		Octets bytes(static_cast<size_t>(payload->GetLength()));
		int offset = 0;
		EXPECT_TRUE(payload->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())));
		return bytes;
	}

	void Send(DNS_Server& server, const Octets& query, u16 port = 49152)
	{
		UDP_Packet request(new PacketReader::PayloadPtr(query.data(), static_cast<int>(query.size())));
		request.sourcePort = port;
		request.destinationPort = 53;
		EXPECT_TRUE(server.Send(&request));
	}

	// Waits for the next response (look-ups finish on the pool's threads).
	std::unique_ptr<UDP_Packet> Next(DNS_Server& server, int seconds = 10)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (UDP_Packet* reply = server.Recv())
				return std::unique_ptr<UDP_Packet>(reply);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return nullptr;
	}

	// A forked child inherits the failures its parent had recorded; it reports only its own.
	int FailuresSoFar()
	{
		return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
	}

	int CountLines(const std::string& text, const std::string& needle)
	{
		int count = 0;
		for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
			count++;
		return count;
	}

	// A look-up answering from a fixed table, counting its calls; a name not in it is not found.
	struct TableLookup
	{
		std::map<std::string, IP_Address> table;
		std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

		DNS_Server::LookupResult operator()(const std::string& name) const
		{
			(*calls)++;
			const auto found = table.find(name);
			if (found == table.end())
				return {std::nullopt, EAI_NONAME};
			return {found->second, 0};
		}
	};

	// Answers and result code of a response, as text a table row can hold.
	std::string Describe(UDP_Packet& reply)
	{
		const Octets bytes = PayloadOf(reply);
		DNS_Packet response(bytes.data(), static_cast<int>(bytes.size()));
		std::ostringstream out;
		out << "rcode " << int(response.GetRCode());
		for (const auto& answer : response.answers)
		{
			out << " | " << answer.name << " " << answer.type << "/" << answer.dnsClass << " ttl " << answer.ttl << " ";
			for (size_t i = 0; i < answer.data.size(); i++)
				out << (i ? "." : "") << int(answer.data[i]);
		}
		return out.str();
	}

	// A guest query as a frame from port 40000 of the guest to 192.0.2.1:53.
	NetPacket GuestQueryFrame(const PacketReader::MAC_Address& guestMAC, const Octets& query)
	{
		auto* udp = new UDP_Packet(new PacketReader::PayloadData(query.data(), static_cast<int>(query.size())));
		udp->sourcePort = 40000;
		udp->destinationPort = 53;
		auto* ip = new PacketReader::IP::IP_Packet(udp);
		ip->timeToLive = 64;
		ip->sourceIP = kGuestIP;
		ip->destinationIP = NetAdapter::internalIP;
		PacketReader::EthernetFrame frame(ip);
		frame.destinationMAC = NetAdapter::internalMAC;
		frame.sourceMAC = guestMAC;
		frame.protocol = static_cast<u16>(PacketReader::EtherType::IPv4);
		NetPacket out;
		EXPECT_TRUE(frame.WritePacket(&out));
		return out;
	}

	class DnsServerTest : public SmapTest
	{
	protected:
		void SetUp() override
		{
			SmapTest::SetUp();
			EmuConfig.DEV9.InterceptDHCP = false;
			EmuConfig.DEV9.EthLogDNS = false;
			EmuConfig.DEV9.EthLogDHCP = false;
		}
	};

	// The next frame the adapter has for the guest: from 192.0.2.1:53 to the guest's port 40000; its
	// DNS message, or nothing when no frame came.
	std::optional<Octets> ReplyToGuest(ServerAdapter& adapter)
	{
		NetPacket in;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		bool got = false;
		while (!(got = adapter.recv(&in)) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		if (!got)
			return std::nullopt;
		PacketReader::EthernetFrame reply(&in);
		EXPECT_TRUE(reply.IsValid());
		EXPECT_TRUE(reply.sourceMAC == NetAdapter::internalMAC);
		EXPECT_TRUE(reply.destinationMAC == adapter.GetMAC());
		auto* body = static_cast<PacketReader::PayloadPtr*>(reply.GetPayload());
		PacketReader::IP::IP_Packet replyIp(body->data, body->length);
		EXPECT_TRUE(replyIp.IsValid());
		EXPECT_EQ(replyIp.sourceIP, NetAdapter::internalIP);
		EXPECT_EQ(replyIp.destinationIP, kGuestIP);
		EXPECT_EQ(replyIp.protocol, 17);
		if (!replyIp.IsValid() || replyIp.protocol != 17)
			return Octets{};
		auto* ipBody = static_cast<PacketReader::IP::IP_PayloadPtr*>(replyIp.GetPayload());
		UDP_Packet replyUdp(ipBody->data, ipBody->length);
		EXPECT_EQ(replyUdp.sourcePort, 53);
		EXPECT_EQ(replyUdp.destinationPort, 40000);
		return PayloadOf(replyUdp);
	}
} // namespace

// The guest asks 192.0.2.1 for a name the hosts table holds (typed with capitals there): the answer
// comes back as a frame from 192.0.2.1:53 to the guest's port, without any look-up. Names the table
// does not hold go to the host's resolver.
TEST_F(DnsServerTest, GuestQueryForHostsEntryIsAnsweredThroughTheAdapter)
{
	SetHosts({{"Example.COM", IP_Address{{10, 0, 0, 5}}, true}});
	g_resolver.Reset({{"two.test", {0, {{AF_INET6, {}}, {AF_INET, IP_Address{{10, 1, 2, 3}}}}}}});
	ServerAdapter adapter;
	adapter.Start(nullptr);

	NetPacket out = GuestQueryFrame(adapter.GetMAC(), QueryBytes(0x1234, {{"example.com", 1, 1}}));
	EXPECT_TRUE(adapter.send(&out));
	const std::optional<Octets> first = ReplyToGuest(adapter);
	ASSERT_TRUE(first.has_value());

	// Header: ID, QR RD / RA, one question and one answer; the question copied, the answer spelled out.
	Octets expected{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
	const Octets name{7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
	expected.insert(expected.end(), name.begin(), name.end());
	expected.insert(expected.end(), {0, 1, 0, 1});
	expected.insert(expected.end(), name.begin(), name.end());
	expected.insert(expected.end(), {0, 1, 0, 1, 0, 0, 0x2A, 0x30, 0, 4, 10, 0, 0, 5});
	EXPECT_EQ(*first, expected);
	NetPacket in;
	EXPECT_FALSE(adapter.recv(&in));
	EXPECT_TRUE(g_resolver.Asked().empty());

	// One name the resolver knows and one it does not: one answer, result code 2.
	out = GuestQueryFrame(adapter.GetMAC(), QueryBytes(0x4321, {{"two.test", 1, 1}, {"gone.test", 1, 1}}));
	EXPECT_TRUE(adapter.send(&out));
	const std::optional<Octets> second = ReplyToGuest(adapter);
	ASSERT_TRUE(second.has_value());
	DNS_Packet response(second->data(), static_cast<int>(second->size()));
	ASSERT_TRUE(response.IsValid());
	EXPECT_EQ(response.id, 0x4321);
	EXPECT_EQ(response.GetRCode(), 2);
	EXPECT_EQ(response.questions.size(), 2u);
	ASSERT_EQ(response.answers.size(), 1u);
	EXPECT_EQ(response.answers[0].name, "two.test");
	EXPECT_EQ(response.answers[0].ttl, 10800u);
	EXPECT_EQ(response.answers[0].data, (Octets{10, 1, 2, 3}));
	std::vector<std::string> asked = g_resolver.Asked();
	std::sort(asked.begin(), asked.end());
	EXPECT_EQ(asked, (std::vector<std::string>{"gone.test", "two.test"}));
}

// The host look-up asks for IPv4 only and no service, takes the first IPv4 entry of the list and
// frees the list; a failure hands back the resolver's code.
TEST(DnsServer, HostLookUpTakesTheFirstIPv4AddressOfTheResolversList)
{
	const IP_Address first{{10, 1, 2, 3}}, second{{10, 9, 9, 9}};
	g_resolver.Reset({{"two.test", {0, {{AF_INET6, {}}, {AF_INET, first}, {AF_INET, second}}}},
		{"v6.test", {0, {{AF_INET6, {}}}}}, {"odd.test", {EAI_FAIL, {}}}, {"later.test", {EAI_AGAIN, {}}}});
	struct Row
	{
		const char* name;
		std::optional<IP_Address> address;
		int error;
	};
	const std::vector<Row> rows = {{"two.test", first, 0}, {"v6.test", std::nullopt, 0}, {"gone.test", std::nullopt, EAI_NONAME},
		{"odd.test", std::nullopt, EAI_FAIL}, {"later.test", std::nullopt, EAI_AGAIN}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const DNS_Server::LookupResult result = DNS_Server::HostLookup(row.name);
		EXPECT_EQ(result.address.has_value(), row.address.has_value());
		if (result.address && row.address)
		{
			EXPECT_EQ(*result.address, *row.address);
		}
		EXPECT_EQ(result.error, row.error);
		EXPECT_EQ(g_resolver.listsHeld, 0);
	}
	EXPECT_EQ(g_resolver.Asked().size(), rows.size());
	EXPECT_TRUE(g_resolver.hintsIPv4Only);
	EXPECT_FALSE(g_resolver.serviceGiven);
}

// A blocking adapter's internal-server thread addresses the answers while the guest goes on sending
// queries: each one reaches the receive FIFO addressed to the guest.
TEST_F(DnsServerTest, BlockingAdapterDeliversAnswersWhileTheGuestSends)
{
	constexpr int queries = 8;
	SetHosts({{"example.com", IP_Address{{10, 0, 0, 5}}, true}});
	{
		ServerAdapter adapter(true);
		adapter.Start(nullptr);
		for (int i = 0; i < queries; i++)
		{
			NetPacket out = GuestQueryFrame(adapter.GetMAC(), QueryBytes(static_cast<u16>(i), {{"example.com", 1, 1}}));
			EXPECT_TRUE(adapter.send(&out));
		}
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (DEV9read8(SmapReg::RxFifoFrameCnt) < queries && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), queries);
	}
	// The first frame in the FIFO: from 192.0.2.1 to the guest, its answer's address at the end.
	const u8* first = dev9.rxFifo;
	EXPECT_EQ(Octets(first + 26, first + 30), Octets(NetAdapter::internalIP.bytes, NetAdapter::internalIP.bytes + 4));
	EXPECT_EQ(Octets(first + 30, first + 34), Octets(kGuestIP.bytes, kGuestIP.bytes + 4));
	const int length = StoredHalf(SmapReg::RxBdBase + 4);
	ASSERT_GE(length, 4);
	EXPECT_EQ(Octets(first + length - 4, first + length), (Octets{10, 0, 0, 5}));
}

TEST(DnsServer, QueriesAnsweredFromTheHostsTableAndTheLookUp)
{
	struct Row
	{
		const char* name;
		bool adapterAddress;
		Octets query;
		bool responds;
		std::string answer;
		int lookups;
		std::vector<const char*> lines;
	};
	const std::vector<Row> rows = {
		{"a lower-case hosts entry", false, QueryBytes(1, {{"example.com", 1, 1}}), true,
			"rcode 0 | example.com 1/1 ttl 10800 10.0.0.5", 0, {"DEV9: DNS: example.com found in hosts"}},
		{"asked with capitals, answered with the name as asked", false, QueryBytes(1, {{"EXAMPLE.Com", 1, 1}}), true,
			"rcode 0 | EXAMPLE.Com 1/1 ttl 10800 10.0.0.5", 0, {"DEV9: DNS: example.com found in hosts"}},
		{"an entry typed with capitals", false, QueryBytes(1, {{"mixed.example", 1, 1}}), true,
			"rcode 0 | mixed.example 1/1 ttl 10800 10.0.0.6", 0, {}},
		{"127.0.0.1 without an adapter address", false, QueryBytes(1, {{"loop.test", 1, 1}}), true,
			"rcode 0 | loop.test 1/1 ttl 10800 127.0.0.1", 0, {"DEV9: Failed To Get Adapter IP"}},
		{"127.0.0.1 as the adapter's address", true, QueryBytes(1, {{"loop.test", 1, 1}}), true,
			"rcode 0 | loop.test 1/1 ttl 10800 10.0.0.9", 0, {}},
		{"a disabled entry goes to the look-up", false, QueryBytes(1, {{"off.test", 1, 1}}), true,
			"rcode 0 | off.test 1/1 ttl 10800 192.0.2.44", 1, {}},
		{"one resolved, one not", false, QueryBytes(1, {{"known.test", 1, 1}, {"nowhere.test", 1, 1}}), true,
			"rcode 2 | known.test 1/1 ttl 10800 192.0.2.33", 2, {"DEV9: Internal DNS failed to find host nowhere.test"}},
		{"a look-up without an IPv4 address", false, QueryBytes(1, {{"v6only.test", 1, 1}}), true, "rcode 2", 1,
			{"DEV9: Internal DNS failed to find host v6only.test", "DEV9: with unexpected error code -1"}},
		{"a look-up failing otherwise", false, QueryBytes(1, {{"broken.test", 1, 1}}), true, "rcode 2", 1,
			{"DEV9: with unexpected error code -4"}},
		{"AAAA only", false, QueryBytes(1, {{"example.com", 28, 1}}), false, "", 0,
			{"DEV9: Unexpected question type of class, T: 28 C: 1"}},
		{"truncated", false, QueryBytes(1, {{"example.com", 1, 1}}, true), false, "", 0,
			{"DEV9: Truncated DNS packet Not Supported"}},
		{"sent as a response", false, QueryBytes(1, {{"example.com", 1, 1}}, false, true), false, "", 0,
			{"DEV9: Unexpected DNS OPCode, Got: 0"}},
		{"no question", false, QueryBytes(1, {}), false, "", 0, {"DEV9: Unexpected DNS OPCode"}},
		{"a message the parser refuses", false, Octets{0, 1, 1, 0, 0, 1}, false, "", 0, {"DEV9: DNS_Packet: 6 bytes"}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const auto child = RunWithLog(
			[&row]
			{
				const int failures = FailuresSoFar();
				SetHosts({{"example.com", IP_Address{{10, 0, 0, 5}}, true}, {"MIXED.Example", IP_Address{{10, 0, 0, 6}}, true},
					{"loop.test", IP_Address{{127, 0, 0, 1}}, true}, {"off.test", IP_Address{{10, 0, 0, 7}}, false}});
				TableLookup lookup;
				lookup.table = {{"off.test", IP_Address{{192, 0, 2, 44}}}, {"known.test", IP_Address{{192, 0, 2, 33}}}};
				auto calls = lookup.calls;
				// Counted on the look-up pool's threads.
				std::atomic<int> signalled{0};
				DNS_Server server([&] { signalled++; },
					[lookup](const std::string& name) -> DNS_Server::LookupResult
					{
						if (name == "v6only.test" || name == "broken.test")
							(*lookup.calls)++;
						if (name == "v6only.test")
							return {std::nullopt, 0};
						if (name == "broken.test")
							return {std::nullopt, EAI_FAIL};
						return lookup(name);
					});
				FakeAdapter host(IP_Address{{10, 0, 0, 9}}, IP_Address{{255, 255, 255, 0}});
				server.Init(row.adapterAddress ? host.get() : nullptr);

				Send(server, row.query, 50000);
				std::unique_ptr<UDP_Packet> reply = row.responds ? Next(server) : nullptr;
				EXPECT_EQ(reply != nullptr, row.responds);
				if (reply)
				{
					EXPECT_EQ(reply->sourcePort, 53);
					EXPECT_EQ(reply->destinationPort, 50000);
					EXPECT_EQ(Describe(*reply), row.answer);
					EXPECT_EQ(signalled.load(), 1);
				}
				// Nothing more comes, and an empty queue leaves the count of outstanding queries alone.
				EXPECT_EQ(server.Recv(), nullptr);
				EXPECT_EQ(server.OutstandingQueries(), 0);
				EXPECT_EQ(calls->load(), row.lookups);
				return FailuresSoFar() > failures ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (const char* line : row.lines)
			EXPECT_EQ(CountLines(child.output, line), 1) << line << "\n" << child.output;
	}
}

// 100 queries of ten distinct names each against a slow look-up: at most four look-ups at once, the
// queries past 64 waiting dropped with their line, every other one answered in full; the hosts table
// is reloaded meanwhile.
TEST(DnsServer, LookUpsRunOnFourThreadsAndWaitingQueriesAreCapped)
{
	const auto child = RunWithLog(
		[]
		{
			SetHosts({{"held.test", IP_Address{{10, 0, 0, 1}}, true}});
			std::atomic<int> running{0}, most{0}, calls{0};
			std::atomic<bool> release{false};
			auto server = std::make_unique<DNS_Server>(nullptr,
				[&](const std::string& name) -> DNS_Server::LookupResult
				{
					const int now = ++running;
					for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
						;
					while (!release.load())
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
					std::this_thread::sleep_for(std::chrono::microseconds(200));
					calls++;
					running--;
					IP_Address address{{192, 0, 2, static_cast<u8>(name.size())}};
					return {address, 0};
				});
			FakeAdapter host(IP_Address{{10, 0, 0, 9}}, IP_Address{{255, 255, 255, 0}});
			server->Init(host.get());

			std::atomic<bool> reloading{true};
			std::thread reloader(
				[&]
				{
					while (reloading.load())
						server->Init(host.get());
				});
			for (int q = 0; q < 100; q++)
			{
				DNS_Packet query;
				query.id = static_cast<u16>(q);
				for (int n = 0; n < 10; n++)
					query.questions.emplace_back("n" + std::to_string(q * 10 + n) + ".test", 1, 1);
				query.questions.emplace_back("held.test", 1, 1);
				Octets bytes(static_cast<size_t>(query.GetLength()));
				int offset = 0;
				query.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size()));
				Send(*server, bytes);
			}
			EXPECT_EQ(server->OutstandingQueries(), DNS_Server::maxOutstanding);
			// Nothing is ready yet, and an empty queue leaves the count alone.
			EXPECT_EQ(server->Recv(), nullptr);
			EXPECT_EQ(server->OutstandingQueries(), DNS_Server::maxOutstanding);
			// Every thread of the pool is held in a look-up, and no fifth one joins them.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (running.load() < DNS_Server::poolSize && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			EXPECT_EQ(running.load(), DNS_Server::poolSize);
			release = true;

			std::vector<bool> answered(100, false);
			for (int i = 0; i < DNS_Server::maxOutstanding; i++)
			{
				std::unique_ptr<UDP_Packet> reply = Next(*server, 60);
				if (!reply)
				{
					ADD_FAILURE() << "only " << i << " responses";
					break;
				}
				const Octets bytes = PayloadOf(*reply);
				DNS_Packet response(bytes.data(), static_cast<int>(bytes.size()));
				EXPECT_EQ(response.GetRCode(), 0);
				EXPECT_EQ(response.answers.size(), 11u);
				if (response.id < 100)
					answered[response.id] = true;
			}
			reloading = false;
			reloader.join();
			// The first 64 were taken; the rest never reached the look-up.
			for (int q = 0; q < 100; q++)
				EXPECT_EQ(answered[q], q < DNS_Server::maxOutstanding) << q;
			EXPECT_EQ(calls.load(), 640);
			EXPECT_LE(most.load(), DNS_Server::poolSize);
			EXPECT_EQ(server->OutstandingQueries(), 0);
			return ::testing::Test::HasFailure() ? 1 : 0;
		},
		120);
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: DNS: Too many outstanding queries (64), dropping"), 36) << child.output;
}

// Destroying the server waits for the look-ups still running, and frees the responses nobody took.
TEST(DnsServer, DestructionWaitsForOutstandingQueries)
{
	std::atomic<int> finished{0};
	{
		DNS_Server server(nullptr,
			[&](const std::string&) -> DNS_Server::LookupResult
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
				finished++;
				return {IP_Address{{192, 0, 2, 9}}, 0};
			});
		for (int q = 0; q < 6; q++)
			Send(server, QueryBytes(static_cast<u16>(q), {{"a.test", 1, 1}, {"b.test", 1, 1}}));
		EXPECT_EQ(server.OutstandingQueries(), 6);
	}
	EXPECT_EQ(finished.load(), 12);
}

TEST(DnsServer, ResponseOverFiveHundredTwelveBytesIsDropped)
{
	const auto child = RunWithLog(
		[]
		{
			const std::string label(60, 'x');
			SetHosts({{(label + ".a").c_str(), IP_Address{{10, 0, 0, 1}}, true},
				{(label + ".b").c_str(), IP_Address{{10, 0, 0, 2}}, true},
				{(label + ".c").c_str(), IP_Address{{10, 0, 0, 3}}, true},
				{(label + ".d").c_str(), IP_Address{{10, 0, 0, 4}}, true}});
			DNS_Server server(nullptr, TableLookup{});
			server.Init(nullptr);
			// Three names fit (12 + 3 x 68 + 3 x 78 = 450), four do not (596).
			Send(server, QueryBytes(1, {{label + ".a", 1, 1}, {label + ".b", 1, 1}, {label + ".c", 1, 1}}));
			std::unique_ptr<UDP_Packet> fits(server.Recv());
			EXPECT_NE(fits, nullptr);
			if (fits)
			{
				EXPECT_EQ(PayloadOf(*fits).size(), 450u);
			}
			Send(server, QueryBytes(2, {{label + ".a", 1, 1}, {label + ".b", 1, 1}, {label + ".c", 1, 1}, {label + ".d", 1, 1}}));
			EXPECT_EQ(server.Recv(), nullptr);
			EXPECT_EQ(server.OutstandingQueries(), 0);
			return ::testing::Test::HasFailure() ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: Generated DNS response too large, dropping"), 1) << child.output;
}

TEST(DnsLogger, LinesForOneQueryAndItsResponse)
{
	const auto child = RunWithLog(
		[]
		{
			SetHosts({{"example.com", IP_Address{{192, 0, 2, 1}}, true}});
			DNS_Server server(nullptr, TableLookup{});
			FakeAdapter host(IP_Address{{10, 0, 0, 9}}, IP_Address{{255, 255, 255, 0}});
			server.Init(host.get());
			const Octets query = QueryBytes(0x1234, {{"example.com", 1, 1}});
			UDP_Packet request(new PacketReader::PayloadPtr(query.data(), static_cast<int>(query.size())));
			request.sourcePort = 40000;
			request.destinationPort = 53;
			InternalServers::DNS_Logger logger;
			logger.InspectSend(&request);
			server.Send(&request);
			std::unique_ptr<UDP_Packet> reply(server.Recv());
			if (!reply)
				return 1;
			logger.InspectRecv(reply.get());
			return 0;
		});
	ASSERT_EQ(child.exitCode, 0) << child.output;
	const std::string query = "DEV9: DNS: ID 4660\n"
							  "DEV9: DNS: Is Response? False\n"
							  "DEV9: DNS: OpCode Query (0)\n"
							  "DEV9: DNS: Is Authoritative (not cached)? False\n"
							  "DEV9: DNS: Is Truncated? False\n"
							  "DEV9: DNS: Recursion Desired? True\n"
							  "DEV9: DNS: Recursion Available? False\n"
							  "DEV9: DNS: Zero 0\n"
							  "DEV9: DNS: Authenticated Data? False\n"
							  "DEV9: DNS: Checking Disabled? False\n"
							  "DEV9: DNS: Result NoError (0)\n"
							  "DEV9: DNS: Question Count 1\n"
							  "DEV9: DNS: Answer Count 0\n"
							  "DEV9: DNS: Authority Count 0\n"
							  "DEV9: DNS: Additional Count 0\n"
							  "DEV9: DNS: Q0 Name example.com\n"
							  "DEV9: DNS: Q0 Type 1\n"
							  "DEV9: DNS: Q0 Class 1\n";
	const std::string response = "DEV9: DNS: ID 4660\n"
								 "DEV9: DNS: Is Response? True\n"
								 "DEV9: DNS: OpCode Query (0)\n"
								 "DEV9: DNS: Is Authoritative (not cached)? False\n"
								 "DEV9: DNS: Is Truncated? False\n"
								 "DEV9: DNS: Recursion Desired? True\n"
								 "DEV9: DNS: Recursion Available? True\n"
								 "DEV9: DNS: Zero 0\n"
								 "DEV9: DNS: Authenticated Data? False\n"
								 "DEV9: DNS: Checking Disabled? False\n"
								 "DEV9: DNS: Result NoError (0)\n"
								 "DEV9: DNS: Question Count 1\n"
								 "DEV9: DNS: Answer Count 1\n"
								 "DEV9: DNS: Authority Count 0\n"
								 "DEV9: DNS: Additional Count 0\n"
								 "DEV9: DNS: Q0 Name example.com\n"
								 "DEV9: DNS: Q0 Type 1\n"
								 "DEV9: DNS: Q0 Class 1\n"
								 "DEV9: DNS: Ans0 Name example.com\n"
								 "DEV9: DNS: Ans0 Type 1\n"
								 "DEV9: DNS: Ans0 Class 1\n"
								 "DEV9: DNS: Ans0 TTL 10800\n"
								 "DEV9: DNS: Ans0 Data 192:0:2:1\n";
	EXPECT_EQ(child.output, query + "DEV9: DNS: example.com found in hosts\n" + response);
}

TEST(DnsLogger, NamesOfOpCodesResultsAndData)
{
	EXPECT_EQ(InternalServers::DNS_Logger::VectorToString({}), "");
	EXPECT_EQ(InternalServers::DNS_Logger::VectorToString({192, 0, 2, 1}), "192:0:2:1");
	struct Row
	{
		u8 opCode, rCode;
		const char *opLine, *rLine;
	};
	const std::vector<Row> rows = {{5, 10, "DEV9: DNS: OpCode Update (5)", "DEV9: DNS: Result NotZone (10)"},
		{6, 11, "DEV9: DNS: OpCode Unknown (6)", "DEV9: DNS: Result Unknown (11)"},
		{2, 3, "DEV9: DNS: OpCode Status (2)", "DEV9: DNS: Result NameError (3)"}};
	for (const Row& row : rows)
	{
		const auto child = RunWithLog(
			[&row]
			{
				DNS_Packet packet;
				packet.SetOpCode(row.opCode);
				packet.SetRCode(row.rCode);
				InternalServers::DNS_Logger::LogPacket(&packet);
				return 0;
			});
		EXPECT_EQ(CountLines(child.output, row.opLine), 1) << child.output;
		EXPECT_EQ(CountLines(child.output, row.rLine), 1) << child.output;
	}
}
