// The adapter's built-in name server at 192.0.2.1: names in the user's hosts table are answered from
// it, every other name through a host look-up on a small pool of threads, so that a slow look-up never
// holds up the adapter and a guest cannot make the host start threads without bound.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/SimpleQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct ifaddrs;

namespace PacketReader::IP::UDP::DNS
{
	class DNS_Packet;
}

namespace InternalServers
{
	class DNS_Server
	{
	public:
		// What a host look-up found: an IPv4 address, or none with the resolver's error code (0 when it
		// answered without an IPv4 address).
		struct LookupResult
		{
			std::optional<PacketReader::IP::IP_Address> address;
			int error = 0;
		};
		using Lookup = std::function<LookupResult(const std::string& name)>;

		// The host's own resolver, IPv4 only.
		static LookupResult HostLookup(const std::string& name);

		static constexpr int poolSize = 4;
		// Queries accepted and not yet answered or taken; one past this is dropped.
		static constexpr int maxOutstanding = 64;
		static constexpr int maxResponseLength = 512;
		static constexpr u32 answerTTL = 10800;

	private:
		struct DNS_State;
		using HostTable = std::unordered_map<std::string, PacketReader::IP::IP_Address>;

		std::function<void()> callback;
		Lookup lookup;
		std::atomic<u32> localhostIP;
		std::mutex hostsLock;
		std::shared_ptr<const HostTable> hosts;
		std::atomic<int> outstandingQueries{0};
		SimpleQueue<PacketReader::IP::UDP::UDP_Packet*> replyQueue;

		std::mutex jobsLock;
		std::condition_variable jobsReady;
		std::deque<std::pair<std::string, DNS_State*>> jobs;
		bool stopping = false;
		std::vector<std::thread> pool;

	public:
		explicit DNS_Server(std::function<void()> receivedcallback, Lookup hostLookup = HostLookup);
		DNS_Server(const DNS_Server&) = delete;
		DNS_Server& operator=(const DNS_Server&) = delete;
		// Waits for every outstanding query, then stops the pool.
		~DNS_Server();

		// The adapter's address stands in for 127.0.0.1 in answers; the hosts table is reloaded.
		void Init(ifaddrs* adapter);
		void LoadHostList();
		// Always true: the datagram is consumed, answered later or not at all. The caller keeps it.
		bool Send(PacketReader::IP::UDP::UDP_Packet* udpPacket);
		PacketReader::IP::UDP::UDP_Packet* Recv();

		int OutstandingQueries() const { return outstandingQueries.load(); }

	private:
		bool CheckHostList(const std::string& name, DNS_State* state);
		void ResolveName(const std::string& name, DNS_State* state);
		void NameDone(DNS_State* state);
		void FinaliseDNS(DNS_State* state);
		void PoolThread();
	};
} // namespace InternalServers
