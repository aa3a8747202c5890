// The device core: the control pipe, packet submission and its queue rule, cancel, attach and reset,
// the endpoint table and the selection of configurations and alternate settings.
#include "UsbTestRig.h"

#include "../../../common/log_capture.h"

#include <gtest/gtest.h>

#include <string>

using namespace usbtest;

namespace
{

	// Sends packets to a device's control endpoint as a host controller would.
	struct Pipe
	{
		// One device, packet and buffer serve every Send, so results must be read or copied before
		// the next call.
		TestDevice t;
		USBPacket p{};
		u8 buffer[64]{};

		// The size argument counts only for IN. SETUP and OUT packets take their length from the
		// bytes given, which must fit the 64-byte buffer.
		void Send(int token, const std::vector<u8>& out, u32 size)
		{
			std::copy(out.begin(), out.end(), buffer);
			usb_packet_setup(&p, token, usb_ep_get(&t.dev, token, 0), 0, 1, false, false);
			usb_packet_addbuf(&p, buffer, token == USB_TOKEN_IN ? size : out.size());
			usb_handle_packet(&t.dev, &p);
		}
	};

	// One packet to send, followed by the packet result and the pipe stage expected right after
	// it.
	struct Step
	{
		int token;
		std::vector<u8> out; // SETUP and OUT bytes
		u32 in_size;         // IN packet size
		UsbPacketStatus status;
		// Bytes accepted or returned. A good SETUP counts its own 8 bytes, and a stalled packet
		// counts 0.
		s32 actual;
		UsbControlStage stage;
	};

	struct PipeCase
	{
		const char* name;
		std::vector<Step> steps;
		// Total over all steps. It shows when the device is consulted: at SETUP for device-to-host
		// requests, but only at the IN status stage for host-to-device ones.
		int device_calls;
	};

	// The eight SETUP bytes of a standard GET_DESCRIPTOR request for the device descriptor.
	// Multi-byte fields are little-endian, so the last two bytes give the length, 18.
	const std::vector<u8> kGetDescriptor18 = {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0};
	constexpr auto S = UsbPacketStatus::Success;
	constexpr auto Stall = UsbPacketStatus::Stall;
	constexpr auto Idle = UsbControlStage::Idle;
	constexpr auto Data = UsbControlStage::Data;
	constexpr auto Ack = UsbControlStage::Ack;

