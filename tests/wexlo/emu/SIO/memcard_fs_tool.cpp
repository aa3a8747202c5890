/*
 * Builds and reads a memory card's file system through two callbacks that move raw bytes at card
 * addresses. Pages of 512 data bytes sit 528 bytes apart, and two pages make a 1024-byte cluster.
 * Geo takes the layout from the superblock, Fat and SetFat follow the indirect table to a
 * cluster's link, and Chain turns those links into a list of clusters. Directory entries fill one
 * page each, so a Slot is a cluster and a half. No layout or table is cached between calls, so
 * Format, or an already formatted card, has to come before the path-based methods.
 */
#include "tests/wexlo/emu/SIO/memcard_fs_tool.h"

#include <ctime>
#include <cstring>
#include <stdexcept>

namespace sio_test
{
	namespace
	{
		// The caller keeps at + 4 within the buffer. memcpy allows an offset of any alignment and
		// takes the bytes in host order.
		u32 Get32(const std::vector<u8>& b, size_t at)
		{
			u32 v;
			std::memcpy(&v, &b[at], 4);
			return v;
		}
		void Put32(std::vector<u8>& b, size_t at, u32 v)
		{
			std::memcpy(&b[at], &v, 4);
		}
		void Put16(std::vector<u8>& b, size_t at, u16 v)
		{
			std::memcpy(&b[at], &v, 2);
		}

		// A time takes eight bytes: one unused, then sec, min, hour, day, month and a two-byte
		// year. PutTime writes the same layout with the unused byte zero.
		McTime GetTime(const std::vector<u8>& b, size_t at)
		{
			McTime t;
			t.sec = b[at + 1];
			t.min = b[at + 2];
			t.hour = b[at + 3];
			t.day = b[at + 4];
			t.month = b[at + 5];
			std::memcpy(&t.year, &b[at + 6], 2);
			return t;
		}
		void PutTime(std::vector<u8>& b, size_t at, McTime t)
		{
			b[at] = 0;
			b[at + 1] = t.sec;
			b[at + 2] = t.min;
			b[at + 3] = t.hour;
			b[at + 4] = t.day;
			b[at + 5] = t.month;
			Put16(b, at + 6, t.year);
		}

		// Empty parts in the middle are kept and a trailing slash adds none: "a//b" gives "a", "",
		// "b", while "a/" gives just "a". An empty path gives no parts, which is how Find ends up
		// with no slot for the root.
		std::vector<std::string> Split(const std::string& path)
		{
			std::vector<std::string> parts;
			size_t start = 0;
			while (start < path.size())
			{
				size_t slash = path.find('/', start);
				if (slash == std::string::npos)
					slash = path.size();
				parts.push_back(path.substr(start, slash - start));
				start = slash + 1;
			}
			return parts;
		}

		// END closes a chain and also stands as the first cluster of a file without data. FREE has
		// the top bit clear; a link to a next cluster has it set, so that one bit tells used from
		// free.
		constexpr u32 END = 0xFFFFFFFFu;
		constexpr u32 FREE = 0x7FFFFFFFu;
	} // namespace

	// Works in UTC, as ToUnix does, so the host's time zone has no effect. struct tm counts months
	// from 0 and years from 1900, hence the + 1 and + 1900 here and their reverse in ToUnix.
	McTime McTime::FromUnix(s64 seconds)
	{
		const std::time_t t = static_cast<std::time_t>(seconds);
		std::tm tm{};
		gmtime_r(&t, &tm);
		return McTime{static_cast<u8>(tm.tm_sec), static_cast<u8>(tm.tm_min), static_cast<u8>(tm.tm_hour),
			static_cast<u8>(tm.tm_mday), static_cast<u8>(tm.tm_mon + 1), static_cast<u16>(tm.tm_year + 1900)};
	}

	s64 McTime::ToUnix() const
	{
		std::tm tm{};
		tm.tm_sec = sec;
		tm.tm_min = min;
		tm.tm_hour = hour;
		tm.tm_mday = day;
		tm.tm_mon = month - 1;
		tm.tm_year = year - 1900;
		return timegm(&tm);
	}

