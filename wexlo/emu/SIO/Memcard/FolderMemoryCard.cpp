// The folder card's file system: indexing a host folder into a superblock, FAT and directory clusters
// held in memory, mapping raw addresses onto them and onto host files, and the page cache written back
// by a flush.
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Timer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace
{
	constexpr const char* SUPERBLOCK_NAME = "_wexlo_superblock";
	constexpr const char* INDEX_NAME = "_wexlo_index";
	constexpr const char* META_FOLDER_NAME = "_wexlo_meta";
	constexpr const char* META_DIRECTORY_NAME = "_wexlo_meta_directory";
	// 8192 clusters of 1 KiB make an 8 MiB card, the size assumed when the superblock names none.
	constexpr u32 DEFAULT_CLUSTERS = 8192;
	// The largest card the FAT in memory can describe (64 MiB of data).
	constexpr u32 MAX_CLUSTERS = 0x10000;
	// A FAT entry takes 4 bytes, so one 1 KiB FAT cluster describes 256 data clusters. The total
	// also limits the steps of every chain walk below, so a chain that loops back on itself still
	// ends.
	constexpr u32 FAT_ENTRIES = FolderMemoryCard::FatClusterCount * FolderMemoryCard::ClusterSize / 4;
	// Bit 31 of an entry marks its cluster as in use and the other bits name the next cluster:
	// 0x80000005 is in use and continues at cluster 5. The free value has bit 31 clear, the end
	// value has it set.
	constexpr u32 FAT_FREE = 0x7FFFFFFFu;
	constexpr u32 FAT_END = 0xFFFFFFFFu;

	// lstat does not follow a link, so a link shows up as neither a directory nor a regular file
	// and is refused. A path that cannot be examined is refused too, and then isDirectory is not
	// written.
	bool IsLinkOrOther(const std::string& path, bool* isDirectory)
	{
		struct stat st;
		if (::lstat(path.c_str(), &st) != 0)
			return true;
		*isDirectory = S_ISDIR(st.st_mode);
		return !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
	}

	// Names longer than 31 bytes are cut to leave room for the terminator. Bytes after the
	// terminator keep their old content.
	void SetName(MemoryCardFileEntry* entry, std::string_view name)
	{
		const size_t length = std::min<size_t>(name.size(), 31);
		std::memcpy(entry->entry.data.name, name.data(), length);
		entry->entry.data.name[length] = 0;
	}

	void SetDotEntry(MemoryCardFileEntry* entry, u32 mode, const char* name)
	{
		// Clearing the whole entry leaves times, length and cluster at 0. Callers must therefore
		// set a length or entry number after this call, not before.
		std::memset(entry->entry.raw, 0, sizeof(entry->entry.raw));
		entry->entry.data.mode = mode;
		SetName(entry, name);
	}

	// The ECC column code of a byte, with bit 7 marking an odd number of set bits.
	constexpr std::array<u8, 256> MakeEccTable()
	{
		std::array<u8, 256> table{};
		for (u32 b = 0; b < 256; b++)
		{
			u8 mask = 0;
			u32 bits = 0;
			for (u32 n = 0; n < 8; n++)
			{
				if (b & (1u << n))
				{
					// Each set bit n adds n in the high nibble and 7 - n in the low one. The value
					// 0x01 gives 0x07 and, with its odd bit count, the entry 0x87. The value 0x09
					// gives 0x07 ^ 0x34 = 0x33 and, having two bits, stays 0x33.
					mask ^= static_cast<u8>((n << 4) | (7 - n));
					bits++;
				}
			}
			table[b] = static_cast<u8>((mask & 0x77) | ((bits & 1) ? 0x80 : 0));
		}
		return table;
	}
	constexpr std::array<u8, 256> ECC_TABLE = MakeEccTable();

	// Makes the 3 ECC bytes of 128 data bytes: the first from the columns, the other two from the
	// positions of the bytes with odd parity. A run of 0xFF bytes has even parity throughout and
	// gives 0x77, 0x7F, 0x7F.
	void CalculateEcc(u8* ecc, const u8* data)
	{
		const u8 c = 0, l0 = 0, l1 = 0;
		u8 column = c, line0 = l0, line1 = l1;
		for (u32 i = 0; i < 128; i++)
		{
			const u8 value = ECC_TABLE[data[i]];
			column ^= value;
			if (value & 0x80)
			{
				// The two line codes differ by an inversion for each odd byte. If byte 5 is the
				// only odd one, line0 is 0xFA and line1 is 5, which end up as 0x05 and 0x7A.
				line0 = static_cast<u8>(~(line0 ^ i));
				line1 ^= static_cast<u8>(i);
			}
		}
		ecc[0] = static_cast<u8>(~column & 0x77);
		ecc[1] = static_cast<u8>(~line0 & 0x7F);
		ecc[2] = static_cast<u8>(~line1 & 0x7F);
	}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Entries and times

MemoryCardFileEntryDateTime MemoryCardFileEntryDateTime::FromTime(std::time_t time)
{
	// Times are broken down as UTC here and put together as UTC in ToTime, so the host's time zone
	// does not shift them. A time that gmtime_r cannot convert gives an all-zero value.
	MemoryCardFileEntryDateTime t{};
	std::tm tm{};
	if (!gmtime_r(&time, &tm))
		return t;
	// Equality compares raw bytes, so this byte needs a fixed value too.
	t.unused = 0;
	t.second = static_cast<u8>(tm.tm_sec);
	t.minute = static_cast<u8>(tm.tm_min);
	t.hour = static_cast<u8>(tm.tm_hour);
	t.day = static_cast<u8>(tm.tm_mday);
	t.month = static_cast<u8>(tm.tm_mon + 1);
	t.year = static_cast<u16>(tm.tm_year + 1900);
	return t;
}

std::time_t MemoryCardFileEntryDateTime::ToTime() const
{
	std::tm tm{};
	tm.tm_sec = second;
	tm.tm_min = minute;
	tm.tm_hour = hour;
	tm.tm_mday = day;
	// A zeroed entry has month 0 and year 0, which are raised to January 1900 before the
	// conversion. Its day 0 is normalised by timegm to 31 December 1899.
	tm.tm_mon = std::max<int>(month, 1) - 1;
	tm.tm_year = std::max<int>(year, 1900) - 1900;
	return timegm(&tm);
}

bool MemoryCardFileEntryDateTime::operator==(const MemoryCardFileEntryDateTime& other) const
{
	return std::memcmp(this, &other, sizeof(*this)) == 0;
}

std::string_view MemoryCardFileEntry::Name() const
{
	const char* name = reinterpret_cast<const char*>(entry.data.name);
	// The length is bounded by the field, since a name read from a metadata file or written by a
	// guest may lack its terminator. The view points into the entry and is valid no longer than
	// the entry is.
	return std::string_view(name, strnlen(name, sizeof(entry.data.name)));
}

bool MemoryCardFileEntry::IsDotDir() const
{
	const std::string_view name = Name();
	return name == "." || name == "..";
}

// ---------------------------------------------------------------------------------------------------
// Opening and indexing

FolderMemoryCard::FolderMemoryCard()
{
	InitializeInternalData();
}

FolderMemoryCard::~FolderMemoryCard() = default;

void FolderMemoryCard::InitializeInternalData()
{
	// All ones is what erased card memory reads as. It makes IsFormatted false and lets
	// GetSizeInClusters fall back to the default size until a superblock is loaded.
	std::memset(&m_superBlock, 0xFF, sizeof(m_superBlock));
	std::memset(&m_indirectFat, 0xFF, sizeof(m_indirectFat));
	std::memset(&m_fat, 0xFF, sizeof(m_fat));
	std::memset(&m_backupBlock1, 0xFF, sizeof(m_backupBlock1));
	std::memset(&m_backupBlock2, 0xFF, sizeof(m_backupBlock2));
	m_cache.clear();
	m_oldDataCache.clear();
	// The handles are closed before the references they were opened through are dropped. Those
	// references in turn point into m_fileEntryDict, which is cleared last.
	m_lastAccessedFileHandles.CloseAll();
	m_fileMetadataQuickAccess.clear();
	// Every directory cluster of this opening is built afresh, so nothing of an earlier card's
	// entries can reach a new one.
	m_fileEntryDict.clear();
	m_lastAccessedFile = 0;
	m_isEnabled = false;
	m_framesUntilFlush = 0;
	m_filteringEnabled = false;
	m_filteringString.clear();
	m_loggedWriteBeyondCard = false;
}

bool FolderMemoryCard::IsFormatted() const
{
	// One byte of the magic decides. A reset or erased superblock holds 0xFF there.
	return m_superBlock.data.magic[22] == 'o';
}

u32 FolderMemoryCard::GetSizeInClusters() const
{
	const u32 clusters = m_superBlock.data.clustersPerCard;
	// Both a zeroed and an erased size field give 8192.
	return (clusters == 0 || clusters == 0xFFFFFFFFu) ? DEFAULT_CLUSTERS : clusters;
}

u32 FolderMemoryCard::CardPageCount() const
{
	// A cluster has two pages, so the default card has 16384. The limit keeps a superblock with a
	// huge size from letting the page cache grow without bound.
	return std::min(GetSizeInClusters(), MAX_CLUSTERS) * 2;
}

void FolderMemoryCard::Open(std::string fullPath, const WexloConfig::McdOptions& mcdOptions, const u32 sizeInClusters,
	const bool enableFiltering, std::string filter, bool simulateFileWrites)
{
	// The reset comes first, so each early return below leaves a disabled card with no data of the
	// card opened before.
	InitializeInternalData();
	m_performFileWrites = !simulateFileWrites;
	m_folderName = Path::Canonicalize(fullPath);
	if (!mcdOptions.Enabled || mcdOptions.Type != MemoryCardType_Folder)
		return;

	const char* problem = nullptr;
	if (m_folderName.empty())
		problem = "[empty filename]";
	else if (FileSystem::FileExists(m_folderName.c_str()))
		problem = "[is file, should be folder]";
	else if (m_performFileWrites && !FileSystem::DirectoryExists(m_folderName.c_str()) &&
		!FileSystem::CreateDirectoryPath(m_folderName.c_str(), false))
		problem = "[couldn't create folder]";
	if (problem)
	{
		Console.WriteLn(Color_Gray, "McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(std::strlen(problem)), problem);
		return;
	}

	Console.WriteLn(
		Color_Green, "McdSlot %u: [Folder] %.*s", m_slot, static_cast<int>(m_folderName.size()), m_folderName.c_str());
	m_isEnabled = true;
	// The filter is remembered so that ReIndex can tell whether a new request differs from what is
	// indexed now.
	m_filteringEnabled = enableFiltering;
	m_filteringString = std::move(filter);
	LoadMemoryCardData(sizeInClusters, enableFiltering, m_filteringString);
	m_lastAccessedFile = std::time(nullptr);
	// Resizing goes through Save, which starts this countdown at 2, but the pages it cached have
	// already been flushed by LoadMemoryCardData.
	m_framesUntilFlush = 0;
}

void FolderMemoryCard::LoadMemoryCardData(const u32 sizeInClusters, const bool enableFiltering, const std::string& filter)
{
	bool formatted = false;
	const std::string superBlockPath = Path::Combine(m_folderName, SUPERBLOCK_NAME);
	if (IsContained(superBlockPath))
	{
		if (std::FILE* fp = FolderMcd::OpenHostFile(superBlockPath, "rb"))
		{
			const size_t bytesRead = std::fread(&m_superBlock, 1, sizeof(m_superBlock), fp);
			// A short file counts as unformatted even if its magic was read.
			formatted = bytesRead == sizeof(m_superBlock) && IsFormatted();
			std::fclose(fp);
		}
	}

	// A size of 0 keeps the size named by the superblock, which is how ReIndex calls in.
	if (sizeInClusters != 0 && sizeInClusters != GetSizeInClusters())
	{
		SetSizeInClusters(sizeInClusters);
		// The new sizes sit in the page cache until this flush copies them into m_superBlock,
		// where the layout below reads them. The host's superblock file is written by
		// FlushSuperBlock, not here.
		FlushBlock(0);
	}

	// An unformatted card gets no FAT and no files.
	if (!formatted)
		return;

	if (enableFiltering)
		Console.WriteLn(Color_Green, "FolderMcd: Indexing slot %u with filter \"%s\".", m_slot, filter.c_str());
	else
		Console.WriteLn(Color_Green, "FolderMcd: Indexing slot %u without filter.", m_slot);

	// The FAT clusters follow the indirect-FAT cluster one after another.
	const u32 entriesPerCluster =
		std::max<u32>(1, static_cast<u32>(m_superBlock.data.pageLength) * m_superBlock.data.pagesPerCluster / 4);
	// Rounded up: 8192 clusters at 256 entries each take 32 FAT clusters.
	const u32 fatClusters = std::min<u32>((GetSizeInClusters() + entriesPerCluster - 1) / entriesPerCluster, FatClusterCount);
	const u32 pagesPerCluster = std::max<u32>(1, m_superBlock.data.pagesPerCluster);
	// The last cluster that the FAT must stay behind: the indirect-FAT cluster or the end of the
	// first block, whichever is higher. With 16 pages per block and 2 per cluster the block ends
	// at cluster 7.
	const u32 base =
		std::max<u32>(m_superBlock.data.indirectFatClusterList[0], m_superBlock.data.pagesPerBlock / pagesPerCluster - 1);
	for (u32 i = 0; i < fatClusters; i++)
	{
		// Each pass looks for the highest cluster listed so far, skipping unset entries, and takes
		// the one after it. From a base of 8 the list becomes 9, 10, 11 and so on.
		u32 highest = base;
		for (u32 j = 0; j < ClusterSize / 4; j++)
		{
			if (m_indirectFat.data[0][j] != 0xFFFFFFFFu)
				highest = std::max(highest, m_indirectFat.data[0][j]);
		}
		m_indirectFat.data[0][i] = highest + 1;
	}
	// The reset left all ones in the FAT, which reads as in use. Without this loop no free cluster
	// would be found.
	for (u32 i = 0; i < FatEntryCount(); i++)
		SetFat(i, FAT_FREE);

	const u32 rootCluster = m_superBlock.data.rootDirCluster;
	MemoryCardFileEntryCluster& root = DictCluster(rootCluster);
	SetDotEntry(&root.entries[0], MemoryCardFileEntry::DefaultDirMode, ".");
	// The length of the root's "." entry is the number of entries in the root, these two included.
	// Flushes and address lookups start from it.
	root.entries[0].entry.data.length = 2;
	SetDotEntry(&root.entries[1], 0xA426, "..");
	// The root claims its cluster before anything is added, or GetFreeDataCluster could hand it to
	// the first folder.
	SetFat(rootCluster, FAT_END);

	// The null parent marks the top level, where AddFolder takes folders but no loose files.
	AddFolder(&root.entries[0], m_folderName, nullptr, enableFiltering, filter);
}

// Derives the layout from the size. For 8192 clusters the data area starts at cluster 41 and has
// 8192 - 32 - 25 = 8135 clusters, and the backup blocks are 1023 and 1022.
void FolderMemoryCard::SetSizeInClusters(u32 clusters)
{
	SuperBlock superBlock;
	std::memcpy(&superBlock, &m_superBlock, sizeof(superBlock));
	superBlock.data.clustersPerCard = clusters;
	superBlock.data.allocOffset = clusters / 256 + 9;
	superBlock.data.allocEnd = clusters - clusters / 256 - 25;
	superBlock.data.backupBlock1 = clusters / 8 - 1;
	superBlock.data.backupBlock2 = clusters / 8 - 2;
	// The source advances by the data size of a page and the card address by its raw size, because
	// the spare bytes have addresses but are not stored.
	for (u32 i = 0; i < BlockSize / MemoryCardPage::PageSize; i++)
		Save(&superBlock.raw[i * MemoryCardPage::PageSize], i * PageSizeRaw, MemoryCardPage::PageSize);
}

u32 FolderMemoryCard::FatEntryCount() const
{
	return std::min(m_superBlock.data.allocEnd, FAT_ENTRIES);
}

u32 FolderMemoryCard::GetFat(u32 cluster) const
{
	// A link that leads outside the table reads as the end of a chain, so a walk over damaged
	// entries stops.
	if (cluster >= FAT_ENTRIES)
		return FAT_END;
	// Cluster 300 is entry 44 of FAT cluster 1.
	return m_fat.data[0][cluster / (ClusterSize / 4)][cluster % (ClusterSize / 4)];
}

void FolderMemoryCard::SetFat(u32 cluster, u32 value)
{
	if (cluster < FAT_ENTRIES)
		m_fat.data[0][cluster / (ClusterSize / 4)][cluster % (ClusterSize / 4)] = value;
}

u32 FolderMemoryCard::GetAmountDataClusters() const
{
	// The console keeps the last part of the data area (the remainder of the thousands) for itself.
	const s64 allocEnd = FatEntryCount();
	// With 8135 entries this gives 8135 - 135 - 1 = 7999. The signed arithmetic makes a data area
	// below 1000 clusters come out as 0 instead of wrapping.
	return static_cast<u32>(std::max<s64>(0, allocEnd - (allocEnd % 1000) - 1));
}

// Returns the lowest free cluster, or 0xFFFFFFFF when the card is full. Nothing is reserved: until
// the caller marks the cluster with SetFat, the next call returns the same one.
u32 FolderMemoryCard::GetFreeDataCluster() const
{
	const u32 count = GetAmountDataClusters();
	for (u32 i = 0; i < count; i++)
	{
		if (!(GetFat(i) & 0x80000000u))
			return i;
	}
	return 0xFFFFFFFFu;
}

u32 FolderMemoryCard::GetAmountFreeDataClusters() const
{
	const u32 count = GetAmountDataClusters();
	u32 free = 0;
	for (u32 i = 0; i < count; i++)
	{
		if (!(GetFat(i) & 0x80000000u))
			free++;
	}
	return free;
}

// Follows the chain to its last cluster, where AppendFileEntryToDir attaches more. A cluster
// without a successor is returned itself.
u32 FolderMemoryCard::GetLastClusterOfData(const u32 cluster) const
{
	u32 current = cluster;
	for (u32 steps = 0; steps < FAT_ENTRIES; steps++)
	{
		const u32 next = GetFat(current);
		if (next == FAT_END || next == FAT_FREE)
			break;
		current = next & 0x7FFFFFFFu;
	}
	return current;
}

u32 FolderMemoryCard::GetDataClusterSize() const
{
	const u32 size = static_cast<u32>(m_superBlock.data.pageLength) * m_superBlock.data.pagesPerCluster;
	// Callers divide by this size, so a superblock with a zero field gets the standard cluster
	// size.
	return size == 0 ? ClusterSize : size;
}

// Finds a directory cluster or creates it filled with zeros. Callers hold references and entry
// pointers while later calls insert more clusters, so the container must not move its elements.
MemoryCardFileEntryCluster& FolderMemoryCard::DictCluster(u32 cluster)
{
	auto it = m_fileEntryDict.find(cluster);
	if (it == m_fileEntryDict.end())
	{
		it = m_fileEntryDict.emplace(cluster, MemoryCardFileEntryCluster{}).first;
		std::memset(&it->second, 0, sizeof(it->second));
	}
	return it->second;
}

MemoryCardFileEntry* FolderMemoryCard::AppendFileEntryToDir(const MemoryCardFileEntry* const dirEntry)
{
	const u32 last = GetLastClusterOfData(dirEntry->entry.data.cluster);
	// A directory cluster holds two entries. With an odd length the second half of the last
	// cluster is free; with an even one a new cluster is needed. A folder of length 2 gets a new
	// cluster for its third entry, and the fourth then goes beside it.
	if (dirEntry->entry.data.length % 2 == 1)
		return &DictCluster(last).entries[1];

	const u32 cluster = GetFreeDataCluster();
	if (cluster == 0xFFFFFFFFu)
		return nullptr;
	// The old end now points to the new cluster, which becomes the end. The directory's length is
	// left to the caller, which raises it once the entry is kept.
	SetFat(last, cluster | 0x80000000u);
	SetFat(cluster, FAT_END);
	return &DictCluster(cluster).entries[0];
}

// Lists a host folder in card order. The sort key is (is file, number), so folders come first in
// the order found, and files follow by the order in the index. Files without one get -1, -2, -3 as
// they are found, so they stand before files with positive orders, the last found first.
std::vector<FolderMemoryCard::EnumeratedFileEntry> FolderMemoryCard::GetOrderedFiles(const std::string& dirPath) const
{
	FileSystem::FindResultsArray results;
	FileSystem::FindFiles(
		dirPath.c_str(), "*", FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_HIDDEN | FINDFILES_RELATIVE_NAMES, &results);

	// The folder's own index is read once for all its files.
	std::optional<YAMLTree> folderIndex;
	// Kept apart from the optional because loading can yield nothing, and a missing index should
	// not be looked for again at every file.
	bool folderIndexLoaded = false;

	std::map<std::pair<bool, s64>, EnumeratedFileEntry> sorted;
	s64 folderNumber = 0;
	s64 fileNumber = 0;
	for (const FILESYSTEM_FIND_DATA& found : results)
	{
		if (found.file_name.starts_with("_wexlo_"))
			continue;
		const std::string path = Path::Combine(dirPath, found.file_name);
		bool isDirectory = false;
		// A link may name anything on the host: it stays off the card, as do pipes and devices.
		if (IsLinkOrOther(path, &isDirectory))
			continue;

		EnumeratedFileEntry entry{found.file_name, found.change_time, found.modification_time, !isDirectory};
		if (isDirectory)
		{
			const std::string indexPath = Path::Combine(path, INDEX_NAME);
			FolderMcd::GuardYaml(indexPath,
				[&]
				{
					std::optional<YAMLTree> index = FolderMcd::LoadYamlFile(indexPath);
					// An index that loads but is empty or not a map is rebuilt and read again. A
					// folder without any index keeps its host times.
					if (index && !(index->root.IsMap() && index->root.size() > 0))
					{
						if (IsContained(indexPath))
							AttemptToRecreateIndexFile(path);
						index = FolderMcd::LoadYamlFile(indexPath);
					}
					if (index && index->root.IsMap())
					{
						// Either key may hold the folder's own times. A value missing there leaves
						// the host's time in place.
						std::optional<YAML::Node> times = FolderMcd::FindChild(index->root, "%ROOT");
						if (!times)
							times = FolderMcd::FindChild(index->root, "$ROOT");
						if (times)
						{
							entry.m_timeCreated = FolderMcd::GetInteger(*times, "timeCreated").value_or(entry.m_timeCreated);
							entry.m_timeModified = FolderMcd::GetInteger(*times, "timeModified").value_or(entry.m_timeModified);
						}
					}
				});
			sorted.emplace(std::make_pair(false, ++folderNumber), std::move(entry));
		}
		else
		{
			if (!folderIndexLoaded)
			{
				folderIndex = FolderMcd::LoadYamlFile(Path::Combine(dirPath, INDEX_NAME));
				folderIndexLoaded = true;
			}
			s64 order = -(++fileNumber);
			if (folderIndex && folderIndex->root.IsMap())
			{
				FolderMcd::GuardYaml(dirPath,
					[&]
					{
						if (const std::optional<YAML::Node> record = FolderMcd::FindChild(folderIndex->root, found.file_name))
						{
							entry.m_timeCreated = FolderMcd::GetInteger(*record, "timeCreated").value_or(entry.m_timeCreated);
							entry.m_timeModified = FolderMcd::GetInteger(*record, "timeModified").value_or(entry.m_timeModified);
							order = FolderMcd::GetInteger(*record, "order").value_or(order);
						}
					});
			}
			sorted.emplace(std::make_pair(true, order), std::move(entry));
		}
	}

	std::vector<EnumeratedFileEntry> ordered;
	ordered.reserve(sorted.size());
	for (auto& [key, entry] : sorted)
		ordered.push_back(std::move(entry));
	return ordered;
}

u32 FolderMemoryCard::CalculateRequiredClustersOfDirectory(const std::string& dirPath) const
{
	FileSystem::FindResultsArray results;
	FileSystem::FindFiles(
		dirPath.c_str(), "*", FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_HIDDEN | FINDFILES_RELATIVE_NAMES, &results);
	const u32 clusterSize = GetDataClusterSize();
	// The count starts with the "." and ".." entries. A folder of three files of 1500 bytes has 5
	// entries in 3 clusters and 2 clusters per file, so it needs 9.
	u64 entries = 2;
	u64 clusters = 0;
	for (const FILESYSTEM_FIND_DATA& found : results)
	{
		if (found.file_name.starts_with("_wexlo_"))
			continue;
		const std::string path = Path::Combine(dirPath, found.file_name);
		bool isDirectory = false;
		if (IsLinkOrOther(path, &isDirectory))
			continue;
		entries++;
		if (isDirectory)
			clusters += CalculateRequiredClustersOfDirectory(path);
		else
			clusters += (std::min<u64>(found.size, 0xFFFFFFFFu) + clusterSize - 1) / clusterSize;
	}
	// The sum is held at the top of 32 bits, so that an enormous folder is refused as too large
	// instead of wrapping to a small number.
	return static_cast<u32>(std::min<u64>(clusters + (entries + 1) / 2, 0xFFFFFFFFu));
}

// Builds the card directory for one host folder: subfolders first, each filled by a recursive
// call, then the folder's files. A folder or file that does not fit is reported and left out, and
// the loop goes on, so a smaller one after it may still be added.
bool FolderMemoryCard::AddFolder(MemoryCardFileEntry* const dirEntry, const std::string& dirPath,
	MemoryCardFileMetadataReference* parent, const bool enableFiltering, const std::string_view filter)
{
	if (!FileSystem::DirectoryExists(dirPath.c_str()))
		return false;

	std::vector<std::string> filterParts;
	if (enableFiltering)
	{
		// The filter is a list of name parts split at slashes, added to two fixed parts. The
		// filter "ABC/DEF" gives four parts, and a folder is indexed when its name contains at
		// least one of them. An empty part lets every folder through.
		const std::string matches =
			filter.empty() ? std::string("DATA-SYSTEM/BWNETCNF") : fmt::format("DATA-SYSTEM/BWNETCNF/{}", filter);
		size_t start = 0;
		while (true)
		{
			const size_t slash = matches.find('/', start);
			filterParts.push_back(matches.substr(start, slash - start));
			if (slash == std::string::npos)
				break;
			start = slash + 1;
		}
	}

	const std::vector<EnumeratedFileEntry> files = GetOrderedFiles(dirPath);
	// Positions 0 and 1 of the parent are taken by the dot entries.
	u32 entryNumber = 2;
	for (const EnumeratedFileEntry& file : files)
	{
		if (file.m_isFile)
			continue;
		if (enableFiltering &&
			std::none_of(filterParts.begin(), filterParts.end(),
				[&file](const std::string& part) { return part.empty() || file.m_fileName.find(part) != std::string::npos; }))
			continue;

		const std::string folderPath = Path::Combine(dirPath, file.m_fileName);
		// One more cluster is needed when the parent's last entry cluster is full, which is the
		// case AppendFileEntryToDir allocates for. The check covers the whole subtree before
		// anything is claimed.
		const u64 needed =
			static_cast<u64>(CalculateRequiredClustersOfDirectory(folderPath)) + (dirEntry->entry.data.length % 2 == 0 ? 1 : 0);
		if (needed > GetAmountFreeDataClusters())
		{
			Console.Warning("%s", fmt::format("FolderMcd: Memory Card is full, could not add: {}", file.m_fileName).c_str());
			continue;
		}

		MemoryCardFileEntry* const newDirEntry = AppendFileEntryToDir(dirEntry);
		if (!newDirEntry)
			continue;
		dirEntry->entry.data.length++;

		bool haveName = false;
		const std::string metaPath = Path::Combine(folderPath, META_DIRECTORY_NAME);
		std::FILE* metaFile = IsContained(metaPath) ? FolderMcd::OpenHostFile(metaPath, "rb") : nullptr;
		if (metaFile)
		{
			// If fewer than 96 bytes were read, the name is taken from the host folder instead.
			haveName = std::fread(newDirEntry->entry.raw, 1, sizeof(newDirEntry->entry.raw), metaFile) >= 96;
			std::fclose(metaFile);
		}
		else
		{
			newDirEntry->entry.data.mode = MemoryCardFileEntry::DefaultDirMode;
			newDirEntry->entry.data.timeCreated = MemoryCardFileEntryDateTime::FromTime(file.m_timeCreated);
			newDirEntry->entry.data.timeModified = MemoryCardFileEntryDateTime::FromTime(file.m_timeModified);
		}
		if (!haveName)
			SetName(newDirEntry, file.m_fileName);

		// Length and cluster are set after the metadata is loaded, because stored values describe
		// an earlier layout. The entries are counted and the clusters allotted anew at each
		// opening.
		newDirEntry->entry.data.length = 2;
		const u32 cluster = GetFreeDataCluster();
		SetFat(cluster, FAT_END);
		newDirEntry->entry.data.cluster = cluster;

		MemoryCardFileEntryCluster& subDir = DictCluster(cluster);
		SetDotEntry(&subDir.entries[0], MemoryCardFileEntry::DefaultDirMode, ".");
		// The folder's "." entry records its position in the parent, so the first folder gets 2.
		subDir.entries[0].entry.data.entry = entryNumber;
		SetDotEntry(&subDir.entries[1], MemoryCardFileEntry::DefaultDirMode, "..");

		// Children keep this address as their parent, so the map must not move its elements. The
		// position 0xFFFFFFFF marks a directory, which ReadFromFile and WriteToFile refuse.
		MemoryCardFileMetadataReference* const dirRef = &m_fileMetadataQuickAccess[cluster];
		*dirRef = {parent, newDirEntry, 0xFFFFFFFFu};
		// Filtering applies to the top level alone: a folder that passed is taken with everything
		// in it.
		AddFolder(newDirEntry, folderPath, dirRef, false, {});
		entryNumber++;
	}

	if (parent)
	{
		for (const EnumeratedFileEntry& file : files)
		{
			if (file.m_isFile && AddFile(dirEntry, dirPath, file, parent))
				entryNumber++;
		}
	}
	return true;
}

bool FolderMemoryCard::AddFile(MemoryCardFileEntry* const dirEntry, const std::string& dirPath,
	const EnumeratedFileEntry& fileEntry, MemoryCardFileMetadataReference* parent)
{
	const std::string filePath = Path::Combine(dirPath, fileEntry.m_fileName);
	const std::string relativeFilePath =
		filePath.size() > m_folderName.size() ? filePath.substr(m_folderName.size() + 1) : filePath;
	// The file is opened here to learn its size and to leave out files that cannot be read.
	std::FILE* file = IsContained(filePath) ? FolderMcd::OpenHostFile(filePath, "rb") : nullptr;
	if (!file)
	{
		Console.WriteLn("FolderMcd: Could not open file: %s", relativeFilePath.c_str());
		return false;
	}
	const s64 hostSize = FileSystem::FSize64(file);
	std::fclose(file);

	const u32 fileSize = static_cast<u32>(std::clamp<s64>(hostSize, 0, 0xFFFFFFFF));
	const u32 clusterSize = GetDataClusterSize();
	// Rounded up: 1025 bytes take 2 clusters and an empty file takes none.
	const u64 clusters = (static_cast<u64>(fileSize) + clusterSize - 1) / clusterSize;
	const u64 needed = clusters + (dirEntry->entry.data.length % 2 == 0 ? 1 : 0);
	if (needed > GetAmountFreeDataClusters())
	{
		Console.Warning("%s", fmt::format("FolderMcd: Memory Card is full, could not add: {}", relativeFilePath).c_str());
		return false;
	}

	MemoryCardFileEntry* const newFileEntry = AppendFileEntryToDir(dirEntry);
	if (!newFileEntry)
		return false;
	std::memset(newFileEntry->entry.raw, 0, sizeof(newFileEntry->entry.raw));

	bool haveName = false;
	const std::string metaPath = Path::Combine(Path::Combine(dirPath, META_FOLDER_NAME), fileEntry.m_fileName);
	std::FILE* metaFile = IsContained(metaPath) ? FolderMcd::OpenHostFile(metaPath, "rb") : nullptr;
	if (metaFile)
	{
		haveName = std::fread(newFileEntry->entry.raw, 1, sizeof(newFileEntry->entry.raw), metaFile) >= 96;
		std::fclose(metaFile);
	}
	else
	{
		newFileEntry->entry.data.mode = MemoryCardFileEntry::DefaultFileMode;
		newFileEntry->entry.data.timeCreated = MemoryCardFileEntryDateTime::FromTime(fileEntry.m_timeCreated);
		newFileEntry->entry.data.timeModified = MemoryCardFileEntryDateTime::FromTime(fileEntry.m_timeModified);
	}
	if (!haveName)
		SetName(newFileEntry, fileEntry.m_fileName);

	// The length comes from the host file, not from the metadata, so a file changed on the host
	// appears with its present size.
	newFileEntry->entry.data.length = fileSize;
	if (fileSize == 0)
	{
		// An empty file has no chain. The function below then returns no reference for it, and no
		// handle is opened.
		newFileEntry->entry.data.cluster = 0xFFFFFFFFu;
	}
	else
	{
		u32 cluster = GetFreeDataCluster();
		SetFat(cluster, FAT_END);
		newFileEntry->entry.data.cluster = cluster;
		// Each cluster is marked as the end before the next search, which would otherwise return
		// it again. A file on clusters 10, 11 and 12 gets the entries 0x8000000B, 0x8000000C and
		// 0xFFFFFFFF.
		for (u64 i = 1; i < clusters; i++)
		{
			const u32 next = GetFreeDataCluster();
			SetFat(cluster, next | 0x80000000u);
			SetFat(next, FAT_END);
			cluster = next;
		}
	}

	if (MemoryCardFileMetadataReference* const fileRef = AddFileEntryToMetadataQuickAccess(newFileEntry, parent))
		m_lastAccessedFileHandles.ReOpen(m_folderName, fileRef);

	dirEntry->entry.data.length++;
	return true;
}

// Maps every cluster of a file to its entry and to its position in the chain. An address in the
// middle of a file then leads to the host offset without walking the FAT: position 3 starts at
// byte 3072.
MemoryCardFileMetadataReference* FolderMemoryCard::AddFileEntryToMetadataQuickAccess(
	MemoryCardFileEntry* const entry, MemoryCardFileMetadataReference* const parent)
{
	u32 cluster = entry->entry.data.cluster;
	if (cluster == 0xFFFFFFFFu)
		return nullptr;

	const u32 firstCluster = cluster;
	for (u32 position = 0; position < FAT_ENTRIES; position++)
	{
		m_fileMetadataQuickAccess[cluster] = {parent, entry, position};
		const u32 next = GetFat(cluster);
		if (next == FAT_END || next == FAT_FREE)
			break;
		cluster = next & 0x7FFFFFFFu;
	}
	return &m_fileMetadataQuickAccess[firstCluster];
}

// ---------------------------------------------------------------------------------------------------
// Address mapping, reads and writes

u8* FolderMemoryCard::GetSystemBlockPointer(const u32 adr)
{
	// Returns the place in memory that backs an address, or null for file data and unused
	// clusters, which the callers then look for in a host file. The address must lie in the data
	// part of its page, not in the spare bytes.
	const u32 cluster = adr / ClusterSizeRaw;
	const u32 page = adr / PageSizeRaw;
	const u32 offset = adr % PageSizeRaw;
	const u32 allocOffset = m_superBlock.data.allocOffset;
	// Summed in 64 bits because both fields are all ones on an unformatted card.
	const u64 allocEnd = static_cast<u64>(allocOffset) + m_superBlock.data.allocEnd;

	if (cluster < allocOffset || cluster >= allocEnd)
	{
		if (adr < BlockSizeRaw)
			return &m_superBlock.raw[page * MemoryCardPage::PageSize + offset];
		const u32 block = adr / BlockSizeRaw;
		if (block == m_superBlock.data.backupBlock1)
			return &m_backupBlock1.raw[(page % PagesPerBlock) * MemoryCardPage::PageSize + offset];
		if (block == m_superBlock.data.backupBlock2)
			return &m_backupBlock2.raw[(page % PagesPerBlock) * MemoryCardPage::PageSize + offset];
		if (cluster == m_superBlock.data.indirectFatClusterList[0])
			return &m_indirectFat.raw[0][(page % 2) * MemoryCardPage::PageSize + offset];
		for (u32 i = 0; i < FatClusterCount; i++)
		{
			if (cluster == m_indirectFat.data[0][i])
				return &m_fat.raw[0][i][(page % 2) * MemoryCardPage::PageSize + offset];
		}
		return nullptr;
	}

	const u32 fatCluster = cluster - allocOffset;
	// A free cluster belongs to no directory, so the search is skipped.
	if (!(GetFat(fatCluster) & 0x80000000u))
		return nullptr;
	const u32 rootCluster = m_superBlock.data.rootDirCluster;
	const u32 rootLength = DictCluster(rootCluster).entries[0].entry.data.length;
	MemoryCardFileEntryCluster* const dirCluster = GetFileEntryCluster(rootCluster, fatCluster, rootLength);
	if (!dirCluster)
		return nullptr;
	// The two pages of a directory cluster are its two entries, the even page being the first.
	return &reinterpret_cast<u8*>(dirCluster)[(page % 2) * MemoryCardPage::PageSize + offset];
}

MemoryCardFileEntryCluster* FolderMemoryCard::GetFileEntryCluster(
	const u32 currentCluster, const u32 searchCluster, const u32 fileCount)
{
	// Whether the cluster belongs to a directory reachable from the root. The walk keeps its own
	// stack, and enters each directory once, so a malformed card cannot make it loop or recurse deeply.
	std::vector<std::pair<u32, u32>> pending{{currentCluster, fileCount}};
	std::set<u32> entered{currentCluster};
	while (!pending.empty())
	{
		auto [cluster, remaining64] = pending.back();
		pending.pop_back();
		// Signed because it drops by 2 for each cluster and may pass below 0. No entries are read
		// from then on, but the rest of the chain is still compared, so a cluster linked beyond
		// the counted length is found as well.
		s64 remaining = remaining64;
		for (u32 steps = 0; steps < FAT_ENTRIES; steps++)
		{
			if (cluster == searchCluster)
				return &DictCluster(searchCluster);
			// Looked up without DictCluster, so that a search does not create clusters.
			auto it = m_fileEntryDict.find(cluster);
			if (it != m_fileEntryDict.end())
			{
				for (u32 index = 0; index < 2 && static_cast<s64>(index) < remaining; index++)
				{
					const MemoryCardFileEntry& entry = it->second.entries[index];
					// Dot entries are passed over because they lead back to directories already on
					// the way.
					if (entry.entry.data.mode == 0xFFFFFFFFu || (entry.entry.data.mode & 0x8020) != 0x8020 || entry.IsDotDir())
						continue;
					if (entered.insert(entry.entry.data.cluster).second)
						pending.emplace_back(entry.entry.data.cluster, entry.entry.data.length);
				}
			}
			const u32 next = GetFat(cluster);
			if (next == FAT_END || next == FAT_FREE)
				break;
			cluster = next & 0x7FFFFFFFu;
			remaining -= 2;
		}
	}
	return nullptr;
}

void FolderMemoryCard::ReadPageData(u8* dest, u32 page)
{
	const u32 adr = page * PageSizeRaw;
	// The cache comes first because it holds writes that neither the tables nor the host file have
	// yet. A page that no source can supply reads as erased.
	if (auto it = m_cache.find(page); it != m_cache.end())
		std::memcpy(dest, it->second.raw, MemoryCardPage::PageSize);
	else if (const u8* src = GetSystemBlockPointer(adr))
		std::memcpy(dest, src, MemoryCardPage::PageSize);
	else if (!ReadFromFile(dest, adr, MemoryCardPage::PageSize))
		std::memset(dest, 0xFF, MemoryCardPage::PageSize);
}

bool FolderMemoryCard::ReadFromFile(u8* dest, u32 adr, u32 dataLength)
{
	const u32 cluster = adr / ClusterSizeRaw;
	if (cluster < m_superBlock.data.allocOffset)
		return false;
	const u32 fatCluster = cluster - m_superBlock.data.allocOffset;
	if (!(GetFat(fatCluster) & 0x80000000u))
		return false;
	auto it = m_fileMetadataQuickAccess.find(fatCluster);
	if (it == m_fileMetadataQuickAccess.end() || !it->second.entry->IsFile() || it->second.consecutiveCluster == 0xFFFFFFFFu)
		return false;

	std::FILE* file = m_lastAccessedFileHandles.ReOpen(m_folderName, &it->second);
	if (!file)
		return false;

	const u32 page = adr / PageSizeRaw;
	// For position 3, an odd page and offset 16 this is 3 * 1024 + 512 + 16 = 3600.
	const u64 fileOffset =
		static_cast<u64>(it->second.consecutiveCluster) * ClusterSize + (page % 2) * MemoryCardPage::PageSize + adr % PageSizeRaw;
	// Reads in sequence already stand at the right offset and need no seek.
	if (FileSystem::FTell64(file) != static_cast<s64>(fileOffset) &&
		FileSystem::FSeek64(file, static_cast<s64>(fileOffset), SEEK_SET) != 0)
		return false;
	const size_t bytesRead = std::fread(dest, 1, dataLength, file);
	if (bytesRead < dataLength)
	{
		// The end-of-file state is cleared because the handle is kept for later calls. The part of
		// the page beyond the file's end reads as 0xFF.
		std::clearerr(file);
		std::memset(dest + bytesRead, 0xFF, dataLength - bytesRead);
	}
	return bytesRead > 0;
}

bool FolderMemoryCard::WriteToFile(const u8* src, u32 adr, u32 dataLength)
{
	const u32 cluster = adr / ClusterSizeRaw;
	if (cluster < m_superBlock.data.allocOffset)
		return false;
	const u32 fatCluster = cluster - m_superBlock.data.allocOffset;
	if (!(GetFat(fatCluster) & 0x80000000u))
		return false;
	auto it = m_fileMetadataQuickAccess.find(fatCluster);
	if (it == m_fileMetadataQuickAccess.end() || !it->second.entry->IsFile() || it->second.consecutiveCluster == 0xFFFFFFFFu)
		return false;
	// With writes simulated, the page counts as written and the host file is not opened.
	if (!m_performFileWrites)
		return true;

	std::FILE* file = m_lastAccessedFileHandles.ReOpen(m_folderName, &it->second, true);
	if (!file)
		return false;

	const u32 page = adr / PageSizeRaw;
	const u64 fileOffset =
		static_cast<u64>(it->second.consecutiveCluster) * ClusterSize + (page % 2) * MemoryCardPage::PageSize + adr % PageSizeRaw;
	const u64 length = it->second.entry->entry.data.length;
	// The write is clipped to the length in the directory entry, so the padding of the last
	// cluster does not lengthen the host file. With a length of 1500, the page at 1024 writes 476
	// bytes, and the page at 1536 writes nothing.
	const u64 start = std::min(length, fileOffset);
	const u64 end = std::min(length, fileOffset + dataLength);

	const s64 fileSize = FileSystem::FSize64(file);
	// Pages need not arrive in file order. If the host file ends before this page starts, the gap
	// is filled with 0xFF first.
	if (fileSize >= 0 && static_cast<u64>(fileSize) < start)
	{
		if (FileSystem::FSeek64(file, 0, SEEK_END) == 0)
		{
			u8 fill[MemoryCardPage::PageSize];
			std::memset(fill, 0xFF, sizeof(fill));
			for (u64 remaining = start - static_cast<u64>(fileSize); remaining > 0;)
			{
				const size_t chunk = static_cast<size_t>(std::min<u64>(remaining, sizeof(fill)));
				if (std::fwrite(fill, 1, chunk, file) != chunk)
					break;
				remaining -= chunk;
			}
		}
	}
	if (FileSystem::FTell64(file) != static_cast<s64>(start) && FileSystem::FSeek64(file, static_cast<s64>(start), SEEK_SET) != 0)
		return true;
	if (end > start)
		std::fwrite(src, 1, static_cast<size_t>(end - start), file);
	return true;
}

bool FolderMemoryCard::Read(u8* dest, u32 adr, int size)
{
	// 64 bits let a read that runs past the 32-bit address range be noticed below, where the rest
	// is filled with 0xFF, instead of wrapping to the card's start.
	u64 address = adr;
	u64 remaining = size > 0 ? static_cast<u64>(size) : 0;
	while (remaining > 0)
	{
		const u32 offset = static_cast<u32>(address % PageSizeRaw);
		// Each pass stays within one raw page, whose data part and spare part are served
		// separately.
		const u32 length = static_cast<u32>(std::min<u64>(remaining, PageSizeRaw - offset));
		const u32 page = static_cast<u32>(address / PageSizeRaw);
		if (address + length > 0xFFFFFFFFull + 1)
		{
			std::memset(dest, 0xFF, remaining);
			break;
		}

		if (offset < MemoryCardPage::PageSize)
		{
			const u32 dataLength = std::min(MemoryCardPage::PageSize - offset, length);
			if (auto it = m_cache.find(page); it != m_cache.end())
				std::memcpy(dest, &it->second.raw[offset], dataLength);
			else if (const u8* src = GetSystemBlockPointer(static_cast<u32>(address)))
				std::memcpy(dest, src, dataLength);
			else if (!ReadFromFile(dest, static_cast<u32>(address), dataLength))
				std::memset(dest, 0xFF, dataLength);
		}

		if (offset + length > MemoryCardPage::PageSize)
		{
			// The spare area is computed from the page's data; a read that starts inside it takes the
			// ECC bytes from its own position on.
			u8 data[MemoryCardPage::PageSize];
			ReadPageData(data, page);
			u8 ecc[EccSize];
			std::memset(ecc, 0xFF, sizeof(ecc));
			// Four quarters of 128 bytes give 12 ECC bytes. The rest of the spare area stays 0xFF.
			for (u32 quarter = 0; quarter < 4; quarter++)
				CalculateEcc(&ecc[quarter * 3], &data[quarter * 128]);
			// A read of 8 bytes from offset 520 copies ECC bytes 8 to 15 to the start of dest. A
			// read of the whole raw page puts byte 0 at dest + 512.
			const u32 spareStart = std::max(offset, MemoryCardPage::PageSize);
			std::memcpy(dest + (spareStart - offset), &ecc[spareStart - MemoryCardPage::PageSize], offset + length - spareStart);
		}

		dest += length;
		address += length;
		remaining -= length;
	}
	m_framesUntilFlush = 2;
	return true;
}

// Writes go to the page cache and reach the tables and host files at a flush. Spare bytes are
// skipped, since Read computes them from the data.
bool FolderMemoryCard::Save(const u8* src, u32 adr, int size)
{
	u64 address = adr;
	u64 remaining = size > 0 ? static_cast<u64>(size) : 0;
	while (remaining > 0)
	{
		const u32 offset = static_cast<u32>(address % PageSizeRaw);
		const u32 length = static_cast<u32>(std::min<u64>(remaining, PageSizeRaw - offset));
		const u64 page = address / PageSizeRaw;
		if (offset < MemoryCardPage::PageSize)
		{
			if (page >= CardPageCount())
			{
				// Nothing would ever flush such a page: it would stay in memory until the card closes.
				if (!m_loggedWriteBeyondCard)
				{
					Console.Warning("FolderMcd: Dropping writes beyond the end of the card in slot %u (page %llu).", m_slot,
						static_cast<unsigned long long>(page));
					m_loggedWriteBeyondCard = true;
				}
			}
			else
			{
				const u32 pageNumber = static_cast<u32>(page);
				auto it = m_cache.find(pageNumber);
				if (it == m_cache.end())
				{
					// The first write to a page loads its present content, so that a partial write
					// keeps the other bytes. The same content is kept as the old copy, against
					// which a flush finds pages that did not change.
					MemoryCardPage current;
					ReadPageData(current.raw, pageNumber);
					it = m_cache.emplace(pageNumber, current).first;
					m_oldDataCache[pageNumber] = current;
				}
				std::memcpy(&it->second.raw[offset], src, std::min(MemoryCardPage::PageSize - offset, length));
			}
		}
		src += length;
		address += length;
		remaining -= length;
	}
	m_lastAccessedFile = std::time(nullptr);
	m_framesUntilFlush = 2;
	return true;
}

bool FolderMemoryCard::EraseBlock(u32 adr)
{
	u8 erased[MemoryCardPage::PageSize];
	std::memset(erased, 0xFF, sizeof(erased));
	// Any address within the block erases the whole block.
	const u32 blockStart = (adr / BlockSizeRaw) * BlockSizeRaw;
	// The erased pages are cached like other writes. If the same data is then written back, each
	// page equals its old copy again and the flush can drop it.
	for (u32 i = 0; i < PagesPerBlock; i++)
		Save(erased, blockStart + i * PageSizeRaw, MemoryCardPage::PageSize);
	return true;
}

// ---------------------------------------------------------------------------------------------------
// Write-back

bool FolderMemoryCard::FlushPage(const u32 page)
{
	// The result tells whether the page was cached, not whether a host file took it. The page
	// leaves the cache in either case.
	auto it = m_cache.find(page);
	if (it == m_cache.end())
		return false;
	const u64 adr = static_cast<u64>(page) * PageSizeRaw;
	if (adr <= 0xFFFFFFFFu)
	{
		// What the page maps to depends on the tables as they are at this moment, which is why
		// Flush brings the tables up to date before file data.
		if (u8* dest = GetSystemBlockPointer(static_cast<u32>(adr)))
			std::memcpy(dest, it->second.raw, MemoryCardPage::PageSize);
		else
			WriteToFile(it->second.raw, static_cast<u32>(adr), MemoryCardPage::PageSize);
	}
	m_cache.erase(it);
	return true;
}

bool FolderMemoryCard::FlushBlock(const u32 block)
{
	bool flushed = false;
	// The call stands to the right of |=, so it runs for every page even after one has returned
	// true.
	for (u32 i = 0; i < PagesPerBlock; i++)
		flushed |= FlushPage(block * PagesPerBlock + i);
	return flushed;
}

void FolderMemoryCard::FlushSuperBlock()
{
	// The flush is the first operand, so the superblock in memory is updated even when host writes
	// are simulated. The host file is rewritten when block 0 had cached pages.
	if (FlushBlock(0) && m_performFileWrites)
	{
		const std::string path = Path::Combine(m_folderName, SUPERBLOCK_NAME);
		if (!IsContained(path))
			return;
		if (std::FILE* fp = FolderMcd::OpenHostFile(path, "wb"))
		{
			std::fwrite(&m_superBlock.raw, 1, sizeof(m_superBlock.raw), fp);
			std::fclose(fp);
		}
	}
}

// Writes the cache back in order of dependence. The superblock locates the FAT, the FAT gives the
// directory chains, and the directory entries tell which host file a data page belongs to. Data
// written earlier would be mapped through outdated tables.
void FolderMemoryCard::Flush()
{
	if (m_cache.empty())
		return;

	Console.WriteLn("FolderMcd: Writing data for slot %u to file system...", m_slot);
	Common::Timer timer;

	// The directory tree is copied before any page is flushed, because afterwards the old entries
	// are gone and deleted files could not be told from files that never existed.
	std::vector<MemoryCardFileEntryTreeNode> oldFileEntries;
	if (IsFormatted())
	{
		const u32 rootCluster = m_superBlock.data.rootDirCluster;
		CopyEntryDictIntoTree(&oldFileEntries, rootCluster, DictCluster(rootCluster).entries[0].entry.data.length);
	}

	FlushSuperBlock();
	if (!IsFormatted())
		return;

	FlushBlock(m_superBlock.data.backupBlock1);
	FlushBlock(m_superBlock.data.backupBlock2);
	// A first word other than all ones in the second backup block means that a save was under way.
	// The flush stops there, and the remaining pages stay cached for a later one.
	u32 backupInUse;
	std::memcpy(&backupInUse, m_backupBlock2.raw, sizeof(backupInUse));
	if (backupInUse != 0xFFFFFFFFu)
	{
		Console.Warning("FolderMcd: Aborting flush of slot %u, emulation was interrupted during save process!", m_slot);
		return;
	}

	const u32 clusterCount = GetSizeInClusters();
	const u32 indirectFatCluster = m_superBlock.data.indirectFatClusterList[0];
	// Cluster 0 lies in the superblock's block, and an unset list entry of 0xFFFFFFFF fails the
	// upper bound.
	if (indirectFatCluster != 0 && indirectFatCluster < clusterCount)
	{
		FlushPage(indirectFatCluster * 2);
		FlushPage(indirectFatCluster * 2 + 1);
	}
	for (u32 i = 0; i < ClusterSize / 4; i++)
	{
		const u32 fatCluster = m_indirectFat.data[0][i];
		if (fatCluster != 0 && fatCluster < clusterCount)
		{
			FlushPage(fatCluster * 2);
			FlushPage(fatCluster * 2 + 1);
		}
	}

	FlushFileEntries();

	const u32 rootCluster = m_superBlock.data.rootDirCluster;
	// This must come before the loop below, which writes whatever is still cached. Pages of
	// unchanged files are dropped here, so their host files are not rewritten.
	FlushDeletedFilesAndRemoveUnchangedDataFromCache(
		oldFileEntries, rootCluster, DictCluster(rootCluster).entries[0].entry.data.length, {});

	// Only pages of the card are ever cached (Save drops the rest); a card that shrank since drops
	// the pages beyond its new end here.
	const u32 cardPages = CardPageCount();
	// FlushPage removes the page it handles, so either branch shrinks the cache and the loop ends.
	while (!m_cache.empty())
	{
		if (m_cache.begin()->first < cardPages)
			FlushPage(m_cache.begin()->first);
		else
			m_cache.erase(m_cache.begin());
	}

	m_lastAccessedFileHandles.FlushAll();
	m_lastAccessedFileHandles.ClearMetadataWriteState();
	// The old copies describe the state before this flush. The next write to a page takes a new
	// one.
	m_oldDataCache.clear();

	Console.WriteLn("FolderMcd: Done! Took %.2f ms.", timer.GetTimeMilliseconds());
}

// Visits up to fileCount entries of a directory, two per cluster, until visit returns false. Five
// entries take two full clusters and half of a third. The end of the chain and the step limit also
// stop it, so a wrong length cannot make it run on.
template <typename Visit>
void FolderMemoryCard::ForEachDirectorySlot(u32 cluster, u32 fileCount, Visit&& visit)
{
	u32 visited = 0;
	for (u32 steps = 0; steps < FAT_ENTRIES && visited < fileCount; steps++)
	{
		MemoryCardFileEntryCluster& entries = DictCluster(cluster);
		for (u32 index = 0; index < 2 && visited < fileCount; index++, visited++)
		{
			if (!visit(entries.entries[index]))
				return;
		}
		const u32 next = GetFat(cluster);
		if (next == FAT_END || next == FAT_FREE)
			return;
		cluster = next & 0x7FFFFFFFu;
	}
}

void FolderMemoryCard::CopyEntryDictIntoTree(
	std::vector<MemoryCardFileEntryTreeNode>* fileEntryTree, const u32 cluster, const u32 fileCount)
{
	std::set<u32> visited{cluster};
	CopyEntryDictIntoTree(fileEntryTree, cluster, fileCount, visited);
}

void FolderMemoryCard::CopyEntryDictIntoTree(
	std::vector<MemoryCardFileEntryTreeNode>* fileEntryTree, u32 cluster, u32 fileCount, std::set<u32>& visited)
{
	// Subfolders are noted by index and copied after the walk. Adding a node may move the vector's
	// elements, so a pointer to an earlier node's subdir would not survive it.
	std::vector<std::pair<size_t, std::pair<u32, u32>>> subdirs;
	ForEachDirectorySlot(cluster, fileCount,
		[&](const MemoryCardFileEntry& entry)
		{
			if (entry.IsValid())
			{
				fileEntryTree->emplace_back(entry);
				if (entry.IsDir() && !entry.IsDotDir())
					subdirs.emplace_back(
						fileEntryTree->size() - 1, std::make_pair(entry.entry.data.cluster, entry.entry.data.length));
			}
			return true;
		});
	// A directory that leads back to one already copied would copy forever.
	for (const auto& [index, location] : subdirs)
	{
		if (visited.insert(location.first).second)
			CopyEntryDictIntoTree(&(*fileEntryTree)[index].subdir, location.first, location.second, visited);
	}
}

// Finds the entry with the same name and the same bits 0x0030 of the mode, so that a folder does
// not match a file of its name. The result points into the live directory cluster and is null when
// nothing matches.
MemoryCardFileEntry* FolderMemoryCard::FindEquivalent(
	const MemoryCardFileEntry* searchEntry, const u32 cluster, const u32 fileCount)
{
	MemoryCardFileEntry* found = nullptr;
	ForEachDirectorySlot(cluster, fileCount,
		[&](MemoryCardFileEntry& entry)
		{
			if (entry.IsValid() && (entry.entry.data.mode & 0x0030) == (searchEntry->entry.data.mode & 0x0030) &&
				entry.Name() == searchEntry->Name())
			{
				found = &entry;
				return false;
			}
			return true;
		});
	return found;
}

// Compares the tree copied before the flush with the directories as they are now. An old entry
// without an equivalent is deleted on the host, which includes the old name of a renamed file.
void FolderMemoryCard::FlushDeletedFilesAndRemoveUnchangedDataFromCache(
	const std::vector<MemoryCardFileEntryTreeNode>& oldFileEntries, const u32 newCluster, const u32 newFileCount,
	const std::string& dirPath)
{
	for (const MemoryCardFileEntryTreeNode& oldNode : oldFileEntries)
	{
		const MemoryCardFileEntry* const oldEntry = &oldNode.entry;
		// The "." entry would lead back into the same folder.
		if (!oldEntry->IsValid() || oldEntry->IsDotDir())
			continue;
		MemoryCardFileEntry* const newEntry = FindEquivalent(oldEntry, newCluster, newFileCount);
		if (!newEntry)
		{
			DeleteHostEntry(*oldEntry, dirPath);
		}
		else if (newEntry->IsDir())
		{
			// The old side comes from the copied tree and the new side from the folder's present
			// cluster and length, as both may have changed since.
			FlushDeletedFilesAndRemoveUnchangedDataFromCache(oldNode.subdir, newEntry->entry.data.cluster,
				newEntry->entry.data.length, dirPath + "/" + FileAccessHelper::CleanedName(*newEntry));
		}
		else if (newEntry->IsFile())
		{
			RemoveUnchangedDataFromCache(oldEntry, newEntry);
		}
	}
}

void FolderMemoryCard::RemoveUnchangedDataFromCache(
	const MemoryCardFileEntry* const oldEntry, const MemoryCardFileEntry* const newEntry)
{
	const auto& o = oldEntry->entry.data;
	const auto& n = newEntry->entry.data;
	// A difference in times, length or first cluster leaves the file's pages in the cache, so all
	// of them are written.
	if (o.timeCreated != n.timeCreated || o.timeModified != n.timeModified || o.length != n.length || o.cluster != n.cluster ||
		n.cluster == FAT_FREE || n.cluster == FAT_END || m_cache.empty())
		return;

	u32 cluster = n.cluster;
	for (u32 steps = 0; steps < FAT_ENTRIES; steps++)
	{
		for (u32 half = 0; half < 2; half++)
		{
			// FAT numbers count from the start of the data area. With that area at cluster 41,
			// cluster 10 is pages 102 and 103.
			const u32 page = (m_superBlock.data.allocOffset + cluster) * 2 + half;
			auto cached = m_cache.find(page);
			auto old = m_oldDataCache.find(page);
			// A page is dropped when both copies exist and are equal byte for byte; a changed page
			// of the same file stays.
			if (cached != m_cache.end() && old != m_oldDataCache.end() &&
				std::memcmp(cached->second.raw, old->second.raw, MemoryCardPage::PageSize) == 0)
				m_cache.erase(cached);
		}
		const u32 next = GetFat(cluster);
		if (next == FAT_END || next == FAT_FREE)
			break;
		cluster = next & 0x7FFFFFFFu;
	}
}

// ---------------------------------------------------------------------------------------------------
// Closing and reindexing

void FolderMemoryCard::Close(bool flush)
{
	if (!m_isEnabled)
		return;
	if (flush)
		Flush();
	// Closing without a flush discards the writes still cached here. The superblock, FAT and
	// directories stay in memory until the next Open resets them.
	m_cache.clear();
	m_oldDataCache.clear();
	m_lastAccessedFileHandles.CloseAll();
	m_fileMetadataQuickAccess.clear();
	m_isEnabled = false;
}

bool FolderMemoryCard::ReIndex(bool enableFiltering, const std::string& filter)
{
	// Indexing reads the whole folder again, so an unchanged filter returns at once.
	if (!m_isEnabled || (m_filteringEnabled == enableFiltering && m_filteringString == filter))
		return false;
	// The flush must come before Open, which clears the page cache together with all tables.
	Close(true);
	// The size 0 keeps the card's present size, and the mask keeps the settings index between 0
	// and 7.
	Open(EmuConfig.FullpathToMcd(m_slot), EmuConfig.Mcd[m_slot & 7], 0, enableFiltering, filter, false);
	return true;
}
