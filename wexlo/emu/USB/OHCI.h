// The IOP's USB host controller (OpenHCI 1.0a): its register bank, the 1 ms frame clock driven by the
// IOP's cycle count, the done queue and HCCA write-back, the root-hub ports and the interrupt to the
// IOP, with the walk of the guest's endpoint and transfer descriptors. Single-threaded: everything
// runs on the thread that runs the IOP.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/USB/USBDevice.h"

inline constexpr int OHCI_MAX_PORTS = 15;
inline constexpr u32 OHCI_TRANSFER_BUFFER_SIZE = 8192;
// The HCCA's bytes that the controller touches: the interrupt table, frame number and done head.
inline constexpr u32 OHCI_HCCA_SIZE = 136;
// The controller's register window in the IOP's address space.
inline constexpr u32 OHCI_IOP_BASE_ADDRESS = 0x1F801600;

namespace OHCI
{
	// Register offsets.
	inline constexpr u32 HcRevision = 0x00;
	inline constexpr u32 HcControl = 0x04;
	inline constexpr u32 HcCommandStatus = 0x08;
	inline constexpr u32 HcInterruptStatus = 0x0C;
	inline constexpr u32 HcInterruptEnable = 0x10;
	inline constexpr u32 HcInterruptDisable = 0x14;
	inline constexpr u32 HcHCCA = 0x18;
	inline constexpr u32 HcPeriodCurrentED = 0x1C;
	inline constexpr u32 HcControlHeadED = 0x20;
	inline constexpr u32 HcControlCurrentED = 0x24;
	inline constexpr u32 HcBulkHeadED = 0x28;
	inline constexpr u32 HcBulkCurrentED = 0x2C;
	inline constexpr u32 HcDoneHead = 0x30;
	inline constexpr u32 HcFmInterval = 0x34;
	inline constexpr u32 HcFmRemaining = 0x38;
	inline constexpr u32 HcFmNumber = 0x3C;
	inline constexpr u32 HcPeriodicStart = 0x40;
	inline constexpr u32 HcLSThreshold = 0x44;
	inline constexpr u32 HcRhDescriptorA = 0x48;
	inline constexpr u32 HcRhDescriptorB = 0x4C;
	inline constexpr u32 HcRhStatus = 0x50;
	inline constexpr u32 HcRhPortStatus0 = 0x54;

	// HcControl.
	inline constexpr u32 CTL_PLE = 0x4;
	inline constexpr u32 CTL_CLE = 0x10;
	inline constexpr u32 CTL_BLE = 0x20;
	inline constexpr u32 CTL_HCFS = 0xC0;
	inline constexpr u32 CTL_IR = 0x100;
	inline constexpr u32 HCFS_RESET = 0x00;
	inline constexpr u32 HCFS_RESUME = 0x40;
	inline constexpr u32 HCFS_OPERATIONAL = 0x80;
	inline constexpr u32 HCFS_SUSPEND = 0xC0;

	// HcCommandStatus.
	inline constexpr u32 STATUS_HCR = 0x1;
	inline constexpr u32 STATUS_CLF = 0x2;
	inline constexpr u32 STATUS_BLF = 0x4;

	// HcInterruptStatus / HcInterruptEnable.
	inline constexpr u32 INTR_WDH = 0x2;
	inline constexpr u32 INTR_SF = 0x4;
	inline constexpr u32 INTR_RD = 0x8;
	inline constexpr u32 INTR_UE = 0x10;
	inline constexpr u32 INTR_RHSC = 0x40;
	inline constexpr u32 INTR_MIE = 0x80000000;

	// HcRhDescriptorA.
	inline constexpr u32 RHA_NPS = 0x200;

	// HcRhStatus.
	inline constexpr u32 RHS_LPS = 0x1;
	inline constexpr u32 RHS_DRWE = 0x8000;
	inline constexpr u32 RHS_LPSC = 0x10000;
	inline constexpr u32 RHS_OCIC = 0x20000;
	inline constexpr u32 RHS_CRWE = 0x80000000;