	// Returns the first match, or null when there is none. The pointer goes into the children
	// vector and lasts only until that vector changes.
	const McNode* McNode::Child(const std::string& child) const
	{
		for (const McNode& n : children)
		{
			if (n.name == child)
				return &n;
		}
		return nullptr;
	}

	std::vector<u8> McEntry(u32 mode, u32 length, u32 cluster, const std::string& name, McTime created, McTime modified, u32 attr)
	{
		std::vector<u8> e(512, 0);
		Put32(e, 0, mode);
		Put32(e, 4, length);
		PutTime(e, 8, created);
		Put32(e, 16, cluster);
		PutTime(e, 24, modified);
		Put32(e, 32, attr);
		// A name of 32 bytes fills its field with no terminator, and a longer one is cut there.
		// Readers therefore bound the length with strnlen.
		std::memcpy(&e[64], name.data(), std::min<size_t>(name.size(), 32));
		return e;
	}

	std::vector<u8> McFsTool::StandardSuperblock()
	{
		std::vector<u8> sb(8192, 0xFF);
		const char magic[] = "TEST MEMORY CARD 1.2 Format"; // 'o' of "Format" at 22
		// 28 bytes are the 27 characters and their terminator.
		std::memcpy(&sb[0], magic, 28);
		std::memcpy(&sb[28], "1.2.0.0\0\0\0\0\0", 12);
		Put16(sb, 40, 512);
		Put16(sb, 42, 2);
		Put16(sb, 44, 16);
		Put16(sb, 46, 0xFF00);
		Put32(sb, 48, 8192);
		// Geo reads back the words at 52, 56, 60 and 80: allocation starts at cluster 41, ends at
		// 8135, the root is cluster 0 of that area, and the indirect FAT is in cluster 8. Format
		// writes its tables to fixed places that match these values, so the two have to change
		// together.
		Put32(sb, 52, 41);
		Put32(sb, 56, 8135);
		Put32(sb, 60, 0);
		Put32(sb, 64, 1023);
		Put32(sb, 68, 1022);
		Put32(sb, 72, 0);
		Put32(sb, 76, 0);
		Put32(sb, 80, 8);
		for (u32 i = 1; i < 32; i++)
			Put32(sb, 80 + i * 4, 0);
		for (u32 i = 0; i < 32; i++)
			Put32(sb, 208 + i * 4, 0xFFFFFFFFu);
		sb[336] = 2;
		sb[337] = 0x2B;
		return sb;
	}

	std::vector<u8> McFsTool::Ecc(const u8* data)
	{
		std::vector<u8> spare(16, 0xFF);
		for (u32 q = 0; q < 4; q++)
		{
			const u8* d = data + q * 128;
			// Column parity: bit n of every byte feeds the pair of column bits (n << 4) | (7 - n).
			u8 column = 0, line0 = 0, line1 = 0;
			for (u32 i = 0; i < 128; i++)
			{
				u32 ones = 0;
				for (u32 n = 0; n < 8; n++)
				{
					if (d[i] & (1u << n))
					{
						column ^= static_cast<u8>((n << 4) | (7 - n));
						ones++;
					}
				}
				if (ones & 1)
				{
					// Only bytes with an odd number of ones count. line0 gathers the complement of
					// their indexes and line1 the indexes themselves. With just bit 0 of byte 5
					// set, column is 0x07, line0 0xFA and line1 0x05, stored as 0x70, 0x05, 0x7A;
					// a quarter of 0xFF bytes gives 0x77, 0x7F, 0x7F.
					line0 = static_cast<u8>(~(line0 ^ i));
					line1 ^= static_cast<u8>(i);
				}
			}
			spare[q * 3 + 0] = static_cast<u8>(~column & 0x77);
			spare[q * 3 + 1] = static_cast<u8>(~line0 & 0x7F);
			spare[q * 3 + 2] = static_cast<u8>(~line1 & 0x7F);
		}
		return spare;
	}

