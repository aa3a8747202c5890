// The USB block of a save state: its exact layout with empty ports, a device and a queued packet
// written and read back, a device the configuration no longer has, and blocks cut short or
// corrupted (outside input) that must reset the bus without reaching outside the host's buffers.
#include "UsbTestType.h"

#include "../../../common/log_capture.h"

#include "wexlo/StateWrapper.h"
#include "wexlo/emu/USB/USBInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace usbtest;
using namespace OHCI;

namespace
{

	using Bytes = std::vector<u8>;

	Bytes WriteBlock(bool expect_ok = true)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_EQ(USB::DoState(sw), expect_ok);
		return stream.GetBuffer();
	}

	bool ReadBlock(const Bytes& bytes, size_t length)
	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<u32>(length));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return USB::DoState(sw);
	}

	bool ReadBlock(const Bytes& bytes)
	{
		return ReadBlock(bytes, bytes.size());
	}

	// Builds the expected bytes field by field.
	struct Expected
	{
		Bytes b;
		template <typename T>
		Expected& Put(T v)
		{
			const size_t at = b.size();
			b.resize(at + sizeof(T));
			std::memcpy(&b[at], &v, sizeof(T));
			return *this;
		}
		Expected& Marker(const char* m)
		{
			Put<u32>(static_cast<u32>(std::strlen(m)));
			b.insert(b.end(), m, m + std::strlen(m));
			return *this;
		}
		Expected& Zeros(size_t n)
		{
			b.resize(b.size() + n);
			return *this;
		}
	};

	// Where the fields of one device block sit (from the block's start).
	constexpr size_t kDevControlLength = 4 + 9 + 4 + 1 + 4 + 8 + 4096 + 4 + 4;
	constexpr size_t kDevControlOffset = kDevControlLength + 4;
	// The packet block's size, and its fields from its start.
	constexpr size_t kPacketBlock = 4 + 9 + 4 + 4 + 4 + 1 + 4 + 8 + 4 + 8 + 1 + 1 + 4 + 4 + 4;
	constexpr size_t kPktDevice = 13, kPktEndpoint = 17, kPktSize = 21, kPktActual = kPacketBlock - 8;
	// The controller block's size after the "USB" marker.
	constexpr size_t kControllerBlock = 4 + 7 + 5 * 8 + 11 * 4 + 4 + 4 * 4 + 2 * 2 + 4 * 4 + 15 * 4 + 4 + 8192 + 4 + 1;
	constexpr size_t kPort0Record = 7 + kControllerBlock;

	template <typename T>
	void Poke(Bytes& b, size_t at, T v)
	{
		std::memcpy(&b[at], &v, sizeof(T));
	}
	template <typename T>
	T Peek(const Bytes& b, size_t at)
	{
		T v;
		std::memcpy(&v, &b[at], sizeof(T));
		return v;
	}

	class UsbState : public UsbBus
	{
	protected:
		// Port 1's device with an interrupt IN transfer parked in it: the controller's packet in flight
		// and queued on IN endpoint 1.
		OwnedDevice* ParkAnInTransfer()
		{
			Register();
			Configure(1, kTypeIndex);
			EXPECT_TRUE(USBopen());
			OwnedDevice* const device = type.last;
			usb_desc_set_config(&device->dev, 1);
			device->script = {{UsbPacketStatus::Async}};
			device->binds[0] = 0.75f;

			constexpr u32 kEd = 0x40000, kTd = 0x41000, kTail = 0x4F000;
			ram.Td(kTd, 2, 0x12000, 0x12007, kTail);
			ram.Ed(kEd, 0, 1, 2, 8, kTd, kTail);
			InterruptTable(kEd);
			Write(HcHCCA, kHcca);
			Write(HcRhPortStatus0, PORT_PRS); // port 1 is root port 0
			Write(HcControl, HCFS_OPERATIONAL | CTL_PLE);
			USBasync(static_cast<u32>(kFrame));
			EXPECT_NE(device->async_packet, nullptr);
			return device;
		}
		void InterruptTable(u32 ed)
		{
			for (u32 i = 0; i < 32; i++)
				ram.W32(kHcca + 4 * i, ed);
		}

		GuestRam ram;
	};

	TEST_F(UsbState, EmptyPortsGiveTheExactBlock)
	{
		Configure(1, 9, 2); // a type no longer registered: stored as configured
		ASSERT_TRUE(USBopen());
		Expected e;
		e.Marker("USB").Marker("USBOHCI");
		e.Put<s64>(0).Put<s64>(0).Put<s64>(0).Put<s64>(0).Put<s64>(0); // last interrupt, clock, pending, frame timer, start
		e.Put<u32>(0).Put<u32>(0).Put<u32>(0).Put<u32>(INTR_MIE);      // control, command status, interrupt status and enable
		for (int i = 0; i < 7; i++)
			e.Put<u32>(0);                                           // HCCA, the list heads and currents, done head
		e.Put<s32>(7);                                               // done delay
		e.Put<u32>(0x2778).Put<u32>(0).Put<u32>(0x2EDF).Put<u32>(0); // FSMPS, FIT, FI, FRT
		e.Put<u16>(0).Put<u16>(0);
		e.Put<u32>(0).Put<u32>(0x628).Put<u32>(0x202).Put<u32>(0); // periodic start, LS threshold, hub descriptors
		// The root ports' own records: the power bit a read shows comes from the hub's descriptor.
		for (int i = 0; i < 15; i++)
			e.Put<u32>(0);
		e.Put<u32>(0).Zeros(8192).Put<u32>(0).Put<u8>(0); // previous control, buffer, pending TD and completion
		e.Put<s32>(-1).Put<u32>(0).Put<u32>(0);
		e.Put<s32>(9).Put<u32>(2).Put<u32>(0);
		e.Marker("USBPacket").Put<s32>(-1).Put<s32>(-1).Put<u32>(0).Put<u8>(0).Put<s32>(0).Put<u64>(0).Put<u32>(0);
		e.Put<u64>(0).Put<u8>(0).Put<u8>(0).Put<s32>(0).Put<s32>(0).Put<s32>(0);
		ASSERT_EQ(e.b.size(), kPort0Record + 24 + kPacketBlock);
		const Bytes got = WriteBlock();
		for (size_t i = 0; i < std::min(got.size(), e.b.size()); i++)
			if (got[i] != e.b[i])
			{
				ADD_FAILURE() << "first difference at " << i << " got " << int(got[i]) << " want " << int(e.b[i]);
				break;
			}
		EXPECT_EQ(got.size(), e.b.size());
		EXPECT_EQ(got, e.b);
	}

	TEST_F(UsbState, AQueuedPacketAndItsDeviceComeBack)
	{
		OwnedDevice* const device = ParkAnInTransfer();
		OHCIState* const ohci = USB::Internal::GetController();
		const Bytes first = WriteBlock();

		// The port record's size is the device block alone: the packet block follows it.
		const size_t port1 = kPort0Record + 12;
		EXPECT_EQ(Peek<s32>(first, port1), kTypeIndex);
		const u32 size = Peek<u32>(first, port1 + 8);
		EXPECT_EQ(size, 4u + 9 + 4 + 1 + 4 + 8 + 4096 + 4 + 3 * 4 + 4 + 16 * 4 + 31 * 2 + 8) << "core part and the type's own";
		EXPECT_EQ(port1 + 12 + size + kPacketBlock, first.size());
		EXPECT_EQ(Peek<s32>(first, first.size() - kPacketBlock + kPktDevice), 1);
		EXPECT_EQ(Peek<s32>(first, first.size() - kPacketBlock + kPktEndpoint), 1) << "IN endpoint 1";

		// Everything scrambled, then read back.
		device->binds[0] = 0;
		USBEndpoint* const ep = &device->dev.in_endpoints[0];
		usb_packet_queue_remove(ep, &ohci->packet);
		ohci->packet.endpoint = nullptr;
		ohci->packet.data = nullptr;
		Write(HcHCCA, 0x2000);
		ASSERT_TRUE(ReadBlock(first));
		EXPECT_EQ(device->binds[0], 0.75f) << "the type's own part";
		EXPECT_EQ(Read(HcHCCA), kHcca);
		EXPECT_EQ(ohci->packet.endpoint, ep);
		EXPECT_EQ(ohci->packet.data, ohci->transfer_buffer);
		EXPECT_EQ(ep->packets.first, &ohci->packet);
		EXPECT_EQ(WriteBlock(), first);

		// The device finishes the transfer it held, into the restored packet.
		device->Complete(UsbPacketStatus::Success, {1, 2, 3, 4, 5, 6, 7, 8});
		USBasync(static_cast<u32>(kFrame));
		EXPECT_EQ(ram.Get(0x12000, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
	}

	TEST_F(UsbState, ADeviceTheConfigurationLostIsSkippedAndTheNextPortRead)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				Register();
				Configure(0, kTypeIndex);
				Configure(1, kTypeIndex, 1);
				if (!USBopen())
					return 1;
				type.last->binds[1] = 0.5f; // port 1's device
				OwnedDevice* const port1 = type.last;
				const Bytes block = WriteBlock();

				const WexloConfig old = EmuConfig;
				Configure(0, -1);
				USB::CheckForConfigChanges(old);
				port1->binds[1] = 0;
				if (!ReadBlock(block))
					return 2;
				return port1->binds[1] == 0.5f && USB::Internal::GetPortDevice(0) == nullptr ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(
			child.output.find("Save state has device type 3, but config has 4294967295. Reattaching device."), std::string::npos)
			<< child.output;
		EXPECT_EQ(child.output.find("resetting"), std::string::npos) << child.output;
	}

	TEST_F(UsbState, ADeviceThatRefusesItsDataIsRemoved)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				Register();
				Configure(1, kTypeIndex);
				if (!USBopen())
					return 1;
				const Bytes block = WriteBlock();
				type.refuse_state = true;
				if (!ReadBlock(block))
					return 2;
				return USB::Internal::GetPortDevice(1) == nullptr && type.destroyed == 1 ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to deserialize USB port 1, removing device."), std::string::npos) << child.output;
	}

	TEST_F(UsbState, AStateWithoutAValidBlockResetsTheBus)
	{
		ASSERT_TRUE(USBopen());
		Write(HcHCCA, kHcca);
		Write(HcControl, HCFS_OPERATIONAL);
		const Bytes block = WriteBlock();
		Bytes bad = block;
		bad[4] = 'X'; // "USB" marker
		for (const Bytes& b : {Bytes{}, bad})
		{
			Write(HcHCCA, kHcca);
			ASSERT_TRUE(ReadBlock(b));
			EXPECT_EQ(Read(HcHCCA), 0u);
			EXPECT_EQ(Read(HcControl), 0u);
		}
	}

	TEST_F(UsbState, ACutAtEveryOffsetReadsZerosAndResets)
	{
		ParkAnInTransfer();
		const Bytes block = WriteBlock();
		size_t runs = 0;
		for (size_t cut = 0; cut < block.size(); cut += (cut < kPort0Record ? 97 : 1))
		{
			runs++;
			Write(HcHCCA, kHcca);
			ASSERT_TRUE(ReadBlock(block, cut)) << cut;
			ASSERT_EQ(Read(HcHCCA), 0u) << cut;
			ASSERT_EQ(usb_get_clock(), 0) << cut;
			for (int i = 0; i < 2; i++)
				USBasync(static_cast<u32>(kFrame));
		}
		EXPECT_GT(runs, 4000u) << block.size();
		// A cut inside the device's block fails its load, which takes the device out.
		EXPECT_EQ(USB::Internal::GetPortDevice(1), nullptr);
		EXPECT_EQ(type.destroyed, 1);
	}

	TEST_F(UsbState, CorruptedLengthsAndIndicesStayInsideTheBuffers)
	{
		OwnedDevice* const device = ParkAnInTransfer();
		OHCIState* const ohci = USB::Internal::GetController();
		device->dev.control_stage = UsbControlStage::Data;
		device->dev.control_length = 12;
		device->dev.control_offset = 4;
		const Bytes block = WriteBlock();
		const size_t dev_block = kPort0Record + 24;
		const size_t packet = block.size() - kPacketBlock;
		// A packet size or length beyond the transfer buffer drops the packet; a control length or
		// offset beyond the control buffer puts the pipe back to idle.
		const struct
		{
			const char* what;
			size_t at;
			u32 value;
			bool packet_kept;
			bool control_kept;
			bool size_kept = false;
		} cases[] = {
			{"as written", 0, 0, true, true},
			{"packet size 8193", packet + kPktSize, 8193, false, true},
			{"packet size 0xFFFFFFFF", packet + kPktSize, 0xFFFFFFFF, false, true},
			{"actual length -1", packet + kPktActual, 0xFFFFFFFF, false, true},
			{"actual length beyond size", packet + kPktActual, 9, false, true},
			{"endpoint index 31", packet + kPktEndpoint, 31, false, true, true},
			{"endpoint index -7", packet + kPktEndpoint, static_cast<u32>(-7), false, true},
			{"device index 2", packet + kPktDevice, 2, false, true},
			{"device index 0 (empty port)", packet + kPktDevice, 0, false, true},
			{"control length 4097", dev_block + kDevControlLength, 4097, true, false},
			{"control length -1", dev_block + kDevControlLength, 0xFFFFFFFF, true, false},
			{"control offset 5000", dev_block + kDevControlOffset, 5000, true, false},
			{"control offset beyond length", dev_block + kDevControlOffset, 13, true, false},
			{"control offset -4", dev_block + kDevControlOffset, static_cast<u32>(-4), true, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			Bytes b = block;
			if (c.at)
				Poke<u32>(b, c.at, c.value);
			device->dev.control_stage = UsbControlStage::Ack;
			device->dev.control_length = 0;
			ASSERT_TRUE(ReadBlock(b));
			if (c.packet_kept)
			{
				EXPECT_EQ(ohci->packet.endpoint, &device->dev.in_endpoints[0]);
			}
			else
			{
				EXPECT_EQ(ohci->packet.endpoint, nullptr);
				EXPECT_EQ(ohci->packet.size, c.size_kept ? 8u : 0u);
				EXPECT_EQ(device->dev.in_endpoints[0].packets.first, nullptr);
			}
			if (c.control_kept)
			{
				EXPECT_EQ(device->dev.control_stage, UsbControlStage::Data) << "as it was saved";
				EXPECT_EQ(device->dev.control_length, 12);
				EXPECT_EQ(device->dev.control_offset, 4);
			}
			else
			{
				EXPECT_EQ(device->dev.control_stage, UsbControlStage::Idle);
				EXPECT_EQ(device->dev.control_length, 0);
				EXPECT_EQ(device->dev.control_offset, 0);
			}
			// The guest goes on with whatever loaded.
			device->script = {{UsbPacketStatus::Success, Bytes(8, 0xAB)}};
			if (device->async_packet && c.packet_kept)
				device->Complete(UsbPacketStatus::Success, Bytes(8, 0xCD));
			device->async_packet = nullptr;
			for (int i = 0; i < 3; i++)
				USBasync(static_cast<u32>(kFrame));
		}
	}

} // namespace

// A save or load asked for while the bus is closed (never opened, or closed after a run) touches no
// controller: the save leaves the entry empty and the load ignores the block.
TEST_F(UsbState, AClosedBusSavesNothingAndIgnoresABlock)
{
	ASSERT_TRUE(USBopen());
	const Bytes open_block = WriteBlock();
	ASSERT_FALSE(open_block.empty());
	USBclose();
	ASSERT_EQ(USB::Internal::GetController(), nullptr);

	EXPECT_TRUE(WriteBlock().empty());
	for (const Bytes& b : {open_block, Bytes{}})
		EXPECT_TRUE(ReadBlock(b));
	EXPECT_EQ(USB::Internal::GetController(), nullptr);

	// Opened again, the block saved while closed resets the bus like any block it cannot read.
	ASSERT_TRUE(USBopen());
	Write(HcHCCA, kHcca);
	EXPECT_TRUE(ReadBlock(Bytes{}));
	EXPECT_EQ(Read(HcHCCA), 0u);
}
