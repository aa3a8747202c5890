// The list service: control, bulk, interrupt and isochronous transfers through descriptors in IOP
// RAM, their completion codes and the done queue, bad guest addresses, and the bounds that keep a
// guest's lists from holding the IOP's thread.
#include "AllocationCounter.h"
#include "UsbTestRig.h"

#include "../../../common/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

using namespace usbtest;
using namespace OHCI;

namespace
{

	// All three addresses lie inside the IOP RAM the rig models, and an ED takes 16 bytes. With
	// 0x1000 bytes between them, kEd has room for 256 EDs before it would run into the TDs at kTd,
	// so a test that lays out more must move one of the two.
	constexpr u32 kEd = 0x40000;
	constexpr u32 kTd = 0x41000;
	constexpr u32 kDummy = 0x4F000; // the TailP every ED ends at

	// The values wrap at 256 through the cast. Consecutive runs continue each other, which is how
	// split transfers are checked: Bytes(100, 1) sent as 64 and 36 bytes arrives as Bytes(64, 1)
	// and Bytes(36, 65).
	std::vector<u8> Bytes(u32 n, u8 first)
	{
		std::vector<u8> v(n);
		for (u32 i = 0; i < n; i++)
			v[i] = static_cast<u8>(first + i);
		return v;
	}

	// Walks the done queue from the HCCA.
	std::vector<u32> DoneQueue(const GuestRam& ram)
	{
		std::vector<u32> tds;
		// Bit 0 of the HCCA word is a flag and not part of the address, so it is masked off.
		// Further links come from the NextTD word at offset 8 of each TD, which retiring reuses
		// for the queue. The limit of 64 ends the walk if a faulty queue forms a ring.
		for (u32 td = ram.R32(kHcca + HCCA_DONE_HEAD) & ~1u; td && tds.size() < 64; td = ram.R32(td + 8))
			tds.push_back(td);
		return tds;
	}

	// A control transfer's TDs at `td`: SETUP, the data stage as IN or OUT TDs of the given sizes, and
	// the status stage in the other direction; returns the address after the last TD.
	u32 ControlTransfer(GuestRam& ram, u32 td, const std::vector<u8>& setup, u32 setup_buf, bool in,
		const std::vector<u32>& data_sizes, u32 data_buf, u32 last_di = 7)
	{
		// Buffer ends are inclusive throughout: BE names the last byte, so an 8-byte SETUP packet
		// ends at setup_buf + 7.
		ram.Put(setup_buf, setup);
		ram.Td(td, 0, setup_buf, setup_buf + 7, td + 16);
		td += 16;
		for (u32 size : data_sizes)
		{
			// Direction codes are 0 for SETUP, 1 for OUT and 2 for IN. Each size must be at least
			// 1, because a size of 0 would put BE below the buffer's start. Data TDs follow one
			// another in guest memory: sizes 8, 8, 2 from 0x10100 give 0x10100, 0x10108 and
			// 0x10110.
			ram.Td(td, in ? 2 : 1, data_buf, data_buf + size - 1, td + 16);
			data_buf += size;
			td += 16;
		}
		// CBP and BE both 0 mean a zero-length packet. With the default last_di of 7 the finished
		// TD does not ask for the done queue to be published; a caller that wants that passes 0.
		ram.Td(td, in ? 1 : 2, 0, 0, td + 16, last_di);
		// The returned address is also the last TD's NextTD, so it serves directly as TailP. The
		// slot there is a placeholder: service stops on reaching it and its contents are not used.
		return td + 16;
	}

