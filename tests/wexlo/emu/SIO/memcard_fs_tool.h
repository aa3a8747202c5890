// A card file system of the tests' own, written from the card's layout and nothing of the folder
// card's code: it formats a card, makes and deletes directories and files through raw page writes
// (with the ECC it computes), and parses raw pages back to a tree.
#pragma once

#include "common/Types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sio_test
{
	struct McTime
	{
		u8 sec = 0, min = 0, hour = 0, day = 1, month = 1;
		u16 year = 2000;
		bool operator==(const McTime&) const = default;
		static McTime FromUnix(s64 seconds);
		s64 ToUnix() const;
	};

	struct McNode
	{
		std::string name;
		u32 mode = 0;
		u32 length = 0;
		u32 cluster = 0;
		u32 attr = 0;
		McTime created, modified;
		std::vector<u8> data;         // a file's bytes
		std::vector<McNode> children; // a directory's entries after "." and ".."
		bool IsDir() const { return (mode & 0x20) != 0; }
		const McNode* Child(const std::string& child) const;
	};

	class McFsTool
	{
	public:
		using ReadFn = std::function<void(u8* dest, u32 adr, u32 size)>;
		using WriteFn = std::function<void(const u8* src, u32 adr, u32 size)>;

		McFsTool(ReadFn read, WriteFn write)
			: m_read(std::move(read))
			, m_write(std::move(write))
		{
		}

		static constexpr u32 PAGE = 512;
		static constexpr u32 RAW_PAGE = 528;
		static constexpr u32 PAGES = 16384;

		// The superblock of a standard 8 MiB card, as written by Format.
		static std::vector<u8> StandardSuperblock();
		// The spare area of a page: three ECC bytes per 128-byte quarter, line bytes with bit 7 clear,
		// four 0xFF bytes.
		static std::vector<u8> Ecc(const u8* data);

		std::vector<u8> ReadPage(u32 page) const;
		std::vector<u8> ReadRawPage(u32 page) const;
		void WritePage(u32 page, const u8* data);

		void Format();

		// Paths are "/"-separated card names from the root, "" being the root.
		void MakeDir(const std::string& parent, const std::string& name, McTime created, McTime modified, u32 mode = 0x8427);
		void MakeFile(const std::string& parent, const std::string& name, const std::vector<u8>& data, McTime created,
			McTime modified, u32 mode = 0x8497, u32 attr = 0);
		// Rewrites a file's bytes in place (same length); a modification time is stored when given.
		void Overwrite(const std::string& path, const std::vector<u8>& data, std::optional<McTime> modified = std::nullopt);
		void SetAttributes(const std::string& path, u32 attr);
		// Clears the entry's exists bit and frees its clusters (a directory's contents too).
		void Remove(const std::string& path);
		// The same for a child named anything (a name holding '/' cannot be reached by a path).
		void RemoveIn(const std::string& parent, const std::string& name);

		McNode Parse() const;
		u32 FreeClusters() const;
		u32 Fat(u32 cluster) const;

	private:
		struct Geometry
		{
			u32 allocOffset, allocEnd, rootCluster, ifc;
		};
		struct Slot
		{
			u32 cluster; // data cluster holding the entry
			u32 index;   // 0 or 1
		};

		Geometry Geo() const;
		void SetFat(u32 cluster, u32 value);
		u32 Allocate();
		std::vector<u8> ReadEntry(Slot slot) const;
		void WriteEntry(Slot slot, const std::vector<u8>& entry);
		std::vector<u32> Chain(u32 first) const;
		// The slot of a path's entry and, for a directory, its entries; the root has no slot.
		std::optional<Slot> Find(const std::string& path) const;
		std::optional<Slot> FindChild(u32 cluster, u32 count, const std::string& name) const;
		Slot AppendSlot(const std::string& parent);
		void ParseDir(McNode& node, u32 cluster, u32 count) const;
		void FreeTree(Slot slot);

		ReadFn m_read;
		WriteFn m_write;
	};

	std::vector<u8> McEntry(
		u32 mode, u32 length, u32 cluster, const std::string& name, McTime created, McTime modified, u32 attr = 0);
} // namespace sio_test