	std::vector<u8> McFsTool::ReadPage(u32 page) const
	{
		std::vector<u8> b(PAGE);
		// The stride is the raw page size although only the data part is read: page 82 starts at
		// byte 43296.
		m_read(b.data(), page * RAW_PAGE, PAGE);
		return b;
	}

	std::vector<u8> McFsTool::ReadRawPage(u32 page) const
	{
		std::vector<u8> b(RAW_PAGE);
		m_read(b.data(), page * RAW_PAGE, RAW_PAGE);
		return b;
	}

	// The one way to the write callback. The spare area is computed anew from the data each time,
	// so the ECC on the card matches the page. data must point to 512 readable bytes.
	void McFsTool::WritePage(u32 page, const u8* data)
	{
		std::vector<u8> raw(data, data + PAGE);
		const std::vector<u8> ecc = Ecc(data);
		raw.insert(raw.end(), ecc.begin(), ecc.end());
		m_write(raw.data(), page * RAW_PAGE, RAW_PAGE);
	}

	McFsTool::Geometry McFsTool::Geo() const
	{
		const std::vector<u8> sb = ReadPage(0);
		return Geometry{Get32(sb, 52), Get32(sb, 56), Get32(sb, 60), Get32(sb, 80)};
	}

	// Two lookups: the indirect FAT names the FAT cluster, and that holds the link. On a card from
	// Format, cluster 300 uses indirect entry 1, which is FAT cluster 10, then page 20, byte 176.
	// Cluster numbers count from allocOffset, not from the start of the card.
	u32 McFsTool::Fat(u32 cluster) const
	{
		const Geometry g = Geo();
		const std::vector<u8> ifat = ReadPage(g.ifc * 2 + (cluster / 256) / 128);
		const u32 fatCluster = Get32(ifat, ((cluster / 256) % 128) * 4);
		const std::vector<u8> fat = ReadPage(fatCluster * 2 + (cluster % 256) / 128);
		return Get32(fat, (cluster % 128) * 4);
	}

	void McFsTool::SetFat(u32 cluster, u32 value)
	{
		const Geometry g = Geo();
		const std::vector<u8> ifat = ReadPage(g.ifc * 2 + (cluster / 256) / 128);
		const u32 fatCluster = Get32(ifat, ((cluster / 256) % 128) * 4);
		const u32 page = fatCluster * 2 + (cluster % 256) / 128;
		std::vector<u8> fat = ReadPage(page);
		Put32(fat, (cluster % 128) * 4, value);
		WritePage(page, fat.data());
	}

	u32 McFsTool::Allocate()
	{
		const Geometry g = Geo();
		// Rounds the end down to a thousand and takes one more off: 8135 gives 7999, so clusters 0
		// to 7998 can be handed out. FreeClusters uses the same limit and reports 7998 on a fresh
		// card, since the root holds cluster 0.
		const u32 usable = g.allocEnd - g.allocEnd % 1000 - 1;
		for (u32 c = 0; c < usable; c++)
		{
			if (!(Fat(c) & 0x80000000u))
			{
				// Marking the cluster as END at once keeps the next Allocate from returning it and
				// leaves it a valid chain of one.
				SetFat(c, END);
				return c;
			}
		}
		throw std::runtime_error("card full");
	}

	u32 McFsTool::FreeClusters() const
	{
		const Geometry g = Geo();
		const u32 usable = g.allocEnd - g.allocEnd % 1000 - 1;
		u32 free = 0;
		for (u32 c = 0; c < usable; c++)
			free += (Fat(c) & 0x80000000u) ? 0 : 1;
		return free;
	}

	// Lists the clusters in order, first included; END as the start gives an empty list. The size
	// limit stops a chain that loops back on itself.
	std::vector<u32> McFsTool::Chain(u32 first) const
	{
		std::vector<u32> chain;
		for (u32 c = first; c != END && chain.size() < 0x10000;)
		{
			chain.push_back(c);
			const u32 next = Fat(c);
			if (next == END || next == FREE)
				break;
			c = next & 0x7FFFFFFFu;
		}
		return chain;
	}

