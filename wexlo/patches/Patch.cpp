// The four line handlers of a patch file, the words they accept, and the parser that splits a text
// into groups for them. The fields of a line are taken as they stand: a value is split at every
// comma and no field is trimmed, so " EE" is not "EE".
#include "wexlo/patches/Patch.h"

#include "common/Console.h"
#include "common/MemoryInterface.h"
#include "common/StringUtil.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace Patch
{

	// The position of a word is its enum value: the parser casts the found index to the enum and
	// ToString indexes with the enum. A reordered array or enum would silently change the meaning
	// of patch lines. In the type list "beshort" is at index 5, which is SHORT_BE_T.
	const std::array<const char*, PPT_END_MARKER> s_place_to_string = {{"0", "1", "2", "3"}};
	const std::array<const char*, CPU_END_MARKER> s_cpu_to_string = {{"EE", "IOP"}};
	const std::array<const char*, TYPE_END_MARKER> s_type_to_string = {
		{"byte", "short", "word", "double", "extended", "beshort", "beword", "bedouble", "bytes"}};

	const std::array<PatchTextTable, 4> s_patch_commands = {{
		{"patch", &PatchFunc::patch},
		{"gsaspectratio", &PatchFunc::gsaspectratio},
		{"gsinterlacemode", &PatchFunc::gsinterlacemode},
		{"dpatch", &PatchFunc::dpatch},
	}};

	namespace
	{

		// Every message of the handlers goes to the console channel in the error colour.
		template <typename... Args>
		void PatchError(fmt::format_string<Args...> format, Args&&... args)
		{
			// The finished text goes through "%s", so a percent sign in a patch line is printed
			// and not taken as a format specifier.
			Console.Error("%s", fmt::format(format, std::forward<Args>(args)...).c_str());
		}

		// Every comma ends a field; empty fields are kept and none is trimmed.
		std::vector<std::string_view> SplitFields(std::string_view value)
		{
			// The fields are views into `value` and last only as long as its text. "a,,b," gives
			// four fields: "a", "", "b" and "". An empty value still gives one empty field, so the
			// result is never empty.
			std::vector<std::string_view> fields;
			for (size_t start = 0;;)
			{
				const size_t comma = value.find(',', start);
				if (comma == std::string_view::npos)
				{
					fields.push_back(value.substr(start));
					return fields;
				}
				fields.push_back(value.substr(start, comma - start));
				start = comma + 1;
			}
		}

		// The whole field one number of `base`: no sign, no prefix, nothing after the digits.
		template <typename T>
		std::optional<T> WholeNumber(std::string_view field, int base)
		{
			T value{};
			const char* const end = field.data() + field.size();
			const auto [ptr, ec] = std::from_chars(field.data(), end, value, base);
			// A number too large for T fails too, since from_chars reports it as out of range:
			// "1FFFFFFFF" is no u32. "0x10" fails because reading stops at the "x".
			if (field.empty() || ec != std::errc() || ptr != end)
				return std::nullopt;
			return value;
		}

		// The digits at the start of the field; what follows them is ignored.
		template <typename T>
		std::optional<T> LeadingNumber(std::string_view field, int base)
		{
			T value{};
			const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
			// An empty field or one that starts with no digit fails, and so does an overflow. With
			// base 16, "0x10" succeeds as 0, because the digits end at the "x". For a signed T a
			// leading minus is read.
			if (ec != std::errc())
				return std::nullopt;
			return value;
		}

		// Two hexadecimal digits per byte, every character a digit, at least one byte.
		std::optional<std::vector<u8>> HexBytes(std::string_view field)
		{
			if (field.empty() || field.size() % 2 != 0)
				return std::nullopt;
			std::vector<u8> bytes;
			bytes.reserve(field.size() / 2);
			for (size_t i = 0; i < field.size(); i += 2)
			{
				// Two hex digits always fit a u8, so only a character that is no digit can fail
				// here.
				const std::optional<u8> byte = WholeNumber<u8>(field.substr(i, 2), 16);
				if (!byte)
					return std::nullopt;
				bytes.push_back(*byte);
			}
			return bytes;
		}

		// The match is exact and case-sensitive: "ee" is not "EE". The index returned is what the
		// callers cast to an enum.
		template <size_t N>
		std::optional<size_t> IndexOfWord(const std::array<const char*, N>& words, std::string_view field)
		{
			for (size_t i = 0; i < N; i++)
			{
				if (field == words[i])
					return i;
			}
			return std::nullopt;
		}

		std::string_view SkipWhitespace(std::string_view text)
		{
			// Text of white space alone becomes an empty view, on which the number reading in
			// ReadUnsigned then fails.
			const size_t first = text.find_first_not_of(" \t\n\v\f\r");
			return first == std::string_view::npos ? std::string_view() : text.substr(first);
		}

		// An unsigned decimal after optional white space; `text` moves past it.
		std::optional<u32> ReadUnsigned(std::string_view& text)
		{
			text = SkipWhitespace(text);
			u32 value = 0;
			const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
			if (ec != std::errc())
				return std::nullopt;
			text.remove_prefix(static_cast<size_t>(ptr - text.data()));
			return value;
		}

	} // namespace

	// The enum fields index the word tables unchecked, so they must be below their end markers.
	// Place 1, EE, WORD_T, address 0x20123ABC and data 0x10 give "1,EE,word,20123abc,10". For
	// BYTES_T the last field is the byte count, not the bytes.
	std::string PatchCommand::ToString() const
	{
		return fmt::format(
			"{},{},{},{:08x},{:x}", s_place_to_string[placetopatch], s_cpu_to_string[cpu], s_type_to_string[type], addr, data);
	}

	void TrimPatchLine(std::string& line)
	{
		StringUtil::StripWhitespace(&line);
		// A line that holds only a comment ends up empty, and the loader skips it. The cut is made
		// at any "//", also one inside a value.
		const size_t comment = line.find("//");
		if (comment != std::string::npos)
			line.erase(comment);
	}

	// Checks run in the order place, address, CPU, type, data, and the first failure logs its
	// message and returns. The command joins the group only at the end, so a bad line leaves the
	// group as it was.
	void PatchFunc::patch(PatchGroup* group, std::string_view cmd, std::string_view param)
	{
		const std::vector<std::string_view> pieces = SplitFields(param);

		if (pieces.size() != 5)
		{
			PatchError("(Patch) Error Parsing: {}={}: Expected 5 data parameters; only found {}", cmd, param, pieces.size());
			return;
		}

		const std::string_view place_field = pieces[0];
		const std::optional<size_t> place = place_field.size() == 1 ? IndexOfWord(s_place_to_string, place_field) : std::nullopt;
		if (!place)
		{
			PatchError("(Patch) Error Parsing: {}={}: Invalid 'place' value '{}' (0: on boot only, 1: continuously, 2: on "
					   "boot and continuously, 3: on boot and when enabled in the GUI)",
				cmd, param, place_field);
			return;
		}

		const std::optional<u32> address = WholeNumber<u32>(pieces[2], 16);
		if (!address)
		{
			PatchError(
				"(Patch) Error Parsing: {}={}: Malformed address '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
				cmd, param, pieces[2]);
			return;
		}

		const std::optional<size_t> cpu = IndexOfWord(s_cpu_to_string, pieces[1]);
		if (!cpu)
		{
			PatchError("(Patch) Error Parsing: {}={}: Unrecognized CPU Target: '{}'", cmd, param, pieces[1]);
			return;
		}

		const std::optional<size_t> type = IndexOfWord(s_type_to_string, pieces[3]);
		if (!type)
		{
			PatchError("(Patch) Error Parsing: {}={}: Unrecognized Operand Size: '{}'", cmd, param, pieces[3]);
			return;
		}

		PatchCommand command;
		// The casts are in range because IndexOfWord returns only positions inside the tables,
		// whose sizes are the end markers.
		command.placetopatch = static_cast<PatchPlace>(*place);
		command.cpu = static_cast<PatchCPU>(*cpu);
		command.type = static_cast<PatchDataType>(*type);
		command.addr = *address;

		if (command.type == BYTES_T)
		{
			const std::optional<std::vector<u8>> bytes = HexBytes(pieces[4]);
			if (!bytes)
			{
				PatchError(
					"(Patch) Error Parsing: {}={}: Malformed data '{}', a hex string without prefix (e.g. 0123ABCD) is expected",
					cmd, param, pieces[4]);
				return;
			}
			// "0123ab" gives a count of 3 and the bytes 01, 23, ab in the order written. HexBytes
			// refuses an empty field, so the allocation is never of zero length.
			command.data = bytes->size();
			command.data_ptr = std::make_unique<u8[]>(bytes->size());
			std::memcpy(command.data_ptr.get(), bytes->data(), bytes->size());
		}
		else
		{
			// The value is kept in 64 bits whatever the type, so "1FF" is accepted for a "byte"
			// line and stored as 0x1FF. More than 16 significant digits overflow and are refused.
			const std::optional<u64> data = WholeNumber<u64>(pieces[4], 16);
			if (!data)
			{
				PatchError(
					"(Patch) Error Parsing: {}={}: Malformed data '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
					cmd, param, pieces[4]);
				return;
			}
			command.data = *data;
		}

		group->patches.push_back(std::move(command));
	}

	void PatchFunc::gsaspectratio(PatchGroup* group, std::string_view cmd, std::string_view param)
	{
		(void)cmd;
		// `rest` is the reading cursor; `param` stays whole for the error message. White space may
		// stand before either number and before the colon, and text after the height is ignored.
		std::string_view rest = param;
		const std::optional<u32> width = ReadUnsigned(rest);
		bool parsed = width.has_value();
		std::optional<u32> height;
		if (parsed)
		{
			rest = SkipWhitespace(rest);
			parsed = !rest.empty() && rest.front() == ':';
			if (parsed)
			{
				rest.remove_prefix(1);
				height = ReadUnsigned(rest);
				parsed = height.has_value();
			}
		}
		// `parsed` is true only when both numbers were read, so both dereferences are valid. A
		// zero height is refused before the division.
		if (parsed && *height != 0)
		{
			const float ratio = static_cast<float>(*width) / static_cast<float>(*height);
			// Refuses a zero width: "0:9" gives 0. "16:9" gives about 1.78 and is kept; a later
			// valid line in the same group overwrites it.
			if (ratio > 0.0f)
			{
				group->override_aspect_ratio = ratio;
				return;
			}
		}
		PatchError("Patch error: {} is an unknown aspect ratio.", param);
	}

	void PatchFunc::gsinterlacemode(PatchGroup* group, std::string_view cmd, std::string_view param)
	{
		(void)cmd;
		const std::optional<s32> mode = LeadingNumber<s32>(param, 10);
		// The number is read as signed, so "-1" is parsed and then refused by the range check.
		// Text after the digits is ignored: "3x" selects mode 3. The range also makes the cast to
		// u8 lossless.
		if (!mode || *mode < 0 || *mode > 9)
		{
			PatchError("Patch error: {} is an unknown interlace mode.", param);
			return;
		}
		group->override_interlace_mode = static_cast<u8>(*mode);
	}

	// The value is a type, two counts, then an offset and a value for each pattern, followed by
	// the same for each replacement. "0,1,1,0,24020001,4,24020002" has 3 + 2 * (1 + 1) = 7 fields
	// and gives the pattern {0, 24020001} and the replacement {4, 24020002}. The counts are
	// decimal, the pairs hexadecimal.
	void PatchFunc::dpatch(PatchGroup* group, std::string_view cmd, std::string_view param)
	{
		const std::vector<std::string_view> pieces = SplitFields(param);

		if (pieces.size() < 3)
		{
			PatchError(
				"(dPatch) Error Parsing: {}={}: Expected at least 3 data parameters; only found {}", cmd, param, pieces.size());
			return;
		}

		const std::optional<u32> type = LeadingNumber<u32>(pieces[0], 10);
		if (!type)
		{
			PatchError("(dPatch) Error Parsing: {}={}: Malformed version/type '{}', a decimal number(e.g. 0,1,2) is expected",
				cmd, param, pieces[0]);
			return;
		}
		if (*type != 0)
		{
			PatchError("(dPatch) Error Parsing: {}={}: Unsupported version/type '{}', only 0 is currently supported", cmd, param,
				pieces[0]);
			return;
		}

		const std::optional<u32> patterns = LeadingNumber<u32>(pieces[1], 10);
		if (!patterns)
		{
			PatchError("(dPatch) Error Parsing: {}={}: Malformed number of patterns '{}', a decimal number is expected", cmd,
				param, pieces[1]);
			return;
		}
		const std::optional<u32> replacements = LeadingNumber<u32>(pieces[2], 10);
		if (!replacements)
		{
			PatchError("(dPatch) Error Parsing: {}={}: Malformed number of replacements '{}', a decimal number is expected", cmd,
				param, pieces[2]);
			return;
		}

		// Counted in 64 bits: two counts near 2^32 must not wrap into a small, matching total.
		const u64 expected = 3 + 2 * (static_cast<u64>(*patterns) + static_cast<u64>(*replacements));
		// This check must come before the reserves and the loop: it ties both counts to fields
		// that are really there, so a huge count can neither ask for a huge allocation nor index
		// past `pieces`.
		if (pieces.size() != expected)
		{
			PatchError("(dPatch) Error Parsing: {}={}: Expected 2 fields for each {} patterns and {} replacements; found {}", cmd,
				param, *patterns, *replacements, pieces.size() - 2);
			return;
		}

		DynamicPatch dynamic;
		dynamic.pattern.reserve(*patterns);
		dynamic.replacement.reserve(*replacements);
		// Pair i sits in fields 3 + 2i and 4 + 2i. With one pattern and one replacement, i = 0
		// reads fields 3 and 4 into the pattern, and i = 1 reads fields 5 and 6 into the
		// replacement.
		for (size_t i = 0; i < static_cast<size_t>(*patterns) + *replacements; i++)
		{
			const std::string_view offset_field = pieces[3 + 2 * i];
			const std::string_view value_field = pieces[4 + 2 * i];
			const std::optional<u32> offset = LeadingNumber<u32>(offset_field, 16);
			if (!offset)
			{
				PatchError(
					"(dPatch) Error Parsing: {}={}: Malformed offset '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
					cmd, param, offset_field);
				// Leaving here discards the pairs already read, because they are still in the
				// local `dynamic`; the group never gets a partial patch.
				return;
			}
			const std::optional<u32> value = LeadingNumber<u32>(value_field, 16);
			if (!value)
			{
				PatchError(
					"(dPatch) Error Parsing: {}={}: Malformed value '{}', a hex number without prefix (e.g. 0123ABCD) is expected",
					cmd, param, value_field);
				return;
			}
			(i < *patterns ? dynamic.pattern : dynamic.replacement).push_back({*offset, *value});
		}

		group->dpatches.push_back(std::move(dynamic));
	}

	// The value is cut to the width: for 0x12345678, width 0 writes 0x78, width 1 writes 0x5678
	// and width 2 writes all of it. Another width writes nothing. The state is only read, so
	// resetting it is up to the caller.
	void writeCheat(MemoryInterface& ee, const ExtendedState& state)
	{
		switch (state.PointerWriteWidth)
		{
			case 0: ee.IdempotentWrite8(state.PrevCheatAddr, static_cast<u8>(state.IterationIncrement)); break;
			case 1: ee.IdempotentWrite16(state.PrevCheatAddr, static_cast<u16>(state.IterationIncrement)); break;
			case 2: ee.IdempotentWrite32(state.PrevCheatAddr, state.IterationIncrement); break;
			default: break;
		}
	}

	u32 LoadPatchesFromString(PatchList* patch_list, const std::string& patch_file)
	{
		// The result is the growth of the list, so commands merged into an existing unlabelled
		// group do not count.
		const size_t before = patch_list->size();

		// Where the first group of each name is. A text may hold hundreds of thousands of groups: looking
		// each new name up along the list would take time growing with the square of their number.
		std::unordered_map<std::string, size_t> first_of_name;
		// emplace leaves an existing key alone, so a name that occurs twice in the list keeps its
		// first index. Indexes are stored because push_back may move the groups in memory.
		for (size_t i = 0; i < patch_list->size(); i++)
			first_of_name.emplace((*patch_list)[i].name, i);

		// Closes a group: drops it, merges it or moves it into the list. The group may be left
		// moved-from, so the caller must replace it before reading more lines.
		const auto flush = [patch_list, &first_of_name](PatchGroup& group)
		{
			// Overrides alone do not keep a group: one with just an aspect ratio or interlace mode
			// is dropped here.
			if (group.patches.empty() && group.dpatches.empty())
				return;

			const auto same_name = first_of_name.find(group.name);
			if (group.name.empty() && !group.patches.empty() && same_name != first_of_name.end())
			{
				// Lines outside every group, wherever they come from, make one group.
				Console.WriteLn(Color_Gray, "Patch: Merging %zu new patch commands into ungrouped list.", group.patches.size());
				// The reference stays valid through the loop, as nothing is added to `patch_list`
				// itself. The commands are moved because each owns its bytes through a unique_ptr.
				std::vector<PatchCommand>& ungrouped = (*patch_list)[same_name->second].patches;
				for (PatchCommand& command : group.patches)
					ungrouped.push_back(std::move(command));
				return;
			}
			if (same_name != first_of_name.end())
			{
				Console.WriteLn(Color_Gray,
					"Patch: Skipped loading patch '%s' since a patch with a duplicate name was already loaded.",
					group.name.c_str());
				return;
			}
			// The name must be recorded before the group is moved away, and the size before
			// push_back is the index the group is about to get.
			first_of_name.emplace(group.name, patch_list->size());
			patch_list->push_back(std::move(group));
		};

		PatchGroup current;
		std::string line;
		// A last line without a newline is still read: in "a\nb" the second search finds nothing,
		// `end` becomes 3 and `start` 4, past the size, which ends the loop.
		for (size_t start = 0; start <= patch_file.size();)
		{
			size_t end = patch_file.find('\n', start);
			if (end == std::string::npos)
				end = patch_file.size();
			line.assign(patch_file, start, end - start);
			start = end + 1;

			TrimPatchLine(line);
			if (line.empty())
				continue;

			if (line.front() == '[')
			{
				// A malformed header neither closes the current group nor opens a new one; the
				// lines after it still go to the group that was open.
				if (line.size() == 1 || line.back() != ']')
				{
					Console.Error("Malformed patch line: %s", line.c_str());
					continue;
				}
				// The order matters: the finished group is moved out first, then a fresh one takes
				// its place, so no commands or overrides carry over into the next group.
				flush(current);
				current = PatchGroup();
				// Drops the two brackets: "[No-Interlacing]" has 16 characters, and 14 are copied
				// from index 1.
				current.name.assign(line, 1, line.size() - 2);
				if (current.name.empty())
					Console.Error("Malformed patch name: %s", line.c_str());
				// After an empty name "[]" parsing goes on with a nameless group, whose commands
				// flush puts with the unlabelled ones.
				continue;
			}

			// Both are views into `line`, which the next pass overwrites, so a handler must copy
			// what it wants to keep.
			std::string_view key, value;
			StringUtil::ParseAssignmentString(line, &key, &value);
			for (const PatchTextTable& row : s_patch_commands)
			{
				if (key == row.keyword)
				{
					// The handler logs its own errors and returns nothing, so one bad line does
					// not stop the rest of the text.
					row.func(&current, key, value);
					break;
				}
			}
		}
		// No header follows the last group, so it has to be closed here; without this a text with
		// a single group would load nothing.
		flush(current);

		return static_cast<u32>(patch_list->size() - before);
	}

	namespace
	{
		// Written by an activation on the CPU thread, read by the overlays on the GS thread.
		std::atomic<int> s_gamedb_counts{0};
		std::atomic<int> s_patches_counts{0};
		std::atomic<int> s_cheats_counts{0};
	} // namespace

	// The three stores are separate, so a reader on another thread may see a new count beside an
	// old one. Relaxed order is enough for plain numbers that announce no other data.
	void Internal::SetActiveCounts(int gamedb, int patches, int cheats)
	{
		s_gamedb_counts.store(gamedb, std::memory_order_relaxed);
		s_patches_counts.store(patches, std::memory_order_relaxed);
		s_cheats_counts.store(cheats, std::memory_order_relaxed);
	}

	int GetActiveGameDBPatchesCount()
	{
		return s_gamedb_counts.load(std::memory_order_relaxed);
	}

	int GetActivePatchesCount()
	{
		return s_patches_counts.load(std::memory_order_relaxed);
	}

	int GetActiveCheatsCount()
	{
		return s_cheats_counts.load(std::memory_order_relaxed);
	}

	// Adds three separate loads; during an activation the sum can mix old and new counts.
	int GetAllActivePatchesCount()
	{
		return GetActiveGameDBPatchesCount() + GetActivePatchesCount() + GetActiveCheatsCount();
	}

} // namespace Patch

namespace
{
	// The braces fill PatchCounts by position, so this order has to match its members.
	ImGuiOverlays::PatchCounts QueryPatchCounts()
	{
		return {Patch::GetActiveGameDBPatchesCount(), Patch::GetActivePatchesCount(), Patch::GetActiveCheatsCount()};
	}

	// A program that links the patches shows their counts in the settings summary.
	[[maybe_unused]] const bool s_overlay_query_installed = (ImGuiOverlays::SetPatchCountsQuery(&QueryPatchCounts), true);
} // namespace
