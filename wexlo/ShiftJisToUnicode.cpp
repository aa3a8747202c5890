#include "wexlo/ShiftJisToUnicode.h"

#include "common/StringUtil.h"

#include <cstring>

namespace
{
	constexpr u16 kFiller = 0xCDCD;

	// Converts bytes [0, end) of text, stopping at a NUL.
	std::string Convert(const u8* text, size_t end, size_t reserve)
	{
		std::string out;
		out.reserve(reserve);
		for (size_t pos = 0; pos < end && text[pos] != 0;)
		{
			const u8 b = text[pos];
			u16 code;
			switch (ShiftJIS::NumBytes[b])
			{
				case 1:
					code = ShiftJIS::OneByte[b];
					pos++;
					break;
				case 2:
					if (pos + 1 >= end || text[pos + 1] == 0)
					{
						// The second byte is missing: the cell for a second byte of 0 is the filler.
						StringUtil::AppendUTF16CharacterToUTF8(out, kFiller);
						return out;
					}
					code = ShiftJIS::TwoBytes[b][text[pos + 1]];
					pos += 2;
					break;
				default:
					code = b;
					pos++;
					break;
			}
			StringUtil::AppendUTF16CharacterToUTF8(out, code);
		}
		return out;
	}
} // namespace

std::string ShiftJIS_ConvertString(const char* text)
{
	const size_t length = std::strlen(text);
	return Convert(reinterpret_cast<const u8*>(text), length, length * 2);
}

std::string ShiftJIS_ConvertString(const char* text, int length)
{
	const size_t end = length > 0 ? static_cast<size_t>(length) : 0;
	return Convert(reinterpret_cast<const u8*>(text), end, end);
}
