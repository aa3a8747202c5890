// The patch manager of the running game: the groups loaded from the game database, loose files and
// the built-in archive, the active set the settings enable, the boot and vertical-sync passes that
// write it into EE and IOP memory, and the display overrides the enabled groups carry.
#include "wexlo/patches/Patch.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/Config.h"
#include "wexlo/gamedb/GameDatabase.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace Patch
{

	namespace
	{

		constexpr const char* PATCHES_ZIP_NAME = "patches.zip";
		constexpr const char* ICON_PATCHES = "\xef\x91\xa2"; // U+F462

		// The CRC the lists were last loaded for. ReloadPatches reads the files again when the new
		// CRC differs from it, even if the caller asks for no file reload; UnloadPatches puts it
		// back to 0.
		u32 s_patches_crc = 0;

		// These three lists own the commands the active set points at. Changing one of them leaves
		// s_active_patches with dead pointers until UpdateActivePatches has rebuilt it, so no
		// patch pass may run in between.
		PatchList s_gamedb_patches;
		PatchList s_game_patches;
		PatchList s_cheat_patches;
		std::vector<DynamicPatch> s_gamedb_dynamic_patches;

		// Points into the three group lists; a null entry opens each enabled group.
		std::vector<const PatchCommand*> s_active_patches;
		// Copies, unlike the commands above, so these do not depend on the group lists staying as
		// they are.
		std::vector<DynamicPatch> s_active_dynamic_patches;

		EnablePatchList s_enabled_cheats;
		EnablePatchList s_enabled_patches;
		// Names that entered the enabled lists when those lists were last read from the settings.
		// EnablePatches writes their groups at once when UpdateActivePatches is called with
		// `apply_new_patches`.
		EnablePatchList s_just_enabled_cheats;
		EnablePatchList s_just_enabled_patches;

		std::optional<float> s_override_aspect_ratio;
		std::optional<u8> s_override_interlace_mode;

		bool Contains(const EnablePatchList& list, const std::string& name)
		{
			return std::find(list.begin(), list.end(), name) != list.end();
		}

		// Keeps the order of `now`: {A, B, C} against {A, C} gives {B}. A name that was dropped
		// from the list is not reported.
		EnablePatchList NewNames(const EnablePatchList& now, const EnablePatchList& before)
		{
			EnablePatchList added;
			for (const std::string& name : now)
			{
				if (!Contains(before, name))
					added.push_back(name);
			}
			return added;
		}

		// Loads each readable patch file of the game in one folder into `list`; tells whether one of them
		// has a "patch" line outside every group.
		bool LoadPatchFiles(PatchList& list, const std::string& serial, u32 crc, bool cheats)
		{
			bool unlabelled = false;
			for (const std::string& path : FindPatchFilesOnDisk(serial, crc, cheats, false))
			{
				const std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str());
				if (!text)
					continue;
				// Cheat files are not tested, since the result only decides whether the archive's
				// game patches are loaded. A file that has such lines is still loaded below like
				// the others.
				if (!cheats && PatchStringHasUnlabelledPatch(*text))
				{
					Console.WriteLn(
						"Patch: Disabling any bundled '%s' patches due to unlabeled patch being loaded. (To avoid conflicts)",
						PATCHES_ZIP_NAME);
					unlabelled = true;
				}
				const u32 added = LoadPatchesFromString(&list, *text);
				if (added > 0)
					Console.WriteLn(
						Color_Green, cheats ? "Found %u cheats in %s." : "Found %u game patches in %s.", added, path.c_str());
			}
			return unlabelled;
		}

		// Looks for the exact game first, then for any game with the CRC. Serial "GAME-1" with CRC
		// 0x12AB tries "GAME-1_000012AB.pnach" and then "000012AB.pnach"; the first one found is
		// used alone.
		void LoadArchivePatches(const std::string& serial, u32 crc)
		{
			if (!OpenPatchesZip())
				return;
			std::string name = serial.empty() ? fmt::format("{:08X}.pnach", crc) : fmt::format("{}_{:08X}.pnach", serial, crc);
			std::optional<std::string> text = ReadFileInZipToString(GetPatchesZip(), name.c_str());
			if (!text)
			{
				name = fmt::format("{:08X}.pnach", crc);
				text = ReadFileInZipToString(GetPatchesZip(), name.c_str());
			}
			if (!text)
				return;
			const u32 added = LoadPatchesFromString(&s_game_patches, *text);
			if (added > 0)
				Console.WriteLn(Color_Green, "Found %u game patches in %s.", added, name.c_str());
		}

		// One pass over the active set: the commands of `place` in order, each group from an idle state.
		void ApplyActivePatches(PatchPlace place)
		{
			EEMemoryInterface ee;
			IOPMemoryInterface iop;
			ExtendedState state;
			for (const PatchCommand* command : s_active_patches)
			{
				if (!command)
				{
					// Drops an unfinished multi-line code or a pending skip count, so that the
					// last lines of one group cannot swallow or alter the first lines of the next.
					state = ExtendedState();
					continue;
				}
				// Lines of another place do not reach the interpreter at all, so the lines of one
				// extended code work together only if they share the same place.
				if (command->placetopatch == place)
					ApplyPatch(*command, ee, iop, state);
			}
		}

	} // namespace

	// Appends to the active set and the overrides without clearing them; UpdateActivePatches
	// empties both first and then calls this once per list. The order of those calls is the order
	// in which the commands are written.
	u32 EnablePatches(
		const PatchList& patches, const EnablePatchList& enable_list, const EnablePatchList* enable_immediately_list)
	{
		u32 count = 0;
		for (const PatchGroup& group : patches)
		{
			// A group without a name cannot be switched by the settings and is always taken. That
			// is why the game database's list can be enabled with an empty `enable_list`.
			if (!group.name.empty() && !Contains(enable_list, group.name))
				continue;

			Console.WriteLn(Color_Green, "Enabled patch: %s", group.name.empty() ? "<unknown>" : group.name.c_str());
			s_active_patches.push_back(nullptr);
			for (const PatchCommand& command : group.patches)
			{
				s_active_patches.push_back(&command);
				// The level is tested first so that the text of each command is not built when it
				// would not be shown.
				if (Log::GetMaxLevel() >= LOGLEVEL_DEV)
					DevCon.WriteLn("  %s", command.ToString().c_str());
			}
			s_active_dynamic_patches.insert(s_active_dynamic_patches.end(), group.dpatches.begin(), group.dpatches.end());
			// A later group that carries an override replaces that of an earlier one; a group
			// without one leaves it alone.
			if (group.override_aspect_ratio)
				s_override_aspect_ratio = group.override_aspect_ratio;
			if (group.override_interlace_mode)
				s_override_interlace_mode = group.override_interlace_mode;

			// A named group counts as one patch however many lines it has, an unnamed one by its
			// lines: a named group of ten lines adds 1, an unnamed one with three commands and two
			// dynamic patches adds 5.
			count += group.name.empty() ? static_cast<u32>(group.patches.size() + group.dpatches.size()) : 1;
		}

		if (enable_immediately_list && !enable_immediately_list->empty())
		{
			// The task runs on the CPU thread, where the lists are loaded too, so the list it walks is the
			// one loaded when it runs.
			Host::RunOnCPUThread(
				[patches = &patches, names = *enable_immediately_list]()
				{
					// The names were copied into the task because the caller's list may be
					// replaced before it runs. The patch list is held by address, so it has to
					// outlive the task, which the file's static lists do.
					EEMemoryInterface ee;
					IOPMemoryInterface iop;
					for (const PatchGroup& group : *patches)
					{
						if (!Contains(names, group.name))
							continue;
						ExtendedState state;
						for (const PatchCommand& command : group.patches)
						{
							// Only this place asks for a write at the moment of enabling. Commands
							// of the continuous places are picked up from the active set by the
							// next ApplyVsyncPatches.
							if (command.placetopatch == PPT_ON_LOAD_OR_WHEN_ENABLED)
								ApplyPatch(command, ee, iop, state);
						}
					}
				});
		}
		return count;
	}

	void ReloadPatches(
		const std::string& serial, u32 crc, bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed)
	{
		// Compared before the new value is stored, or a change of game would go unnoticed.
		const bool crc_changed = s_patches_crc != crc;
		s_patches_crc = crc;

		if (reload_files || crc_changed)
		{
			s_gamedb_patches.clear();
			s_gamedb_dynamic_patches.clear();
			if (const GameDatabaseSchema::GameEntry* game = GameDatabase::findGame(serial))
			{
				if (const std::string* text = game->findPatch(crc))
				{
					const u32 added = LoadPatchesFromString(&s_gamedb_patches, *text);
					if (added > 0)
						Console.WriteLn(Color_Green, "Found %u game patches in GameDB.", added);
				}
				s_gamedb_dynamic_patches = game->dynaPatches;
			}

			const bool hardcore = Achievements::IsHardcoreModeActive();
			s_game_patches.clear();
			// In hardcore mode the loose files are not even opened, and the result is false, so
			// the archive below is still loaded.
			const bool unlabelled_file = !hardcore && LoadPatchFiles(s_game_patches, serial, crc, false);
			// The archive holds the game's own fixes, so hardcore mode keeps it; a loose file with lines
			// outside every group is taken to replace it.
			if (!unlabelled_file)
				LoadArchivePatches(serial, crc);

			s_cheat_patches.clear();
			if (!hardcore)
				LoadPatchFiles(s_cheat_patches, serial, crc, true);
		}

		// Has to run even if nothing was read again, and directly after the lists were refilled,
		// because the old active set points into what was cleared. The last argument is false, so
		// no newly enabled group is written from here.
		UpdateActivePatches(reload_enabled_list, verbose, verbose_if_changed, false);
	}

	void UpdateActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches)
	{
		if (reload_enabled_list)
		{
			// The old names are kept to find out what is new. A moved-from list has no promised
			// content, hence the explicit clear; the cheat list in particular is not assigned
			// again when cheats are off.
			const EnablePatchList old_cheats = std::move(s_enabled_cheats);
			const EnablePatchList old_patches = std::move(s_enabled_patches);

			s_enabled_cheats.clear();
			if (EmuConfig.EnableCheats && !Achievements::IsHardcoreModeActive())
				s_enabled_cheats = Host::GetStringListSetting(CHEATS_CONFIG_SECTION, PATCH_ENABLE_CONFIG_KEY);

			s_enabled_patches = Host::GetStringListSetting(PATCHES_CONFIG_SECTION, PATCH_ENABLE_CONFIG_KEY);
			// The two general switches act as if their group had been enabled by name; the test
			// keeps a name that the user also enabled from being listed twice.
			if (EmuConfig.EnableWideScreenPatches && !Contains(s_enabled_patches, WS_PATCH_NAME))
				s_enabled_patches.emplace_back(WS_PATCH_NAME);
			if (EmuConfig.EnableNoInterlacingPatches && !Contains(s_enabled_patches, NI_PATCH_NAME))
				s_enabled_patches.emplace_back(NI_PATCH_NAME);
			const EnablePatchList disabled = Host::GetStringListSetting(PATCHES_CONFIG_SECTION, PATCH_DISABLE_CONFIG_KEY);
			// Comes after the general switches so that a game's disabled list wins over them as
			// well.
			std::erase_if(s_enabled_patches, [&disabled](const std::string& name) { return Contains(disabled, name); });

			s_just_enabled_cheats = NewNames(s_enabled_cheats, old_cheats);
			s_just_enabled_patches = NewNames(s_enabled_patches, old_patches);
		}

		// The size includes the null entry in front of each group. It is compared further down to
		// tell whether a reload changed the set.
		const size_t prev_count = s_active_patches.size();
		s_active_patches.clear();
		s_override_aspect_ratio.reset();
		s_override_interlace_mode.reset();
		s_active_dynamic_patches.clear();

		std::string message;
		const auto append = [&message](const char* text, u32 count)
		{
			if (!message.empty())
				message.push_back('\n');
			message += Host::TranslatePluralToString("Patch", text, "OSD Message", static_cast<int>(count));
		};

		u32 gamedb_count = 0;
		if (EmuConfig.EnablePatches)
		{
			gamedb_count = EnablePatches(s_gamedb_patches, EnablePatchList(), nullptr);
			if (gamedb_count > 0)
				append("%n GameDB patches are active.", gamedb_count);
		}

		const u32 patch_count =
			EnablePatches(s_game_patches, s_enabled_patches, apply_new_patches ? &s_just_enabled_patches : nullptr);
		if (patch_count > 0)
			append("%n game patches are active.", patch_count);

		u32 cheat_count = 0;
		if (EmuConfig.EnableCheats)
		{
			cheat_count = EnablePatches(s_cheat_patches, s_enabled_cheats, apply_new_patches ? &s_just_enabled_cheats : nullptr);
			if (cheat_count > 0)
				append("%n cheat patches are active.", cheat_count);
		}

		Internal::SetActiveCounts(static_cast<int>(gamedb_count), static_cast<int>(patch_count), static_cast<int>(cheat_count));

		// The game database's own fixes alone are not news worth a message.
		const bool only_gamedb = gamedb_count > 0 && patch_count == 0 && cheat_count == 0;
		if (verbose || (verbose_if_changed && prev_count != s_active_patches.size() && !only_gamedb))
		{
			Host::AddIconOSDMessage("LoadPatches", ICON_PATCHES,
				message.empty() ? Host::TranslateToString(
									  "Patch", "No cheats or patches (widescreen, compatibility or others) are found / enabled.")
								: message,
				5.0f);
		}

		// Code the dynamic patches change may already be compiled.
		if ((!s_gamedb_dynamic_patches.empty() || !s_active_dynamic_patches.empty()) && Cpu)
			Cpu->Reset();
	}

	// Runs place by place, not group by group: the PPT_ONCE_ON_LOAD commands of all enabled groups
	// are written before the first PPT_COMBINED_0_1 command of any.
	void ApplyBootPatches()
	{
		for (const PatchPlace place : {PPT_ONCE_ON_LOAD, PPT_COMBINED_0_1, PPT_ON_LOAD_OR_WHEN_ENABLED})
			ApplyActivePatches(place);
	}

	// PPT_COMBINED_0_1 is in this pass and in the boot pass, so its commands are written at load
	// and then again on every call here.
	void ApplyVsyncPatches()
	{
		for (const PatchPlace place : {PPT_CONTINUOUSLY, PPT_COMBINED_0_1})
			ApplyActivePatches(place);
	}

	void UnloadPatches()
	{
		s_override_aspect_ratio.reset();
		s_override_interlace_mode.reset();
		s_patches_crc = 0;
		// Emptied before the group lists it points into.
		s_active_patches.clear();
		s_active_dynamic_patches.clear();
		s_gamedb_dynamic_patches.clear();
		s_enabled_cheats.clear();
		s_enabled_patches.clear();
		s_gamedb_patches.clear();
		s_game_patches.clear();
		s_cheat_patches.clear();
	}

	void ApplyPatchSettingOverrides()
	{
		// A patch only decides the ratio while the user's setting is the automatic one; a ratio
		// chosen by hand stays.
		if (s_override_aspect_ratio && EmuConfig.GS.AspectRatio == AspectRatioType::RAuto4_3_3_2)
		{
			Console.WriteLn(Color_Gray, "Patch: Setting aspect ratio to %s by patch request.",
				fmt::format("{}", *s_override_aspect_ratio).c_str());
			EmuConfig.RuntimeCustomAspectRatio = *s_override_aspect_ratio;
		}
		// The same rule for deinterlacing, with 0 as the value that leaves room for a patch. Once
		// a nonzero mode is written here the test fails, until ReloadPatchAffectingOptions puts
		// the user's setting back.
		if (s_override_interlace_mode && EmuConfig.GS.deinterlace_mode == 0)
		{
			Console.WriteLn(Color_Gray, "Patch: Setting deinterlace mode to %u by patch request.",
				static_cast<unsigned>(*s_override_interlace_mode));
			EmuConfig.GS.deinterlace_mode = *s_override_interlace_mode;
		}
	}

	bool ReloadPatchAffectingOptions()
	{
		// Taken before anything is changed, so that the result tells whether the effective options
		// differ, not just the stored settings.
		const AspectRatioType old_ratio = EmuConfig.GS.AspectRatio;
		const float old_current_ratio = EmuConfig.RuntimeCustomAspectRatio;
		const u8 old_deinterlace = EmuConfig.GS.deinterlace_mode;

		const char* const* names = WexloConfig::GSOptions::AspectRatioNames;
		const std::string ratio = Host::GetStringSettingValue("EmuCore/GS", "AspectRatio", names[static_cast<size_t>(old_ratio)]);
		// The name table ends with a null entry. A setting that matches none of its names falls
		// back to this value.
		AspectRatioType index = AspectRatioType::RAuto4_3_3_2;
		for (size_t i = 0; names[i]; i++)
		{
			if (ratio == names[i])
				index = static_cast<AspectRatioType>(i);
		}
		EmuConfig.GS.AspectRatio = index;
		EmuConfig.GS.deinterlace_mode = static_cast<u8>(Host::GetIntSettingValue("EmuCore/GS", "deinterlace_mode", 0));

		// Must follow the two assignments above: the overrides look at the user's own settings,
		// not at what an earlier patch left in their place.
		ApplyPatchSettingOverrides();

		return EmuConfig.GS.AspectRatio != old_ratio || EmuConfig.RuntimeCustomAspectRatio != old_current_ratio ||
			EmuConfig.GS.deinterlace_mode != old_deinterlace;
	}

} // namespace Patch
