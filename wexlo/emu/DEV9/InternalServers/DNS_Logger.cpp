#include "wexlo/emu/DEV9/InternalServers/DNS_Logger.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	const char* YesNo(u8 value)
	{
		return value ? "True" : "False";
	}

	const char* OpCodeName(u8 code)
	{
		static const char* const names[] = {"Query", "IQuery", "Status", "Reserved", "Notify", "Update"};
		return code <= 5 ? names[code] : "Unknown";
	}

	const char* RCodeName(u8 code)
	{
		static const char* const names[] = {"NoError", "FormatError", "ServerFailure", "NameError", "NotImplemented", "Refused",
			"YXDomain", "YXRRSet", "NXRRSet", "NotAuth", "NotZone"};
		return code <= 10 ? names[code] : "Unknown";
	}

	void LogRecords(const char* tag, const std::vector<DNS_ResponseEntry>& records)
	{
		for (size_t i = 0; i < records.size(); i++)
		{
			const DNS_ResponseEntry& entry = records[i];
			const int n = static_cast<int>(i);
			Console.WriteLn("DEV9: DNS: %s%i Name %s", tag, n, entry.name.c_str());
			Console.WriteLn("DEV9: DNS: %s%i Type %i", tag, n, entry.type);
			Console.WriteLn("DEV9: DNS: %s%i Class %i", tag, n, entry.dnsClass);
			Console.WriteLn("DEV9: DNS: %s%i TTL %i", tag, n, static_cast<int>(entry.ttl));
			Console.WriteLn("DEV9: DNS: %s%i Data %s", tag, n, InternalServers::DNS_Logger::VectorToString(entry.data).c_str());
		}
	}

	void Inspect(IP_Payload* payload)
	{
		Payload* body = static_cast<UDP_Packet*>(payload)->GetPayload();
		std::vector<u8> bytes(static_cast<size_t>(body->GetLength()));
		int offset = 0;
		if (!body->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())))
			return;
		DNS_Packet dns(bytes.data(), static_cast<int>(bytes.size()));
		if (dns.IsValid())
			InternalServers::DNS_Logger::LogPacket(&dns);
	}
} // namespace

namespace InternalServers
{
	void DNS_Logger::InspectSend(IP_Payload* payload)
	{
		Inspect(payload);
	}

	void DNS_Logger::InspectRecv(IP_Payload* payload)
	{
		Inspect(payload);
	}

	std::string DNS_Logger::VectorToString(const std::vector<u8>& data)
	{
		std::string text;
		for (size_t i = 0; i < data.size(); i++)
		{
			if (i != 0)
				text += ':';
			text += std::to_string(data[i]);
		}
		return text;
	}

	void DNS_Logger::LogPacket(DNS_Packet* dns)
	{
		// Names are printed through %s: a label holding a 0 byte cuts the name there, nothing more.
		Console.WriteLn("DEV9: DNS: ID %i", dns->id);
		Console.WriteLn("DEV9: DNS: Is Response? %s", YesNo(dns->GetQR()));
		Console.WriteLn("DEV9: DNS: OpCode %s (%i)", OpCodeName(dns->GetOpCode()), dns->GetOpCode());
		Console.WriteLn("DEV9: DNS: Is Authoritative (not cached)? %s", YesNo(dns->GetAA()));
		Console.WriteLn("DEV9: DNS: Is Truncated? %s", YesNo(dns->GetTC()));
		Console.WriteLn("DEV9: DNS: Recursion Desired? %s", YesNo(dns->GetRD()));
		Console.WriteLn("DEV9: DNS: Recursion Available? %s", YesNo(dns->GetRA()));
		Console.WriteLn("DEV9: DNS: Zero %i", dns->GetZ0());
		Console.WriteLn("DEV9: DNS: Authenticated Data? %s", YesNo(dns->GetAD()));
		Console.WriteLn("DEV9: DNS: Checking Disabled? %s", YesNo(dns->GetCD()));
		Console.WriteLn("DEV9: DNS: Result %s (%i)", RCodeName(dns->GetRCode()), dns->GetRCode());
		Console.WriteLn("DEV9: DNS: Question Count %i", static_cast<int>(dns->questions.size()));
		Console.WriteLn("DEV9: DNS: Answer Count %i", static_cast<int>(dns->answers.size()));
		Console.WriteLn("DEV9: DNS: Authority Count %i", static_cast<int>(dns->authorities.size()));
		Console.WriteLn("DEV9: DNS: Additional Count %i", static_cast<int>(dns->additional.size()));
		for (size_t i = 0; i < dns->questions.size(); i++)
		{
			const DNS_QuestionEntry& entry = dns->questions[i];
			const int n = static_cast<int>(i);
			Console.WriteLn("DEV9: DNS: Q%i Name %s", n, entry.name.c_str());
			Console.WriteLn("DEV9: DNS: Q%i Type %i", n, entry.type);
			Console.WriteLn("DEV9: DNS: Q%i Class %i", n, entry.dnsClass);
		}
		LogRecords("Ans", dns->answers);
		LogRecords("Auth", dns->authorities);
		LogRecords("Add", dns->additional);
	}
} // namespace InternalServers
