// The Ethernet controller over the IOP harness with an adapter of the tests' own behind it, which
// records the frames the guest sends and the PHY resets.
#pragma once

#include "tests/wexlo/emu/DEV9/dev9_fixture.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/DEV9/net.h"
#include "wexlo/emu/DEV9/smap.h"

#include <vector>

namespace quorel::testing
{
	class RecordingAdapter : public NetAdapter
	{
	public:
		bool blocks() override { return false; }
		bool isInitialised() override { return true; }
		bool recv(NetPacket*) override { return false; }
		bool send(NetPacket* packet) override
		{
			sent.emplace_back(packet->buffer, packet->buffer + packet->size);
			return true;
		}
		void reset() override { resets++; }
		void reloadSettings() override {}

		std::vector<std::vector<u8>> sent;
		int resets = 0;
	};

	// The adapter base with nothing behind it: the guest's frames reach only the internal servers,
	// which the adapter logs as the capture adapter does. A blocking one has its replies taken by the
	// internal server's own thread.
	class ServerAdapter : public NetAdapter
	{
	public:
		explicit ServerAdapter(bool blocking = false)
			: blocking(blocking)
		{
		}
		bool blocks() override { return blocking; }
		bool isInitialised() override { return true; }
		bool send(NetPacket* packet) override
		{
			InspectSend(packet);
			return NetAdapter::send(packet);
		}
		void reloadSettings() override {}

		void Start(ifaddrs* adapter) { InitInternalServer(adapter); }

	private:
		bool blocking;
	};

	class SmapTest : public Dev9Test
	{
	protected:
		void SetUp() override
		{
			Dev9Test::SetUp();
			EmuConfig.DEV9.EthEnable = true;
			auto owned = std::make_unique<RecordingAdapter>();
			adapter = owned.get();
			nif = std::move(owned);
			ClearEvents();
		}

		void TearDown() override
		{
			nif.reset();
			Dev9Test::TearDown();
		}

		RecordingAdapter* adapter = nullptr;
	};

	inline std::vector<u8> Bytes(size_t n, u8 seed)
	{
		std::vector<u8> bytes(n);
		for (size_t i = 0; i < n; i++)
			bytes[i] = static_cast<u8>(seed + i * 7);
		return bytes;
	}

	inline u16 StoredHalf(u32 addr)
	{
		return static_cast<u16>(Dev9Internal::ReadRegisterFile(addr, 2));
	}
} // namespace quorel::testing
