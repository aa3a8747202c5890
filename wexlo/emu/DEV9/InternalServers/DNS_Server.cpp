#include "wexlo/emu/DEV9/InternalServers/DNS_Server.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	constexpr u16 kDnsPort = 53;

	IP_Address Loopback()
	{
		return IP_Address{{127, 0, 0, 1}};
	}

	std::string Lowered(const std::string& name)
	{
		std::string lower = name;
		for (char& c : lower)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		return lower;
	}

	std::vector<u8> PayloadBytes(Payload* payload)
	{
		std::vector<u8> bytes(static_cast<size_t>(payload->GetLength()));
		int offset = 0;
		if (!payload->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())))
			bytes.clear();
		return bytes;
	}
} // namespace

namespace InternalServers
{
	struct DNS_Server::DNS_State
	{
		std::atomic<int> counter;
		std::vector<std::string> queryNames;
		std::unique_ptr<DNS_Packet> response;
		u16 clientPort;
		// Every name is entered before any look-up starts; look-ups only write the values, each its own.
		std::unordered_map<std::string, IP_Address> addresses;
		std::mutex addressesLock;

		DNS_State(int count, std::vector<std::string> names, std::unique_ptr<DNS_Packet> packet, u16 port)
			: counter(count)
			, queryNames(std::move(names))
			, response(std::move(packet))
			, clientPort(port)
		{
			for (const std::string& name : queryNames)
				addresses[name] = IP_Address{};
		}
	};