	std::vector<u8> McFsTool::ReadEntry(Slot slot) const
	{
		// Cluster 0, index 1 on a standard card is (41 + 0) * 2 + 1, page 83.
		return ReadPage((Geo().allocOffset + slot.cluster) * 2 + slot.index);
	}

	void McFsTool::WriteEntry(Slot slot, const std::vector<u8>& entry)
	{
		WritePage((Geo().allocOffset + slot.cluster) * 2 + slot.index, entry.data());
	}

	void McFsTool::Format()
	{
		const std::vector<u8> sb = StandardSuperblock();
		// The superblock goes first because WriteEntry below finds its page through Geo, which
		// reads it from the card.
		for (u32 p = 0; p < 16; p++)
			WritePage(p, &sb[p * PAGE]);
		const std::vector<u8> erased(PAGE, 0xFF);
		for (u32 block : {1022u, 1023u})
		{
			for (u32 p = 0; p < 16; p++)
				WritePage(block * 16 + p, erased.data());
		}
		// Indirect FAT in cluster 8, FAT clusters 9 to 40.
		std::vector<u8> ifat(1024, 0xFF);
		for (u32 i = 0; i < 32; i++)
			Put32(ifat, i * 4, 9 + i);
		WritePage(16, &ifat[0]);
		WritePage(17, &ifat[512]);
		for (u32 i = 0; i < 32; i++)
		{
			std::vector<u8> fat(1024);
			for (u32 j = 0; j < 256; j++)
			{
				const u32 cluster = i * 256 + j;
				// Cluster 0 is taken by the root directory, and clusters from 8135 up are marked
				// used so that they never count as free.
				Put32(fat, j * 4, cluster == 0 ? END : cluster < 8135 ? FREE : END);
			}
			WritePage((9 + i) * 2, &fat[0]);
			WritePage((9 + i) * 2 + 1, &fat[512]);
		}
		const McTime t = McTime::FromUnix(946684800);
		// The root's "." entry carries the directory's entry count, here 2 for "." and "..",
		// because the root has no entry in a parent to hold it.
		WriteEntry({0, 0}, McEntry(0x8427, 2, 0, ".", t, t));
		WriteEntry({0, 1}, McEntry(0xA426, 0, 0, "..", t, t));
	}

	// Returns the first existing entry of that name among the count slots. Two entries share a
	// cluster, so entry 5 is the second half of chain[2].
	std::optional<McFsTool::Slot> McFsTool::FindChild(u32 cluster, u32 count, const std::string& name) const
	{
		// Slots 0 and 1 are the directory's own "." and "..".
		const std::vector<u32> chain = Chain(cluster);
		for (u32 i = 2; i < count && i / 2 < chain.size(); i++)
		{
			const Slot s{chain[i / 2], i % 2};
			const std::vector<u8> e = ReadEntry(s);
			const u32 mode = Get32(e, 0);
			const char* entryName = reinterpret_cast<const char*>(&e[64]);
			// An erased page reads as all ones and so has the exists bit set too; comparing with
			// END keeps it out.
			if ((mode & 0x8000) && mode != END && std::string(entryName, strnlen(entryName, 32)) == name)
				return s;
		}
		return std::nullopt;
	}

	std::optional<McFsTool::Slot> McFsTool::Find(const std::string& path) const
	{
		std::optional<Slot> slot;
		u32 cluster = Geo().rootCluster;
		u32 count = Get32(ReadEntry({cluster, 0}), 4);
		for (const std::string& part : Split(path))
		{
			slot = FindChild(cluster, count, part);
			if (!slot)
				return std::nullopt;
			const std::vector<u8> e = ReadEntry(*slot);
			cluster = Get32(e, 16);
			count = Get32(e, 4);
		}
		return slot;
	}

