// The breakpoint store over a recording run control: EE address standardisation, which additions are
// the same breakpoint, the pause and resets around a change, and the skip-first addresses.
#include "wexlo/debugger/breakpoints/Breakpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// Shared by the callbacks and the tests, which compare it whole, so the order of entries
	// counts as much as their presence.
	std::vector<std::string> s_calls;
	bool s_paused = false;

	// The entries are positional: paused query, pause or resume, EE reset, IOP reset. The second
	// one only logs and leaves s_paused alone, so the store keeps getting the answer the test
	// chose even after a "pause".
	constexpr CBreakPoints::RunControl kRecording = {
		[] { return s_paused; },
		[](bool paused) { s_calls.push_back(paused ? "pause" : "resume"); },
		[] { s_calls.push_back("reset EE"); },
		[] { s_calls.push_back("reset IOP"); },
	};

	class BreakPointsTest : public ::testing::Test
	{
	protected:
		// The log is cleared last, so nothing that the reset or the attaching might record reaches
		// a test's comparison.
		void SetUp() override
		{
			CBreakPoints::ResetForTest();
			CBreakPoints::SetRunControl(&kRecording);
			s_calls.clear();
			s_paused = false;
		}
		// The run control outlives a single test, so it is detached here; stored breakpoints stay
		// until the next ResetForTest.
		void TearDown() override { CBreakPoints::SetRunControl(nullptr); }
	};

	TEST_F(BreakPointsTest, EeAddressesTakeTheirStandardForm)
	{
		// The first seven rows equal the address with its top three bits dropped: 0xBFC00000 &
		// 0x1FFFFFFF = 0x1FC00000. The 0x7000xxxx rows keep theirs. 0xFFFF8000 is a boundary: from
		// there up the address stays whole, while 0xFFFF7FF0 just below loses only its top bit.
		const struct
		{
			u32 address;
			u32 standard;
		} cases[] = {
			{0x00100000, 0x00100000},
			{0x20100000, 0x00100000},
			{0x80100000, 0x00100000},
			{0xA0100000, 0x00100000},
			{0xBFC00000, 0x1FC00000},
			{0x9FC00000, 0x1FC00000},
			{0xBFFFFFFC, 0x1FFFFFFC},
			{0x70000000, 0x70000000},
			{0x70003FF0, 0x70003FF0},
			{0xFFFF8000, 0xFFFF8000},
			{0xFFFFFFF0, 0xFFFFFFF0},
			{0xFFFF7FF0, 0x7FFF7FF0},
		};
		for (const auto& c : cases)
		{
			// The skip-first address is stored in standard form, which makes the conversion
			// visible; a breakpoint keeps the address it was given.
			CBreakPoints::SetSkipFirst(BREAKPOINT_EE, c.address);
			EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_EE), c.standard) << std::hex << c.address;
		}
	}

	TEST_F(BreakPointsTest, TheSameBreakpointIsAddedOnce)
	{
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000, false);
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000, false);
		ASSERT_EQ(CBreakPoints::GetBreakpoints().size(), 1u);
		EXPECT_EQ(CBreakPoints::GetBreakpoints()[0].address, 0x80100000u);
		// The temporary flag is part of a breakpoint's identity: this has the same standard
		// address as the first entry but becomes a second one.
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0xA0100000, true);
		EXPECT_EQ(CBreakPoints::GetBreakpoints().size(), 2u);
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x20100000, true);
		EXPECT_EQ(CBreakPoints::GetBreakpoints().size(), 2u);

		// The IOP's addresses are compared as they are, and apart from the EE's.
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP, 0x00001000);
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP, 0x80001000);
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP, 0x00001000);
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00001000);
		// Entries stay in order of addition: two for the EE, the IOP's 0x00001000 and 0x80001000,
		// then the EE's 0x00001000. The repeated IOP address added nothing.
		const auto& bps = CBreakPoints::GetBreakpoints();
		ASSERT_EQ(bps.size(), 5u);
		EXPECT_EQ(bps[2].cpu, BREAKPOINT_IOP);
		EXPECT_EQ(bps[3].address, 0x80001000u);
		EXPECT_EQ(bps[4].cpu, BREAKPOINT_EE);
		EXPECT_TRUE(bps[4].enabled);
		EXPECT_FALSE(bps[4].temporary);
		EXPECT_FALSE(bps[4].hasCond);
		EXPECT_TRUE(bps[4].description.empty());
	}

	TEST_F(BreakPointsTest, AChangeWhileRunningPausesAroundTheReset)
	{
		// The last three arguments are temporary, enabled and stepping.
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000, true, true, false);
		EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "reset EE", "resume"}));
		EXPECT_TRUE(CBreakPoints::CorePaused());

		s_calls.clear();
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP, 0x00001000);
		EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "reset IOP", "resume"}));
		s_calls.clear();
		// Both processors are reset, EE first, inside a single pause and resume.
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP_AND_EE, 0x00002000);
		EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "reset EE", "reset IOP", "resume"}));

		// Re-adding an enabled breakpoint changes nothing.
		s_calls.clear();
		// Address and temporary flag match the first entry, which is enabled, so the call has no
		// effect and its stepping argument is dropped.
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000, true, true, true);
		EXPECT_TRUE(s_calls.empty());
		EXPECT_FALSE(CBreakPoints::GetBreakpoints()[0].stepping);
	}

	TEST_F(BreakPointsTest, AChangeWhilePausedOnlyResets)
	{
		// With the query answering true, no pause or resume is requested and the core-paused flag
		// stays down.
		s_paused = true;
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		EXPECT_EQ(s_calls, (std::vector<std::string>{"reset EE"}));
		EXPECT_FALSE(CBreakPoints::CorePaused());
	}

	TEST_F(BreakPointsTest, WithoutARunControlOnlyTheStoreChanges)
	{
		CBreakPoints::SetRunControl(nullptr);
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		EXPECT_EQ(CBreakPoints::GetBreakpoints().size(), 1u);
		EXPECT_TRUE(s_calls.empty());
		EXPECT_FALSE(CBreakPoints::CorePaused());
	}

	TEST_F(BreakPointsTest, ADisabledBreakpointAddedAgainIsEnabledWithoutItsCondition)
	{
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000, false, false, true);
		ASSERT_EQ(CBreakPoints::GetBreakpoints().size(), 1u);
		// Nothing in the store sets a condition; the test gives the breakpoint one.
		BreakPoint& bp = const_cast<BreakPoint&>(CBreakPoints::GetBreakpoints()[0]);
		bp.hasCond = true;
		bp.cond.expressionString = "a0 == 1";
		s_calls.clear();

		// No entry is inserted, so bp still refers to the stored breakpoint when it is checked
		// below.
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000, false, true, false);
		ASSERT_EQ(CBreakPoints::GetBreakpoints().size(), 1u);
		EXPECT_TRUE(bp.enabled);
		// Only the flag is cleared; the expression text stays. Stepping and address also keep
		// their first values, whatever the second call passed.
		EXPECT_FALSE(bp.hasCond);
		EXPECT_EQ(bp.cond.expressionString, "a0 == 1");
		EXPECT_TRUE(bp.stepping);
		EXPECT_EQ(bp.address, 0x00100000u);
		EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "reset EE", "resume"}));
	}

	TEST_F(BreakPointsTest, SkipFirstAddressesAreSetAndCleared)
	{
		CBreakPoints::SetSkipFirst(BREAKPOINT_EE, 0xA0100000);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_EE), 0x00100000u);
		// Clearing only marks the address as pending; it stays readable until later, and setting a
		// new address cancels the mark.
		CBreakPoints::ClearSkipFirst(BREAKPOINT_EE);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_EE), 0x00100000u);
		EXPECT_TRUE(CBreakPoints::IsSkipFirstClearPending(BREAKPOINT_EE));
		CBreakPoints::SetSkipFirst(BREAKPOINT_EE, 0x00100008);
		EXPECT_FALSE(CBreakPoints::IsSkipFirstClearPending(BREAKPOINT_EE));

		CBreakPoints::SetSkipFirst(BREAKPOINT_IOP, 0x80001000);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_IOP), 0x80001000u);
		CBreakPoints::ClearSkipFirst(BREAKPOINT_IOP);
		EXPECT_TRUE(CBreakPoints::IsSkipFirstClearPending(BREAKPOINT_IOP));
		EXPECT_FALSE(CBreakPoints::IsSkipFirstClearPending(BREAKPOINT_EE));

		CBreakPoints::ClearSkipFirst(BREAKPOINT_EE);
		// The IOP also has a clear pending here, yet only the EE's address becomes zero and loses
		// its mark.
		CBreakPoints::ClearSkipFirst(BREAKPOINT_IOP_AND_EE);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_EE), 0u);
		EXPECT_FALSE(CBreakPoints::IsSkipFirstClearPending(BREAKPOINT_EE));
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_IOP), 0x80001000u);

		// Setting with the combined value changes neither processor's address.
		CBreakPoints::SetSkipFirst(BREAKPOINT_IOP_AND_EE, 0x00200000);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_EE), 0u);
		EXPECT_EQ(CBreakPoints::GetSkipFirst(BREAKPOINT_IOP), 0x80001000u);
		EXPECT_TRUE(s_calls.empty());
	}
} // namespace
