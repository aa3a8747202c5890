// The host controller's register bank, resets, frame clock, interrupt rate limit and root hub.
#include "UsbTestRig.h"

#include "../../../common/log_capture.h"

#include <gtest/gtest.h>

#include <string>

using namespace usbtest;
using namespace OHCI;

namespace
{

	// An offset from the controller's base and the full 32-bit value expected there. Reads happen
	// in list order.
	struct RegisterRead
	{
		u32 offset;
		u32 value;
	};

	// Checks with EXPECT instead of ASSERT, so one run reports every register that differs. The
	// offset goes into the message because the failing source line is the same for all of them.
	void ExpectRegisters(Rig& rig, std::initializer_list<RegisterRead> reads)
	{
		for (const RegisterRead& r : reads)
			EXPECT_EQ(rig.Read(r.offset), r.value) << "offset 0x" << std::hex << r.offset;
	}

	TEST(OhciRegisters, AfterCreate)
	{
		// With false nothing is plugged in, so both ports read 0x100 below, which is port power
		// without a connection.
		Rig rig(false);
		ExpectRegisters(rig,
			{{HcRevision, 0x10}, {HcControl, 0}, {HcCommandStatus, 0}, {HcInterruptStatus, 0}, {HcInterruptEnable, 0x80000000},
				{HcInterruptDisable, 0x80000000}, {HcHCCA, 0}, {HcDoneHead, 0}, {HcFmInterval, 0x27782EDF}, {HcFmRemaining, 0},
				{HcFmNumber, 0}, {HcPeriodicStart, 0}, {HcLSThreshold, 0x628}, {HcRhDescriptorA, 0x202}, {HcRhDescriptorB, 0},
				{HcRhStatus, 0}, {HcRhPortStatus0, 0x100}, {HcRhPortStatus0 + 4, 0x100}});
		EXPECT_EQ(rig.ohci->done_delay, 7);
		EXPECT_EQ(rig.ohci->frame_timer, 0);
		// Port counts of 0 and 16 are both refused with a null pointer.
		EXPECT_EQ(ohci_create(kBase, 0), nullptr);
		EXPECT_EQ(ohci_create(kBase, 16), nullptr);
	}