	// Adds one to the directory's count and returns the slot for the new entry, which the caller
	// still has to write. Slots of removed entries are not reused.
	McFsTool::Slot McFsTool::AppendSlot(const std::string& parent)
	{
		const std::optional<Slot> dirSlot = parent.empty() ? std::nullopt : Find(parent);
		if (!parent.empty() && !dirSlot)
			throw std::runtime_error("no such directory: " + parent);
		const Slot lengthSlot = dirSlot ? *dirSlot : Slot{Geo().rootCluster, 0};
		std::vector<u8> dirEntry = ReadEntry(lengthSlot);
		const u32 length = Get32(dirEntry, 4);
		std::vector<u32> chain = Chain(Get32(dirEntry, 16));
		// An even count means the last cluster is full. With 2 entries a new cluster is linked and
		// the entry goes to its first half; with 3 it takes the second half of the same cluster.
		if (length % 2 == 0)
		{
			const u32 c = Allocate();
			SetFat(chain.back(), c | 0x80000000u);
			chain.push_back(c);
			const std::vector<u8> blank(PAGE, 0xFF);
			WriteEntry({c, 1}, blank);
		}
		Put32(dirEntry, 4, length + 1);
		WriteEntry(lengthSlot, dirEntry);
		return Slot{chain[length / 2], length % 2};
	}

	void McFsTool::MakeDir(const std::string& parent, const std::string& name, McTime created, McTime modified, u32 mode)
	{
		const u32 c = Allocate();
		// The new directory's position in its parent, kept in its "." entry. It must be read
		// before AppendSlot raises the count: the first directory made in a fresh root gets 2. A
		// parent that is not empty must already exist.
		const u32 index = Get32(ReadEntry(parent.empty() ? Slot{Geo().rootCluster, 0} : *Find(parent)), 4);
		WriteEntry({c, 0},
			[&]
			{
				std::vector<u8> e = McEntry(0x8427, 0, 0, ".", created, modified);
				Put32(e, 20, index);
				return e;
			}());
		WriteEntry({c, 1}, McEntry(0x8427, 0, 0, "..", created, modified));
		const Slot slot = AppendSlot(parent);
		WriteEntry(slot, McEntry(mode, 2, c, name, created, modified));
	}

	void McFsTool::MakeFile(const std::string& parent, const std::string& name, const std::vector<u8>& data, McTime created,
		McTime modified, u32 mode, u32 attr)
	{
		// Stays END for empty data, so the entry then points to no cluster.
		u32 first = END;
		u32 previous = END;
		for (size_t offset = 0; offset < data.size(); offset += 1024)
		{
			const u32 c = Allocate();
			if (previous == END)
				first = c;
			else
				SetFat(previous, c | 0x80000000u);
			previous = c;
			// The tail of the last cluster is left as 0xFF: 1500 bytes take two clusters, the
			// second with 476 bytes of data and 548 of filler.
			std::vector<u8> cluster(1024, 0xFF);
			std::memcpy(cluster.data(), &data[offset], std::min<size_t>(1024, data.size() - offset));
			WritePage((Geo().allocOffset + c) * 2, &cluster[0]);
			WritePage((Geo().allocOffset + c) * 2 + 1, &cluster[512]);
		}
		const Slot slot = AppendSlot(parent);
		WriteEntry(slot, McEntry(mode, static_cast<u32>(data.size()), first, name, created, modified, attr));
	}

	void McFsTool::Overwrite(const std::string& path, const std::vector<u8>& data, std::optional<McTime> modified)
	{
		// The path must name an existing entry. The chain and the FAT stay as they are; only data
		// pages change, and the entry when a time is given.
		const Slot slot = *Find(path);
		std::vector<u8> e = ReadEntry(slot);
		if (Get32(e, 4) != data.size())
			throw std::runtime_error("length differs");
		const std::vector<u32> chain = Chain(Get32(e, 16));
		for (size_t i = 0; i < chain.size(); i++)
		{
			std::vector<u8> cluster(1024, 0xFF);
			std::memcpy(cluster.data(), &data[i * 1024], std::min<size_t>(1024, data.size() - i * 1024));
			WritePage((Geo().allocOffset + chain[i]) * 2, &cluster[0]);
			WritePage((Geo().allocOffset + chain[i]) * 2 + 1, &cluster[512]);
		}
		if (modified)
		{
			PutTime(e, 24, *modified);
			WriteEntry(slot, e);
		}
	}

