// Capture stand-ins for the packet-capture adapter: frames read from a pcap file the test writes,
// injected frames recorded, filters compiled by libpcap on the file's handle.
#pragma once

#include "tests/support/temp_dir.h"
#include "wexlo/emu/DEV9/pcap_io.h"

#include <pcap/pcap.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorel::testing
{
	struct CapturedFrame
	{
		std::vector<u8> bytes;
		// The length on the wire; 0 means the frame's own size.
		u32 wireLength = 0;
	};

	// Writes an Ethernet capture file of the frames.
	inline void WritePcapFile(
		const std::filesystem::path& path, const std::vector<CapturedFrame>& frames, int linkType = DLT_EN10MB)
	{
		pcap_t* const dead = pcap_open_dead(linkType, 65536);
		pcap_dumper_t* const dumper = pcap_dump_open(dead, path.c_str());
		for (const CapturedFrame& frame : frames)
		{
			pcap_pkthdr header{};
			header.caplen = static_cast<u32>(frame.bytes.size());
			header.len = frame.wireLength ? frame.wireLength : header.caplen;
			pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
		}
		pcap_dump_close(dumper);
		pcap_close(dead);
	}

	class FileCapture : public PcapCapture
	{
	public:
		FileCapture(pcap_t* handle, std::vector<std::vector<u8>>* injected, std::vector<std::string>* filters, bool nonBlocking)
			: PcapCapture(handle)
			, m_injected(injected)
			, m_filters(filters)
			, m_nonBlocking(nonBlocking)
		{
		}

		bool Inject(const u8* data, int size) override
		{
			m_injected->emplace_back(data, data + size);
			return true;
		}

		bool SetNonBlocking(std::string* error) override
		{
			if (!m_nonBlocking)
				*error = "not here";
			return m_nonBlocking;
		}

		bool SetFilter(const std::string& text, std::string* stage, std::string* error) override
		{
			m_filters->push_back(text);
			return PcapCapture::SetFilter(text, stage, error);
		}

	private:
		std::vector<std::vector<u8>>* m_injected;
		std::vector<std::string>* m_filters;
		bool m_nonBlocking;
	};

	// Installs an opener that hands out FileCaptures of `file` and records what it was asked.
	struct CaptureRecorder
	{
		std::filesystem::path file;
		bool nonBlocking = true;
		std::vector<std::vector<u8>> injected;
		std::vector<std::string> filters;
		std::string openedName;
		int snapshotLength = 0;
		int timeoutMs = 0;
		bool promiscuous = false;
		int opens = 0;

		void Install()
		{
			SetCaptureOpener(
				[this](const std::string& name, int snapshot, bool promisc, int timeout,
					std::string* error) -> std::unique_ptr<CaptureDevice>
				{
					opens++;
					openedName = name;
					snapshotLength = snapshot;
					promiscuous = promisc;
					timeoutMs = timeout;
					char text[PCAP_ERRBUF_SIZE] = {};
					pcap_t* const handle = pcap_open_offline(file.c_str(), text);
					if (!handle)
					{
						*error = text;
						return nullptr;
					}
					return std::make_unique<FileCapture>(handle, &injected, &filters, nonBlocking);
				});
		}

		~CaptureRecorder() { SetCaptureOpener({}); }
	};
} // namespace quorel::testing