	TEST(UsbControlPipe, SequencesMoveThroughTheStages)
	{
		const std::vector<u8> eight(8, 0xAB);
		// The last two SETUP bytes decide the stage: length 0 goes directly to Ack, anything else
		// to Data, and more than 4096 stalls. Bytes 0x01, 0x10 make 0x1001, or 4097, the smallest
		// refused length. Transfers are cut to what remains, so 18 bytes read in packets of 8 give
		// 8, 8 and 2, and the second OUT of a 10-byte request accepts only 2 of its 8 bytes.
		const PipeCase cases[] = {
			{"host-to-device without data: the IN status stage asks the device",
				{{USB_TOKEN_SETUP, {0x00, 0x05, 5, 0, 0, 0, 0, 0}, 0, S, 8, Ack}, {USB_TOKEN_IN, {}, 0, S, 0, Idle}}, 1},
			{"device-to-host of 18 read as 8, 8 and 2, then nothing more in Ack, then the OUT status stage",
				{{USB_TOKEN_SETUP, kGetDescriptor18, 0, S, 8, Data}, {USB_TOKEN_IN, {}, 8, S, 8, Data},
					{USB_TOKEN_IN, {}, 8, S, 8, Data}, {USB_TOKEN_IN, {}, 8, S, 2, Ack}, {USB_TOKEN_IN, {}, 8, S, 0, Ack},
					{USB_TOKEN_OUT, {}, 0, S, 0, Idle}},
				1},
			{"length 4097 is refused before the device sees it",
				{{USB_TOKEN_SETUP, {0x80, 0x06, 0x00, 0x01, 0, 0, 0x01, 0x10}, 0, Stall, 0, Idle}}, 0},
			{"a too-long request after an unfinished one: its status stage does not run with the long length",
				{{USB_TOKEN_SETUP, {0x00, 0x05, 5, 0, 0, 0, 0, 0}, 0, S, 8, Ack},
					{USB_TOKEN_SETUP, {0x00, 0x09, 1, 0, 0, 0, 0x77, 0x77}, 0, Stall, 0, Idle},
					{USB_TOKEN_IN, {}, 0, Stall, 0, Idle}},
				0},
			{"a SETUP of 7 bytes", {{USB_TOKEN_SETUP, {0x80, 0x06, 0x00, 0x01, 0, 0, 18}, 0, Stall, 0, Idle}}, 0},
			{"OUT during a device-to-host data stage returns the pipe to Idle",
				{{USB_TOKEN_SETUP, kGetDescriptor18, 0, S, 8, Data}, {USB_TOKEN_OUT, eight, 0, Stall, 0, Idle}}, 1},
			{"IN during a host-to-device data stage returns the pipe to Idle",
				{{USB_TOKEN_SETUP, {0x00, 0x09, 1, 0, 0, 0, 4, 0}, 0, S, 8, Data}, {USB_TOKEN_IN, {}, 8, Stall, 0, Idle}}, 0},
			{"host-to-device data of 10 in 8 and 2, extra output ignored, the device asked at the status stage",
				{{USB_TOKEN_SETUP, {0x00, 0x09, 1, 0, 0, 0, 10, 0}, 0, S, 8, Data}, {USB_TOKEN_OUT, eight, 0, S, 8, Data},
					{USB_TOKEN_OUT, eight, 0, S, 2, Ack}, {USB_TOKEN_OUT, eight, 0, S, 0, Ack},
					{USB_TOKEN_IN, {}, 0, S, 0, Idle}},
				1},
			{"tokens the idle pipe does not take",
				{{USB_TOKEN_IN, {}, 8, Stall, 0, Idle}, {USB_TOKEN_OUT, eight, 0, Stall, 0, Idle}, {0x55, {}, 0, Stall, 0, Idle}},
				0},
			{"a request the device refuses stalls at once",
				{{USB_TOKEN_SETUP, {0x80, 0x06, 0x00, 0x03, 0, 0, 4, 0}, 0, Stall, 0, Idle}}, 1},
		};
		for (const PipeCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The pipe is new for each case but kept across its steps, because every step depends
			// on the stage left by the one before.
			Pipe pipe;
			for (size_t i = 0; i < c.steps.size(); i++)
			{
				SCOPED_TRACE("step " + std::to_string(i));
				const Step& s = c.steps[i];
				pipe.Send(s.token, s.out, s.in_size);
				EXPECT_EQ(pipe.p.status, s.status);
				EXPECT_EQ(pipe.p.actual_length, s.actual);
				EXPECT_EQ(pipe.t.dev.control_stage, s.stage);
				// Holds for stalls too: a refused packet is still a finished one.
				EXPECT_EQ(pipe.p.state, UsbPacketState::Complete);
			}
			EXPECT_EQ(pipe.t.control_calls, c.device_calls);
		}
	}

	TEST(UsbControlPipe, DataStagesCarryTheBytes)
	{
		Pipe pipe;
		std::vector<u8> read;
		pipe.Send(USB_TOKEN_SETUP, kGetDescriptor18, 0);
		for (int i = 0; i < 3; i++)
		{
			pipe.Send(USB_TOKEN_IN, {}, 8);
			// Collected after each packet because the next Send overwrites the same buffer.
			read.insert(read.end(), pipe.buffer, pipe.buffer + pipe.p.actual_length);
		}
		EXPECT_EQ(read, std::vector<u8>(kDeviceDescriptor, kDeviceDescriptor + 18));

		// A SET_CONFIGURATION with a data stage: the device gets the bytes and acts at the status stage.
		Pipe out;
		out.Send(USB_TOKEN_SETUP, {0x00, 0x09, 1, 0, 0, 0, 3, 0}, 0);
		out.Send(USB_TOKEN_OUT, {7, 8, 9}, 0);
		// The three data bytes have arrived, but the configuration must stay 0 until the status
		// stage, when the request reaches the device.
		EXPECT_EQ(out.t.dev.configuration_value, 0);
		out.Send(USB_TOKEN_IN, {}, 0);
		EXPECT_EQ(out.t.last_control_out, (std::vector<u8>{7, 8, 9}));
		EXPECT_EQ(out.t.dev.configuration_value, 1);
	}