	DNS_Server::LookupResult DNS_Server::HostLookup(const std::string& name)
	{
		addrinfo hints{};
		hints.ai_family = AF_INET;
		addrinfo* result = nullptr;
		LookupResult found;
		const int error = getaddrinfo(name.c_str(), nullptr, &hints, &result);
		if (error != 0)
		{
			found.error = error;
			return found;
		}
		for (addrinfo* entry = result; entry; entry = entry->ai_next)
		{
			if (entry->ai_family != AF_INET)
				continue;
			IP_Address address;
			std::memcpy(address.bytes, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
			found.address = address;
			break;
		}
		freeaddrinfo(result);
		return found;
	}

	DNS_Server::DNS_Server(std::function<void()> receivedcallback, Lookup hostLookup)
		: callback(std::move(receivedcallback))
		, lookup(std::move(hostLookup))
		, localhostIP(Loopback().integer)
		, hosts(std::make_shared<const HostTable>())
	{
		pool.reserve(poolSize);
		for (int i = 0; i < poolSize; i++)
			pool.emplace_back([this] { PoolThread(); });
	}

	DNS_Server::~DNS_Server()
	{
		while (outstandingQueries.load() != 0)
		{
			UDP_Packet* reply;
			if (replyQueue.Dequeue(&reply))
			{
				delete reply;
				outstandingQueries--;
			}
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		{
			std::lock_guard guard(jobsLock);
			stopping = true;
		}
		jobsReady.notify_all();
		for (std::thread& thread : pool)
			thread.join();
	}

	void DNS_Server::Init(ifaddrs* adapter)
	{
		IP_Address local = Loopback();
		if (const std::optional<IP_Address> ip = AdapterUtils::GetAdapterIP(adapter))
			local = *ip;
		else
			Console.Error("DEV9: Failed To Get Adapter IP");
		localhostIP = local.integer;
		LoadHostList();
	}

	void DNS_Server::LoadHostList()
	{
		// Stored lower-cased, as names are matched lower-cased; a later entry for a name replaces an
		// earlier one.
		auto table = std::make_shared<HostTable>();
		table->max_load_factor(1.0f);
		for (const auto& entry : EmuConfig.DEV9.EthHosts)
		{
			if (!entry.Enabled)
				continue;
			IP_Address address;
			std::memcpy(address.bytes, entry.Address, 4);
			(*table)[Lowered(entry.Url)] = address;
		}
		std::lock_guard guard(hostsLock);
		hosts = std::move(table);
	}

	bool DNS_Server::Send(UDP_Packet* udpPacket)
	{
		const std::vector<u8> bytes = PayloadBytes(udpPacket->GetPayload());
		DNS_Packet query(bytes.data(), static_cast<int>(bytes.size()));
		if (!query.IsValid())
			return true;
		if (query.GetOpCode() != 0 || query.questions.empty() || query.GetQR() == 1)
		{
			Console.Error("DEV9: Unexpected DNS OPCode, Got: %d", query.GetOpCode());
			return true;
		}

		std::vector<std::string> names;
		for (const DNS_QuestionEntry& question : query.questions)
		{
			if (question.type == 1 && question.dnsClass == 1)
				names.push_back(question.name);
			else
				Console.Error("DEV9: Unexpected question type of class, T: %d C: %d", question.type, question.dnsClass);
		}
		if (names.empty())
			return true;
		if (query.GetTC() == 1)
		{
			Console.Error("DEV9: Truncated DNS packet Not Supported");
			return true;
		}

		// Claim a place among the outstanding queries before any work is queued.
		int outstanding = outstandingQueries.load();
		do
		{
			if (outstanding >= maxOutstanding)
			{
				Console.Error("DEV9: DNS: Too many outstanding queries (%d), dropping", outstanding);
				return true;
			}
		} while (!outstandingQueries.compare_exchange_weak(outstanding, outstanding + 1));

		auto response = std::make_unique<DNS_Packet>();
		response->id = query.id;
		response->SetQR(1);
		response->SetRD(1);
		response->SetRA(1);
		response->questions = query.questions;

		const int count = static_cast<int>(names.size());
		auto* state = new DNS_State(count, names, std::move(response), udpPacket->sourcePort);
		// The names are taken from the copy held here: the state may be finished and freed by the last
		// look-up while this loop still runs.
		for (const std::string& name : names)
		{
			if (!CheckHostList(name, state))
			{
				{
					std::lock_guard guard(jobsLock);
					jobs.emplace_back(name, state);
				}
				jobsReady.notify_one();
			}
		}
		return true;
	}

	bool DNS_Server::CheckHostList(const std::string& name, DNS_State* state)
	{
		const std::string lower = Lowered(name);
		std::shared_ptr<const HostTable> table;
		{
			std::lock_guard guard(hostsLock);
			table = hosts;
		}
		const auto found = table->find(lower);
		if (found == table->end())
			return false;
		{
			std::lock_guard guard(state->addressesLock);
			state->addresses[name] = found->second;
		}
		Console.WriteLn("DEV9: DNS: %s found in hosts", lower.c_str());
		NameDone(state);
		return true;
	}

	void DNS_Server::PoolThread()
	{
		while (true)
		{
			std::pair<std::string, DNS_State*> job;
			{
				std::unique_lock guard(jobsLock);
				jobsReady.wait(guard, [this] { return stopping || !jobs.empty(); });
				if (jobs.empty())
					return;
				job = std::move(jobs.front());
				jobs.pop_front();
			}
			ResolveName(job.first, job.second);
		}
	}

	void DNS_Server::ResolveName(const std::string& name, DNS_State* state)
	{
		const LookupResult result = lookup ? lookup(name) : LookupResult{std::nullopt, EAI_FAIL};
		if (result.address)
		{
			std::lock_guard guard(state->addressesLock);
			state->addresses[name] = *result.address;
		}
		else
		{
			Console.Error("DEV9: Internal DNS failed to find host %s", name.c_str());
			if (result.error == 0)
				Console.Error("DEV9: with unexpected error code %d", -1);
			else if (result.error != EAI_NONAME && result.error != EAI_AGAIN)
				Console.Error("DEV9: with unexpected error code %d", result.error);
		}
		NameDone(state);
	}

	void DNS_Server::NameDone(DNS_State* state)
	{
		if (--state->counter == 0)
			FinaliseDNS(state);
	}

	void DNS_Server::FinaliseDNS(DNS_State* state)
	{
		std::unique_ptr<DNS_Packet> response = std::move(state->response);
		const IP_Address local{.integer = localhostIP.load()};
		for (const std::string& name : state->queryNames)
		{
			IP_Address address = state->addresses[name];
			if (address.integer == 0)
			{
				response->SetRCode(2);
				continue;
			}
			if (address == Loopback())
				address = local;
			response->answers.emplace_back(name, 1, 1, std::vector<u8>(address.bytes, address.bytes + 4), answerTTL);
		}
		const u16 port = state->clientPort;
		delete state;

		if (response->GetLength() > maxResponseLength)
		{
			Console.Error("DEV9: Generated DNS response too large, dropping");
			outstandingQueries--;
			return;
		}
		auto* udp = new UDP_Packet(response.release());
		udp->sourcePort = kDnsPort;
		udp->destinationPort = port;
		replyQueue.Enqueue(udp);
		if (callback)
			callback();
	}

	UDP_Packet* DNS_Server::Recv()
	{
		UDP_Packet* reply;
		if (!replyQueue.Dequeue(&reply))
			return nullptr;
		outstandingQueries--;
		return reply;
	}
} // namespace InternalServers
