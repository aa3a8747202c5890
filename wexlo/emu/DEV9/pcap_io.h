// The packet-capture adapter: the guest's frames injected into a host interface and the interface's
// frames for the guest captured, bridged (the host's MAC on the wire) or switched (the guest's own MAC,
// promiscuous capture with a filter).
#pragma once

#include "wexlo/emu/DEV9/net.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// A capture handle as the adapter uses it. PcapCapture is the library's; another implementation can
// stand in through SetCaptureOpener.
class CaptureDevice
{
public:
	virtual ~CaptureDevice() = default;
	// 1 with the next frame (its captured bytes and its length on the wire), 0 when none is waiting,
	// negative on an error or at the end of a capture file.
	virtual int Next(const u8** data, u32* capturedLength, u32* wireLength) = 0;
	virtual bool Inject(const u8* data, int size) = 0;
	virtual bool SetNonBlocking(std::string* error) = 0;
	virtual int DataLink() = 0;
	virtual std::string DataLinkName() = 0;
	// `stage` says which step failed: "compile" or "set".
	virtual bool SetFilter(const std::string& text, std::string* stage, std::string* error) = 0;
};

struct pcap;

// A libpcap handle, owned.
class PcapCapture : public CaptureDevice
{
public:
	explicit PcapCapture(pcap* handle);
	~PcapCapture() override;
	PcapCapture(const PcapCapture&) = delete;
	PcapCapture& operator=(const PcapCapture&) = delete;

	int Next(const u8** data, u32* capturedLength, u32* wireLength) override;
	bool Inject(const u8* data, int size) override;
	bool SetNonBlocking(std::string* error) override;
	int DataLink() override;
	std::string DataLinkName() override;
	bool SetFilter(const std::string& text, std::string* stage, std::string* error) override;

protected:
	pcap* m_handle;
};

// Opens a live capture: snapshot length, promiscuous mode, read time-out in milliseconds.
using CaptureOpener = std::function<std::unique_ptr<CaptureDevice>(
	const std::string& name, int snapshotLength, bool promiscuous, int timeoutMs, std::string* error)>;
// An empty opener restores the library's (libpcap live capture).
void SetCaptureOpener(CaptureOpener opener);

class PCAPAdapter : public NetAdapter
{
	std::unique_ptr<CaptureDevice> hpcap;
	bool switched = false;
	bool pcapBlocking = false;
	// The guest's address as its last sent frame gave it: written on the IOP thread, read on the
	// receive thread. Its four bytes in frame order.
	std::atomic<u32> guestIP{0};
	PacketReader::MAC_Address hostMAC;

public:
	PCAPAdapter();
	bool blocks() override;
	bool isInitialised() override;
	bool recv(NetPacket* packet) override;
	bool send(NetPacket* packet) override;
	void reloadSettings() override;
	~PCAPAdapter() override;

	// Trims padding and a trailing frame check sequence from a received frame.
	void HandleFrameCheckSequence(NetPacket* packet);
	void SetMACBridgedRecv(NetPacket* packet);
	void SetMACBridgedSend(NetPacket* packet);

private:
	bool InitPCAP(const std::string& name, bool promiscuous);
	bool SetMACSwitchedFilter(PacketReader::MAC_Address mac);
};

// The CRC-32 of Ethernet (reflected 0xEDB88320, initial 0xFFFFFFFF) without the final inversion: over
// a frame that ends in its own check sequence it is 0xDEBB20E3.
u32 EthernetCrcResidue(const u8* data, int size);