	TEST(UsbControlPipe, TooLongARequestIsWarnedAbout)
	{
		// Runs in a child process so that the warning can be read from its captured output.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				Pipe pipe;
				pipe.Send(USB_TOKEN_SETUP, {0x80, 0x06, 0x00, 0x01, 0, 0, 0x01, 0x10}, 0);
				return pipe.p.status == UsbPacketStatus::Stall ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(child.output.find("usb_generic_handle_packet: ctrl buffer too small (4097 > 4096)"), std::string::npos)
			<< child.output;
	}

	TEST(UsbControlPipe, OneShotTransfersMoveTheWholeDataStage)
	{
		Pipe pipe;
		usb_packet_setup(&pipe.p, USB_TOKEN_IN, &pipe.t.dev.control_endpoint, 0, 1, false, false);
		usb_packet_addbuf(&pipe.p, pipe.buffer, sizeof(pipe.buffer));
		// The SETUP bytes packed with the first in the lowest position: 80 06 00 01 00 00 12 00,
		// the same request as kGetDescriptor18. One packet then carries out the whole transfer,
		// with no separate SETUP or status packets.
		pipe.p.setup_parameter = 0x0012000001000680ull; // GET_DESCRIPTOR(device), 18 bytes
		usb_handle_packet(&pipe.t.dev, &pipe.p);
		EXPECT_EQ(pipe.p.status, UsbPacketStatus::Success);
		EXPECT_EQ(pipe.p.actual_length, 18);
		EXPECT_EQ(0, std::memcmp(pipe.buffer, kDeviceDescriptor, 18));
		// A one-shot transfer leaves the pipe in its own stage instead of returning it to Idle.
		EXPECT_EQ(pipe.t.dev.control_stage, UsbControlStage::Parameter);

		// An OUT one-shot whose packet carries less than the length is refused, not read past.
		Pipe out;
		usb_packet_setup(&out.p, USB_TOKEN_OUT, &out.t.dev.control_endpoint, 0, 1, false, false);
		usb_packet_addbuf(&out.p, out.buffer, 2);
		// The top 16 bits hold the length, 4, but the buffer added above holds 2 bytes. The
		// mismatch is caught before the device is called.
		out.p.setup_parameter = 0x0004000000010940ull; // 4 bytes announced
		usb_handle_packet(&out.t.dev, &out.p);
		EXPECT_EQ(out.p.status, UsbPacketStatus::Stall);
		EXPECT_EQ(out.t.control_calls, 0);
	}

	// Packets on a data endpoint: the queue rule, Nak, asynchronous answers and cancel.
	struct DataEndpoint : ::testing::Test
	{
		// The device's script supplies its answers in order, one for each packet that reaches it,
		// and its seen list records those packets.
		TestDevice t;
		USBPacket first{}, second{};
		u8 buffer[8]{};
		USBEndpoint* ep = nullptr;

		void SetUp() override
		{
			// Endpoint 1 gets its type and size from the configuration, so this must come before
			// any packet is submitted. The assertion ends the test if the selection fails.
			ASSERT_EQ(usb_desc_set_config(&t.dev, 1), 0);
			ep = usb_ep_get(&t.dev, USB_TOKEN_IN, 1);
		}
		// Stream 0 is the default and is subject to the queue rule. All packets share one buffer,
		// which is enough because these tests look only at state and order.
		void Submit(USBPacket* p, u32 stream = 0)
		{
			usb_packet_setup(p, USB_TOKEN_IN, ep, stream, 1, false, false);
			usb_packet_addbuf(p, buffer, sizeof(buffer));
			usb_handle_packet(&t.dev, p);
		}
	};