	// HcRhPortStatus.
	inline constexpr u32 PORT_CCS = 0x1;
	inline constexpr u32 PORT_PES = 0x2;
	inline constexpr u32 PORT_PSS = 0x4;
	inline constexpr u32 PORT_PRS = 0x10;
	inline constexpr u32 PORT_PPS = 0x100;
	inline constexpr u32 PORT_LSDA = 0x200;
	inline constexpr u32 PORT_CSC = 0x10000;
	inline constexpr u32 PORT_PESC = 0x20000;
	inline constexpr u32 PORT_PSSC = 0x40000;
	inline constexpr u32 PORT_PRSC = 0x100000;
	inline constexpr u32 PORT_CHANGE_BITS = 0x1F0000;

	// HCCA layout.
	inline constexpr u32 HCCA_FRAME_NUMBER = 0x80;
	inline constexpr u32 HCCA_DONE_HEAD = 0x84;

	// Endpoint descriptor (16 bytes): flags, TailP, HeadP, NextED.
	inline constexpr u32 ED_FA_MASK = 0x7F;
	inline constexpr u32 ED_EN_SHIFT = 7;
	inline constexpr u32 ED_EN_MASK = 0xF;
	inline constexpr u32 ED_D_SHIFT = 11;
	inline constexpr u32 ED_D_MASK = 0x3;
	inline constexpr u32 ED_K = 1u << 14;
	inline constexpr u32 ED_F = 1u << 15;
	inline constexpr u32 ED_MPS_SHIFT = 16;
	inline constexpr u32 ED_MPS_MASK = 0x7FF;
	inline constexpr u32 ED_HEAD_H = 0x1;
	inline constexpr u32 ED_HEAD_C = 0x2;
	inline constexpr u32 ED_PTR_MASK = 0xFFFFFFF0;

	// General transfer descriptor (16 bytes): flags, CBP, NextTD, BE.
	inline constexpr u32 TD_R = 1u << 18;
	inline constexpr u32 TD_DP_SHIFT = 19;
	inline constexpr u32 TD_DP_MASK = 0x3;
	inline constexpr u32 TD_DI_SHIFT = 21;
	inline constexpr u32 TD_DI_MASK = 0x7;
	inline constexpr u32 TD_T0 = 1u << 24;
	inline constexpr u32 TD_T1 = 1u << 25;
	inline constexpr u32 TD_EC_SHIFT = 26;
	inline constexpr u32 TD_EC_MASK = 0x3;
	inline constexpr u32 TD_CC_SHIFT = 28;
	inline constexpr u32 TD_CC_MASK = 0xF;

	// Isochronous transfer descriptor (32 bytes): flags, BP0, NextTD, BE, eight offset/PSW words.
	inline constexpr u32 ITD_SF_MASK = 0xFFFF;
	inline constexpr u32 ITD_FC_SHIFT = 24;
	inline constexpr u32 ITD_FC_MASK = 0x7;

	// Completion codes.
	inline constexpr u32 CC_NOERROR = 0;
	inline constexpr u32 CC_STALL = 4;
	inline constexpr u32 CC_DEVICENOTRESPONDING = 5;
	inline constexpr u32 CC_UNEXPECTEDPID = 7;
	inline constexpr u32 CC_DATAOVERRUN = 8;
	inline constexpr u32 CC_DATAUNDERRUN = 9;

	// Transfers one endpoint may have served in one service of its list: well above what a frame
	// carries, so that a descriptor chain that makes no progress or never ends cannot hold the
	// IOP's thread. A transfer cut there goes on at the next service.
	inline constexpr int MAX_TD_SERVICES_PER_ED = 1024;
	// Endpoint descriptors visited per list and service.
	inline constexpr int MAX_EDS_PER_LIST = 32;
} // namespace OHCI

struct OHCIPort
{
	USBPort port;
	u32 ctrl; // HcRhPortStatus
};

struct OHCIState
{
	u32 base_address;
	s32 port_count;
	s64 frame_timer; // USB ticks until the next frame boundary; 0 = frame clock stopped
	s64 frame_start;

	u32 HcControl;
	u32 HcCommandStatus;
	u32 HcInterruptStatus;
	u32 HcInterruptEnable;
	u32 hcca;
	u32 HcControlHeadED;
	u32 HcControlCurrentED;
	u32 HcBulkHeadED;
	u32 HcBulkCurrentED;
	u32 HcPeriodCurrentED;
	u32 HcDoneHead;
	s32 done_delay; // frames until the done queue is written to the HCCA; 7 = nothing to write