	TEST(OhciLists, EnumerationThenBulkAndInterruptTransfers)
	{
		Rig rig;
		GuestRam& ram = rig.ram;
		rig.StartBus(CTL_PLE | CTL_CLE | CTL_BLE);
		rig.Write(HcInterruptEnable, INTR_WDH | INTR_SF);

		// Address 0: GET_DESCRIPTOR(device) read in 8, 8 and 2 bytes, then SET_ADDRESS(5).
		const u32 ed_a = kEd, ed_b = kEd + 16, ed_bulk = kEd + 32, ed_int = kEd + 48;
		u32 td = kTd;
		// This builds five TDs: SETUP, three data INs and the status OUT. The SET_ADDRESS below
		// adds two, so tail_a is kTd + 0x70.
		td = ControlTransfer(ram, td, {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0}, 0x10000, true, {8, 8, 2}, 0x10100);
		td = ControlTransfer(ram, td, {0x00, 0x05, 5, 0, 0, 0, 0, 0}, 0x10010, false, {}, 0);
		const u32 tail_a = td;
		ram.Ed(ed_a, 0, 0, 0, 8, kTd, tail_a, ed_b);
		// Address 5: SET_CONFIGURATION(1), SET_INTERFACE(1, alternate 1).
		const u32 head_b = td + 16;
		td = ControlTransfer(ram, head_b, {0x00, 0x09, 1, 0, 0, 0, 0, 0}, 0x10020, false, {}, 0);
		// This DI of 0 on the last status stage is what makes the whole done queue appear in the
		// HCCA at the first boundary; the control TDs before it and the bulk TD carry 7 or are
		// retired after it.
		td = ControlTransfer(ram, td, {0x01, 0x0B, 1, 0, 1, 0, 0, 0}, 0x10030, false, {}, 0, 0);
		ram.Ed(ed_b, 5, 0, 0, 8, head_b, td);
		rig.ControlList(ed_a);

		// A 100-byte OUT on bulk endpoint 2 (MPS 64) and an 8-byte IN on interrupt endpoint 1.
		const u32 td_bulk = td + 16, td_int = td + 32;
		ram.Put(0x11000, Bytes(100, 1));
		ram.Td(td_bulk, 1, 0x11000, 0x11063, kDummy);
		ram.Ed(ed_bulk, 5, 2, 1, 64, td_bulk, kDummy);
		rig.BulkList(ed_bulk);
		ram.Td(td_int, 2, 0x12000, 0x12007, kDummy, 0);
		ram.Ed(ed_int, 5, 1, 2, 8, td_int, kDummy);
		rig.InterruptTable(ed_int);
		// The answers are used in the order in which data packets reach the device: two for the
		// 64-byte and 36-byte pieces of the bulk OUT, then the interrupt IN one frame later. The
		// control transfers take none of them.
		rig.device.script = {{}, {}, {UsbPacketStatus::Success, Bytes(8, 0xA0)}};

		rig.Frames(1);
		EXPECT_EQ(rig.device.dev.address, 5);
		EXPECT_EQ(rig.device.dev.configuration_value, 1);
		EXPECT_EQ(rig.device.dev.alternate_settings[1], 1);
		EXPECT_EQ(ram.Get(0x10100, 18), std::vector<u8>(kDeviceDescriptor, kDeviceDescriptor + 18));
		for (u32 ed : {ed_a, ed_b, ed_bulk})
			EXPECT_EQ(ram.EdHead(ed) & ED_PTR_MASK, ram.R32(ed + 4)) << "ED " << std::hex << ed << " retired all";
		// The periodic list is served before the control list. When it ran, SET_ADDRESS had not
		// been carried out yet, so nothing answered at address 5 and the TD was left in place
		// without an error.
		EXPECT_EQ(ram.EdHead(ed_int), td_int) << "address 5 did not exist when the periodic list ran";
		ASSERT_EQ(rig.device.seen.size(), 2u);
		EXPECT_EQ(rig.device.seen[0].out, Bytes(64, 1));
		EXPECT_EQ(rig.device.seen[1].out, Bytes(36, 65));
		EXPECT_EQ(ram.TdCbp(td_bulk), 0u);

		// Every TD retired with CC 0 onto the done queue, published at once (a TD had DI 0), newest first.
		const std::vector<u32> done = DoneQueue(ram);
		// Seven TDs from the first control ED, four from the second and one from the bulk ED. The
		// interrupt TD is missing because it has not run yet.
		EXPECT_EQ(done.size(), 12u);
		EXPECT_EQ(done.front(), td_bulk);
		EXPECT_EQ(done.back(), kTd);
		for (u32 t : done)
			EXPECT_EQ(ram.TdCc(t), 0u) << std::hex << t;
		EXPECT_EQ(ram.R32(kHcca + HCCA_DONE_HEAD) & 1, 1u) << "SF was pending and enabled";
		EXPECT_EQ(rig.Read(HcInterruptStatus) & (INTR_WDH | INTR_SF), INTR_WDH | INTR_SF);
		EXPECT_EQ(rig.Irqs(), 1u) << "WDH and SF of one boundary give one interrupt";
		EXPECT_EQ(rig.Read(HcFmNumber), 1u);

		// The driver takes the done queue; the interrupt TD runs at the next frame.
		rig.Write(HcInterruptStatus, INTR_WDH | INTR_SF);
		rig.Frames(1);
		EXPECT_EQ(ram.EdHead(ed_int), kDummy);
		EXPECT_EQ(ram.Get(0x12000, 8), Bytes(8, 0xA0));
		// The comparison includes bit 0: SF was acknowledged above, so this time the flag is clear
		// and the word is the bare TD address.
		EXPECT_EQ(ram.R32(kHcca + HCCA_DONE_HEAD), td_int);
		EXPECT_EQ(ram.TdNext(td_int), 0u);
		EXPECT_EQ(rig.Irqs(), 2u);
		EXPECT_EQ(ram.R16(kHcca + HCCA_FRAME_NUMBER), 2u);
		EXPECT_TRUE(rig.device.seen.back().short_not_ok) << "R clear";

		// Only WDH is acknowledged here. SF is left set, and the next boundary must still add
		// exactly one interrupt to the count.
		rig.Write(HcInterruptStatus, INTR_WDH);
		rig.Frames(1);
		EXPECT_EQ(rig.Irqs(), 3u) << "SF alone";
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_WDH, 0u) << "nothing more was done";
		EXPECT_EQ(rig.Read(HcCommandStatus) & (STATUS_CLF | STATUS_BLF), 0u) << "lists without active EDs";
	}

	TEST(OhciLists, ThePeriodicListFollowsTheFrameNumber)
	{
		Rig rig;
		rig.StartBus(CTL_PLE);
		rig.ram.Ed(kEd, 0, 1, 2, 8, kTd, kTd + 16);
		rig.ram.Td(kTd, 2, 0, 0, kTd + 16);
		// The HCCA begins with 32 list heads of four bytes each, picked by the frame number modulo
		// 32. The other slots hold no list, so this ED is reached in one frame out of 32.
		rig.ram.W32(kHcca + 4 * 3, kEd); // only the slot of frames 3, 35, 67, ...
		rig.Frames(3);
		EXPECT_TRUE(rig.device.seen.empty());
		rig.Frames(1);
		EXPECT_EQ(rig.device.seen.size(), 1u) << "served at the boundary of frame 3";
		// Service left HeadP at kTd + 16, which was also TailP. Filling that slot first and then
		// moving TailP to kTd + 32 hands the controller a second TD, the way a driver appends to a
		// live queue.
		rig.ram.Td(kTd + 16, 2, 0, 0, kTd + 32);
		rig.ram.W32(kEd + 4, kTd + 32);
		// These are the boundaries of frames 4 to 34. The next one is frame 35, and 35 modulo 32
		// selects slot 3 again.
		rig.Frames(31);
		EXPECT_EQ(rig.device.seen.size(), 1u);
		rig.Frames(1);
		EXPECT_EQ(rig.device.seen.size(), 2u) << "and again 32 frames later";
	}

	// One TD on the bulk list of a device at address 0.
	struct BulkRig : Rig
	{
		// The ED is ready to run but its TD is not written here. Each test must fill kTd, or give
		// the ED other pointers, before it runs the first frame. An ed_dir of 0 leaves the
		// direction to the TD.
		explicit BulkRig(u32 ed_dir = 2, u32 mps = 64)
		{
			StartBus(CTL_BLE);
			ram.Ed(kEd, 0, 1, ed_dir, mps, kTd, kTd + 16);
			BulkList(kEd);
		}
		bool Halted() { return ram.EdHead(kEd) & ED_HEAD_H; }
		// Compares HeadP without its flag bits, so it is also true for a TD that failed: an error
		// retires the TD and halts the ED together. Check Halted() as well to tell the two apart.
		bool Retired() { return (ram.EdHead(kEd) & ED_PTR_MASK) == kTd + 16; }
	};

	TEST(OhciGeneralTd, Outcomes)
	{
		// The condition code a new TD carries until the controller writes it back. Finding it
		// after a frame shows that the TD was not touched.
		constexpr u32 kUntouched = 0xF;
		struct Case
		{
			const char* name;
			u32 ed_dir, td_dp;
			u32 cbp, be;
			bool r;
			u32 di;
			std::vector<Answer> answers;
			u32 cc;
			bool halted;
			bool retired;
			// The rules the table pins down: CBP becomes 0 when the buffer was used up, points
			// just past the last byte received after an accepted short IN, and keeps its start
			// value after an error, even if some bytes were stored.
			u32 cbp_after;
			bool done_written;          // at the same boundary
			std::vector<u8> device_got; // OUT bytes the device saw (checked when not empty)
			u32 in_at;                  // guest address the IN bytes land at (0 = none checked)
			std::vector<u8> in_bytes;
		};
		const std::vector<u8> in8 = Bytes(8, 0x40);
		std::vector<u8> split = Bytes(16, 0x10);
		const std::vector<u8> split_tail = Bytes(6, 0x80);
		std::vector<u8> across = split;
		across.insert(across.end(), split_tail.begin(), split_tail.end());
		// A buffer may touch two pages: CBP's page up to its end, then BE's page from its start.
		// From 0x1FF0 to 0x2005 that is 16 + 6 = 22 bytes. From 0x5FF0 to 0x8005 it is also 22,
		// because the pages between are not part of the buffer. For the short IN at 0x6FFE, two
		// bytes fill the first page and the third lands at 0x7000, so CBP ends at 0x7001.
		const Case cases[] = {
			{"22 bytes over two pages", 1, 0, 0x1FF0, 0x2005, false, 7, {{}}, 0, false, true, 0, false, across, 0, {}},
			{"two pages apart", 1, 0, 0x5FF0, 0x8005, false, 7, {{}}, 0, false, true, 0, false, across, 0, {}},
			{"IN of exactly the buffer", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Success, in8}}, 0, false, true, 0,
				false, {}, 0x6000, in8},
			{"Stall halts and publishes at once", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Stall}}, 4, true, true,
				0x6000, true, {}, 0, {}},
			{"short IN without R", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Success, {1, 2, 3}}}, 9, true, true, 0x6000,
				false, {}, 0x6000, {1, 2, 3}},
			{"short IN with R", 2, 0, 0x6000, 0x6007, true, 7, {{UsbPacketStatus::Success, {1, 2, 3}}}, 0, false, true, 0x6003,
				false, {}, 0x6000, {1, 2, 3}},
			{"short IN with R across a page", 2, 0, 0x6FFE, 0x7005, true, 7, {{UsbPacketStatus::Success, {1, 2, 3}}}, 0, false,
				true, 0x7001, false, {}, 0x6FFE, {1, 2}},
			{"Babble", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Babble}}, 8, true, true, 0x6000, true, {}, 0, {}},
			{"IoError", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::IoError}}, 5, true, true, 0x6000, true, {}, 0, {}},
			{"NoDevice", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::NoDevice}}, 5, true, true, 0x6000, true, {}, 0, {}},
			{"Nak leaves the TD for the next service", 2, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Nak}}, kUntouched,
				false, false, 0x6000, false, {}, 0, {}},
			{"zero-length IN", 2, 0, 0, 0, false, 7, {{}}, 0, false, true, 0, false, {}, 0, {}},
			{"OUT the device takes in part", 1, 0, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Success, {}, 5}}, 0, false, true,
				0, false, {}, 0, {}},
			{"direction from the TD", 0, 2, 0x6000, 0x6007, false, 7, {{UsbPacketStatus::Success, in8}}, 0, false, true, 0, false,
				{}, 0x6000, in8},
			{"TD direction 3 is not served", 3, 3, 0x6000, 0x6007, false, 7, {{}}, kUntouched, false, false, 0x6000, false, {}, 0,
				{}},
			{"DI 0 publishes at once", 2, 0, 0, 0, false, 0, {{}}, 0, false, true, 0, true, {}, 0, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			BulkRig rig(c.ed_dir);
			// Both two-page cases are prepared in every rig. The tail sits at the start of BE's
			// page, 0x2000 or 0x8000, so data read from the page that merely follows CBP's would
			// show up in the second case.
			rig.ram.Put(0x1FF0, split);
			rig.ram.Put(0x2000, split_tail);
			rig.ram.Put(0x5FF0, split);
			rig.ram.Put(0x8000, split_tail);
			rig.ram.Td(kTd, c.td_dp, c.cbp, c.be, kTd + 16, c.di, c.r);
			rig.device.script.assign(c.answers.begin(), c.answers.end());
			rig.Frames(1);
			EXPECT_EQ(rig.ram.TdCc(kTd), c.cc);
			EXPECT_EQ(rig.Halted(), c.halted);
			EXPECT_EQ(rig.Retired(), c.retired);
			EXPECT_EQ(rig.ram.TdCbp(kTd), c.cbp_after);
			EXPECT_EQ(rig.ram.R32(kHcca + HCCA_DONE_HEAD) == kTd, c.done_written);
			// A retired TD that was not published must still be held in the controller's own
			// register. Otherwise it would be lost to the driver, which only learns of finished
			// TDs through the done queue.
			if (c.retired && !c.done_written)
			{
				EXPECT_EQ(rig.ohci->HcDoneHead, kTd);
			}
			if (!c.device_got.empty())
			{
				ASSERT_EQ(rig.device.seen.size(), 1u);
				EXPECT_EQ(rig.device.seen[0].out, c.device_got);
			}
			if (c.in_at)
			{
				EXPECT_EQ(rig.ram.Get(c.in_at, static_cast<u32>(c.in_bytes.size())), c.in_bytes);
			}
			// None of these outcomes, failed transfers included, is an unrecoverable error. UE is
			// kept for bad guest structures and addresses.
			EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_UE, 0u);
		}
	}

	TEST(OhciGeneralTd, NakIsRetriedAtTheNextService)
	{
		BulkRig rig;
		rig.ram.Td(kTd, 0, 0x6000, 0x6007, kTd + 16);
		// One answer is used per frame. If a refused TD were tried again within the same service,
		// the second frame would already reach the Success and retire it.
		rig.device.script = {{UsbPacketStatus::Nak}, {UsbPacketStatus::Nak}, {UsbPacketStatus::Success, Bytes(8, 1)}};
		rig.Frames(2);
		EXPECT_FALSE(rig.Retired());
		rig.Frames(1);
		EXPECT_TRUE(rig.Retired());
		EXPECT_EQ(rig.device.seen.size(), 3u);
		EXPECT_EQ(rig.ram.Get(0x6000, 8), Bytes(8, 1));
	}

	TEST(OhciGeneralTd, OutLongerThanMpsGoesInPieces)
	{
		BulkRig rig(1, 64);
		rig.ram.Put(0x6000, Bytes(100, 0));
		rig.ram.Td(kTd, 0, 0x6000, 0x6063, kTd + 16);
		// After these two answers the script is empty and the device accepts the retry. The
		// packets seen are therefore the first 64 bytes, the refused 36 and the same 36 again.
		rig.device.script = {{}, {UsbPacketStatus::Nak}};
		rig.Frames(1);
		// The first 64 went; the second piece was refused for now: the TD is written back, not retired.
		EXPECT_FALSE(rig.Retired());
		// 0x6000 plus the 64 bytes sent is 0x6040. Progress is kept in the guest's TD, so the next
		// service resumes there and does not repeat the first piece.
		EXPECT_EQ(rig.ram.TdCbp(kTd), 0x6040u);
		EXPECT_EQ(rig.ram.TdCc(kTd), 0u);
		rig.Frames(1);
		EXPECT_TRUE(rig.Retired());
		EXPECT_EQ(rig.ram.TdCbp(kTd), 0u);
		ASSERT_EQ(rig.device.seen.size(), 3u);
		EXPECT_EQ(rig.device.seen[0].out, Bytes(64, 0));
		EXPECT_EQ(rig.device.seen[2].out, Bytes(36, 64));
	}

	TEST(OhciGeneralTd, AsyncParksUntilTheDeviceCompletes)
	{
		BulkRig rig;
		rig.ram.Td(kTd, 0, 0x6000, 0x6007, kTd + 16);
		rig.device.script = {{UsbPacketStatus::Async}};
		rig.Frames(1);
		// pending_td holds the guest address of the TD whose packet the device has kept. While it
		// is nonzero the controller's single packet is in use, and later frames must leave the TD
		// alone.
		EXPECT_EQ(rig.ohci->pending_td, kTd);
		EXPECT_EQ(rig.device.flushes, 1);
		rig.Frames(3);
		EXPECT_EQ(rig.device.seen.size(), 1u) << "a parked TD is not sent again";
		EXPECT_FALSE(rig.Retired());

		// No frame runs between the completion and the checks, so the data, the condition code and
		// the cleared pending state must all come from the service that the completion itself
		// starts.
		rig.device.Complete(UsbPacketStatus::Success, Bytes(8, 0x33));
		EXPECT_TRUE(rig.Retired()) << "the bulk list is served at once";
		EXPECT_EQ(rig.ram.TdCc(kTd), 0u);
		EXPECT_EQ(rig.ram.Get(0x6000, 8), Bytes(8, 0x33));
		EXPECT_EQ(rig.ohci->pending_td, 0u);
		EXPECT_FALSE(rig.ohci->pending_complete);
		EXPECT_EQ(rig.device.seen.size(), 1u);
	}

	TEST(OhciGeneralTd, TransfersWaitingBehindAParkedOneLeaveItsDataAlone)
	{
		// The device finishes a parked IN transfer on the bulk list while the control list holds a SETUP
		// TD: the control list is served first and must not fill the one transfer buffer with its bytes
		// before the parked transfer has taken its data out.
		Rig rig;
		rig.StartBus(CTL_CLE | CTL_BLE);
		rig.ram.Ed(kEd, 0, 1, 2, 64, kTd, kTd + 16);
		rig.ram.Td(kTd, 0, 0x6000, 0x6007, kTd + 16);
		rig.BulkList(kEd);
		rig.device.script = {{UsbPacketStatus::Async}};
		rig.Frames(1);
		ASSERT_EQ(rig.ohci->pending_td, kTd);

		const std::vector<u8> setup = {0x80, 6, 0, 1, 0, 0, 8, 0};
		rig.ram.Put(0x6100, setup);
		// A second ED and TD, clear of the bulk ones. They are added only after the bulk transfer
		// is parked, so that the completion below is the first service to find both lists with
		// work.
		rig.ram.Ed(kEd + 16, 0, 0, 0, 8, kTd + 64, kTd + 80);
		rig.ram.Td(kTd + 64, 0, 0x6100, 0x6107, kTd + 80);
		rig.ControlList(kEd + 16);
		rig.device.Complete(UsbPacketStatus::Success, Bytes(8, 0x33));
		EXPECT_EQ(rig.ohci->pending_td, 0u);
		EXPECT_EQ(rig.ram.Get(0x6000, 8), Bytes(8, 0x33));
		EXPECT_EQ(rig.ram.TdCc(kTd + 64), 0xFu) << "waits for the next service";

		rig.Frames(1);
		EXPECT_EQ(rig.ram.TdCc(kTd + 64), 0u);
		EXPECT_EQ(rig.ram.EdHead(kEd + 16) & ED_PTR_MASK, kTd + 80);
	}

	TEST(OhciGeneralTd, ParkedTransferIsDroppedWithItsEndpoint)
	{
		// Each entry takes away, in a different way, the reason to keep the parked transfer. The
		// frame run afterwards gives the list service the chance to notice and cancel it.
		struct Case
		{
			const char* name;
			void (*drop)(BulkRig&);
		} const cases[] = {
			{"ED halted", [](BulkRig& r) { r.ram.W32(kEd + 8, r.ram.EdHead(kEd) | ED_HEAD_H); }},
			{"ED skipped", [](BulkRig& r) { r.ram.W32(kEd, r.ram.R32(kEd) | ED_K); }},
			{"bulk list disabled", [](BulkRig& r) { r.Write(HcControl, HCFS_OPERATIONAL); }},
			{"device detached", [](BulkRig& r) { ohci_detach(&r.ohci->root_ports[0].port); }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			BulkRig rig;
			rig.ram.Td(kTd, 0, 0x6000, 0x6007, kTd + 16);
			rig.device.script = {{UsbPacketStatus::Async}};
			rig.Frames(1);
			ASSERT_EQ(rig.ohci->pending_td, kTd);
			c.drop(rig);
			rig.Frames(1);
			EXPECT_EQ(rig.ohci->pending_td, 0u);
			// Exactly one cancel: a packet that is not cancelled could still be filled in by the
			// device later, and one cancelled twice would reach the device in a state it does not
			// expect.
			EXPECT_EQ(rig.device.cancels, 1);
			EXPECT_EQ(rig.ohci->packet.state, UsbPacketState::Canceled);
			EXPECT_FALSE(usb_packet_is_queued(&rig.ohci->packet));
			// The TD was neither finished nor failed, so it keeps its initial condition code and
			// stays with the driver.
			EXPECT_EQ(rig.ram.TdCc(kTd), 0xFu);
		}
	}

	TEST(OhciGeneralTd, AStaleCompletionDoesNotFinishTheNextTransfer)
	{
		// The device finishes a packet after its ED was halted: the cancel drops it. A later transfer that
		// goes asynchronous must wait for its own completion.
		BulkRig rig;
		rig.ram.Td(kTd, 0, 0x6000, 0x6007, kTd + 16);
		rig.device.script = {{UsbPacketStatus::Async}, {UsbPacketStatus::Async}};
		rig.Frames(1);
		// The completion is put together by hand because the device's own Complete serves the bulk
		// list at once. Here it has to be still waiting when the ED is halted: packet off its
		// endpoint's queue, state Complete, pending_complete set.
		USBPacket* const p = rig.device.async_packet;
		usb_packet_queue_remove(p->endpoint, p);
		p->state = UsbPacketState::Complete;
		rig.ohci->pending_complete = true; // the device's completion, before the list is served again
		rig.ram.W32(kEd + 8, rig.ram.EdHead(kEd) | ED_HEAD_H);
		rig.Frames(1);
		ASSERT_EQ(rig.ohci->pending_td, 0u);

		// Writing HeadP without the halt bit restarts the endpoint at the same TD, which is then
		// sent a second time and parked by the second Async answer.
		rig.ram.W32(kEd + 8, kTd);
		rig.BulkList(kEd);
		rig.Frames(1);
		EXPECT_EQ(rig.ohci->pending_td, kTd);
		rig.Frames(1);
		// If pending_complete had outlived the cancel, this frame would take the new packet as
		// finished and retire the TD with data that has not arrived.
		EXPECT_FALSE(rig.Retired()) << "still in flight";
		EXPECT_EQ(rig.device.seen.size(), 2u);
	}

	TEST(OhciGeneralTd, DoneQueueReachesTheHccaAfterTheInterruptDelay)
	{
		BulkRig rig;
		rig.ram.Td(kTd, 0, 0, 0, kTd + 16, 2);
		// A marker that is no TD address, so an HCCA word that was not written can be told from
		// one that was written with 0.
		rig.ram.W32(kHcca + HCCA_DONE_HEAD, 0xDEADBEEF);
		rig.Frames(1);
		EXPECT_TRUE(rig.Retired());
		// The boundary that retires the TD already counts: DI 2 is down to 1 after it, to 0 after
		// the next, and the third publishes. Publishing puts the delay back to 7, which stands for
		// nothing to wait for, and empties HcDoneHead.
		EXPECT_EQ(rig.ohci->done_delay, 1);
		rig.Frames(1);
		EXPECT_EQ(rig.ohci->done_delay, 0);
		EXPECT_EQ(rig.ram.R32(kHcca + HCCA_DONE_HEAD), 0xDEADBEEFu);
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_WDH, 0u);
		rig.Frames(1);
		EXPECT_EQ(rig.ram.R32(kHcca + HCCA_DONE_HEAD), kTd) << "two boundaries after the one that retired it";
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_WDH, 0u);
		EXPECT_EQ(rig.ohci->done_delay, 7);
		EXPECT_EQ(rig.ohci->HcDoneHead, 0u);
	}

	TEST(OhciGeneralTd, EmptyDoneQueueIsNotPublished)
	{
		// As a restored state can leave it: the delay ran out with nothing retired.
		BulkRig rig;
		// HeadP equals TailP, so the ED has no work and nothing can be retired during the frame.
		rig.ram.Ed(kEd, 0, 1, 2, 64, kTd + 16, kTd + 16);
		// A delay of 0 alone would say that the queue is due. Publishing it would overwrite the
		// HCCA word with 0 and raise WDH for no TD, so the controller must also look at whether
		// the queue has an entry, and then reset the delay.
		rig.ohci->done_delay = 0;
		rig.ram.W32(kHcca + HCCA_DONE_HEAD, 0xDEADBEEF);
		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		rig.Frames(1);
		EXPECT_EQ(rig.ram.R32(kHcca + HCCA_DONE_HEAD), 0xDEADBEEFu);
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_WDH, 0u);
		EXPECT_EQ(rig.ohci->done_delay, 7);
	}

	TEST(OhciGeneralTd, UnknownAddressLeavesTheTd)
	{
		BulkRig rig;
		rig.ram.Ed(kEd, 9, 1, 2, 64, kTd, kTd + 16);
		rig.ram.Td(kTd, 0, 0, 0, kTd + 16);
		rig.Frames(1);
		EXPECT_FALSE(rig.Retired());
		EXPECT_TRUE(rig.device.seen.empty());
		// A port that is not enabled hides its device too.
		rig.ram.Ed(kEd, 0, 1, 2, 64, kTd, kTd + 16);
		// Writing bit 0 of a port status register clears the port's enable bit; it does not set
		// anything. The device is still attached, but transfers to its address no longer find it.
		rig.Write(HcRhPortStatus0, 0x1);
		rig.Frames(1);
		EXPECT_FALSE(rig.Retired());
	}

	TEST(OhciGeneralTd, BadGuestAddressesStopTheBus)
	{
		struct Case
		{
			const char* name;
			u32 head; // bulk list head
			u32 ed_headp;
			u32 dir;
			u32 cbp, be;
			bool device_called;
		} const cases[] = {
			{"ED outside RAM", 0x200000, kTd, 2, 0, 0, false},
			{"ED straddling the end", 0x1FFFF8, kTd, 2, 0, 0, false},
			{"TD outside RAM", kEd, 0x300000, 2, 0, 0, false},
			{"OUT data outside RAM (sent anyway)", kEd, kTd, 1, 0x1FFFF0, 0x200010, true},
			{"IN data outside RAM", kEd, kTd, 2, 0x1FFFF8, 0x200007, true},
			{"BE below CBP in one page", kEd, kTd, 2, 0x6008, 0x6000, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			BulkRig rig(c.dir);
			rig.ram.Ed(kEd, 0, 1, c.dir, 64, c.ed_headp, kTd + 16);
			rig.ram.Td(kTd, 0, c.cbp, c.be, kTd + 16);
			rig.device.script = {{UsbPacketStatus::Success, Bytes(16, 1)}};
			// Set in the controller directly, after the constructor has already marked the bulk
			// list as filled, so the exact address reaches the list service without passing
			// through a register write.
			rig.ohci->HcBulkHeadED = c.head;
			const u16 frame = rig.ohci->frame_number;
			rig.Frames(1);
			EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_UE, 0u);
			// A frame_timer of 0 means that no further boundary is scheduled. The frame number
			// therefore stays put however many frames of time pass.
			EXPECT_EQ(rig.ohci->frame_timer, 0) << "the frame clock stops";
			EXPECT_EQ(rig.ohci->frame_number, frame);
			EXPECT_EQ(rig.device.seen.empty(), !c.device_called);
			rig.Frames(3);
			EXPECT_EQ(rig.ohci->frame_number, frame) << "until the guest restarts the bus";
		}
	}

	TEST(OhciLists, AtMost32EdsPerService)
	{
		Rig rig;
		rig.StartBus(CTL_BLE);
		for (u32 i = 0; i < 40; i++)
		{
			// TDs are 32 bytes apart, so each ED has a TD and a separate tail slot. The last of
			// the 40 EDs ends the list with a NextED of 0.
			const u32 td = kTd + 32 * i;
			rig.ram.Td(td, 0, 0, 0, td + 16);
			rig.ram.Ed(kEd + 16 * i, 0, 1, 2, 64, td, td + 16, i + 1 < 40 ? kEd + 16 * (i + 1) : 0);
		}
		rig.BulkList(kEd);
		rig.Frames(1);
		EXPECT_EQ(rig.device.seen.size(), 32u);
		EXPECT_EQ(rig.ram.EdHead(kEd + 16 * 31), kTd + 32 * 31 + 16);
		EXPECT_EQ(rig.ram.EdHead(kEd + 16 * 32), kTd + 32 * 32);
		// The first 32 EDs are now empty but still use up the whole allowance, so the limit counts
		// EDs visited and not EDs with work. It also ends a list whose NextED pointers form a
		// ring.
		rig.Frames(1);
		EXPECT_EQ(rig.device.seen.size(), 32u) << "the EDs past the 32nd wait for ever";
		EXPECT_EQ(rig.Read(HcCommandStatus) & STATUS_BLF, 0u) << "no active ED among the first 32";
	}

	TEST(OhciLists, EndpointsThatMakeNoProgressEndTheirTurn)
	{
		struct Case
		{
			const char* name;
			void (*build)(GuestRam&);
		} const cases[] = {
			{"OUT on an ED with MPS 0",
				[](GuestRam& ram)
				{
					ram.Ed(kEd, 0, 1, 1, 0, kTd, kTd + 16);
					ram.Td(kTd, 0, 0x6000, 0x6063, kTd + 16);
				}},
			{"a TD ring that never reaches TailP",
				[](GuestRam& ram)
				{
					ram.Ed(kEd, 0, 1, 2, 64, kTd, kDummy);
					ram.Td(kTd, 0, 0, 0, kTd + 16);
					ram.Td(kTd + 16, 0, 0, 0, kTd);
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			rig.StartBus(CTL_BLE);
			c.build(rig.ram);
			rig.BulkList(kEd);
			const auto start = std::chrono::steady_clock::now();
			rig.Frames(2);
			EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
			EXPECT_EQ(rig.Read(HcFmNumber), 2u);
			// Each service calls the device once, so the count shows that the turn was cut at the
			// limit in both frames. The time check catches a limit that is kept but far too
			// costly.
			EXPECT_EQ(rig.device.seen.size(), 2u * MAX_TD_SERVICES_PER_ED);
			EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_UE, 0u);
		}
	}

	TEST(OhciLists, ACutTurnIsReportedOnce)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				// The rig is built inside the callback so that what the controller logs during the
				// frame ends up in the captured output. One frame gives one cut turn, although
				// that turn contains MAX_TD_SERVICES_PER_ED services.
				Rig rig;
				rig.StartBus(CTL_BLE);
				rig.ram.Ed(kEd, 0, 1, 1, 0, kTd, kTd + 16);
				rig.ram.Td(kTd, 0, 0x6000, 0x6063, kTd + 16);
				rig.BulkList(kEd);
				rig.Frames(1);
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		const std::string line = "without reaching TailP";
		const size_t first = child.output.find(line);
		ASSERT_NE(first, std::string::npos) << child.output;
		EXPECT_EQ(child.output.find(line, first + 1), std::string::npos) << "one warning for one cut turn";
	}

	// An isochronous ED on the periodic list (every slot), with a device at address 0.
	struct IsoRig : Rig
	{
		// ED_F marks the TDs of this ED as isochronous. Those are 32 bytes long, hence the TailP
		// at kTd + 32. As with BulkRig, the test must write the TD before running a frame.
		explicit IsoRig(u32 dir = 2)
		{
			StartBus(CTL_PLE);
			ram.Ed(kEd, 0, 3, dir, 128, kTd, kTd + 32, 0, ED_F);
			InterruptTable(kEd);
		}
		bool Retired() { return (ram.EdHead(kEd) & ED_PTR_MASK) == kTd + 32; }
		// The eight 16-bit words in the second half of the TD hold packet offsets before service
		// and status words after it, in the same place.
		u16 Psw(int i) { return ram.R16(kTd + 16 + 2 * i); }
	};

	TEST(OhciIsoTd, StatusWords)
	{
		struct Case
		{
			const char* name;
			u32 dir;
			Answer answer;
			u16 psw;
		} const cases[] = {
			{"IN of the whole buffer", 2, {UsbPacketStatus::Success, Bytes(8, 0x50)}, 8},
			{"short IN", 2, {UsbPacketStatus::Success, Bytes(3, 0x50)}, 3},
			{"IN past the buffer", 2, {UsbPacketStatus::Success, Bytes(12, 0x50), -1, true}, 0x8008},
			{"OUT of the whole buffer", 1, {}, 0},
			{"OUT taken in part", 1, {UsbPacketStatus::Success, {}, 5}, 0x9000},
			{"Stall", 2, {UsbPacketStatus::Stall}, 0x4000},
			{"Nak", 2, {UsbPacketStatus::Nak}, 0x4000},
			{"IoError", 2, {UsbPacketStatus::IoError}, 0x5000},
			{"NoDevice", 1, {UsbPacketStatus::NoDevice}, 0x5000},
			{"Babble", 2, {UsbPacketStatus::Babble}, 0x7000},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			IsoRig rig(c.dir);
			rig.ram.Put(0x7000, Bytes(8, 0x20));
			// The TD starts with condition code 0xE so that the 0 expected below can only come
			// from write-back. A failed packet is reported in its status word alone: the TD itself
			// retires with 0 and the ED moves on.
			rig.ram.IsoTd(kTd, 0, 0, 0x7000, 0x7007, kTd + 32, {0xE000}, 0, 0xE);
			rig.device.script = {c.answer};
			rig.Frames(1);
			EXPECT_EQ(rig.Psw(0), c.psw);
			EXPECT_TRUE(rig.Retired());
			EXPECT_EQ(rig.ram.TdCc(kTd), 0u);
			ASSERT_EQ(rig.device.seen.size(), 1u);
			EXPECT_TRUE(rig.device.seen[0].interrupt_requested) << "last packet of a TD with DI 0";
			EXPECT_FALSE(rig.device.seen[0].short_not_ok);
			if (c.dir == 1)
			{
				EXPECT_EQ(rig.device.seen[0].out, Bytes(8, 0x20));
			}
			else if (c.psw < 0x1000)
			{
				// A status word below 0x1000 has condition code 0, so its value is simply the
				// number of bytes received.
				EXPECT_EQ(rig.ram.Get(0x7000, c.psw), Bytes(c.psw, 0x50));
			}
		}
	}

	TEST(OhciIsoTd, PacketsOfOneTdRunInTheirFrames)
	{
		IsoRig rig;
		// Frame 0 and 1, four bytes each; the second offset crosses into BE's page.
		rig.ram.IsoTd(kTd, 0, 1, 0x7FFC, 0x8003, kTd + 32, {0xEFFC, 0xF000});
		rig.device.script = {{UsbPacketStatus::Success, {1, 2, 3, 4}}, {UsbPacketStatus::Success, {5, 6, 7, 8}}};
		rig.Frames(1);
		EXPECT_EQ(rig.Psw(0), 4);
		// HeadP moves only after the last packet; until then each frame picks its own packet from
		// the same TD.
		EXPECT_FALSE(rig.Retired());
		EXPECT_FALSE(rig.device.seen[0].interrupt_requested);
		rig.Frames(1);
		EXPECT_EQ(rig.Psw(1), 4);
		EXPECT_TRUE(rig.Retired());
		EXPECT_EQ(rig.ram.Get(0x7FFC, 4), (std::vector<u8>{1, 2, 3, 4}));
		EXPECT_EQ(rig.ram.Get(0x8000, 4), (std::vector<u8>{5, 6, 7, 8}));
		ASSERT_EQ(rig.device.seen.size(), 2u);
		EXPECT_EQ(rig.device.seen[0].size, 4u);
	}

	TEST(OhciIsoTd, TimingAgainstTheFrameNumber)
	{
		{
			SCOPED_TRACE("not due yet");
			IsoRig rig;
			// Three frames cover numbers 0 to 2 and leave the TD waiting. The next three include
			// number 5, its starting frame.
			rig.ram.IsoTd(kTd, 5, 0, 0x7000, 0x7007, kTd + 32, {0xE000});
			rig.Frames(3);
			EXPECT_FALSE(rig.Retired());
			EXPECT_TRUE(rig.device.seen.empty());
			rig.Frames(3);
			EXPECT_TRUE(rig.Retired()) << "served in frame 5";
		}
		{
			SCOPED_TRACE("late: CC 8 once, and a second late TD already marked ends the turn");
			IsoRig rig;
			rig.ram.Ed(kEd, 0, 3, 2, 128, kTd, kTd + 64, 0, ED_F);
			// Frame numbers are 16 bits and wrap, so lateness is a difference and not a plain
			// comparison: 0 - 0xFFF0 is 16 frames, past the single packet this TD has. Compared as
			// unsigned numbers, 0xFFF0 would look far in the future.
			rig.ram.IsoTd(kTd, 0xFFF0, 0, 0x7000, 0x7007, kTd + 32, {0xE000});
			rig.ram.IsoTd(kTd + 32, 0xFFF0, 0, 0x7000, 0x7007, kTd + 64, {0xE000}, 7, CC_DATAOVERRUN);
			rig.Frames(1);
			EXPECT_EQ(rig.ram.TdCc(kTd), CC_DATAOVERRUN);
			EXPECT_EQ(rig.ohci->HcDoneHead, kTd);
			EXPECT_EQ(rig.ram.EdHead(kEd), kTd + 32);
			rig.Frames(1);
			// The second TD already carries the overrun code, so it is not retired again. HeadP
			// and the done queue stay as they were in the frame before.
			EXPECT_EQ(rig.ram.EdHead(kEd), kTd + 32);
			EXPECT_EQ(rig.ohci->HcDoneHead, kTd);
			EXPECT_TRUE(rig.device.seen.empty());
		}
		{
			SCOPED_TRACE("an offset not marked as not accessed ends the turn");
			IsoRig rig;
			rig.ram.IsoTd(kTd, 0, 0, 0x7000, 0x7007, kTd + 32, {0x1000});
			rig.Frames(1);
			EXPECT_FALSE(rig.Retired());
			EXPECT_TRUE(rig.device.seen.empty());
		}
	}

	TEST(OhciIsoTd, WaitsWhileAGeneralTransferIsInFlight)
	{
		IsoRig rig;
		// Restarted with the bulk list enabled as well, since the rig's constructor turns on only
		// the periodic list.
		rig.StartBus(CTL_PLE | CTL_BLE);
		rig.ram.IsoTd(kTd, 0, 0, 0x7000, 0x7007, kTd + 32, {0xE000});
		rig.ram.Ed(kEd + 16, 0, 1, 2, 64, kTd + 64, kTd + 80);
		rig.ram.Td(kTd + 64, 0, 0x6000, 0x6007, kTd + 80);
		// The periodic list goes first, so an isochronous packet in frame 0 would be sent before
		// the bulk TD. With slot 0 empty, the bulk transfer is the one that takes the packet and
		// parks.
		rig.ram.W32(kHcca, 0); // the periodic list starts from frame 1
		rig.BulkList(kEd + 16);
		rig.device.script = {{UsbPacketStatus::Async}};
		rig.Frames(1);
		ASSERT_EQ(rig.ohci->pending_td, kTd + 64);
		rig.InterruptTable(kEd);
		// Written again with starting frame 1, so that it is due in the very frame in which the
		// packet is taken. Otherwise it would be skipped for its timing and the test would prove
		// nothing.
		rig.ram.IsoTd(kTd, 1, 0, 0x7000, 0x7007, kTd + 32, {0xE000});
		rig.Frames(1);
		EXPECT_EQ(rig.device.seen.size(), 1u) << "the controller's one packet is taken";
		EXPECT_TRUE(usb_packet_is_queued(&rig.ohci->packet));
		rig.device.Complete(UsbPacketStatus::Success, Bytes(8, 9));
		EXPECT_EQ(rig.ohci->pending_td, 0u);
		EXPECT_EQ(rig.ram.Get(0x6000, 8), Bytes(8, 9));
	}

	TEST(OhciIsoTd, AsyncIsoPacketIsDroppedBeforeTheNextTransfer)
	{
		IsoRig rig;
		rig.ram.Ed(kEd, 0, 3, 2, 128, kTd, kTd + 64, 0, ED_F);
		// Two packets of 4 bytes, in frames 0 and 1. The first is left unfinished by the device
		// and is still queued when the second needs the same packet object.
		rig.ram.IsoTd(kTd, 0, 1, 0x7000, 0x7007, kTd + 32, {0xE000, 0xE004});
		rig.device.script = {{UsbPacketStatus::Async}, {UsbPacketStatus::Success, Bytes(4, 1)}};
		rig.Frames(1);
		EXPECT_TRUE(usb_packet_is_queued(&rig.ohci->packet));
		EXPECT_EQ(rig.ohci->pending_td, 0u) << "isochronous transfers never wait";
		rig.Frames(1);
		// The old packet has to be cancelled before the object is reused; otherwise the device
		// would keep a reference to a packet that already describes another transfer.
		EXPECT_EQ(rig.device.cancels, 1);
		EXPECT_EQ(rig.device.seen.size(), 2u);
		EXPECT_EQ(rig.ohci->packet.state, UsbPacketState::Complete);
		EXPECT_FALSE(usb_packet_is_queued(&rig.ohci->packet));
	}

	TEST(OhciLists, NoAllocationOverAThousandFramesOfTransfers)
	{
		if (!AllocationCounter::Available())
			GTEST_SKIP() << "allocations cannot be counted in this build";
		Rig rig;
		GuestRam& ram = rig.ram;
		// Recording stores a copy of each packet, and those allocations of the test device would
		// be counted along with the controller's.
		rig.device.record = false;
		rig.StartBus(CTL_PLE | CTL_CLE | CTL_BLE);
		rig.Write(HcInterruptEnable, INTR_WDH | INTR_SF);
		const u32 ed_ctl = kEd, ed_bulk = kEd + 16, ed_int = kEd + 32, ed_iso = kEd + 48;
		ram.Ed(ed_int, 0, 1, 2, 8, 0, 0, ed_iso);
		ram.Ed(ed_iso, 0, 3, 2, 128, 0, 0, 0, ED_F);
		rig.InterruptTable(ed_int);
		const u8 get_descriptor[8] = {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0};
		std::memcpy(ram.data() + 0x10000, get_descriptor, 8);

		// Counting starts here, after the setup. From this point the loop must not allocate
		// either, which is why it writes descriptors and registers only and builds no vectors.
		const AllocationCounter counter;
		for (u32 frame = 0; frame < 1000; frame++)
		{
			// A control read, a 200-byte bulk OUT, an interrupt IN and an isochronous IN each frame.
			const u32 t = kTd + 0x100 * (frame & 1);
			ram.Td(t, 0, 0x10000, 0x10007, t + 16);
			ram.Td(t + 16, 2, 0x10100, 0x10111, t + 32);
			ram.Td(t + 32, 1, 0, 0, t + 48, 0);
			ram.Ed(ed_ctl, 0, 0, 0, 8, t, t + 48);
			ram.Td(t + 64, 1, 0x11000, 0x110C7, t + 80);
			ram.Ed(ed_bulk, 0, 2, 1, 64, t + 64, t + 80);
			ram.Td(t + 96, 2, 0x12000, 0x12007, t + 112, 1, true);
			ram.Ed(ed_int, 0, 1, 2, 8, t + 96, t + 112, ed_iso);
			// The starting frame is read from the controller, so the packet is due at the coming
			// boundary. A stale number would make the TD late, and it would retire without
			// reaching the device.
			ram.IsoTd(t + 128, rig.ohci->frame_number, 0, 0x7000, 0x703F, t + 160, {0xE000});
			ram.Ed(ed_iso, 0, 3, 2, 128, t + 128, t + 160, 0, ED_F);
			rig.Write(HcControlHeadED, ed_ctl);
			rig.Write(HcBulkHeadED, ed_bulk);
			rig.Write(HcCommandStatus, STATUS_CLF | STATUS_BLF);
			// Without acknowledging WDH the controller would have to hold back the next done
			// queue, and the path that publishes it would not run in each frame.
			rig.Write(HcInterruptStatus, INTR_WDH | INTR_SF);
			rig.Frames(1);
		}
		EXPECT_EQ(counter.Count(), 0u);
		EXPECT_EQ(rig.Read(HcFmNumber), 1000u);
		// Frame 999 is odd and so used the set at kTd + 0x100. The bulk list is served last, and
		// the TD retired last heads the queue. Bit 0 is masked because it only tells whether other
		// interrupts were pending.
		EXPECT_EQ(ram.R32(kHcca + HCCA_DONE_HEAD) & ~1u, kTd + 0x100 + 64) << "the last frame's done queue, bulk last";
		EXPECT_EQ(ram.TdCc(kTd + 0x100 + 96), 0u);
		EXPECT_EQ(ram.TdCc(kTd + 0x100 + 128), 0u);
		EXPECT_EQ(rig.ohci->frame_number, 1000);
		EXPECT_EQ(ram.Get(0x10100, 18), std::vector<u8>(kDeviceDescriptor, kDeviceDescriptor + 18));
	}

	// Random guest lists, buffers, register writes and frames from a fixed seed. Built with the address
	// sanitizer, any host access outside the RAM buffer and the controller stops the run.
	TEST(OhciLists, RandomGuestListsStayInsideGuestMemory)
	{
		Rig rig;
		GuestRam& ram = rig.ram;
		rig.device.record = false;
		std::mt19937 rng(0x5EED);
		// n must not be 0. chance(n) is true about once in n calls, so a larger n makes the event
		// rarer.
		const auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
		const auto chance = [&pick](u32 n) { return pick(n) == 0; };
		// Descriptors live in a window of 16-byte slots; now and then a pointer goes anywhere, or to the
		// last bytes of RAM.
		const auto slot = [&pick]() { return 0x40000 + pick(0x1000) * 16; };
		// Half of the values are any 32-bit number. The others run from 32 bytes before the end of
		// RAM to 15 bytes past it, at any alignment, so they include descriptors that begin inside
		// and end outside.
		const auto wild = [&]() -> u32
		{ return chance(2) ? static_cast<u32>(rng()) : Ps2MemSize::ExposedIopRam - 32 + pick(48); };
		// Buffers: mostly in a data area, sometimes 0 or running past the end of RAM.
		const auto buffer = [&]() -> u32
		{
			if (chance(16))
				return 0;
			if (chance(24))
				return Ps2MemSize::ExposedIopRam - pick(0x2000);
			return 0x60000 + pick(0x20000);
		};
		const UsbPacketStatus statuses[] = {UsbPacketStatus::Success, UsbPacketStatus::Success, UsbPacketStatus::Nak,
			UsbPacketStatus::Stall, UsbPacketStatus::Babble, UsbPacketStatus::IoError, UsbPacketStatus::Async,
			UsbPacketStatus::NoDevice, UsbPacketStatus::AddToQueue};
		// The last entry is drawn once, when the table is built. It is one offset from 0x58 to
		// 0x74 for the whole run, not a new one for each write.
		const u32 registers[] = {HcControl, HcCommandStatus, HcInterruptStatus, HcInterruptEnable, HcInterruptDisable, HcHCCA,
			HcControlHeadED, HcBulkHeadED, HcFmInterval, HcRhStatus, HcRhPortStatus0, HcRhPortStatus0 + 4, HcLSThreshold,
			0x58 + 4 * pick(8)};

		// A chain of 1 to 4 TDs from `first`; answers the TailP to use.
		const auto tds = [&](u32 first, bool iso)
		{
			u32 td = first;
			const u32 count = 1 + pick(4);
			for (u32 i = 0; i < count; i++)
			{
				const u32 next = i + 1 < count ? slot() : slot();
				// One end in eight is unrelated to its start and may lie below it or many pages
				// away. The others are start plus an offset, mostly under 0x80 bytes and at times
				// up to two pages.
				const u32 start = buffer(), end = chance(8) ? buffer() : start + pick(chance(4) ? 0x2000 : 0x80);
				if (iso)
				{
					// Gives a starting frame from one before the current number to two after it,
					// so late, due and early TDs all occur. The cast wraps at 16 bits as the frame
					// number does.
					const u16 sf = static_cast<u16>(rig.ohci->frame_number + pick(4) - 1);
					ram.IsoTd(td, sf, pick(8), start, end, next,
						{static_cast<u16>(0xE000 | pick(0x2000)), static_cast<u16>(0xE000 | pick(0x2000)),
							static_cast<u16>(pick(0x10000)), static_cast<u16>(0xE000 | pick(0x2000))},
						pick(8), pick(16));
				}
				else
				{
					ram.Td(td, pick(4), start, end, next, pick(8), chance(2));
				}
				// Only the link in guest memory is changed; the chain goes on being built from
				// `next`. The TailP returned may then be out of reach for the controller, which is
				// what the limit on services per ED is for.
				if (chance(16))
					ram.W32(td + 8, chance(2) ? first : wild()); // a ring or a bad link
				td = next;
			}
			return chance(16) ? wild() : td;
		};
		// An ED list of 1 to 6 EDs; answers its head.
		const auto list = [&]()
		{
			const u32 head = chance(32) ? wild() : slot();
			u32 ed = head;
			const u32 count = 1 + pick(6);
			// The window check protects the test itself: an ED is written only where a slot can
			// be. A wild head or NextED is still left in guest memory for the controller to
			// follow, but nothing is stored at it.
			for (u32 i = 0; i < count && ed >= 0x40000 && ed < 0x50000; i++)
			{
				const bool iso = chance(4);
				const u32 first = slot();
				const u32 tail = tds(first, iso);
				// Half of the sizes are the usual 8 or 64, the rest anything from 0 to 0x7FF,
				// which includes the MPS of 0 that makes no progress.
				const u32 mps = chance(2) ? (chance(2) ? 8 : 64) : pick(0x800);
				const u32 next = i + 1 < count ? (chance(32) ? wild() : slot()) : 0;
				u32 extra = iso ? ED_F : 0;
				if (chance(16))
					extra |= ED_K;
				ram.Ed(ed, chance(8) ? pick(128) : 0, chance(3) ? 0 : pick(16), pick(4), mps,
					first | (chance(16) ? ED_HEAD_H : 0), tail, next, extra);
				ed = next;
			}
			return head;
		};

		for (int episode = 0; episode < 10000; episode++)
		{
			// The limit is drawn again on each pass, so one to four answers are added, with fewer
			// being more likely.
			for (u32 i = 0; i < 1 + pick(4); i++)
			{
				// The data and the explicit length are drawn independently, so an answer may claim
				// more or fewer bytes than it carries. Both can reach 8999, more than the 8192
				// bytes that two full pages hold.
				Answer a{statuses[pick(std::size(statuses))], {}, chance(2) ? -1 : static_cast<int>(pick(9000)), chance(8)};
				a.data.resize(chance(4) ? pick(9000) : pick(64));
				rig.device.script.push_back(std::move(a));
			}
			// Episodes may add answers faster than the lists use them. Dropping the oldest keeps
			// the script from growing over the run.
			while (rig.device.script.size() > 32)
				rig.device.script.pop_front();

			if (chance(4))
			{
				const u32 reg = registers[pick(std::size(registers))];
				// One write in sixteen goes to an address 1 to 3 bytes past a register, to cover
				// misaligned accesses.
				rig.Write(reg + (chance(16) ? 1 + pick(3) : 0), static_cast<u32>(rng()));
			}
			if (chance(100))
				ohci_hard_reset(rig.ohci);
			if (chance(3))
				rig.Write(HcControlHeadED, list());
			if (chance(3))
				rig.Write(HcBulkHeadED, list());
			if (chance(3))
			{
				// The slots that are filled share one list, so the same EDs come round in most
				// frames; about a quarter of the slots are left empty.
				const u32 head = list();
				for (u32 i = 0; i < 32; i++)
					ram.W32(kHcca + 4 * i, chance(4) ? 0 : head);
			}
			if (chance(32))
				ram.W32(kHcca + 4 * pick(32), wild());

			// The driver keeps the bus running: a stopped or reset bus is started again, the port enabled.
			if (chance(4) || !(rig.ohci->HcControl & HCFS_OPERATIONAL) || rig.ohci->frame_timer == 0)
			{
				// Pending bits, UE among them, are acknowledged before the interrupts are enabled
				// again.
				rig.Write(HcInterruptStatus, 0xFFFFFFFF);
				rig.Write(HcHCCA, chance(64) ? static_cast<u32>(rng()) : kHcca);
				if (!(rig.ohci->root_ports[0].ctrl & PORT_PES))
					rig.Write(HcRhPortStatus0, PORT_PRS);
				rig.Write(HcInterruptEnable, INTR_MIE | INTR_WDH | INTR_SF | INTR_UE);
				// After a bad address HcControl can still say operational while the frame clock
				// has stopped. Going through suspend makes the second write a real change into the
				// operational state, which is what starts the clock again.
				rig.Write(HcControl, HCFS_SUSPEND);
				rig.Write(HcControl, HCFS_OPERATIONAL | CTL_PLE | CTL_CLE | CTL_BLE);
			}
			// Now and then the lists are switched off for a frame, which drops a transfer left in flight.
			if (chance(8))
			{
				rig.Write(HcControl, HCFS_OPERATIONAL | CTL_PLE);
				rig.Cycles(static_cast<u32>(kFrame));
				rig.Write(HcControl, HCFS_OPERATIONAL | CTL_PLE | CTL_CLE | CTL_BLE);
			}
			rig.Write(HcCommandStatus, STATUS_CLF | STATUS_BLF);
			// About half of the parked transfers are completed here; the others stay in flight
			// into the next lists, resets and cancels. pick(6) keeps to the first six statuses, so
			// a completion does not report Async, NoDevice or AddToQueue.
			if (rig.device.async_packet && chance(2))
				rig.device.Complete(statuses[pick(6)], std::vector<u8>(pick(100), 0x77));
			// WDH is left pending in half of the episodes, so finished TDs also have to pile up in
			// the controller while the driver is behind.
			if (chance(2))
				rig.Write(HcInterruptStatus, INTR_WDH);
			// Mostly one full frame, otherwise any number of cycles below 100000, so that the next
			// register writes also fall between two boundaries.
			rig.Cycles(chance(4) ? pick(100000) : static_cast<u32>(kFrame));
		}
		// These counts guard against a run that passes because nothing happened, for example with
		// a bus that stays stopped or lists that the controller rejects at the first ED.
		EXPECT_GT(rig.device.data_packets, 1000) << "the random lists reached the device";
		EXPECT_GT(rig.device.control_calls, 0);
		EXPECT_GT(rig.Irqs(), 100u);
		// The controller still answers sensibly after all that.
		EXPECT_EQ(rig.Read(HcRevision), 0x10u);
		// Neither this register nor HcRevision is among those picked for random writes, so both
		// must still read their fixed values.
		EXPECT_EQ(rig.Read(HcRhDescriptorA), 0x202u);
	}

} // namespace
