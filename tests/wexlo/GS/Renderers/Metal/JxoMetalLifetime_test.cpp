// The lifetime flight recorder: tickets, wrap-around and gaps on rings of the tests' own, writers on
// four threads, and in child processes (the recorder is process-wide) the switch, the dump's lines,
// the presented-drawable notes and the records a device leaves over its life.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/Renderers/Metal/JxoMetalLifetime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

namespace
{
	using namespace gs_metal_test;
	using namespace jxo::metal_lifetime;

	// Every field of a record derived from one value, so that a torn copy shows.
	Values ValuesOf(u64 k)
	{
		return Values{k, k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k + 7, k + 8, k + 9};
	}
	bool Whole(const Record& r)
	{
		const u64 k = r.command_buffer;
		return r.queue == k + 1 && r.layer == k + 2 && r.drawable == k + 3 && r.draw == k + 4 && r.status == k + 5 &&
			r.width == k + 6 && r.height == k + 7 && r.pixel_format == k + 8 && r.reacquire_pending == k + 9 && r.thread == k &&
			r.event == (k % 15) + 1;
	}
	void Put(Ring& ring, u64 k)
	{
		ring.Write(static_cast<Event>((k % 15) + 1), ValuesOf(k), k);
	}

	TEST(JxoMetalLifetimeRing, TicketsStartAtOneAndWrapAroundAfter512)
	{
		struct Case
		{
			u64 records, first, overwritten, count;
		};
		const Case cases[] = {{0, 1, 0, 0}, {100, 1, 0, 100}, {512, 1, 0, 512}, {513, 2, 1, 512}, {600, 89, 88, 512}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.records);
			auto ring = std::make_unique<Ring>();
			for (u64 k = 0; k < c.records; k++)
				Put(*ring, 1000 * (k + 1));
			const Snapshot s = ring->snapshot();
			EXPECT_EQ(s.first, c.first);
			EXPECT_EQ(s.next, c.records + 1);
			EXPECT_EQ(s.overwritten, c.overwritten);
			EXPECT_EQ(s.gaps, 0u);
			ASSERT_EQ(s.count, c.count);
			for (u64 i = 0; i < s.count; i++)
			{
				ASSERT_EQ(s.records[i].ticket, c.first + i);
				ASSERT_EQ(s.records[i].command_buffer, 1000 * (c.first + i)) << "the ticket's own record";
				ASSERT_TRUE(Whole(s.records[i]));
			}
		}
	}

	TEST(JxoMetalLifetimeRing, ARecordWhoseSlotIsTakenIsDroppedAndCountedAsAGap)
	{
		auto owned = std::make_unique<Ring>();
		Ring& ring = *owned;
		for (u64 k = 0; k < 3; k++)
			Put(ring, 10 * (k + 1)); // tickets 1 to 3
		// Ticket 4's slot being filled by another writer, ticket 5's already holding a later ticket.
		ring.slots[4].sequence.store(4 | Ring::WRITING);
		ring.slots[5].sequence.store(5 + Ring::SLOTS);
		EXPECT_FALSE(ring.Write(Event::Commit, ValuesOf(40), 40));
		EXPECT_FALSE(ring.Write(Event::Commit, ValuesOf(50), 50));
		ring.slots[4].sequence.store(0);
		EXPECT_TRUE(ring.Write(Event::Commit, ValuesOf(60), 60)) << "a ticket is never retried: the next one goes on";
		const Snapshot s = ring.snapshot();
		EXPECT_EQ(s.next, 7u);
		EXPECT_EQ(s.gaps, 2u);
		ASSERT_EQ(s.count, 4u);
		EXPECT_EQ(s.records[3].ticket, 6u);
		EXPECT_EQ(s.records[3].command_buffer, 60u);
	}

	// Under ThreadSanitizer too: four writers and a reader, no record torn, every ticket kept,
	// overwritten or a gap. The reader's turns are not left to the scheduler: each writer waits half
	// way through until the reader has taken a whole snapshot since, so that reads meet writes even on
	// a loaded machine, where the writers could otherwise finish before the reader first runs.
	TEST(JxoMetalLifetimeRing, WritersOnFourThreadsLeaveWholeRecords)
	{
		auto owned = std::make_unique<Ring>();
		Ring& ring = *owned;
		constexpr u64 PER_THREAD = 20000;
		std::atomic<bool> done{false};
		std::atomic<u64> snapshots{0};
		std::atomic<u64> unmet_waits{0};
		u64 torn = 0;
		std::thread reader(
			[&]
			{
				auto snap = std::make_unique<Snapshot>();
				while (!done.load())
				{
					*snap = ring.snapshot();
					for (u64 i = 0; i < snap->count; i++)
						torn += Whole(snap->records[i]) ? 0 : 1;
					snapshots.fetch_add(1);
				}
			});
		std::vector<std::thread> writers;
		for (u64 t = 0; t < 4; t++)
		{
			writers.emplace_back(
				[&, t]
				{
					for (u64 i = 0; i < PER_THREAD; i++)
					{
						if (i == PER_THREAD / 2)
						{
							// Two more completions: the second snapshot began after this point.
							const u64 wanted = snapshots.load() + 2;
							const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
							while (snapshots.load() < wanted && std::chrono::steady_clock::now() < deadline)
								std::this_thread::yield();
							if (snapshots.load() < wanted)
								unmet_waits.fetch_add(1);
						}
						Put(ring, (t + 1) * 1000000000ull + i * 16);
					}
				});
		}
		for (std::thread& w : writers)
			w.join();
		done = true;
		reader.join();
		EXPECT_EQ(torn, 0u);
		EXPECT_EQ(unmet_waits.load(), 0u) << "the reader took no snapshot while the writers were at work";
		const Snapshot s = ring.snapshot();
		EXPECT_EQ(s.next, 4 * PER_THREAD + 1);
		EXPECT_EQ(s.count + s.gaps, s.next - s.first) << "every ticket of the window kept or a gap";
		for (u64 i = 0; i < s.count; i++)
			ASSERT_TRUE(Whole(s.records[i])) << i;
	}

	TEST(JxoMetalLifetimeRing, EventsPrintByName)
	{
		EXPECT_STREQ(EventName(1), "attach");
		EXPECT_STREQ(EventName(6), "command-buffer-create");
		EXPECT_STREQ(EventName(9), "spin-complete");
		EXPECT_STREQ(EventName(15), "interlace-config");
		EXPECT_STREQ(EventName(0), "unknown");
		EXPECT_STREQ(EventName(16), "unknown");
	}

	// The child's failures, where the parent shows them.
	struct FailuresToStderr : testing::EmptyTestEventListener
	{
		void OnTestPartResult(const testing::TestPartResult& r) override
		{
			if (r.failed())
				std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
		}
	};

	// Runs `body` in a fresh process, where the recorder is still undecided; the test fails when any
	// check in it fails.
	template <typename Fn>
	void InChild(Fn body)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_EXIT(
			{
				testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
				body();
				std::fflush(stdout);
				std::fflush(stderr);
				std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
			},
			testing::ExitedWithCode(0), "");
	}

	TEST(JxoMetalLifetimeSwitch, OnlyTheText1TurnsItOnAtTheFirstCreate)
	{
		struct Case
		{
			const char* value;
			bool on;
		};
		for (const Case& c : {Case{"1", true}, Case{"11", false}, Case{"true", false}, Case{"0", false}, Case{nullptr, false}})
		{
			SCOPED_TRACE(c.value ? c.value : "unset");
			InChild(
				[&]
				{
					if (c.value)
						setenv("JXO_METAL_LIFETIME_DIAG", c.value, 1);
					else
						unsetenv("JXO_METAL_LIFETIME_DIAG");
					OnDeviceCreate();
					EXPECT_EQ(s_jxo_metal_lifetime.Enabled(), c.on);
					// Read once: a later change does not count.
					setenv("JXO_METAL_LIFETIME_DIAG", c.on ? "0" : "1", 1);
					OnDeviceCreate();
					EXPECT_EQ(s_jxo_metal_lifetime.Enabled(), c.on);
					EXPECT_EQ(s_jxo_metal_lifetime.lifecycle.load(), c.on ? 2u : 0u) << "each Create while on starts a lifecycle";
					// Off, a record site writes nothing.
					JxoMetalLifetimeRecord(Event::Commit, nullptr, nullptr, nullptr, nullptr, 7);
					EXPECT_EQ(s_jxo_metal_lifetime.next.load(), c.on ? 2u : 1u);
				});
		}
	}

	TEST(JxoMetalLifetimeSwitch, TheDumpPrintsASummaryAndOneLinePerRecord)
	{
		InChild(
			[]
			{
				LogFile log;
				setenv("JXO_METAL_LIFETIME_DIAG", "1", 1);
				OnDeviceCreate();
				auto* queue = reinterpret_cast<MTLCommandQueue*>(0x1230);
				JxoMetalLifetimeRecord(
					Event::DrawableAcquire, nullptr, queue, nullptr, reinterpret_cast<const void*>(0xbeef0), 42, 1);
				std::atomic<u64> last{0};
				JxoMetalLifetimeRecordConfigIfChanged(
					Event::PresentConfig, last, 99, reinterpret_cast<const void*>(0xabc), nullptr, queue, nullptr, nullptr, 43);
				JxoMetalLifetimeRecordConfigIfChanged(
					Event::PresentConfig, last, 99, reinterpret_cast<const void*>(0xabc), nullptr, queue, nullptr, nullptr, 44);
				GSJxoMetalLifetimeDump();
				const std::string text = log.Text();
				// Each log line starts with its time.
				const std::string at = "\\[ *[0-9.]+\\] ", thread = "0x[0-9a-f]+";
				const std::regex want(at + "JXO Metal lifetime: first=1 next=3 overwritten=0 gaps=0 records=2\n" + at +
					"JXO Metal lifetime: ticket=1 lifecycle=1 event=drawable-acquire cb=0x0 queue=0x1230 layer=0x0 drawable=0xbeef0 draw=42 "
					"status=0 thread=" +
					thread + " size=0x0 format=0 reacquire-pending=1\n" + at +
					"JXO Metal lifetime: ticket=2 lifecycle=1 event=present-config cb=0xabc queue=0x1230 layer=0x0 drawable=0x0 draw=43 "
					"status=99 thread=" +
					thread + " size=0x0 format=0 reacquire-pending=0\n");
				EXPECT_TRUE(std::regex_search(text, want)) << text;
			});
	}

	TEST(JxoMetalLifetimeSwitch, ADrawableStillPresentingIsPendingUntilItsCompletion)
	{
		InChild(
			[]
			{
				setenv("JXO_METAL_LIFETIME_DIAG", "1", 1);
				OnDeviceCreate();
				const void* a = reinterpret_cast<const void*>(0x10000);
				const void* same_note = reinterpret_cast<const void*>(0x10080); // bits 4 to 6 as a's
				EXPECT_FALSE(IsPresentPending(a));
				NotePresented(a);
				EXPECT_TRUE(IsPresentPending(a));
				EXPECT_FALSE(IsPresentPending(same_note)) << "a note holds one drawable's address";
				NoteCompleted(same_note);
				EXPECT_TRUE(IsPresentPending(a)) << "another drawable's completion leaves it";
				NoteCompleted(a);
				EXPECT_FALSE(IsPresentPending(a));
			});
	}

	class JxoMetalLifetimeDeviceTest : public GSDeviceMTLTest
	{
	};

	// The records one device leaves from Create to Destroy with a presented frame between.
	TEST_F(JxoMetalLifetimeDeviceTest, ADeviceRecordsItsLifeAndEachConfigurationChange)
	{
		InChild(
			[this]
			{
				LogFile log;
				setenv("JXO_METAL_LIFETIME_DIAG", "1", 1);
				g_gs_device = CreateDevice();
				auto* dev = static_cast<GSDeviceMTL*>(g_gs_device.get());
				GSTexture* frame = dev->CreateRenderTarget(32, 32, GSTexture::Format::RGBA8);
				GSTexture* out = dev->CreateRenderTarget(32, 32, GSTexture::Format::RGBA8);
				InterlaceConstantBuffer cb;
				cb.ZrH = GSVector4(0.0f, 1.0f / 32, 32.0f, 0.08f);
				const GSVector4 full(0, 0, 1, 1), rect(0, 0, 32, 32);
				for (int i = 0; i < 2; i++)
					dev->DoInterlace(frame, full, out, rect, ShaderInterlace::BOB, Filter::Linear, cb);
				dev->DoInterlace(frame, full, out, rect, ShaderInterlace::BLEND, Filter::Linear, cb);
				ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
				for (int i = 0; i < 2; i++)
					dev->PresentRect(out, full, nullptr, GSVector4(0, 0, 640, 480), PresentShader::COPY, 0.0f, Filter::Linear);
				dev->EndPresent();
				// The frame's completion is recorded from the completion thread.
				const u64 presented = dev->GetDrawSerial() - 1;
				const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
				while (dev->GetCompletedSerial() < presented && std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				delete frame;
				delete out;
				dev->Destroy();
				g_gs_device.reset();

				const std::string text = log.Text();
				std::vector<std::string> events;
				std::vector<std::string> lines;
				std::smatch m;
				const std::regex line_re("JXO Metal lifetime: ticket=\\d+ lifecycle=1 event=([a-z-]+) [^\n]*");
				for (auto it = std::sregex_iterator(text.begin(), text.end(), line_re); it != std::sregex_iterator(); ++it)
				{
					events.push_back((*it)[1]);
					lines.push_back((*it)[0]);
				}
				const auto count = [&](const char* e) { return std::count(events.begin(), events.end(), e); };
				for (const char* e :
					{"device-ready", "command-buffer-create", "attach", "pipeline-ready", "interlace-config", "drawable-acquire",
						"present-config", "drawable-present", "complete", "destroy", "destroy-surface", "detach"})
					EXPECT_EQ(std::count(events.begin(), events.end(), e) > 0, true) << e << " missing in\n" << text;
				EXPECT_EQ(count("interlace-config"), 2) << "recorded on a change only";
				EXPECT_EQ(count("present-config"), 1);
				EXPECT_GE(count("commit"), 2);
				for (const std::string& l : lines)
				{
					const auto has = [&](const char* part) { return l.find(part) != std::string::npos; };
					if (has("event=drawable-acquire"))
					{
						EXPECT_TRUE(has("size=640x480 format=80 reacquire-pending=0")) << l;
					}
					if (has("event=interlace-config"))
					{
						EXPECT_TRUE(has("size=32x32 format=70")) << l;
					}
					if (has("event=device-ready"))
					{
						EXPECT_TRUE(has("layer=0x0 drawable=0x0")) << l;
					}
					// The device's own records name the device and carry no command buffer's status.
					if (has("event=device-ready") || has("event=pipeline-ready"))
					{
						EXPECT_FALSE(has(" cb=0x0 ")) << l;
						EXPECT_TRUE(has(" status=0 ")) << l;
					}
				}
				// The drawable handed out is the one presented, and its buffer's completion names it.
				const auto field = [&](const char* e, const char* name)
				{
					for (const std::string& l : lines)
					{
						if (l.find(std::string("event=") + e + " ") == std::string::npos)
							continue;
						const size_t at = l.find(std::string(" ") + name + "=");
						return at == std::string::npos ? std::string() : l.substr(at + 1, l.find(' ', at + 1) - at - 1);
					}
					return std::string();
				};
				const std::string acquired = field("drawable-acquire", "drawable");
				EXPECT_TRUE(acquired.rfind("drawable=0x", 0) == 0 && acquired != "drawable=0x0") << acquired;
				EXPECT_TRUE(field("complete", "draw").rfind("draw=", 0) == 0);
				EXPECT_EQ(field("drawable-present", "drawable"), field("drawable-acquire", "drawable"));
				EXPECT_EQ(field("complete", "drawable"), field("drawable-acquire", "drawable"));
				EXPECT_EQ(field("complete", "draw"), field("drawable-present", "draw"));
				const auto pos = [&](const char* e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
				EXPECT_LT(pos("device-ready"), pos("pipeline-ready"));
				EXPECT_EQ(field("device-ready", "cb"), field("pipeline-ready", "cb"));
				EXPECT_LT(pos("drawable-acquire"), pos("drawable-present"));
				EXPECT_LT(pos("drawable-present"), pos("destroy"));
				EXPECT_LT(pos("destroy"), pos("destroy-surface"));
				EXPECT_NE(text.find("JXO Metal lifetime: first=1 "), std::string::npos);
			});
	}
} // namespace
