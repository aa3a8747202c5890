// The network behind the Ethernet controller: the frame adapter base with the internal servers, and
// the start and stop of the adapter with its receive thread.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/DEV9/InternalServers/DHCP_Logger.h"
#include "wexlo/emu/DEV9/InternalServers/DHCP_Server.h"
#include "wexlo/emu/DEV9/InternalServers/DNS_Logger.h"
#include "wexlo/emu/DEV9/InternalServers/DNS_Server.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/MAC_Address.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct WexloConfig;
struct ifaddrs;

class NetAdapter
{
public:
	static const PacketReader::IP::IP_Address internalIP;
	static const PacketReader::MAC_Address internalMAC;

protected:
	PacketReader::MAC_Address ps2MAC;
	// Written on the send path, read where the DNS answers are taken (the internal server's own thread
	// for a blocking adapter).
	std::atomic<PacketReader::IP::IP_Address> dnsClientIP{};

private:
	std::thread internalRxThread;
	std::atomic<bool> internalRxThreadRunning{false};
	std::mutex internalRxMutex;
	std::condition_variable internalRxCV;
	bool internalRxHasData = false;

	bool dhcpOn = false;
	InternalServers::DHCP_Logger dhcpLogger;
	InternalServers::DHCP_Server dhcpServer;
	InternalServers::DNS_Logger dnsLogger;
	InternalServers::DNS_Server dnsServer;

public:
	NetAdapter();
	NetAdapter(const NetAdapter&) = delete;
	NetAdapter& operator=(const NetAdapter&) = delete;

	// True when recv waits for frames.
	virtual bool blocks() = 0;
	virtual bool isInitialised() = 0;
	virtual bool recv(NetPacket* packet);
	// True when the frame was sent, or taken by an internal server.
	virtual bool send(NetPacket* packet);
	virtual void reset() {}
	virtual void reloadSettings() = 0;
	virtual void close() {}
	virtual ~NetAdapter();

	const PacketReader::MAC_Address& GetMAC() const { return ps2MAC; }

protected:
	// Null means the default MAC. The address also goes into the EEPROM with its checksum.
	void SetMACAddress(const PacketReader::MAC_Address* mac);
	void InitInternalServer(ifaddrs* adapter, bool dhcpForced = false, PacketReader::IP::IP_Address ipOverride = {},
		PacketReader::IP::IP_Address subnetOverride = {}, PacketReader::IP::IP_Address gatewayOverride = {});
	void ReloadInternalServer(ifaddrs* adapter, bool dhcpForced = false, PacketReader::IP::IP_Address ipOverride = {},
		PacketReader::IP::IP_Address subnetOverride = {}, PacketReader::IP::IP_Address gatewayOverride = {});

	bool InternalServerRecv(NetPacket* packet);
	bool InternalServerSend(NetPacket* packet);

	void InspectRecv(NetPacket* packet);
	void InspectSend(NetPacket* packet);

public:
	// Accepts a frame for the guest (its MAC or broadcast, not from the guest) and gives it `size`.
	bool VerifyPkt(NetPacket* packet, int size);

private:
	void InternalSignalReceived();
	void InternalServerThread();
};

extern const PacketReader::MAC_Address defaultMAC;

// The running adapter (null when none), its receive thread, and the lock the producers of the
// receive FIFO share.
extern std::unique_ptr<NetAdapter> nif;
extern std::mutex rx_mutex;

// Hands a guest frame to the adapter; nothing without one.
void tx_put(NetPacket* packet);
// The PHY was reset.
void ad_reset();

void InitNet();
void TermNet();
void ReconfigureLiveNet(const WexloConfig& old);