	TEST_F(DataEndpoint, SecondPacketWaitsBehindAPendingOne)
	{
		// An empty entry is a plain success. It is still unused after the second packet, which
		// never reaches the device, so the third packet receives it.
		t.script = {{UsbPacketStatus::Async}, {}};
		Submit(&first);
		EXPECT_EQ(first.state, UsbPacketState::Async);
		EXPECT_EQ(first.status, UsbPacketStatus::Async);
		Submit(&second);
		EXPECT_EQ(second.state, UsbPacketState::Queued);
		EXPECT_EQ(second.status, UsbPacketStatus::Async);
		EXPECT_EQ(t.seen.size(), 1u) << "the queued packet must not reach the device";
		EXPECT_EQ(ep->packets.first, &first);
		// The waiting packet is linked behind the first on the endpoint's own list, so both must
		// stay alive until they are cancelled or completed.
		EXPECT_EQ(first.queue_link.next, &second);

		// A packet with a stream number, or any packet on a pipelined endpoint, goes straight through.
		USBPacket third{};
		Submit(&third, 3);
		EXPECT_EQ(t.seen.size(), 2u);
		EXPECT_EQ(third.state, UsbPacketState::Complete);

		// Cancelling unlinks; only a packet the device holds (Async) is reported to the device.
		usb_cancel_packet(&second);
		EXPECT_EQ(second.state, UsbPacketState::Canceled);
		EXPECT_EQ(t.cancels, 0);
		usb_cancel_packet(&first);
		EXPECT_EQ(t.cancels, 1);
		EXPECT_EQ(ep->packets.first, nullptr);
		// On a pipelined endpoint the second packet no longer waits for the first. Both reach the
		// device, taking the count from 2 to 4.
		ep->pipelined = true;
		t.script = {{UsbPacketStatus::Async}, {}};
		Submit(&first);
		Submit(&second);
		EXPECT_EQ(t.seen.size(), 4u);
	}

