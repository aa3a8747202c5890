// Per-game renderer fixes named in a hand-written database: the hardware renderer ends up with
// exactly the functions the entry names, and with none for names that are not fixes.
#include "wexlo/gamedb/GameDatabase.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace
{

	using quorel::testing::RunWithLog;

	std::vector<std::string> InvalidValueLines(const std::string& output)
	{
		std::vector<std::string> lines;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			if (const size_t at = line.find("GameDB: Invalid GS HW Fix Value"); at != std::string::npos)
				lines.push_back(line.substr(at));
		}
		return lines;
	}

	// Applies the entry's fixes (optionally with render fixes switched off) and returns a bit per kind
	// whose selected function is the expected row (skip 1, before-draw 2, move 4), or 8 when a kind
	// that should be empty is not.
	int SelectFor(const char* serial, bool disable, bool expect_rows)
	{
		EmuFolders::Resources = std::string(QUOREL_FIXTURES_DIR) + "/gamedb-hwfix";
		const GameDatabaseSchema::GameEntry* e = GameDatabase::findGame(serial);
		if (!e)
			return 16;
		GSConfig = WexloConfig::GSOptions();
		GSConfig.UserHacks_DisableRenderFixes = disable;
		e->applyGSHardwareFixes(GSConfig);
		g_gs_device = std::make_unique<GSDeviceCPU>();
		int bits = 0;
		{
			auto r = std::make_unique<GSRendererHW>();
			r->UpdateRenderFixes();
			if (expect_rows)
			{
				bits |= r->GetSkipCountFix() && r->GetSkipCountFix() == GSHwHack::s_get_skip_count_functions[20].function ? 1 : 0;
				bits |= r->GetBeforeDrawFix() && r->GetBeforeDrawFix() == GSHwHack::s_before_draw_functions[4].function ? 2 : 0;
				bits |=
					r->GetMoveHandlerFix() && r->GetMoveHandlerFix() == GSHwHack::s_move_handler_functions[0].function ? 4 : 0;
			}
			else if (r->GetSkipCountFix() || r->GetBeforeDrawFix() || r->GetMoveHandlerFix())
			{
				bits = 8;
			}
		}
		g_gs_device.reset();
		return bits;
	}

	TEST(GSHWFixSelection, TheEntrysNamesSelectExactlyThoseFunctions)
	{
		const auto named = RunWithLog([] { return SelectFor("SLUS-00100", false, true); });
		EXPECT_EQ(named.exitCode, 7) << named.output;

		const auto disabled = RunWithLog([] { return SelectFor("SLUS-00100", true, false); });
		EXPECT_EQ(disabled.exitCode, 0) << disabled.output;

		// Loading the database reports the second entry's names; that entry selects nothing.
		const auto misnamed = RunWithLog([] { return SelectFor("SLUS-00101", false, false); });
		EXPECT_EQ(misnamed.exitCode, 0) << misnamed.output;
		EXPECT_EQ(InvalidValueLines(misnamed.output),
			(std::vector<std::string>{
				"GameDB: Invalid GS HW Fix Value for 'getSkipCount' in 'slus-00101': 'gsc_skipz24copy'",
				"GameDB: Invalid GS HW Fix Value for 'beforeDraw' in 'slus-00101': 'OI_ClearDepthOnFill '",
				"GameDB: Invalid GS HW Fix Value for 'moveHandler' in 'slus-00101': 'GSC_SkipZ24Copy'",
			}))
			<< misnamed.output;
	}

} // namespace
