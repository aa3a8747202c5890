/*
 * Finds the compiled template instances of the scanline and setup functions for a draw's selector
 * key, and falls back to the generic C functions for a key that has none. The two key lists expand
 * into the function tables and also into constexpr arrays, so the order the search relies on is
 * proved at build time. GetStaticFunctions hands the tables to JxoLookup, along with a run-time
 * order check that can turn them off. Separately, JxoNoteSelector counts the keys it receives and
 * writes them to the path an environment variable gives.
 */
#include "GSDrawScanline.h"
#include "GSDrawScanlineKeys.h"
#include "GSSetupPrim.inl"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#define GS_SW_DS_ENTRY(k) {k, &GSDrawScanline::CDrawScanlineT<k>},
#define GS_SW_SP_ENTRY(k) {k, &GSDrawScanline::CSetupPrimT<k>},
#define GS_SW_KEY(k) k,

// The closing all-ones entry is a sentinel with no function. Lookups search 103 entries, so they
// cannot return it, while the order check covers all 104.
const GSDrawScanline::ScanlineEntry GSDrawScanline::s_jxo_static_ds[104] = {
	GS_SW_SCANLINE_KEYS(GS_SW_DS_ENTRY){0xFFFFFFFFFFFFFFFFull, nullptr},
};

const GSDrawScanline::SetupEntry GSDrawScanline::s_jxo_static_sp[41] = {
	GS_SW_SETUP_KEYS(GS_SW_SP_ENTRY){0xFFFFFFFFFFFFFFFFull, nullptr},
};

namespace
{
	constexpr u64 kScanlineKeys[] = {GS_SW_SCANLINE_KEYS(GS_SW_KEY)};
	constexpr u64 kSetupKeys[] = {GS_SW_SETUP_KEYS(GS_SW_KEY)};
	constexpr u64 kMask = GSDrawScanline::kSetupKeyMask;

	constexpr u64 Field(u64 key, int shift, int width)
	{
		return (key >> shift) & ((1ull << width) - 1);
	}

	// Strict order also rules out duplicates. The last key must stay below all ones, or the
	// sentinel would break the order.
	constexpr bool Ascending(const u64* k, size_t n)
	{
		for (size_t i = 1; i < n; i++)
			if (!(k[i - 1] < k[i]))
				return false;
		return n == 0 || k[n - 1] < 0xFFFFFFFFFFFFFFFFull;
	}

	constexpr bool Contains(const u64* k, size_t n, u64 v)
	{
		for (size_t i = 0; i < n; i++)
			if (k[i] == v)
				return true;
		return false;
	}

	// Checks both directions, so a scanline key that hits its table also has a setup entry, and no
	// setup entry is left without a scanline key that uses it.
	constexpr bool SetupKeysAreTheScanlineKeysSetupKeys()
	{
		for (u64 k : kScanlineKeys)
			if (!Contains(kSetupKeys, 40, k & kMask))
				return false;
		for (u64 s : kSetupKeys)
		{
			if (s & ~kMask)
				return false;
			bool used = false;
			for (u64 k : kScanlineKeys)
				used = used || (k & kMask) == s;
			if (!used)
				return false;
		}
		return true;
	}

	// Static keys have aa1 clear, so a selector with aa1 set misses this table and takes the
	// generic scanline function.
	constexpr bool ScanlineKeysKeepTheirInvariants()
	{
		for (u64 k : kScanlineKeys)
		{
			if (Field(k, 31, 1) || Field(k, 49, 1)) // aa1, edge
				return false;
			if (!Field(k, 32, 1) || !Field(k, 44, 1)) // fwrite, cclamp
				return false;
			if (Field(k, 46, 1) || Field(k, 30, 1) || Field(k, 37, 1) || Field(k, 38, 1)) // dthe, pabe, zoverflow, zclamp
				return false;
			if (k >> 58)
				return false;
		}
		return true;
	}

	static_assert(sizeof(kScanlineKeys) / sizeof(u64) == GSDrawScanline::kStaticScanlineCount);
	static_assert(sizeof(kSetupKeys) / sizeof(u64) == GSDrawScanline::kStaticSetupCount);
	static_assert(Ascending(kScanlineKeys, 103));
	static_assert(Ascending(kSetupKeys, 40));
	static_assert(kMask == 0x0301803B0009F800ull);
	static_assert(SetupKeysAreTheScanlineKeysSetupKeys());
	static_assert(ScanlineKeysKeepTheirInvariants());

	// First index whose key is not below `key`, over the first n entries.
	template <class Entry>
	size_t LowerBound(const Entry* t, size_t n, u64 key)
	{
		// Keys before lo are smaller and keys from hi on are not; the result is n when all n keys
		// are smaller.
		size_t lo = 0, hi = n;
		while (lo < hi)
		{
			const size_t mid = (lo + hi) / 2;
			if (t[mid].key < key)
				lo = mid + 1;
			else
				hi = mid;
		}
		return lo;
	}

	template <class Entry>
	auto Find(const Entry* t, size_t n, u64 key) -> decltype(t->function)
	{
		const size_t i = LowerBound(t, n, key);
		// The index test must come first, because LowerBound may return n.
		if (i < n && t[i].key == key)
			return t[i].function;
		return nullptr;
	}

	constexpr u64 kZw = 1ull << 35;
	constexpr u64 kEdge = 1ull << 49;
	u64 EdgeKey(u64 sel)
	{
		return (sel & ~kZw) | kEdge;
	}