	void McFsTool::SetAttributes(const std::string& path, u32 attr)
	{
		const Slot slot = *Find(path);
		std::vector<u8> e = ReadEntry(slot);
		Put32(e, 32, attr);
		WriteEntry(slot, e);
	}

	void McFsTool::FreeTree(Slot slot)
	{
		std::vector<u8> e = ReadEntry(slot);
		const u32 mode = Get32(e, 0);
		const u32 first = Get32(e, 16);
		if ((mode & 0x20) != 0)
		{
			// Children are freed while the directory's own chain is still linked, since their
			// slots are found through it.
			const std::vector<u32> chain = Chain(first);
			const u32 count = Get32(e, 4);
			for (u32 i = 2; i < count && i / 2 < chain.size(); i++)
			{
				const Slot child{chain[i / 2], i % 2};
				if (Get32(ReadEntry(child), 0) & 0x8000)
					FreeTree(child);
			}
		}
		if (first != END)
		{
			// Chain has collected the whole list before the first SetFat, which matters because
			// freeing a cluster erases its link to the next.
			for (u32 c : Chain(first))
				SetFat(c, FREE);
		}
		// The entry keeps its name, length and first cluster, and the parent's count does not
		// drop; lookups and parsing skip it by the cleared bit.
		Put32(e, 0, mode & ~0x8000u);
		WriteEntry(slot, e);
	}

	void McFsTool::Remove(const std::string& path)
	{
		FreeTree(*Find(path));
	}

	void McFsTool::RemoveIn(const std::string& parent, const std::string& name)
	{
		u32 cluster = Geo().rootCluster;
		u32 count = Get32(ReadEntry({cluster, 0}), 4);
		if (!parent.empty())
		{
			const std::vector<u8> e = ReadEntry(*Find(parent));
			cluster = Get32(e, 16);
			count = Get32(e, 4);
		}
		const std::optional<Slot> slot = FindChild(cluster, count, name);
		if (!slot)
			throw std::runtime_error("no such entry: " + name);
		FreeTree(*slot);
	}

	// Fills node with the existing entries in slot order and descends into directories. For a
	// directory, length is its entry count; for a file, its bytes.
	void McFsTool::ParseDir(McNode& node, u32 cluster, u32 count) const
	{
		const std::vector<u32> chain = Chain(cluster);
		for (u32 i = 2; i < count && i / 2 < chain.size(); i++)
		{
			const std::vector<u8> e = ReadEntry({chain[i / 2], i % 2});
			McNode child;
			child.mode = Get32(e, 0);
			if (child.mode == END || !(child.mode & 0x8000))
				continue;
			child.length = Get32(e, 4);
			child.created = GetTime(e, 8);
			child.cluster = Get32(e, 16);
			child.modified = GetTime(e, 24);
			child.attr = Get32(e, 32);
			child.name.assign(reinterpret_cast<const char*>(&e[64]), strnlen(reinterpret_cast<const char*>(&e[64]), 32));
			if (child.IsDir())
			{
				ParseDir(child, child.cluster, child.length);
			}
			else if (child.cluster != END)
			{
				const std::vector<u32> data = Chain(child.cluster);
				for (u32 c : data)
				{
					// Stops once the length is reached: a file of 600 bytes takes 512 from the
					// first page and 88 from the second.
					for (u32 half = 0; half < 2 && child.data.size() < child.length; half++)
					{
						const std::vector<u8> page = ReadPage((Geo().allocOffset + c) * 2 + half);
						child.data.insert(child.data.end(), page.begin(),
							page.begin() + std::min<size_t>(PAGE, child.length - child.data.size()));
					}
				}
			}
			node.children.push_back(std::move(child));
		}
	}

	// The root's mode and count come from its own "." entry; its name and times keep their
	// defaults.
	McNode McFsTool::Parse() const
	{
		McNode root;
		const Geometry g = Geo();
		const std::vector<u8> dot = ReadEntry({g.rootCluster, 0});
		root.mode = Get32(dot, 0);
		root.length = Get32(dot, 4);
		root.cluster = g.rootCluster;
		ParseDir(root, g.rootCluster, root.length);
		return root;
	}
} // namespace sio_test
