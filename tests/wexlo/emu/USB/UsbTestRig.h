// What the USB tests build on: a scripted device class with a descriptor tree of two interfaces and
// alternates, a fake IOP RAM with a writer of HCCA, endpoint and transfer descriptors, and a
// controller with the device on a root port.
#pragma once

#include "spu2/Host.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/USB/OHCI.h"

#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

namespace usbtest
{

	// One scripted answer of the device to a data or control packet.
	struct Answer
	{
		Answer() = default;
		Answer(UsbPacketStatus s, std::vector<u8> d = {}, int a = -1, bool o = false)
			: status(s)
			, data(std::move(d))
			, accept(a)
			, overrun(o)
		{
		}

		UsbPacketStatus status = UsbPacketStatus::Success;
		// Bytes an IN packet returns (cut to the packet's size unless `overrun`).
		std::vector<u8> data;
		// For OUT: bytes accepted; -1 = all of them.
		int accept = -1;
		// Report more bytes than the packet holds (a babbling device as the controller sees it).
		bool overrun = false;
	};

	// A packet as the device saw it.
	struct Seen
	{
		int token;
		int endpoint;
		std::vector<u8> out; // bytes an OUT or SETUP packet carried
		u32 size;
		bool interrupt_requested;
		bool short_not_ok;
	};

	// The device descriptor the test device answers GET_DESCRIPTOR with.
	extern const u8 kDeviceDescriptor[18];
	// Its tree: configuration 1 with interface 0 (one interrupt IN endpoint 0x81, MPS 8) and
	// interface 1 in alternates 0 (no endpoints) and 1 (bulk OUT 0x02 MPS 64, isochronous IN 0x83 raw
	// MPS 0x0840); configuration 2 with one interface of one bulk IN endpoint 0x84 MPS 32.
	extern const DeviceDescription kTestTree;

	class TestDevice
	{
	public:
		TestDevice();

		USBDevice dev{};
		// Answers to data packets (endpoints other than 0), in order; an empty script answers Success
		// taking all OUT bytes and returning no IN bytes.
		std::deque<Answer> script;
		// Answers to control requests that override the built-in ones, in order.
		std::deque<Answer> control_script;
		std::vector<Seen> seen;
		// Off: data packets are answered without being recorded (no allocation on the way).
		bool record = true;
		int control_calls = 0;
		int data_packets = 0;
		int cancels = 0;
		int resets = 0;
		int attaches = 0;
		int flushes = 0;
		int stops = 0;
		std::vector<std::vector<int>> interface_changes; // {interface, old, new}
		std::vector<u8> last_control_out;
		USBPacket* async_packet = nullptr;

		// Finishes the packet answered Async: gives it its result, takes it off its endpoint and tells
		// the port.
		void Complete(UsbPacketStatus status, const std::vector<u8>& in_data = {});

		static TestDevice* From(USBDevice* dev) { return static_cast<TestDevice*>(dev->ops.class_data); }
	};

	// Two MiB of IOP RAM on the heap (a bad access shows under the address sanitizer), installed as the
	// IOP's memory for the lifetime of the object.
	class GuestRam
	{
	public:
		GuestRam();
		~GuestRam();
		GuestRam(const GuestRam&) = delete;
		GuestRam& operator=(const GuestRam&) = delete;

		u8* data() { return ram_.get(); }
		u32 R32(u32 addr) const;
		u16 R16(u32 addr) const;
		void W32(u32 addr, u32 value);
		void W16(u32 addr, u16 value);
		void Put(u32 addr, const std::vector<u8>& bytes);
		std::vector<u8> Get(u32 addr, u32 len) const;

		// Descriptors.
		void Ed(u32 addr, u32 fa, u32 en, u32 dir, u32 mps, u32 head, u32 tail, u32 next = 0, u32 extra_flags = 0);
		// A general TD: dp 0 SETUP, 1 OUT, 2 IN; di the interrupt delay; r the short-packet rounding.
		void Td(u32 addr, u32 dp, u32 cbp, u32 be, u32 next, u32 di = 7, bool r = false);
		void IsoTd(
			u32 addr, u32 sf, u32 fc, u32 bp0, u32 be, u32 next, std::initializer_list<u16> offsets, u32 di = 7, u32 cc = 0xF);

		u32 EdHead(u32 ed) const { return R32(ed + 8); }
		u32 TdCc(u32 td) const { return R32(td) >> 28; }
		u32 TdCbp(u32 td) const { return R32(td + 4); }
		u32 TdNext(u32 td) const { return R32(td + 8); }

	private:
		std::unique_ptr<u8[]> ram_;
		IopVM_MemoryAllocMess block_{};
		IopVM_MemoryAllocMess* saved_ = nullptr;
	};

	inline constexpr u32 kBase = 0x1F801600;
	inline constexpr u32 kHcca = 0x1000;
	inline constexpr s64 kFrame = 36864;

	// A controller with the test device on root port 0, a fresh clock and interrupt record.
	class Rig
	{
	public:
		explicit Rig(bool with_device = true);
		~Rig();

		u32 Read(u32 offset) { return ohci_mem_read(ohci, kBase + offset); }
		void Write(u32 offset, u32 value) { ohci_mem_write(ohci, kBase + offset, value); }
		void Cycles(u32 cycles) { ohci_run_clock(ohci, cycles); }
		void Frames(int n)
		{
			for (int i = 0; i < n; i++)
				Cycles(static_cast<u32>(kFrame));
		}
		u64 Irqs() const;

		// Resets and enables the port, points the HCCA and starts the bus with the given list bits.
		void StartBus(u32 lists);
		// Puts one ED at the head of the control or bulk list and flags the list filled.
		void ControlList(u32 ed);
		void BulkList(u32 ed);
		// Fills every slot of the HCCA's interrupt table with the ED.
		void InterruptTable(u32 ed);

		GuestRam ram;
		TestDevice device;
		OHCIState* ohci = nullptr;
	};

} // namespace usbtest