	// FSMPS in bits 0-14, FIT bit 15, FI bits 16-29, FRT bit 30; bit 31 is kept as it is.
	u32 frame_interval;
	u16 frame_number;
	u16 pad;

	u32 HcPeriodicStart;
	u32 HcLSThreshold;
	u32 HcRhDescriptorA;
	u32 HcRhDescriptorB;
	u32 HcRhStatus;
	OHCIPort root_ports[OHCI_MAX_PORTS];

	u32 previous_control;
	USBPacket packet;
	u8 transfer_buffer[OHCI_TRANSFER_BUFFER_SIZE];
	u32 pending_td; // guest address of the TD whose packet is in flight; 0 = none
	bool pending_complete;

	u32 fsmps() const { return frame_interval & 0x7FFF; }
	bool fit() const { return (frame_interval >> 15) & 1; }
	u32 fi() const { return (frame_interval >> 16) & 0x3FFF; }
	bool frt() const { return (frame_interval >> 30) & 1; }
	void set_fsmps(u32 v) { frame_interval = (frame_interval & ~0x7FFFu) | (v & 0x7FFF); }
	void set_fit(bool v) { frame_interval = (frame_interval & ~(1u << 15)) | (u32{v} << 15); }
	void set_fi(u32 v) { frame_interval = (frame_interval & ~(0x3FFFu << 16)) | ((v & 0x3FFF) << 16); }
	void set_frt(bool v) { frame_interval = (frame_interval & ~(1u << 30)) | (u32{v} << 30); }
};

// The USB clock in IOP cycles, and the frame timing derived from it (set by the first ohci_create).
s64 usb_get_ticks_per_second();
s64 usb_get_clock();
extern s64 g_usb_frame_time;
extern s64 g_usb_bit_time;
// USB clock at the last raised interrupt.
extern s64 g_usb_last_cycle;
// The clock, the IOP cycles not yet spent on frames and the last interrupt's time back to 0.
void usb_clock_reset();
// The IOP cycles not yet spent on frames, and both counts as a save state restores them.
s64 usb_get_pending_cycles();
void usb_set_clock(s64 clock, s64 pending_cycles);
// Advances the clock by IOP cycles and runs the frame boundaries that fall due; the clock stands
// still while no root port holds a device.
void ohci_run_clock(OHCIState* ohci, u32 cycles);

// A zero-filled controller with `ports` root ports (1 to 15), hard reset; null when memory runs out
// or the port count is out of range. Freed with delete.
OHCIState* ohci_create(u32 base_address, int ports);

u32 ohci_mem_read(OHCIState* ohci, u32 address);
void ohci_mem_write(OHCIState* ohci, u32 address, u32 value);

void ohci_frame_boundary(OHCIState* ohci);
void ohci_hard_reset(OHCIState* ohci);
void ohci_soft_reset(OHCIState* ohci);
void ohci_set_ctl(OHCIState* ohci, u32 value);
void ohci_set_hub_status(OHCIState* ohci, u32 value);
void ohci_port_set_status(OHCIState* ohci, int port, u32 value);
void ohci_set_interrupt(OHCIState* ohci, u32 intr);
void ohci_intr_update(OHCIState* ohci);
void ohci_die(OHCIState* ohci);
void ohci_stop_endpoints(OHCIState* ohci);
u32 ohci_get_frame_remaining(OHCIState* ohci);

// The list service: serves the ED list at `head`; 1 when any TD was examined. `completion` is 1 only
// when a device has just finished the packet in flight.
int ohci_service_ed_list(OHCIState* ohci, u32 head, int completion);
USBDevice* ohci_find_device(OHCIState* ohci, u8 addr);

// Cancels the controller's packet in flight when it belongs to the device (the device is about to go
// away without the port being told).
void ohci_drop_device_packet(OHCIState* ohci, USBDevice* dev);

// The root ports' callbacks.
void ohci_attach(USBPort* port);
void ohci_detach(USBPort* port);
void ohci_wakeup(USBPort* port);
void ohci_async_complete_packet(USBPort* port, USBPacket* packet);
extern const UsbPortCallbacks ohci_port_ops;
