// A GS dump that writes no file: it parses the transfer and FIFO-read packets the GS state records
// into it and hands each to a callback, so that tests see what every GS call consumed.
#pragma once

#include "wexlo/GS/GSDump.h"

#include <cstring>
#include <functional>
#include <vector>

class DumpTap final : public GSDumpBase
{
public:
	// A transfer: its path byte and bytes. A FIFO read: path 0xFF and the quadword count in `qwc`.
	using Callback = std::function<void(u8 path, std::vector<u8> data, u32 qwc)>;

	explicit DumpTap(Callback callback)
		: GSDumpBase("tap")
		, m_callback(std::move(callback))
	{
	}

protected:
	void AppendRawData(const void* data, size_t size) override
	{
		const u8* p = static_cast<const u8*>(data);
		m_bytes.insert(m_bytes.end(), p, p + size);
		Parse();
	}
	void AppendRawData(u8 c) override
	{
		m_bytes.push_back(c);
		Parse();
	}

private:
	void Parse()
	{
		if (m_bytes.size() >= 5 && m_bytes[0] == ReadFIFO_Packet)
		{
			u32 qwc;
			std::memcpy(&qwc, &m_bytes[1], 4);
			m_bytes.clear();
			m_callback(0xFF, {}, qwc);
			return;
		}
		if (m_bytes.size() < 6 || m_bytes[0] != Transfer_Packet)
			return;
		u32 length;
		std::memcpy(&length, &m_bytes[2], 4);
		if (m_bytes.size() < 6 + static_cast<size_t>(length))
			return;
		const u8 path = m_bytes[1];
		std::vector<u8> data(m_bytes.begin() + 6, m_bytes.begin() + 6 + length);
		m_bytes.clear();
		m_callback(path, std::move(data), 0);
	}

	Callback m_callback;
	std::vector<u8> m_bytes;
};