	bool TableOrder()
	{
		// The static local runs the check, with its possible warning, once on first use.
		static const bool ordered =
			GSDrawScanline::JxoCheckTableOrder(GSDrawScanline::s_jxo_static_ds, 104, GSDrawScanline::s_jxo_static_sp, 41);
		return ordered;
	}

	// The selector dump, present only while the switch names a file.
	struct KeyDump
	{
		std::string path;
		std::mutex s_mutex;
		std::map<u64, u64> scanline;
		std::map<u64, u64> setup;
		u64 draws = 0;
	};

	KeyDump* Dump()
	{
		// The environment is read once; an unset or empty variable gives null and switches
		// recording off for the whole run. The object is not freed, so it stays usable until the
		// process ends.
		static KeyDump* const dump = []() -> KeyDump*
		{
			const char* v = std::getenv("JXO_WEXLO_GS_SW_KEYS");
			if (!v || !*v)
				return nullptr;
			KeyDump* d = new KeyDump();
			d->path = v;
			return d;
		}();
		return dump;
	}

	bool Count(std::map<u64, u64>& m, u64 key)
	{
		auto [it, inserted] = m.try_emplace(key, 0);
		it->second++;
		return inserted;
	}

	void WriteDump(const KeyDump& d)
	{
		// Written under a temporary name and then renamed, so the final path does not show a
		// half-written dump. The caller holds the lock.
		const std::string tmp = d.path + ".tmp";
		std::FILE* fp = std::fopen(tmp.c_str(), "w");
		if (!fp)
			return;
		std::fprintf(fp, "# jxo wexlo sw rasterizer selectors: draws=%llu static_table=%zu\n",
			static_cast<unsigned long long>(d.draws), GSDrawScanline::kStaticScanlineCount);
		for (const auto& [key, count] : d.scanline)
		{
			const bool found = Find(GSDrawScanline::s_jxo_static_ds, GSDrawScanline::kStaticScanlineCount, key) != nullptr;
			std::fprintf(fp, "ds %016llX %llu %s %s\n", static_cast<unsigned long long>(key),
				static_cast<unsigned long long>(count), found ? "static" : "generic",
				GSScanlineSelector(key).to_string().c_str());
		}
		for (const auto& [key, count] : d.setup)
		{
			const bool found = Find(GSDrawScanline::s_jxo_static_sp, GSDrawScanline::kStaticSetupCount, key) != nullptr;
			std::fprintf(fp, "sp %016llX %llu %s\n", static_cast<unsigned long long>(key), static_cast<unsigned long long>(count),
				found ? "static" : "generic");
		}
		std::fclose(fp);
		std::rename(tmp.c_str(), d.path.c_str());
	}
} // namespace

bool GSDrawScanline::JxoCheckTableOrder(const ScanlineEntry* ds, size_t dsCount, const SetupEntry* sp, size_t spCount)
{
	bool ok = true;
	for (size_t i = 1; i < dsCount && ok; i++)
		ok = ds[i - 1].key < ds[i].key;
	for (size_t i = 1; i < spCount && ok; i++)
		ok = sp[i - 1].key < sp[i].key;
	if (!ok)
		std::fputs("[wexlo-sw] static rasterizer table is not sorted; using generic C functions only\n", stderr);
	return ok;
}

// Scanline and setup are searched separately, so one can be static and the other generic; neither
// comes back null. Edge is null exactly when aa1 is clear.
void GSDrawScanline::JxoLookup(const ScanlineEntry* ds, size_t dsCount, const SetupEntry* sp, size_t spCount, bool ordered,
	GSScanlineSelector sel, SetupPrimFunction& setup, DrawScanlineFunction& scanline, DrawScanlineFunction& edge)
{
	DrawScanlineFunction ds_fn = nullptr;
	SetupPrimFunction sp_fn = nullptr;
	if (ordered)
	{
		ds_fn = Find(ds, dsCount, sel.key);
		sp_fn = Find(sp, spCount, sel.key & kSetupKeyMask);
	}
	scanline = ds_fn ? ds_fn : &GSDrawScanline::CDrawScanline;
	setup = sp_fn ? sp_fn : &GSDrawScanline::CSetupPrim;
	if (!sel.aa1)
	{
		edge = nullptr;
		return;
	}
	DrawScanlineFunction e = ordered ? Find(ds, dsCount, EdgeKey(sel.key)) : nullptr;
	edge = e ? e : &GSDrawScanline::CDrawEdge;
}

void GSDrawScanline::GetStaticFunctions(
	GSScanlineSelector sel, SetupPrimFunction& setup, DrawScanlineFunction& scanline, DrawScanlineFunction& edge)
{
	JxoLookup(
		s_jxo_static_ds, kStaticScanlineCount, s_jxo_static_sp, kStaticSetupCount, TableOrder(), sel, setup, scanline, edge);
}

void GSDrawScanline::JxoNoteSelector(GSScanlineSelector sel)
{
	KeyDump* d = Dump();
	if (!d)
		return;
	std::lock_guard<std::mutex> lock(d->s_mutex);
	bool inserted = Count(d->scanline, sel.key);
	if (sel.aa1)
		inserted = Count(d->scanline, EdgeKey(sel.key)) || inserted;
	// Count stands left of the ||, so it runs even when an earlier key was already new.
	inserted = Count(d->setup, sel.key & kSetupKeyMask) || inserted;
	d->draws++;
	// A new key is written at once; plain counts may lag by up to 4095 draws.
	if (inserted || d->draws % 4096 == 0)
		WriteDump(*d);
}