	TEST_F(DataEndpoint, AnswersSetThePacketState)
	{
		// AddToQueue and Async both leave the packet listed with status Async, and only the state
		// tells whether the device holds it. Nak puts the packet back to Setup and off the list,
		// so it is not counted as complete.
		struct Case
		{
			UsbPacketStatus answer;
			UsbPacketState state;
			UsbPacketStatus status;
			bool listed;
		} const cases[] = {
			{UsbPacketStatus::Success, UsbPacketState::Complete, UsbPacketStatus::Success, false},
			{UsbPacketStatus::Nak, UsbPacketState::Setup, UsbPacketStatus::Nak, false},
			{UsbPacketStatus::Stall, UsbPacketState::Complete, UsbPacketStatus::Stall, false},
			{UsbPacketStatus::AddToQueue, UsbPacketState::Queued, UsbPacketStatus::Async, true},
			{UsbPacketStatus::Async, UsbPacketState::Async, UsbPacketStatus::Async, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.answer));
			// Set again for every case, because each submission clears it.
			ep->halted = true;
			t.script = {{c.answer}};
			USBPacket p{};
			Submit(&p);
			EXPECT_FALSE(ep->halted) << "submitting clears a halt";
			EXPECT_EQ(p.state, c.state);
			EXPECT_EQ(p.status, c.status);
			EXPECT_EQ(ep->packets.first == &p, c.listed);
			// The packet is local to this pass, so one left on the endpoint's list would dangle.
			// Packets that are already finished can be cancelled as well, and the list stays
			// empty.
			usb_cancel_packet(&p);
			EXPECT_EQ(ep->packets.first, nullptr);
		}
	}

	TEST(UsbPacket, NullDeviceAnswersNoDevice)
	{
		USBPacket p{};
		usb_packet_setup(&p, USB_TOKEN_IN, nullptr, 0, 1, false, false);
		// The packet needs neither a device nor an endpoint to be answered.
		usb_handle_packet(nullptr, &p);
		EXPECT_EQ(p.status, UsbPacketStatus::NoDevice);
		EXPECT_EQ(usb_ep_get(nullptr, USB_TOKEN_IN, 1), nullptr);
	}

	TEST(UsbEndpoints, TableAfterResetAndLookup)
	{
		TestDevice t;
		USBDevice& d = t.dev;
		EXPECT_EQ(usb_ep_get(&d, USB_TOKEN_IN, 0), &d.control_endpoint);
		EXPECT_EQ(usb_ep_get(&d, USB_TOKEN_OUT, 0), &d.control_endpoint);
		EXPECT_EQ(usb_ep_get(&d, USB_TOKEN_SETUP, 0), &d.control_endpoint);
		// Data endpoint n is stored at index n - 1, since endpoint 0 has its own field.
		EXPECT_EQ(usb_ep_get(&d, USB_TOKEN_IN, 15), &d.in_endpoints[14]);
		// Any nonzero endpoint looked up with SETUP comes from the OUT table, as only IN selects
		// the other one.
		EXPECT_EQ(usb_ep_get(&d, USB_TOKEN_SETUP, 3), &d.out_endpoints[2]);
		EXPECT_EQ(d.control_endpoint.max_packet_size, 64);
		EXPECT_EQ(d.control_endpoint.transfer_type, USB_ENDPOINT_XFER_CONTROL);
		for (int i = 0; i < USB_MAX_ENDPOINTS; i++)
		{
			EXPECT_EQ(d.in_endpoints[i].number, i + 1);
			EXPECT_EQ(d.in_endpoints[i].token, USB_TOKEN_IN);
			EXPECT_EQ(d.out_endpoints[i].token, USB_TOKEN_OUT);
			EXPECT_EQ(d.out_endpoints[i].transfer_type, USB_ENDPOINT_XFER_INVALID);
			EXPECT_EQ(d.out_endpoints[i].interface_number, 0xFF);
			EXPECT_EQ(d.in_endpoints[i].device, &d);
		}
	}

	TEST(UsbEndpoints, MaxPacketAndStreamEncodings)
	{
		TestDevice t;
		// The low 11 bits are the packet size, and bits 11 and 12 give the extra transactions per
		// microframe. So 0x0840 is 64 * 2 = 128 and 0x1040 is 64 * 3 = 192. The value 3 in those
		// bits, as in 0x1840, counts as a single transaction.
		const std::pair<u16, s32> sizes[] = {{0x0040, 64}, {0x0840, 128}, {0x1040, 192}, {0x1840, 64}, {0x07FF, 2047}};
		for (const auto& [raw, size] : sizes)
		{
			usb_ep_set_max_packet_size(&t.dev, USB_TOKEN_OUT, 2, raw);
			EXPECT_EQ(t.dev.out_endpoints[1].max_packet_size, size) << std::hex << raw;
		}
		// The low five bits are an exponent: 4 gives 16, and 0x21 gives 2 once bit 5 is ignored.
		// Zero means no streams, not 1, and 31 lands in the sign bit of the signed field.
		const std::pair<u8, s32> streams[] = {{0, 0}, {4, 16}, {0x21, 2}, {0x1F, static_cast<s32>(1u << 31)}};
		for (const auto& [raw, count] : streams)
		{
			usb_ep_set_max_streams(&t.dev, USB_TOKEN_IN, 2, raw);
			EXPECT_EQ(t.dev.in_endpoints[1].max_streams, count) << int(raw);
		}
	}

	TEST(UsbDescriptors, ConfigurationsAndAlternatesBuildTheEndpointTable)
	{
		TestDevice t;
		USBDevice& d = t.dev;
		EXPECT_EQ(usb_desc_set_interface(&d, 0, 0), -1) << "no configuration selected";

		ASSERT_EQ(usb_desc_set_config(&d, 1), 0);
		EXPECT_EQ(d.configuration_value, 1);
		EXPECT_EQ(d.interface_count, 2);
		EXPECT_EQ(d.interfaces[0], &kTestTree.configurations[0].interfaces[0]);
		// The second interface comes from a group in the configuration, while the first is listed
		// directly. Both fill the same slot array.
		EXPECT_EQ(d.interfaces[1], &kTestTree.configurations[0].groups[0].interfaces[0]);
		EXPECT_EQ(d.in_endpoints[0].transfer_type, USB_ENDPOINT_XFER_INT);
		EXPECT_EQ(d.in_endpoints[0].max_packet_size, 8);
		EXPECT_EQ(d.in_endpoints[0].interface_number, 0);
		// Alternate 0 of interface 1 leaves this endpoint unused, so the change after selecting
		// alternate 1 is visible.
		EXPECT_EQ(d.out_endpoints[1].transfer_type, USB_ENDPOINT_XFER_INVALID);
		EXPECT_TRUE(t.interface_changes.empty());

		ASSERT_EQ(usb_desc_set_interface(&d, 1, 1), 0);
		EXPECT_EQ(d.alternate_settings[1], 1);
		EXPECT_EQ(d.out_endpoints[1].transfer_type, USB_ENDPOINT_XFER_BULK);
		EXPECT_EQ(d.out_endpoints[1].max_packet_size, 64);
		EXPECT_EQ(d.out_endpoints[1].interface_number, 1);
		EXPECT_EQ(d.in_endpoints[2].transfer_type, USB_ENDPOINT_XFER_ISOC);
		EXPECT_EQ(d.in_endpoints[2].max_packet_size, 128);
		EXPECT_EQ(d.in_endpoints[2].max_streams, 16);
		EXPECT_EQ(d.in_endpoints[0].transfer_type, USB_ENDPOINT_XFER_INT) << "interface 0 keeps its endpoints";
		// One record holding the interface, the old alternate and the new one. Selecting the
		// configuration added none.
		EXPECT_EQ(t.interface_changes, (std::vector<std::vector<int>>{{1, 0, 1}}));
		// Interface 1 has no alternate 2, and the next line names an interface that does not
		// exist. Both must fail before anything is changed.
		EXPECT_EQ(usb_desc_set_interface(&d, 1, 2), -1);
		EXPECT_EQ(usb_desc_set_interface(&d, 7, 0), -1);
		EXPECT_EQ(d.alternate_settings[1], 1) << "a refused selection changes nothing";

		// An unknown value keeps the selection (re-selecting alternates 0); 0 clears every slot.
		EXPECT_EQ(usb_desc_set_config(&d, 9), 0);
		EXPECT_EQ(d.configuration_value, 1);
		EXPECT_EQ(d.alternate_settings[1], 0);
		EXPECT_EQ(usb_desc_set_config(&d, 2), 0);
		EXPECT_EQ(d.interface_count, 1);
		EXPECT_EQ(d.interfaces[1], nullptr);
		EXPECT_EQ(d.in_endpoints[3].max_packet_size, 32);
		// Endpoints of the previous configuration must not remain in the table after a switch.
		EXPECT_EQ(d.in_endpoints[0].transfer_type, USB_ENDPOINT_XFER_INVALID);
		EXPECT_EQ(usb_desc_set_config(&d, 0), 0);
		EXPECT_EQ(d.configuration, nullptr);
		EXPECT_EQ(d.configuration_value, 0);
		EXPECT_EQ(d.interface_count, 0);
		for (int i = 0; i < USB_MAX_INTERFACES; i++)
		{
			EXPECT_EQ(d.interfaces[i], nullptr);
			EXPECT_EQ(d.alternate_settings[i], 0);
		}
	}

	TEST(UsbDescriptors, LastOfSeveralMatchingConfigurationsWins)
	{
		// Both entries have configuration value 4 but differ in interface count, 1 against 3, so
		// the count below also tells which was chosen.
		static constexpr ConfigurationDescription twins[] = {{1, 4, {}, {}}, {3, 4, {}, {}}};
		static constexpr DeviceDescription tree = {twins};
		TestDevice t;
		t.dev.device_description = &tree;
		usb_desc_set_config(&t.dev, 4);
		EXPECT_EQ(t.dev.configuration, &twins[1]);
		EXPECT_EQ(t.dev.interface_count, 3);
	}

	// A port with callbacks that record their calls.
	struct RecordingPort
	{
		// Static because the callbacks are lambdas without captures and cannot reach an instance.
		// All ports therefore share one log, and constructing another port erases it.
		static inline std::string log;
		static constexpr UsbPortCallbacks callbacks = {
			[](USBPort*) { log += "attach;"; },
			[](USBPort*) { log += "detach;"; },
			[](USBPort*) { log += "wakeup;"; },
			[](USBPort*, USBPacket*) { log += "complete;"; },
		};
		USBPort port{};
		explicit RecordingPort(s32 mask)
		{
			port.speed_mask = mask;
			port.callbacks = &callbacks;
			log.clear();
		}
	};

	TEST(UsbAttach, SpeedFollowsWhatBothSidesSupport)
	{
		struct Case
		{
			// The masks use bit 0 for low speed and bit 1 for full speed. The fastest common speed
			// wins: 3 and 3 give full, 3 and 1 give low, and 2 and 1 share nothing.
			s32 device_mask, port_mask, speed_before, speed_after;
		} const cases[] = {
			{3, 3, 0, USB_SPEED_FULL},
			{3, 1, 1, USB_SPEED_LOW},
			{2, 1, 1, 1}, // no common speed: left as it was
			{2, 1, 0, 0},
			{1, 3, 1, USB_SPEED_LOW},
			{2, 2, 0, USB_SPEED_FULL},
		};
		for (const Case& c : cases)
		{
			TestDevice t;
			RecordingPort rp(c.port_mask);
			t.dev.speed_mask = c.device_mask;
			t.dev.speed = c.speed_before;
			rp.port.device = &t.dev;
			usb_attach(&rp.port);
			EXPECT_EQ(t.dev.speed, c.speed_after) << c.device_mask << "/" << c.port_mask;
			EXPECT_EQ(t.dev.state, UsbDeviceState::Attached);
			EXPECT_EQ(t.attaches, 1);
			EXPECT_EQ(RecordingPort::log, "attach;");
		}
	}

	TEST(UsbAttach, PortResetAndFindByAddress)
	{
		TestDevice t;
		RecordingPort rp(3);
		rp.port.device = &t.dev;
		// Assigned directly, so the failed lookup below is due to the device state and not to a
		// wrong address.
		t.dev.address = 9;
		usb_attach(&rp.port);
		EXPECT_EQ(usb_find_device(&rp.port, 9), nullptr) << "only a device in the Default state answers";

		// Not plugged in (attached clear): re-attached, but not reset.
		usb_port_reset(&rp.port);
		EXPECT_EQ(RecordingPort::log, "attach;detach;attach;");
		EXPECT_EQ(t.resets, 0);
		EXPECT_EQ(t.dev.state, UsbDeviceState::Attached);

		// With the device marked as plugged in, the same port reset now resets it too. That brings
		// it to Default and clears its address and remote wakeup.
		t.dev.attached = true;
		t.dev.remote_wakeup = 1;
		usb_port_reset(&rp.port);
		EXPECT_EQ(t.resets, 1);
		EXPECT_EQ(t.dev.state, UsbDeviceState::Default);
		EXPECT_EQ(t.dev.address, 0);
		EXPECT_EQ(t.dev.remote_wakeup, 0);
		EXPECT_EQ(usb_find_device(&rp.port, 0), &t.dev);
		EXPECT_EQ(usb_find_device(&rp.port, 9), nullptr);

		// A device that stands for others is asked for addresses that are not its own.
		TestDevice behind;
		// A plain function pointer cannot capture the local device, so the lambda reaches it
		// through this static pointer.
		static TestDevice* s_behind;
		s_behind = &behind;
		t.dev.ops.find_device = [](USBDevice*, u8 addr) { return addr == 3 ? &s_behind->dev : nullptr; };
		EXPECT_EQ(usb_find_device(&rp.port, 3), &behind.dev);
		EXPECT_EQ(usb_find_device(&rp.port, 4), nullptr);

		// A null device must be accepted without effect. The test passes simply by getting beyond
		// this call.
		usb_device_reset(nullptr);
		rp.port.device = nullptr;
		EXPECT_EQ(usb_find_device(&rp.port, 0), nullptr);
	}

	TEST(UsbKeyMap, EveryKeyCodeHasItsScanCode)
	{
		const auto& map = input_map_keycode_to_scancode;
		// Together with the loop below, a size of 147 proves that the keys are exactly 1 to 147,
		// with no gaps and no extras.
		EXPECT_EQ(map.size(), 147u);
		EXPECT_EQ(map.count(0), 0u);
		for (s32 key = 1; key <= 147; key++)
			EXPECT_EQ(map.count(key), 1u) << key;
		// Spot checks from both ends and between, which would reveal a table shifted by an entry
		// even when every key is present.
		const std::pair<s32, u16> telling[] = {{1, 0x2A}, {2, 0x36}, {8, 0x01}, {9, 0x02}, {18, 0x0B}, {36, 0x1E}, {99, 0xCB},
			{100, 0xC8}, {101, 0xD0}, {102, 0xCD}, {147, 0xE6}};
		for (const auto& [key, code] : telling)
			EXPECT_EQ(map.at(key), code) << key;
	}

} // namespace