	// Fills every writable register with something other than its reset value.
	void Scribble(Rig& rig)
	{
		// Going operational first starts the frame timer, which gives a later check for a stopped
		// bus something to detect. Nothing here advances the clock, so no frame boundary is
		// reached with these made-up list pointers.
		rig.Write(HcControl, HCFS_OPERATIONAL | CTL_IR | CTL_PLE | CTL_CLE);
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcControlHeadED, 0x100);
		rig.Write(HcControlCurrentED, 0x110);
		rig.Write(HcBulkHeadED, 0x120);
		rig.Write(HcBulkCurrentED, 0x130);
		rig.Write(HcInterruptEnable, INTR_SF | INTR_WDH);
		rig.Write(HcFmInterval, 0x80001234);
		rig.Write(HcPeriodicStart, 0x2A27);
		rig.Write(HcLSThreshold, 0x11);
		rig.Write(HcCommandStatus, STATUS_CLF | STATUS_BLF);
		// Enabling takes effect only on a port with a device, so callers must pass a rig that has
		// one. On an empty port this write would only flag a connect change.
		rig.Write(HcRhPortStatus0, PORT_PES);
		// Set through the struct because writes to the matching registers are ignored.
		rig.ohci->HcDoneHead = 0x2000;
		rig.ohci->frame_number = 77;
	}

	TEST(OhciRegisters, SoftResetLeavesSuspendAndTheRootHub)
	{
		Rig rig;
		Scribble(rig);
		// Taken after Scribble, so the comparison below covers the enable bit as well as the
		// connection bits.
		const u32 port0 = rig.Read(HcRhPortStatus0);
		// Without an enabled port, finding the same port status after the reset would prove
		// little.
		ASSERT_NE(port0 & PORT_PES, 0u);
		rig.Write(HcCommandStatus, STATUS_HCR);
		// CTL_IR is the one HcControl bit set by Scribble that survives. The list enables are
		// dropped and the state becomes suspend, whereas a hard reset clears the whole register.
		ExpectRegisters(rig,
			{{HcControl, CTL_IR | HCFS_SUSPEND}, {HcCommandStatus, 0}, {HcInterruptStatus, 0}, {HcInterruptEnable, 0x80000000},
				{HcHCCA, 0}, {HcControlHeadED, 0}, {HcControlCurrentED, 0}, {HcBulkHeadED, 0}, {HcBulkCurrentED, 0},
				{HcDoneHead, 0}, {HcFmInterval, 0x27782EDF}, {HcFmNumber, 0}, {HcPeriodicStart, 0}, {HcLSThreshold, 0x628},
				{HcRhPortStatus0, port0}});
		EXPECT_EQ(rig.ohci->frame_timer, 0) << "the bus stops";
		EXPECT_EQ(rig.device.resets, 0) << "no device is reset";
	}

	TEST(OhciRegisters, HardResetAlsoResetsTheRootHubAndItsDevices)
	{
		Rig rig;
		Scribble(rig);
		const int resets = rig.device.resets;
		// Zeroed so that only the endpoint stops caused by the hard reset are counted.
		rig.device.stops = 0;
		ohci_hard_reset(rig.ohci);
		// The device is still plugged in, so port 0 comes back connected with a fresh connect
		// change, but no longer enabled. Port 1 keeps only its power bit.
		ExpectRegisters(rig,
			{{HcControl, 0}, {HcInterruptEnable, 0x80000000}, {HcFmInterval, 0x27782EDF}, {HcRhDescriptorA, 0x202},
				{HcRhStatus, 0}, {HcRhPortStatus0, PORT_PPS | PORT_CCS | PORT_CSC}, {HcRhPortStatus0 + 4, PORT_PPS}});
		EXPECT_EQ(rig.device.resets, resets + 1);
		EXPECT_EQ(rig.device.dev.state, UsbDeviceState::Default);
		EXPECT_EQ(rig.device.stops, 31) << "endpoint 0 and 15 IN and OUT endpoints";
	}

	TEST(OhciRegisters, WritesPerRegister)
	{
		// Each row is one write followed by one read. The low bits of pointers are dropped
		// according to alignment: 0x12345678 becomes 0x12345600 in HcHCCA, and 0x1234567F becomes
		// 0x12345670 in a list head. HcCommandStatus keeps 0x3E of 0xFE, and HcFmInterval loses
		// bits 14 and 15. When RHS_DRWE and RHS_CRWE are written together, the clear wins.
		struct Case
		{
			u32 offset;
			u32 value;
			// Separate from the written offset because a write can show up elsewhere:
			// HcInterruptEnable and HcInterruptDisable both read back the same mask.
			u32 read_offset;
			u32 expected;
		} const cases[] = {
			{HcRevision, 0, HcRevision, 0x10},
			{HcCommandStatus, 0xFE, HcCommandStatus, 0x3E},
			{HcInterruptEnable, 0x44, HcInterruptEnable, 0x80000044},
			{HcInterruptEnable, 0x44, HcInterruptDisable, 0x80000044},
			{HcInterruptDisable, 0x80000000, HcInterruptEnable, 0},
			{HcHCCA, 0x12345678, HcHCCA, 0x12345600},
			{HcPeriodCurrentED, 0x1230, HcPeriodCurrentED, 0},
			{HcControlHeadED, 0x1234567F, HcControlHeadED, 0x12345670},
			{HcControlCurrentED, 0x1234567F, HcControlCurrentED, 0x12345670},
			{HcBulkHeadED, 0xFFFFFFFF, HcBulkHeadED, 0xFFFFFFF0},
			{HcBulkCurrentED, 0x0000000F, HcBulkCurrentED, 0},
			{HcDoneHead, 0x5550, HcDoneHead, 0},
			{HcFmInterval, 0xFFFFFFFF, HcFmInterval, 0xFFFF3FFF},
			{HcFmInterval, 0x00001234, HcFmInterval, 0x00001234},
			{HcFmRemaining, 0x1234, HcFmRemaining, 0},
			{HcFmNumber, 0x1234, HcFmNumber, 0},
			{HcPeriodicStart, 0x12345678, HcPeriodicStart, 0x5678},
			{HcLSThreshold, 0xABCDEF01, HcLSThreshold, 0xEF01},
			{HcRhDescriptorA, 0, HcRhDescriptorA, 0x202},
			{HcRhDescriptorB, 0xFF, HcRhDescriptorB, 0},
			{HcRhStatus, RHS_DRWE, HcRhStatus, RHS_DRWE},
			{HcRhStatus, RHS_DRWE | RHS_CRWE, HcRhStatus, 0},
			{HcRhPortStatus0 + 8, 0x100, HcRhPortStatus0 + 8, 0xFFFFFFFF}, // no third port
			{0x100, 1, 0xFC, 0xFFFFFFFF},
			{0x02, 0xFFFFFFFF, 0x02, 0xFFFFFFFF}, // misaligned
			{HcControl + 1, HCFS_OPERATIONAL, HcControl, 0},
		};
		for (const Case& c : cases)
		{
			// A new controller for each row keeps an earlier write from influencing a later
			// result.
			Rig rig(false);
			rig.Write(c.offset, c.value);
			EXPECT_EQ(rig.Read(c.read_offset), c.expected) << std::hex << "write 0x" << c.value << " at 0x" << c.offset;
		}
		Rig rig(false);
		// Addresses below the base must be rejected too. Reads give all ones, as they do past the
		// end of the bank, and writes leave the registers alone.
		EXPECT_EQ(ohci_mem_read(rig.ohci, kBase - 4), 0xFFFFFFFFu);
		ohci_mem_write(rig.ohci, kBase - 0x10, HCFS_OPERATIONAL);
		EXPECT_EQ(rig.Read(HcControl), 0u);
	}

	TEST(OhciRegisters, InterruptStatusBitsClearWhenWrittenAsOne)
	{
		Rig rig(false);
		// Three bits are pending and the write names two of them plus INTR_UE, which is not
		// pending. The two are cleared, INTR_UE is not set by the write, and INTR_RHSC remains.
		ohci_set_interrupt(rig.ohci, INTR_WDH | INTR_SF | INTR_RHSC);
		rig.Write(HcInterruptStatus, INTR_WDH | INTR_SF | INTR_UE);
		EXPECT_EQ(rig.Read(HcInterruptStatus), INTR_RHSC);
	}

	TEST(OhciRegisters, CommandStatusAccumulatesUntilAReset)
	{
		Rig rig(false);
		rig.Write(HcCommandStatus, STATUS_CLF);
		// The second write is ORed into the first. Replacing the value would lose STATUS_CLF.
		rig.Write(HcCommandStatus, STATUS_BLF);
		EXPECT_EQ(rig.Read(HcCommandStatus), STATUS_CLF | STATUS_BLF);
	}

	TEST(OhciControl, StateChangesDriveTheFrameClock)
	{
		Rig rig;
		rig.Write(HcHCCA, kHcca);
		// Entering the operational state raises SF at once and loads the timer with a full frame,
		// before any cycle has passed.
		rig.Write(HcControl, HCFS_OPERATIONAL);
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_SF, 0u) << "SF at bus start";
		EXPECT_EQ(rig.ohci->frame_timer, kFrame);

		// Same state, other bits: nothing else happens.
		rig.Write(HcInterruptStatus, INTR_SF);
		// Moves the timer off its starting value, so a restart caused by the next write would show
		// as kFrame instead of kFrame - 100.
		rig.Cycles(100);
		rig.Write(HcControl, HCFS_OPERATIONAL | CTL_PLE | CTL_BLE);
		EXPECT_EQ(rig.Read(HcControl), HCFS_OPERATIONAL | CTL_PLE | CTL_BLE);
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_SF, 0u);
		EXPECT_EQ(rig.ohci->frame_timer, kFrame - 100);

		rig.Write(HcControl, HCFS_RESUME);
		EXPECT_EQ(rig.ohci->frame_timer, kFrame - 100) << "resume leaves the clock as it was";
		rig.Write(HcControl, HCFS_OPERATIONAL);
		rig.Write(HcControl, HCFS_SUSPEND);
		EXPECT_EQ(rig.ohci->frame_timer, 0);
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_SF, 0u) << "suspend drops SF";
	}

	TEST(OhciClock, FramesCountWhileAPortHoldsADevice)
	{
		Rig rig;
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcControl, HCFS_OPERATIONAL);
		for (u16 frame = 1; frame <= 3; frame++)
		{
			// Acknowledges the SF left by the bus start or the previous boundary, which would
			// otherwise spoil the check just before the next one.
			rig.Write(HcInterruptStatus, INTR_SF);
			// Stopping one cycle short and then stepping by one pins the boundary to exactly
			// kFrame cycles.
			rig.Cycles(static_cast<u32>(kFrame - 1));
			EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_SF, 0u) << "one cycle before the boundary";
			rig.Cycles(1);
			EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_SF, 0u);
			EXPECT_EQ(rig.Read(HcFmNumber), frame);
			EXPECT_EQ(rig.ram.R16(kHcca + HCCA_FRAME_NUMBER), frame);
		}
		EXPECT_EQ(usb_get_clock(), 3 * kFrame) << "a running frame clock leaves no cycles pending";

		// Several frames in one step run every boundary.
		rig.Cycles(static_cast<u32>(5 * kFrame));
		EXPECT_EQ(rig.Read(HcFmNumber), 8u);
		EXPECT_EQ(rig.ram.R16(kHcca + HCCA_FRAME_NUMBER + 2), 0u) << "only the frame number's two bytes are written";
	}

	TEST(OhciClock, EmptyPortsHoldTheClock)
	{
		Rig rig(false);
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcControl, HCFS_OPERATIONAL);
		// The start of the bus still raises SF without a device. Only the later frames are held
		// back.
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_SF, 0u);
		rig.Write(HcInterruptStatus, INTR_SF);
		// Neither the frame number nor the USB clock moves over these ten frames, so the cycles
		// are not saved up for later.
		rig.Frames(10);
		EXPECT_EQ(rig.Read(HcInterruptStatus), 0u);
		EXPECT_EQ(rig.Read(HcFmNumber), 0u);
		EXPECT_EQ(usb_get_clock(), 0);
	}

	TEST(OhciClock, StoppedFrameClockCarriesThePendingCycles)
	{
		Rig rig;
		rig.Cycles(100);
		// The first step leaves 100 cycles pending and adds 100 to the clock. This one makes 150
		// pending and adds all 150, giving 250.
		rig.Cycles(50);
		EXPECT_EQ(usb_get_clock(), 100 + 150) << "each step adds the whole carried count";
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcControl, HCFS_OPERATIONAL);
		// Once the bus runs, the 150 pending cycles and this one are taken off the first frame
		// together, hence kFrame - 151.
		rig.Cycles(1);
		EXPECT_EQ(rig.Read(HcFmNumber), 0u);
		EXPECT_EQ(rig.ohci->frame_timer, kFrame - 151);
	}

	TEST(OhciClock, FrameRemainingHalfAFrameIn)
	{
		Rig rig;
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcFmInterval, 0x80000000 | (0x2778 << 16) | 0x2EDF); // FIT set
		rig.Write(HcControl, HCFS_OPERATIONAL);
		EXPECT_EQ(rig.Read(HcFmRemaining), 0x2EDFu) << "FRT takes FIT only at a boundary";
		rig.Frames(1);
		EXPECT_EQ(rig.Read(HcFmRemaining), 0x80000000u | 0x2EDF);
		// The low bits count down from 0x2EDF, which is 11999. Half a frame takes off 6144 and
		// leaves 5855, while bit 31 holds the toggle copied at the boundary.
		rig.Cycles(static_cast<u32>(kFrame / 2));
		EXPECT_EQ(rig.Read(HcFmRemaining), 0x80000000u | (0x2EDF - 6144));
		rig.Write(HcControl, HCFS_SUSPEND);
		EXPECT_EQ(rig.Read(HcFmRemaining), 0x80000000u) << "only counted while operational";
	}

	TEST(OhciInterrupts, RateLimitDropsConditionsWithin64Ticks)
	{
		Rig rig;
		rig.Write(HcHCCA, kHcca);
		rig.Write(HcControl, HCFS_OPERATIONAL);
		rig.Cycles(100);
		EXPECT_EQ(rig.Irqs(), 0u) << "nothing is enabled yet";
		// SF has been pending since the bus started, so enabling it raises the interrupt
		// immediately, at clock 100.
		rig.Write(HcInterruptEnable, INTR_SF | INTR_RHSC);
		EXPECT_EQ(rig.Irqs(), 1u);
		EXPECT_EQ(IopIrq::GetUsbRequests().last_cycles, 1);
		EXPECT_EQ(g_usb_last_cycle, 100);

		// The clock is now 164, exactly 64 past the last interrupt, which still falls inside the
		// limit.
		rig.Cycles(64);
		rig.Write(HcRhPortStatus0, PORT_CSC); // a root-hub change
		EXPECT_EQ(rig.Irqs(), 1u) << "64 ticks after the last one";
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_RHSC, 0u) << "the status bit stays";

		rig.Cycles(1);
		EXPECT_EQ(rig.Irqs(), 1u) << "a suppressed condition is not remembered";
		// Time passing does not raise anything by itself. Writing the enable register evaluates
		// the pending bits again, now at 165 - 100 = 65 ticks.
		rig.Write(HcInterruptEnable, INTR_SF);
		EXPECT_EQ(rig.Irqs(), 2u);

		// Without MIE nothing is raised.
		rig.Cycles(1000);
		rig.Write(HcInterruptDisable, INTR_MIE);
		ohci_set_interrupt(rig.ohci, INTR_RHSC);
		EXPECT_EQ(rig.Irqs(), 2u);
	}

	TEST(OhciRootHub, PortResetOnAFullAndAnEmptyPort)
	{
		Rig rig;
		EXPECT_EQ(rig.Read(HcRhPortStatus0), PORT_PPS | PORT_CCS | PORT_CSC);
		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		rig.Write(HcRhPortStatus0, PORT_PRS);
		// The reset finishes within the write: the port is already enabled with PORT_PRSC set, and
		// PORT_PRS does not read back.
		EXPECT_EQ(rig.Read(HcRhPortStatus0), PORT_PPS | PORT_CCS | PORT_CSC | PORT_PES | PORT_PRSC);
		EXPECT_EQ(rig.device.resets, 1);
		EXPECT_EQ(rig.device.dev.state, UsbDeviceState::Default);
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_RHSC, 0u);

		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		rig.Write(HcRhPortStatus0 + 4, PORT_PRS);
		// Resetting an empty port only flags a connect change. It neither enables the port nor
		// reports a completed reset.
		EXPECT_EQ(rig.Read(HcRhPortStatus0 + 4), PORT_PPS | PORT_CSC);
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_RHSC, 0u);
	}

	TEST(OhciRootHub, PortStatusWrites)
	{
		// A written bit is a command and need not match the status bit in the same place: 0x1
		// clears enable, and 0x200 clears power.
		struct Case
		{
			const char* name;
			bool device;
			std::vector<u32> writes;
			// Compared with the stored field because a register read adds PORT_PPS: a fresh port
			// reads as powered although its stored status lacks that bit.
			u32 status; // internal status afterwards
			bool rhsc;  // set by the last write
		} const cases[] = {
			{"clear the connect change", true, {PORT_CSC}, PORT_CCS, true},
			{"set enable", true, {PORT_CSC, PORT_PES}, PORT_CCS | PORT_PES, true},
			{"clear enable", true, {PORT_CSC, PORT_PES, 0x1}, PORT_CCS, true},
			{"set suspend", true, {PORT_CSC, PORT_PSS}, PORT_CCS | PORT_PSS, true},
			{"clear power", true, {PORT_CSC, PORT_PSS, 0x200}, 0, true},
			{"set power", true, {PORT_CSC, 0x100}, PORT_CCS | PORT_PPS, true},
			{"reset of a connected port", true, {PORT_CSC, PORT_PRS}, PORT_CCS | PORT_PES | PORT_PRSC, true},
			{"enable on an empty port flags a change", false, {PORT_PES}, PORT_CSC, true},
			{"suspend on an empty port", false, {PORT_PSS}, PORT_CSC, true},
			{"ignored bits", true, {PORT_CSC, 0xFFE0FCE8}, PORT_CCS, false},
			{"change bits clear together", true, {PORT_CSC, PORT_PRS, PORT_CHANGE_BITS}, PORT_CCS | PORT_PES, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig(c.device);
			for (u32 w : c.writes)
			{
				// Cleared before each write, so the final check sees only what the last write
				// raised.
				rig.Write(HcInterruptStatus, 0xFFFFFFFF);
				rig.Write(HcRhPortStatus0, w);
			}
			EXPECT_EQ(rig.ohci->root_ports[0].ctrl, c.status);
			EXPECT_EQ((rig.Read(HcInterruptStatus) & INTR_RHSC) != 0, c.rhsc);
		}
	}

	TEST(OhciRootHub, HubStatusWrites)
	{
		Rig rig;
		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		rig.Write(HcRhStatus, RHS_LPSC);
		EXPECT_EQ(rig.ohci->root_ports[0].ctrl & PORT_PPS, PORT_PPS);
		EXPECT_EQ(rig.ohci->root_ports[1].ctrl, PORT_PPS);
		EXPECT_EQ(rig.Read(HcInterruptStatus) & INTR_RHSC, 0u) << "port power alone is no hub change";
		// Removing power also drops the connection bit, although the device object stays on the
		// port.
		rig.Write(HcRhStatus, RHS_LPS);
		EXPECT_EQ(rig.ohci->root_ports[0].ctrl & (PORT_PPS | PORT_CCS), 0u);
		rig.Write(HcRhStatus, RHS_DRWE);
		EXPECT_EQ(rig.Read(HcRhStatus), RHS_DRWE);
		EXPECT_NE(rig.Read(HcInterruptStatus) & INTR_RHSC, 0u);
		// Set by hand to stand for an overcurrent change. The next write clears it by writing one,
		// and RHS_CRWE clears the RHS_DRWE set earlier.
		rig.ohci->HcRhStatus |= RHS_OCIC;
		rig.Write(HcRhStatus, RHS_OCIC | RHS_CRWE);
		EXPECT_EQ(rig.Read(HcRhStatus), 0u);
	}

	TEST(OhciRootHub, AttachDetachAndWakeup)
	{
		Rig rig(false);
		// The soft reset leaves the controller suspended, which is why the attach below raises RD
		// as well as RHSC.
		rig.Write(HcCommandStatus, STATUS_HCR); // Suspend
		TestDevice low;
		low.dev.speed_mask = USB_SPEED_MASK_LOW;
		low.dev.attached = true;
		USBPort* const port = &rig.ohci->root_ports[1].port;
		// The device must be on the port before usb_attach, which takes it from there and sets the
		// link back.
		port->device = &low.dev;
		usb_attach(port);
		EXPECT_EQ(low.dev.port, port);
		EXPECT_EQ(rig.ohci->root_ports[1].ctrl, PORT_CCS | PORT_CSC | PORT_LSDA);
		EXPECT_EQ(rig.Read(HcInterruptStatus), INTR_RD | INTR_RHSC);

		rig.ohci->root_ports[1].ctrl |= PORT_PSS;
		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		ohci_wakeup(port);
		EXPECT_EQ(rig.ohci->root_ports[1].ctrl & (PORT_PSS | PORT_PSSC), PORT_PSSC);
		EXPECT_EQ(rig.Read(HcControl) & CTL_HCFS, HCFS_RESUME);
		EXPECT_EQ(rig.Read(HcInterruptStatus), INTR_RD) << "RD takes the place of RHSC";

		// The port must be enabled before the detach, otherwise there would be no enable change to
		// flag in PORT_PESC.
		rig.Write(HcRhPortStatus0 + 4, PORT_PES);
		rig.Write(HcInterruptStatus, 0xFFFFFFFF);
		ohci_detach(port);
		EXPECT_EQ(rig.ohci->root_ports[1].ctrl & (PORT_CCS | PORT_PES | PORT_CSC | PORT_PESC), PORT_CSC | PORT_PESC);
		EXPECT_EQ(rig.Read(HcInterruptStatus), INTR_RHSC);
	}

	TEST(OhciMessages, BadAccessesAreReported)
	{
		// The lambda's return value becomes the child's exit code: 1 means ohci_die did not stop
		// the bus or set INTR_UE, 2 means the bad HCCA did not.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				Rig rig;
				rig.Write(0x06, 1);
				ohci_die(rig.ohci);
				if (!(rig.Read(HcInterruptStatus) & INTR_UE) || rig.ohci->frame_timer != 0)
					return 1;
				// The first address past the RAM size. The register accepts it, and the failure
				// comes when the bus runs, stopping the timer before the frame number advances.
				rig.Write(HcHCCA, Ps2MemSize::ExposedIopRam);
				rig.Write(HcControl, HCFS_OPERATIONAL);
				rig.Frames(2);
				return rig.Read(HcFmNumber) == 0 && rig.ohci->frame_timer == 0 ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (const char* line : {"usb-ohci: Mis-aligned write", "ohci_die: DMA error", "ohci->hcca pointer is out of range."})
			EXPECT_NE(child.output.find(line), std::string::npos) << line << "\n" << child.output;
	}

} // namespace
