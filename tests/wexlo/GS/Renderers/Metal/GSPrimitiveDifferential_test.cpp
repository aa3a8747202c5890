// Random single primitives on the hardware renderer against the software renderer, compared in local
// memory after a snapshot. A run opens each renderer once and draws its cases one after another: the
// restore of local memory before a case and the snapshot after it leave nothing of one case to the
// next. The device compiles a pipeline for nearly every random case, so the cases are spread over
// worker processes (the test program itself, given a share of the seeds), ordered so that cases that
// share a pipeline are drawn in one worker and one run of it. JXO_GS_PRIMITIVE_DIFF_CASES,
// JXO_GS_PRIMITIVE_DIFF_SEED and JXO_GS_PRIMITIVE_DIFF_JOBS choose how many cases, from which seed and
// over how many processes. The suite runs the fixed seed's first 2,000 cases (each costs the device a
// pipeline, some 45 ms of a core; seed 964 is the first whose line the renderers end apart); the
// switches run it longer. A case belongs to a family (plain, perspective S/T/Q, mipmapped, palette or
// depth-tested over a filled depth buffer); the summary gives each family's outcomes, the rules that
// took its pixels and the known faults its differing cases are counted under.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace
{
	using namespace primdiff;

	u32 Below(u64& s, u32 n)
	{
		return static_cast<u32>(Mix(s) % n);
	}
	bool Chance(u64& s, u32 percent)
	{
		return Below(s, 100) < percent;
	}

	DrawCase Generate(u32 seed)
	{
		u64 s = seed;
		DrawCase c;
		c.seed = seed;
		const u32 types[] = {0, 1, 3, 6};
		const u32 pick = Below(s, 100);
		c.type = types[pick < 15 ? 0 : pick < 35 ? 1 : pick < 65 ? 2 : 3];
		c.iip = Chance(s, 50);
		const u32 f = Below(s, 10);
		c.fpsm = f < 5 ? 0 : f < 7 ? 1 : 2;
		if (Chance(s, 20))
			c.fbmsk = Chance(s, 50) ? static_cast<u32>(Mix(s)) : (Chance(s, 50) ? 0xFF000000u : 0x00FFFF00u);
		c.uploaded = Chance(s, 30);
		c.tme = Chance(s, 50);
		if (c.tme)
		{
			c.tpsm = (const u32[]){0, 1, 2}[Below(s, 3)];
			c.tw = 3 + Below(s, 4);
			c.th = 3 + Below(s, 4);
			c.tfx = Below(s, 4);
			c.tcc = Chance(s, 50);
			c.linear = Chance(s, 25);
			c.fst = Chance(s, 70);
			c.wms = Below(s, 4);
			c.wmt = Below(s, 4);
			const u32 tw = 1u << c.tw, th = 1u << c.th;
			if (c.wms >= 2)
			{
				c.minu = Below(s, tw);
				c.maxu = c.wms == 2 ? c.minu + Below(s, tw - c.minu) : Below(s, tw);
			}
			if (c.wmt >= 2)
			{
				c.minv = Below(s, th);
				c.maxv = c.wmt == 2 ? c.minv + Below(s, th - c.minv) : Below(s, th);
			}
			c.ta0 = Below(s, 256);
			c.ta1 = Below(s, 256);
			c.aem = Chance(s, 30);
		}
		if (Chance(s, 35))
		{
			c.abe = true;
			c.alpha = Below(s, 3) | (Below(s, 3) << 2) | (Below(s, 3) << 4) | (Below(s, 3) << 6);
			c.fix = Below(s, 256);
			c.pabe = Chance(s, 30);
		}
		c.fba = Chance(s, 10);
		if (Chance(s, 15))
		{
			c.dthe = true;
			c.dimx = Mix(s) & 0x7777777777777777ull;
		}
		if (Chance(s, 20))
		{
			c.fge = true;
			c.fogcol = static_cast<u32>(Mix(s)) & 0xFFFFFF;
		}
		if (Chance(s, 25))
		{
			c.ate = true;
			c.atst = Below(s, 8);
			c.aref = Below(s, 256);
			c.afail = Below(s, 4);
		}
		if (Chance(s, 20))
		{
			c.date = true;
			c.datm = Chance(s, 50);
		}
		for (Vertex& v : c.v)
		{
			v.x = static_cast<u16>(Below(s, 66 * 16));
			v.y = static_cast<u16>(Below(s, 66 * 16));
			v.rgba = static_cast<u32>(Mix(s));
			if (Chance(s, 60))
				v.rgba = (v.rgba & 0xFFFFFF) | (Below(s, 0x81) << 24);
			v.u = static_cast<u16>(Below(s, (2u << c.tw) * 16));
			v.v = static_cast<u16>(Below(s, (2u << c.th) * 16));
			v.s = static_cast<float>(Below(s, 1537)) / 1024.0f;
			v.t = static_cast<float>(Below(s, 1537)) / 1024.0f;
			v.fog = static_cast<u8>(Below(s, 256));
		}
		// The family comes from a stream of its own, so that a plain case draws as it did before
		// there were families; a family's fields come after the plain ones.
		u64 fs = u64(seed) * 0xD1B54A32D192ED03ull;
		const u32 family = Below(fs, 100);
		c.family = family < 40 ? Family::Plain
			: family < 55      ? Family::Stq
			: family < 70      ? Family::Mipmap
			: family < 85      ? Family::Clut
							   : Family::Depth;
		c.mmin = c.linear;
		// Q from 1/4 to 4 a vertex, S and T scaled by it so that the texel coordinate keeps its range.
		const auto perspective = [&]
		{
			c.fst = false;
			for (Vertex& v : c.v)
			{
				v.q = std::exp2(static_cast<float>(static_cast<int>(Below(s, 257)) - 128) / 64.0f);
				v.s *= v.q;
				v.t *= v.q;
			}
		};
		switch (c.family)
		{
			case Family::Plain: break;
			case Family::Stq:
				c.tme = true;
				perspective();
				break;
			case Family::Mipmap:
			{
				c.tme = true;
				c.tpsm = (const u32[]){0, 1, 2}[Below(s, 3)];
				c.mxl = 1 + Below(s, 6);
				// Every level at least a texel wide.
				c.tw = std::max(c.tw, c.mxl);
				c.th = std::max(c.th, c.mxl);
				c.linear = Chance(s, 50);
				c.mmin = Below(s, 6);
				c.lcm = Chance(s, 40);
				c.l = Below(s, 4);
				// K from -2 to 7 levels.
				c.k = (Below(s, 9 * 16) - 32) & 0xFFF;
				// The level-of-detail follows Q unless LCM fixes it; FST draws have Q 1. Half the draws
				// keep their coordinates within the texture, the others reach twice its size.
				const u32 reach = Chance(s, 50) ? 1 : 2;
				if (Chance(s, 50))
				{
					for (Vertex& v : c.v)
					{
						v.s = static_cast<float>(Below(s, 1024 * reach)) / 1024.0f;
						v.t = static_cast<float>(Below(s, 1024 * reach)) / 1024.0f;
					}
					perspective();
				}
				else
				{
					c.fst = true;
					for (Vertex& v : c.v)
					{
						v.u = static_cast<u16>(Below(s, (reach << c.tw) * 16));
						v.v = static_cast<u16>(Below(s, (reach << c.th) * 16));
					}
				}
				break;
			}
			case Family::Clut:
			{
				c.tme = true;
				c.tpsm = (const u32[]){0x13, 0x14, 0x1B, 0x24, 0x2C}[Below(s, 5)];
				c.cpsm = (const u32[]){0, 2, 0xA}[Below(s, 3)];
				c.csm2 = Chance(s, 30);
				const bool four = c.tpsm == 0x14 || c.tpsm == 0x24 || c.tpsm == 0x2C;
				// A 4-bit palette's offset: 16 of 32-bit entries, 32 of 16-bit ones.
				if (four && !c.csm2)
					c.csa = Below(s, c.cpsm == 0 ? 16 : 32);
				if (c.csm2)
				{
					c.cou = four ? Below(s, 16) : 0;
					c.cov = Below(s, 32);
				}
				// An indexed texture of 8 or 4 bits a texel has a buffer width of 128 texels.
				if (c.tpsm == 0x13 || c.tpsm == 0x14)
					c.tbw = 2;
				break;
			}
			case Family::Depth:
			{
				c.zpsm = (const u32[]){0, 1, 2, 0xA}[Below(s, 4)];
				c.ztst = Below(s, 4);
				c.zmsk = Chance(s, 30);
				// Mostly within the format's range, sometimes beyond it (which the format clamps).
				const u32 bits = c.zpsm == 0 ? 32 : c.zpsm == 1 ? 24 : 16;
				for (Vertex& v : c.v)
				{
					v.z = static_cast<u32>(Mix(s));
					if (bits < 32 && !Chance(s, 15))
						v.z &= (1u << bits) - 1;
					// XYZF2 carries 24 bits of depth.
					if (c.fge)
						v.z &= 0xFFFFFF;
				}
				break;
			}
			case Family::Count: break;
		}
		return c;
	}

	u32 EnvNumber(const char* name, u32 fallback)
	{
		const char* v = std::getenv(name);
		return v && *v ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : fallback;
	}

	const char* TypeName(u32 type)
	{
		return type == 0 ? "point" : type == 1 ? "line" : type == 3 ? "triangle" : "sprite";
	}

	// The family a case is counted in: its primitive, how it is coloured and how it is textured.
	std::string FamilyOf(const DrawCase& c)
	{
		std::string f = std::string(FamilyName(c.family)) + " " + TypeName(c.type);
		if (c.iip && c.type != 0 && c.type != 6)
			f += " gouraud";
		if (c.tme)
			f += c.linear ? " bilinear" : " nearest";
		return f;
	}

	// What a minimised case is made of, as the line that groups it with others.
	std::string Kind(const DrawCase& c)
	{
		std::string k = std::string(FamilyName(c.family)) + " " + TypeName(c.type);
		const char* fpsm[] = {" ct32", " ct24", " ct16"};
		k += fpsm[c.fpsm];
		char more[96];
		if (c.tme)
		{
			std::snprintf(more, sizeof(more), " tpsm %02x%s", c.tpsm, c.fst ? "" : " stq");
			k += more;
		}
		if (c.tme && c.mxl > 0)
		{
			std::snprintf(more, sizeof(more), " mxl %u mmin %u%s", c.mxl, c.mmin, c.lcm ? " lcm" : "");
			k += more;
		}
		if (c.tme && Indexed(c.tpsm))
		{
			std::snprintf(more, sizeof(more), " cpsm %x%s", c.cpsm, c.csm2 ? " csm2" : "");
			k += more;
		}
		if (c.family == Family::Depth)
		{
			std::snprintf(more, sizeof(more), " psmz %x ztst %u%s", 0x30 | c.zpsm, c.ztst, c.zmsk ? " zmsk" : "");
			k += more;
		}
		const std::pair<bool, const char*> flags[] = {{c.uploaded, " uploaded"}, {c.iip, " gouraud"}, {c.tme, " textured"},
			{c.tme && c.linear, " bilinear"}, {c.abe, " blend"}, {c.pabe, " pabe"}, {c.fge, " fog"}, {c.dthe, " dither"},
			{c.fba, " fba"}, {c.ate, " alpha-test"}, {c.date, c.datm ? " date-datm1" : " date-datm0"}, {c.fbmsk != 0, " fbmsk"}};
		for (const auto& [on, name] : flags)
			if (on)
				k += name;
		return k;
	}

	// The simplifications tried on a differing case, each a step towards the plain draw.
	std::vector<std::function<bool(DrawCase&)>> Simplifications()
	{
		std::vector<std::function<bool(DrawCase&)>> s;
		const auto flag = [&](bool DrawCase::*f) { s.push_back([f](DrawCase& c) { return std::exchange(c.*f, false); }); };
		const auto field = [&](u32 DrawCase::*f, u32 plain)
		{ s.push_back([f, plain](DrawCase& c) { return std::exchange(c.*f, plain) != plain; }); };
		flag(&DrawCase::uploaded);
		flag(&DrawCase::tme);
		flag(&DrawCase::abe);
		flag(&DrawCase::pabe);
		flag(&DrawCase::fge);
		flag(&DrawCase::dthe);
		flag(&DrawCase::fba);
		flag(&DrawCase::date);
		flag(&DrawCase::datm);
		flag(&DrawCase::ate);
		flag(&DrawCase::iip);
		flag(&DrawCase::linear);
		flag(&DrawCase::tcc);
		field(&DrawCase::fbmsk, 0);
		field(&DrawCase::fpsm, 0);
		field(&DrawCase::tfx, 1);
		field(&DrawCase::wms, 0);
		field(&DrawCase::wmt, 0);
		field(&DrawCase::tpsm, 0);
		field(&DrawCase::afail, 0);
		field(&DrawCase::alpha, 0);
		field(&DrawCase::mmin, 0);
		field(&DrawCase::k, 0);
		field(&DrawCase::l, 0);
		flag(&DrawCase::lcm);
		flag(&DrawCase::csm2);
		field(&DrawCase::csa, 0);
		field(&DrawCase::cpsm, 0);
		field(&DrawCase::ztst, 1);
		// Every Q 1, the texel coordinates kept.
		s.push_back(
			[](DrawCase& c)
			{
				bool changed = false;
				for (Vertex& v : c.v)
					if (v.q != 1)
					{
						v.s /= v.q, v.t /= v.q, v.q = 1;
						changed = true;
					}
				return changed;
			});
		// Vertex colours all the first one's; coordinates to whole pixels.
		s.push_back(
			[](DrawCase& c)
			{
				bool changed = false;
				for (Vertex& v : c.v)
					changed |= std::exchange(v.rgba, c.v[0].rgba) != c.v[0].rgba;
				return changed;
			});
		s.push_back(
			[](DrawCase& c)
			{
				bool changed = false;
				for (Vertex& v : c.v)
				{
					changed |= (v.x & 15) || (v.y & 15);
					v.x &= ~15u;
					v.y &= ~15u;
				}
				return changed;
			});
		return s;
	}

	// The differing cases cut down together: in each round every case still shrinking tries each
	// simplification and keeps the first that still differs, all the tries of a round drawn in one
	// run of each renderer.
	std::vector<DrawCase> MinimiseAll(std::vector<DrawCase> cases)
	{
		const auto steps = Simplifications();
		std::vector<bool> shrinking(cases.size(), true);
		for (size_t round = 0; round < steps.size(); round++)
		{
			std::vector<DrawCase> tries;
			std::vector<size_t> of;
			for (size_t i = 0; i < cases.size(); i++)
				for (const auto& step : steps)
				{
					DrawCase t = cases[i];
					if (shrinking[i] && step(t))
					{
						tries.push_back(t);
						of.push_back(i);
					}
				}
			if (tries.empty())
				break;
			const auto verdicts = Compare(tries);
			if (verdicts.size() != tries.size())
				break;
			std::vector<bool> shrunk(cases.size(), false);
			for (size_t j = 0; j < tries.size(); j++)
				if (!shrunk[of[j]] && verdicts[j].outcome == Outcome::Differs)
				{
					cases[of[j]] = tries[j];
					shrunk[of[j]] = true;
				}
			shrinking = shrunk;
		}
		return cases;
	}

	// The protocol between the test and its workers: one line a case, then the cut-down cases.
	constexpr const char* kSliceSwitch = "JXO_GS_PRIMITIVE_DIFF_SLICE";
	constexpr const char* kCaseLine = "[primdiff:case] ";
	constexpr const char* kCutLine = "[primdiff:cut] ";
	constexpr const char* kPacketLine = "[primdiff:packet] ";
	// Cases a worker cuts down (each costs rounds of draws); the others are counted by family.
	constexpr size_t kMinimisedPerWorker = 12;
	// Cases drawn per run of a renderer: their frames are held until the other renderer has drawn them,
	// and the device keeps every pipeline it made (nearly one a case, some 0.8 MB each) until it closes.
	constexpr u32 kBatch = 400;

	// The state that selects the device's pipeline for a case (its shader's constants, blend and
	// target format, the primitive's class): cases that agree on it share one pipeline, which the
	// device compiles once while it is open. The values the device takes as uniforms (AREF, FIX,
	// FOGCOL, DIMX, TEXA, the region) and the vertices are left out.
	auto PipelineKey(const DrawCase& c)
	{
		return std::make_tuple(c.type, c.fpsm, c.fbmsk != 0, c.uploaded, c.iip, c.tme, c.tme ? c.tpsm : 0, c.tme ? c.tfx : 0,
			c.tme && c.tcc, c.tme && c.linear, c.tme && c.fst, c.tme ? c.wms : 0, c.tme ? c.wmt : 0, c.tme && c.aem, c.abe,
			c.abe ? c.alpha : 0, c.abe && c.pabe, c.fba, c.dthe, c.fge, c.ate, c.ate ? c.atst : 0, c.ate ? c.afail : 0, c.date,
			c.date && c.datm, c.colclamp, c.tme ? c.mmin : 0, c.tme && c.mxl > 0, c.tme && c.lcm,
			c.tme && Indexed(c.tpsm) ? c.cpsm : 0, c.tme && c.csm2, c.zpsm, c.ztst, c.zmsk);
	}

	// The seeds of one worker's share: the run's cases ordered by the state that selects their
	// pipeline, cut into `jobs` runs of neighbours, so that cases sharing a pipeline meet in one
	// worker and one batch. A case draws as it does alone, so the order changes no outcome.
	std::vector<u32> ShareOf(u32 first, u32 count, u32 index, u32 jobs)
	{
		std::vector<std::pair<decltype(PipelineKey(DrawCase{})), u32>> keyed;
		keyed.reserve(count);
		for (u32 i = 0; i < count; i++)
			keyed.emplace_back(PipelineKey(Generate(first + i)), first + i);
		std::sort(keyed.begin(), keyed.end());
		const size_t begin = size_t(count) * index / jobs, end = size_t(count) * (index + 1) / jobs;
		std::vector<u32> seeds;
		for (size_t i = begin; i < end; i++)
			seeds.push_back(keyed[i].second);
		return seeds;
	}

	// A worker: draws its share on both renderers, prints each case's outcome, cuts down the first
	// differing cases and prints them with their packets.
	void RunShare(const std::vector<u32>& seeds)
	{
		std::vector<DrawCase> differing;
		for (size_t start = 0; start < seeds.size(); start += kBatch)
		{
			std::vector<DrawCase> cases;
			for (size_t i = start; i < std::min(seeds.size(), start + kBatch); i++)
				cases.push_back(Generate(seeds[i]));
			const auto verdicts = Compare(cases);
			ASSERT_EQ(verdicts.size(), cases.size());
			for (size_t i = 0; i < cases.size(); i++)
			{
				std::printf("%s%u %d %u %u\n", kCaseLine, cases[i].seed, static_cast<int>(verdicts[i].outcome), verdicts[i].rules,
					static_cast<u32>(verdicts[i].known));
				// A case of a known fault is not cut down: its class says what it is.
				if (verdicts[i].outcome == Outcome::Differs && verdicts[i].known == Known::None)
					differing.push_back(cases[i]);
			}
			std::fflush(stdout);
		}
		// The lowest seeds, so that a run cuts down the same cases however its shares fall.
		std::sort(differing.begin(), differing.end(), [](const DrawCase& a, const DrawCase& b) { return a.seed < b.seed; });
		if (differing.size() > kMinimisedPerWorker)
			differing.resize(kMinimisedPerWorker);
		const auto cut = MinimiseAll(differing);
		const auto verdicts = Compare(cut);
		if (verdicts.size() != cut.size())
			return;
		for (size_t i = 0; i < cut.size(); i++)
		{
			const Verdict& v = verdicts[i];
			std::printf("%s%u|%s|%d pixels, first at %d,%d: hardware %08x, software %08x; %d depth words, first at byte "
						"%u: hardware %08x, software %08x\n",
				kCutLine, differing[i].seed, Kind(cut[i]).c_str(), v.pixels, v.x, v.y, v.hw, v.sw, v.depth_words, v.depth_at,
				v.hw_z, v.sw_z);
			std::string packet = Describe(cut[i]);
			for (size_t at = 0, end; at < packet.size(); at = end + 1)
			{
				end = packet.find('\n', at);
				if (end == std::string::npos)
					end = packet.size();
				std::printf("%s%u %s\n", kPacketLine, differing[i].seed, packet.substr(at, end - at).c_str());
			}
		}
		std::fflush(stdout);
	}

	struct Worker
	{
		pid_t pid = -1;
		int fd = -1;
		std::string partial;
		std::vector<std::string> other; // its last lines outside the protocol, for a failure
		int status = 0;
	};

	// Whether the run's environment asked for the validation layer (read before a device is made,
	// which turns it on for the stand-in's tests).
	const bool s_validation_asked = std::getenv("JXO_MTL_VALIDATION") != nullptr;
	// The software driver's compiler switch: unless the run's environment sets it, the workers' driver
	// compiles without its optimisation passes. They took a sixth of a worker's time, for a pipeline
	// that nearly every case makes and draws one small frame with, and change no frame: seed 1's
	// first 2,000 cases come out the same, case by case, with and without them.
	constexpr const char* kDriverCompiler = "GALLIVM_PERF";

	// Starts the test program on the current test for share `index` of `jobs` of the run's cases;
	// its standard output and error come back through one pipe.
	bool StartWorker(Worker& w, u32 first, u32 count, u32 index, u32 jobs)
	{
		char exe[4096];
		const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
		if (n <= 0)
			return false;
		exe[n] = 0;
		const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
		const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
		std::vector<std::string> env;
		for (char** e = environ; *e; e++)
		{
			const std::string_view v(*e);
			// The worker runs its one test whatever shard of the program its parent was.
			if (!v.starts_with(kSliceSwitch) && !v.starts_with("GTEST_SHARD_INDEX=") && !v.starts_with("GTEST_TOTAL_SHARDS=") &&
				(s_validation_asked || !v.starts_with("JXO_MTL_VALIDATION=")))
				env.emplace_back(v);
		}
		env.push_back(std::string(kSliceSwitch) + "=" + std::to_string(first) + "," + std::to_string(count) + "," +
			std::to_string(index) + "," + std::to_string(jobs));
		// The layer checks every pipeline the device makes, a fifth of a worker's time; the frames
		// are what the test compares.
		if (!s_validation_asked)
			env.push_back("JXO_MTL_VALIDATION=0");
		if (!std::getenv(kDriverCompiler))
			env.push_back(std::string(kDriverCompiler) + "=nopt");
		std::vector<char*> envp, argv = {exe, const_cast<char*>(filter.c_str()), nullptr};
		for (std::string& e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0)
			return false;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, p[1], 1);
		posix_spawn_file_actions_adddup2(&actions, p[1], 2);
		// Through /proc/self/exe, which still names this program if its file has been replaced.
		const int err = posix_spawn(&w.pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		close(p[1]);
		if (err != 0)
		{
			close(p[0]);
			return false;
		}
		w.fd = p[0];
		return true;
	}

	// Collects the protocol lines of every worker until all have ended, or kills them at the deadline.
	// Gives false with `failure` set when a worker could not start, died or ran out of time.
	bool CollectWorkers(std::vector<Worker>& workers, std::chrono::steady_clock::time_point deadline,
		std::vector<std::string>& lines, std::string& failure)
	{
		size_t open = workers.size();
		while (open > 0)
		{
			std::vector<pollfd> fds;
			std::vector<Worker*> of;
			for (Worker& w : workers)
				if (w.fd >= 0)
				{
					fds.push_back({w.fd, POLLIN, 0});
					of.push_back(&w);
				}
			const auto left =
				std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if (left <= 0)
				break;
			if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
				break;
			for (size_t i = 0; i < fds.size(); i++)
			{
				if (!fds[i].revents)
					continue;
				Worker& w = *of[i];
				char buf[65536];
				const ssize_t got = read(w.fd, buf, sizeof(buf));
				if (got < 0 && errno == EINTR)
					continue;
				if (got <= 0)
				{
					close(w.fd);
					w.fd = -1;
					open--;
					continue;
				}
				w.partial.append(buf, static_cast<size_t>(got));
				for (size_t end; (end = w.partial.find('\n')) != std::string::npos;)
				{
					std::string line = w.partial.substr(0, end);
					w.partial.erase(0, end + 1);
					if (line.starts_with("[primdiff:"))
						lines.push_back(std::move(line));
					else
					{
						w.other.push_back(std::move(line));
						if (w.other.size() > 40)
							w.other.erase(w.other.begin());
					}
				}
			}
		}
		bool ok = open == 0;
		if (!ok)
			failure += "the workers ran out of time\n";
		for (Worker& w : workers)
		{
			if (w.fd >= 0)
			{
				kill(w.pid, SIGKILL);
				close(w.fd);
			}
			while (waitpid(w.pid, &w.status, 0) < 0 && errno == EINTR)
			{
			}
			if (!WIFEXITED(w.status) || WEXITSTATUS(w.status) != 0)
			{
				ok = false;
				failure += "a worker ended with status " + std::to_string(w.status) + "; its last lines:\n";
				for (const std::string& l : w.other)
					failure += "  " + l + "\n";
			}
		}
		return ok;
	}

	TEST(GSPrimitiveDifferential, RandomSinglePrimitivesDrawTheSameOnBothRenderers)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		if (const char* slice = std::getenv(kSliceSwitch))
		{
			// A worker ends with the test that started it.
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			u32 first = 0, count = 0, index = 0, jobs = 0;
			ASSERT_EQ(std::sscanf(slice, "%u,%u,%u,%u", &first, &count, &index, &jobs), 4) << slice;
			ASSERT_LT(index, jobs) << slice;
			RunShare(ShareOf(first, count, index, jobs));
			GSConfig = saved;
			return;
		}
		const u32 count = EnvNumber("JXO_GS_PRIMITIVE_DIFF_CASES", 2000);
		const u32 first = EnvNumber("JXO_GS_PRIMITIVE_DIFF_SEED", 1);
		const u32 jobs = std::clamp<u32>(EnvNumber("JXO_GS_PRIMITIVE_DIFF_JOBS", 4), 1, std::max<u32>(1, count));
		const auto started = std::chrono::steady_clock::now();
		// A bound far above what a loaded machine needs (a worker has drawn under a case a second
		// there), so that a hung device cannot hold the run.
		const auto deadline = started + std::chrono::seconds(600) + std::chrono::milliseconds(u64(count) * 2000 / jobs);
		std::vector<Worker> workers(jobs);
		std::string failure;
		for (u32 j = 0; j < jobs; j++)
			ASSERT_TRUE(StartWorker(workers[j], first, count, j, jobs)) << "cannot start a worker: " << std::strerror(errno);
		std::vector<std::string> lines;
		const bool collected = CollectWorkers(workers, deadline, lines, failure);
		EXPECT_TRUE(collected) << failure;

		struct Counts
		{
			u32 outcome[3] = {};
		};
		std::map<std::string, Counts> families;
		// Per family: within-tolerance cases by rule, and differing cases by known fault.
		constexpr u32 kFamilies = static_cast<u32>(Family::Count), kRules = static_cast<u32>(Rule::Count),
					  kKnown = static_cast<u32>(Known::Count);
		u32 family_cases[kFamilies] = {}, family_rule[kFamilies][kRules] = {}, family_known[kFamilies][kKnown] = {};
		u32 known_eligible[kKnown] = {}; // cases that can show each known fault
		u32 outcomes[3] = {}, seen = 0;
		std::vector<u32> differing_seeds;
		// Within-tolerance cases by the rules that took their pixels: each rule's cases, and those it took
		// alone.
		u32 by_rule[static_cast<u32>(Rule::Count)] = {}, only_rule[static_cast<u32>(Rule::Count)] = {};
		std::map<std::string, std::vector<std::string>> kinds; // kind: "seed: verdict"
		std::map<u32, std::string> packets;
		for (const std::string& line : lines)
		{
			if (line.starts_with(kCaseLine))
			{
				u32 seed = 0, rules = 0, known = 0;
				int outcome = -1;
				if (std::sscanf(line.c_str() + std::strlen(kCaseLine), "%u %d %u %u", &seed, &outcome, &rules, &known) != 4 ||
					outcome < 0 || outcome > 2 || known >= kKnown)
					continue;
				const DrawCase c = Generate(seed);
				const u32 family = static_cast<u32>(c.family);
				family_cases[family]++;
				for (u32 k = 1; k < kKnown; k++)
					known_eligible[k] += KnownEligible(static_cast<Known>(k), c);
				if (outcome == static_cast<int>(Outcome::WithinTolerance))
					for (u32 r = 0; r < kRules; r++)
						if (rules & (1u << r))
						{
							by_rule[r]++;
							only_rule[r] += rules == 1u << r;
							family_rule[family][r]++;
						}
				families[FamilyOf(c)].outcome[outcome]++;
				outcomes[outcome]++;
				if (outcome == static_cast<int>(Outcome::Differs))
				{
					family_known[family][known]++;
					if (known == 0)
						differing_seeds.push_back(seed);
				}
				seen++;
			}
			else if (line.starts_with(kCutLine))
			{
				const std::string rest = line.substr(std::strlen(kCutLine));
				const size_t bar = rest.find('|'), bar2 = rest.find('|', bar + 1);
				if (bar != std::string::npos && bar2 != std::string::npos)
					kinds[rest.substr(bar + 1, bar2 - bar - 1)].push_back(
						"case " + rest.substr(0, bar) + ": " + rest.substr(bar2 + 1));
			}
			else if (line.starts_with(kPacketLine))
			{
				const std::string rest = line.substr(std::strlen(kPacketLine));
				const u32 seed = static_cast<u32>(std::strtoul(rest.c_str(), nullptr, 10));
				packets[seed] += rest.substr(rest.find(' ') + 1) + "\n";
			}
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		std::printf("[primdiff] %u cases from seed %u over %u processes in %.1f s: %u exact, %u within tolerance, %u differing\n",
			count, first, jobs, seconds, outcomes[0], outcomes[1], outcomes[2]);
		for (const auto& [family, n] : families)
			std::printf("[primdiff] %-26s %6u exact %6u within %6u differing\n", family.c_str(), n.outcome[0], n.outcome[1],
				n.outcome[2]);
		for (u32 r = 0; r < static_cast<u32>(Rule::Count); r++)
			std::printf("[primdiff] within by %-24s %6u cases, %6u by it alone\n", RuleName(static_cast<Rule>(r)), by_rule[r],
				only_rule[r]);
		u32 known_cases[kKnown] = {};
		for (u32 f = 0; f < kFamilies; f++)
		{
			u32 sum[3] = {};
			for (const auto& [family, n] : families)
				if (family.starts_with(std::string(FamilyName(static_cast<Family>(f))) + " "))
					for (int o = 0; o < 3; o++)
						sum[o] += n.outcome[o];
			std::printf("[primdiff] family %-8s %6u cases: %6u exact, %6u within, %6u differing\n",
				FamilyName(static_cast<Family>(f)), family_cases[f], sum[0], sum[1], sum[2]);
			for (u32 r = 0; r < kRules; r++)
				if (family_rule[f][r])
					std::printf("[primdiff]   within by %-24s %6u\n", RuleName(static_cast<Rule>(r)), family_rule[f][r]);
			for (u32 k = 0; k < kKnown; k++)
				if (family_known[f][k])
				{
					std::printf("[primdiff]   differing, %-44s %6u\n", k == 0 ? "unclassified" : KnownName(static_cast<Known>(k)),
						family_known[f][k]);
					known_cases[k] += family_known[f][k];
				}
		}
		// Every unclassified differing case by its seed, for a run too long to cut them all down.
		std::sort(differing_seeds.begin(), differing_seeds.end());
		if (!differing_seeds.empty())
		{
			std::string list;
			for (const u32 seed : differing_seeds)
				list += " " + std::to_string(seed);
			std::printf("[primdiff] differing cases:%s\n", list.c_str());
		}
		// A known fault's class stays only while its fault does: a run of twenty cases that can show it
		// and none of them explained by it says the mend has landed and the class must go.
		for (u32 k = 1; k < kKnown; k++)
			if (known_eligible[k] >= 20)
			{
				EXPECT_GT(known_cases[k], 0u) << "no case is of the known fault \"" << KnownName(static_cast<Known>(k))
											  << "\": if it is mended, remove its class";
			}
		EXPECT_EQ(seen, count) << "cases the workers did not report";
		// Each kind of cut-down case fails once, with its first case's packet; the others are listed.
		for (const auto& [kind, list] : kinds)
		{
			const u32 seed = static_cast<u32>(std::strtoul(list[0].c_str() + 5, nullptr, 10));
			std::string also;
			for (size_t i = 1; i < list.size(); i++)
				also += "\n  also " + list[i];
			ADD_FAILURE() << list[0] << " (" << kind << "), cut down to:\n"
						  << packets[seed] << "(" << list.size() << " cut down to this kind)" << also;
		}
		EXPECT_EQ(known_cases[0], 0u) << "cases differ beyond the tolerance and no known fault explains them (the first of "
										 "each worker cut down above)";
		GSConfig = saved;
	}

	// A case draws the same frame within a run, in another order and alone: nothing a case leaves in
	// either renderer (cached textures, targets, registers) changes the next.
	TEST(GSPrimitiveDifferential, ACaseDrawsTheSameWithinARunAsAlone)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		std::vector<DrawCase> cases;
		for (u32 seed = 7001; seed < 7041; seed++)
			cases.push_back(Generate(seed));
		std::vector<DrawCase> reversed(cases.rbegin(), cases.rend());
		for (const GSRendererType type : {GSRendererType::Metal, GSRendererType::SW})
		{
			SCOPED_TRACE(type == GSRendererType::SW ? "software renderer" : "hardware renderer");
			const auto forward = primdiff::Run(type, cases);
			const auto backward = primdiff::Run(type, reversed);
			ASSERT_EQ(forward.size(), cases.size());
			ASSERT_EQ(backward.size(), cases.size());
			for (size_t i = 0; i < cases.size(); i++)
				EXPECT_TRUE(forward[i] == backward[cases.size() - 1 - i])
					<< "case " << cases[i].seed << " drew otherwise after other cases\n"
					<< Describe(cases[i]);
			for (const size_t i : {size_t(0), size_t(17), cases.size() - 1})
			{
				const auto alone = primdiff::Run(type, {cases[i]});
				ASSERT_EQ(alone.size(), 1u);
				EXPECT_TRUE(alone[0] == forward[i]) << "case " << cases[i].seed << " drew otherwise alone\n"
													<< Describe(cases[i]);
			}
		}
		GSConfig = saved;
	}
} // namespace

namespace
{
	// The tolerance under a frame mask and under the wrap: what two colours at most `tol` apart can
	// store, and no more.
	TEST(GSPrimitiveDifferential, AChannelIsWithinTheToleranceOnlyWhereColoursThatCloseStoreIt)
	{
		struct Entry
		{
			u32 hw, sw, mask;
			int tol;
			bool within;
		};
		const Entry table[] = {
			{0x7F, 0x00, 0x80, 1, true},  // 0x7F and 0x80 under bit 7 of a frame holding 0
			{0x7F, 0x10, 0x80, 1, false}, // no colour storing 0x10 there lies next to one storing 0x7F
			{0x0F, 0x10, 0x00, 1, true},
			{0x0F, 0x11, 0x00, 1, false},
			{0xF0, 0xE0, 0x0F, 1, true}, // 0xF0 next to 0xEF, whose low bits are the frame's
			{0xF0, 0xD0, 0x0F, 1, false},
			{0x20, 0x20, 0xFF, 0, true},
		};
		for (const Entry& e : table)
			EXPECT_EQ(ChannelWithin(e.hw, e.sw, e.mask, e.tol), e.within)
				<< std::hex << e.hw << " " << e.sw << " mask " << e.mask << " tol " << std::dec << e.tol;
		// Wrapped, the byte is a ring: 0xFF lies next to 0x00, under a mask too.
		const Entry wrapped[] = {
			{0xFF, 0x00, 0x00, 1, true},
			{0xFE, 0x00, 0x00, 1, false},
			{0x7F, 0x80, 0x80, 1, true}, // 0xFF (bit 7 the frame's) next to 0x00
			{0x7F, 0x82, 0x80, 1, false},
		};
		for (const Entry& e : wrapped)
			EXPECT_EQ(ChannelWithin(e.hw, e.sw, e.mask, e.tol, true), e.within)
				<< std::hex << e.hw << " " << e.sw << " mask " << e.mask << " tol " << std::dec << e.tol << ", wrapped";
		EXPECT_FALSE(ChannelWithin(0xFF, 0x00, 0x00, 1)) << "clamped, 0xFF is far from 0x00";
		EXPECT_FALSE(PixelWithin(0xFF102030, 0x00102030, 0, 1, true)) << "alpha does not wrap";
		EXPECT_TRUE(PixelWithin(0x807F2010, 0x80002011, 0x00800000, 1));
		EXPECT_FALSE(PixelWithin(0x807F2010, 0x80002013, 0x00800000, 1));
	}
} // namespace

namespace
{
	DrawCase Triangle(int x0, int y0, int x1, int y1, int x2, int y2) // in sixteenths
	{
		DrawCase c;
		c.type = 3;
		const int p[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
		for (int i = 0; i < 3; i++)
		{
			c.v[i].x = static_cast<u16>(p[i][0]);
			c.v[i].y = static_cast<u16>(p[i][1]);
			c.v[i].rgba = 0x80404040;
		}
		return c;
	}

	// The texture alpha the alpha test's rule works from is the texel the case's memory holds, as
	// the renderers read it, through every wrap mode.
	TEST(GSPrimitiveDifferential, TheRulesReadTexelsFromTheCasesMemory)
	{
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		DrawCase c;
		c.seed = 4321;
		c.tw = c.th = 4;
		c.ta0 = 0x11, c.ta1 = 0x99;
		FillMemory(mem, c.seed);
		const auto stored = [&](u32 tpsm, int i, int j) -> u32
		{
			if (tpsm == 2)
			{
				u16 t;
				std::memcpy(&t, &mem[size_t(GSLocalMemory::PixelAddress16(i, j, kTexBp, 1)) * 2], 2);
				return t & 0x8000 ? c.ta1 : c.ta0;
			}
			u32 t;
			std::memcpy(&t, &mem[size_t(GSLocalMemory::PixelAddress32(i, j, kTexBp, 1)) * 4], 4);
			return tpsm == 0 ? t >> 24 : c.ta0;
		};
		struct Wrapped
		{
			u32 mode, min, max;
			int i, texel; // the index asked for and the texel it wraps to
		};
		const Wrapped wraps[] = {{0, 0, 0, 21, 5}, {0, 0, 0, -1, 15}, {1, 0, 0, 21, 15}, {1, 0, 0, -3, 0}, {2, 3, 9, 12, 9},
			{2, 3, 9, 1, 3}, {3, 0x3, 0x8, 13, 9}};
		for (const u32 tpsm : {0u, 1u, 2u})
			for (const Wrapped& w : wraps)
			{
				// Each axis wrapped in turn, the other repeating inside the texture.
				c.tpsm = tpsm;
				c.wms = w.mode, c.wmt = 0;
				c.minu = w.min, c.maxu = w.max;
				EXPECT_EQ(place::TexelAlpha(c, w.i, 2), stored(tpsm, w.texel, 2))
					<< "format " << tpsm << ", wrap " << w.mode << ", U " << w.i;
				c.wms = 0, c.wmt = w.mode;
				c.minv = w.min, c.maxv = w.max;
				EXPECT_EQ(place::TexelAlpha(c, 3, w.i), stored(tpsm, 3, w.texel))
					<< "format " << tpsm << ", wrap " << w.mode << ", V " << w.i;
			}
	}

	// The frame the rules work from (the blend's frame alpha, a line end's pixel left as it was) is
	// the one the software renderer finds under the draw, in the case's memory or written by its
	// image transfer, in each format.
	TEST(GSPrimitiveDifferential, TheRulesReadTheFrameFromTheCasesMemoryOrItsTransfer)
	{
		const WexloConfig::GSOptions saved = GSConfig;
		std::vector<DrawCase> cases;
		for (const u32 fpsm : {0u, 1u, 2u})
			for (const bool uploaded : {false, true})
			{
				// A point that the alpha test keeps out of the frame.
				DrawCase c;
				c.seed = 4321;
				c.type = 0;
				c.fpsm = fpsm;
				c.uploaded = uploaded;
				c.ate = true;
				c.atst = 0;
				cases.push_back(c);
			}
		const auto frames = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(frames.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			int wrong = 0, wrong_alpha = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 drawn = Pixel(frames[i], x, y, cases[i].fpsm);
					wrong += place::PixelBefore(cases[i], x, y) != drawn;
					wrong_alpha += cases[i].fpsm != 1 && place::DestinationAlpha(cases[i], x, y) != drawn >> 24;
				}
			EXPECT_EQ(wrong, 0) << "format " << cases[i].fpsm << (cases[i].uploaded ? ", uploaded" : "");
			EXPECT_EQ(wrong_alpha, 0) << "format " << cases[i].fpsm << (cases[i].uploaded ? ", uploaded" : "");
		}
		GSConfig = saved;
	}

	// A pixel that differs is within the tolerance only where a rule of its place (or the case's
	// rounding) allows it, and one step beyond what the rule allows differs.
	TEST(GSPrimitiveDifferential, APixelDiffersOnlyWhereARuleOfItsPlaceLetsIt)
	{
		DrawCase edge = Triangle(13 * 16, 10 * 16, 13 * 16, 30 * 16, 30 * 16, 20 * 16);              // left edge through x = 13
		DrawCase near_edge = Triangle(13 * 16 + 1, 10 * 16, 13 * 16 + 1, 30 * 16, 30 * 16, 20 * 16); // 1/16 pixel off it
		// An edge from (0, 0) to (63 + 1/16, 63) passes 1/1008 pixel right of (1, 1), within the
		// device's 1/256; a nearest texel's edge 1/8192 texel from the coordinate, and 1/256.
		DrawCase sub_step = Triangle(0, 0, 1009, 1008, 0, 1008);
		DrawCase texel_edge = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		texel_edge.tme = true;
		texel_edge.tfx = 1;
		texel_edge.fst = false; // S = x / 64 + 1/8192 / 64 texel: s * 64 texels
		texel_edge.v[0].s = 1.0f / (8192 * 64), texel_edge.v[1].s = 1.0f + 1.0f / (8192 * 64),
		texel_edge.v[2].s = 1.0f / (8192 * 64);
		texel_edge.v[0].t = texel_edge.v[1].t = texel_edge.v[2].t = 0.5f / 64;
		texel_edge.v[1].z = 0x200; // Z that changes: the GS leaves S, T and Q as they are sent
		DrawCase texel_off = texel_edge;
		texel_off.v[0].s = texel_off.v[2].s = 1.0f / (256 * 64), texel_off.v[1].s = 1.0f + 1.0f / (256 * 64);
		// An S/T/Q triangle of one depth: the GS cuts S, T and Q before either renderer sees them, and
		// at (16, 34) the cut values give V = 71.99998926 texels, on row 72's edge, where the values
		// sent give 72.00068, 1/1470 texel off it. With three depths nothing is cut.
		DrawCase stq_one_depth = Triangle(0x399, 0x416, 0xDE, 0x2F7, 0x8A, 0x6D);
		stq_one_depth.tme = true;
		stq_one_depth.tfx = 1;
		stq_one_depth.fst = false;
		const u32 stq_bits[3][3] = {
			{0x3E119B13, 0x3EF83C40, 0x3F243516}, {0x3D1C05A9, 0x3F008A7B, 0x3EC9B9BE}, {0x3ED20A07, 0x3F691F68, 0x3F54F35B}};
		for (int i = 0; i < 3; i++)
		{
			stq_one_depth.v[i].s = std::bit_cast<float>(stq_bits[i][0]);
			stq_one_depth.v[i].t = std::bit_cast<float>(stq_bits[i][1]);
			stq_one_depth.v[i].q = std::bit_cast<float>(stq_bits[i][2]);
		}
		DrawCase stq_three_depths = stq_one_depth;
		stq_three_depths.v[1].z = 0x200, stq_three_depths.v[2].z = 0x300;
		DrawCase line;
		line.type = 1;
		line.v[0].x = 10 * 16, line.v[0].y = 20 * 16;
		line.v[1].x = 30 * 16, line.v[1].y = 30 * 16; // y = 20.5 at x = 11, a tie; 21 at x = 12
		// A bilinear sprite, U - 1/2 texel on a whole sixteenth at every column (a texel a pixel), or
		// half way between two at odd pixels (16.5 sixteenths a pixel on both axes).
		DrawCase bilinear;
		bilinear.type = 6;
		bilinear.tme = bilinear.linear = true;
		bilinear.tfx = 1; // DECAL: the texel as it is filtered
		bilinear.v[1].x = 32 * 16, bilinear.v[1].y = 32 * 16;
		bilinear.v[0].u = 8, bilinear.v[1].u = 8 + 32 * 16;
		bilinear.v[0].v = 16, bilinear.v[1].v = 16 + 32 * 16;
		DrawCase one_axis = bilinear; // V 16.5 sixteenths a pixel: on a step at even rows only
		one_axis.v[0].v = 8;
		one_axis.v[1].v = 8 + 33 * 16;
		DrawCase modulated_one_axis = one_axis;
		modulated_one_axis.tfx = 0;
		DrawCase between = bilinear;
		between.v[0].v = 8;
		between.v[1].u = between.v[1].v = 8 + 33 * 16;
		// A Gouraud alpha of 40 + x/8 under ATST EQUAL 44: at x = 32 the exact 44 sits on the edge.
		DrawCase alpha_test = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		alpha_test.iip = alpha_test.ate = true;
		alpha_test.atst = 4;
		alpha_test.aref = 44;
		alpha_test.v[0].rgba = alpha_test.v[2].rgba = 0x28404040;
		alpha_test.v[1].rgba = 0x30404040;
		DrawCase modulated = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		modulated.iip = modulated.tme = true;
		modulated.tfx = 0;
		for (Vertex& v : modulated.v)
			v.u = v.v = 8; // the middle of texel 0, far from its edges
		DrawCase highlighted = modulated;
		highlighted.tfx = 2;
		DrawCase decal = modulated;
		decal.iip = false;
		decal.tfx = 1;
		// 16-bit frames: a Gouraud alpha one step from 128 flips the stored alpha bit; a flat one
		// cannot.
		DrawCase gouraud16 = edge;
		gouraud16.iip = true;
		gouraud16.fpsm = 2;
		DrawCase flat16 = edge;
		flat16.fpsm = 2;
		DrawCase fba = edge;
		fba.iip = fba.fba = true;
		// Edges 1/32 pixel right of (20, 11) along the row: a shallow one from (10, 10) to
		// (30 + 1/16, 12), whose ends' 1/256-pixel step moves it 11/256 along the row, and a steep one.
		DrawCase shallow = Triangle(10 * 16, 10 * 16, 30 * 16 + 1, 12 * 16, 10 * 16, 30 * 16);
		DrawCase shallow_off = Triangle(10 * 16, 10 * 16, 30 * 16 + 3, 12 * 16, 10 * 16, 30 * 16); // 3/32 pixel
		DrawCase steep = Triangle(20 * 16, 1 * 16, 20 * 16 + 1, 21 * 16, 5 * 16, 21 * 16);         // x = 20 + 1/32 at y = 11
		// A texture alpha of 133 (a 24-bit texture's TA0) through MODULATE with the Gouraud alpha
		// 40 + x/8 under ATST EQUAL 45: at x = 32 the alpha is 45.7, and 44.7 to 46.8 with the
		// vertex alpha one apart.
		DrawCase texture_alpha = alpha_test;
		texture_alpha.tme = texture_alpha.tcc = true;
		texture_alpha.tfx = 0;
		texture_alpha.tpsm = 1;
		texture_alpha.ta0 = 133;
		texture_alpha.aref = 45;
		for (Vertex& v : texture_alpha.v)
			v.u = v.v = 8;
		DrawCase flat_texture_alpha = texture_alpha;
		flat_texture_alpha.iip = false;
		for (Vertex& v : flat_texture_alpha.v)
			v.rgba = 0x2C404040;
		// The blend carries the source's difference (2 for Gouraud MODULATE) times |k|: (Cs - Cd) x
		// FIX + Cs with FIX = 236 has k = 1 + 236/128, 5.69 and one for the blend's rounding of Cd; (Cs -
		// Cd) x Ad + Cs on a 24-bit frame (Ad = 0x80) has k = 2; on a 32-bit frame Ad is each pixel's.
		DrawCase fix_blend = modulated;
		fix_blend.abe = true;
		fix_blend.alpha = 0 | 1 << 2 | 2 << 4 | 0 << 6;
		fix_blend.fix = 236;
		DrawCase ad_blend24 = fix_blend;
		ad_blend24.alpha = 0 | 1 << 2 | 1 << 4 | 0 << 6;
		ad_blend24.fpsm = 1;
		DrawCase ad_blend32 = ad_blend24;
		ad_blend32.fpsm = 0;
		ad_blend32.seed = 77;
		int ad_high = -1, ad_low = -1; // pixels of row 10 whose frame alpha is at least 0xC0, at most 0x40
		for (int x = 2; x < 40; x++)
		{
			const u32 ad = place::DestinationAlpha(ad_blend32, x, 10);
			if (ad >= 0xC0 && ad_high < 0)
				ad_high = x;
			if (ad <= 0x40 && ad_low < 0)
				ad_low = x;
		}
		ASSERT_GE(ad_high, 0);
		ASSERT_GE(ad_low, 0);
		// Cd x FIX leaves Cs out (the blend's rounding only), but PABE writes Cs as it is where As is
		// below 128.
		DrawCase cd_only = fix_blend;
		cd_only.alpha = 1 | 2 << 2 | 2 << 4 | 2 << 6;
		cd_only.fix = 0x80;
		DrawCase cd_only_pabe = cd_only;
		cd_only_pabe.pabe = true;
		// (Cs - Cd) x As + Cd of a Gouraud colour and alpha one apart, vertex alphas 0x40: k up to
		// 65/128 and As's step times 255/128, 2.5, and one for the rounding; alpha itself is written as
		// it comes, one apart.
		DrawCase as_blend = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		as_blend.iip = as_blend.abe = true;
		as_blend.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
		// A line of slope 0.53 from (10, 20 + 7/16) to (40, 36 + 5/16): at x = 12 it passes 0.0042
		// pixel from the tie of rows 21 and 22, beyond 1/256 but within the step of its ends on both
		// axes; at x = 29 0.0083 from a tie, within that and the device's half step of its grid
		// (0.0090 along the column at this slope). A line of slope 0.35 from (10, 20 + 12/16) to
		// (40, 31 + 3/16) passes 0.0083 from a tie at x = 38, beyond both (0.0079 at its slope).
		DrawCase sloped;
		sloped.type = 1;
		sloped.v[0].x = 160, sloped.v[0].y = 327;
		sloped.v[1].x = 640, sloped.v[1].y = 581;
		DrawCase gentle;
		gentle.type = 1;
		gentle.v[0].x = 160, gentle.v[0].y = 332;
		gentle.v[1].x = 640, gentle.v[1].y = 499;
		// A line from (0, 10) to (64, 10) across a texture twice its length: U = 2x + e, on the texel
		// edge at 10 + e at x = 5. The step of a line's end by 1/256 pixel moves U by 2/256; e =
		// 0.005 lies within that, 0.01 beyond.
		DrawCase line_texel;
		line_texel.type = 1;
		line_texel.tme = true;
		line_texel.tfx = 1;
		line_texel.fst = false;
		line_texel.v[0].y = line_texel.v[1].y = 10 * 16;
		line_texel.v[1].x = 64 * 16;
		line_texel.v[0].t = line_texel.v[1].t = 0.5f / 64;
		line_texel.v[0].s = 0.005f / 64, line_texel.v[1].s = 128.005f / 64;
		line_texel.v[1].z = 0x200;
		DrawCase line_texel_off = line_texel;
		line_texel_off.v[0].s = 0.01f / 64, line_texel_off.v[1].s = 128.01f / 64;
		// The same line bilinear, V 0.53 off its weights' steps: at x = 5 U less half a texel is
		// 9.5 + e, e / 16 of a sixteenth off a step. The line's shift (1/256 pixel and the device's
		// 1/512) moves U by 6/512: e = 0.01 lies within that, 0.014 beyond.
		DrawCase line_weight = line_texel;
		line_weight.linear = true;
		line_weight.v[0].t = line_weight.v[1].t = 0.53f / 64;
		line_weight.v[0].s = 0.01f / 64, line_weight.v[1].s = 128.01f / 64;
		DrawCase line_weight_off = line_weight;
		line_weight_off.v[0].s = 0.014f / 64, line_weight_off.v[1].s = 128.014f / 64;
		// Fog over a triangle mixes by an F each renderer interpolates its own way, a step on top of
		// the colour's difference (one for a Gouraud colour); over a sprite F is one vertex's, and fog
		// adds nothing. It leaves alpha alone: a DECAL texel's alpha stays exact.
		DrawCase fog_gouraud = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		fog_gouraud.iip = fog_gouraud.fge = true;
		DrawCase fog_sprite;
		fog_sprite.fge = true;
		fog_sprite.v[1].x = fog_sprite.v[1].y = 32 * 16;
		fog_sprite.v[0].rgba = fog_sprite.v[1].rgba = 0x80404040;
		DrawCase fog_decal_alpha = decal;
		fog_decal_alpha.fge = fog_decal_alpha.tcc = true;
		// Lines whose first vertex lies on the border of its sample point's diamond, past the point
		// along the walk, or on it but before the point; a y-major line drawn upward from a row's
		// sample point, and the same drawn downward.
		DrawCase border_end;
		border_end.type = 1;
		border_end.v[0].x = 10 * 16 + 4, border_end.v[0].y = 20 * 16 + 4; // (10.25, 20.25)
		border_end.v[1].x = 30 * 16 + 4, border_end.v[1].y = 25 * 16 + 4;
		DrawCase inside_end = border_end;
		inside_end.v[0].y = 20 * 16 + 3; // |fx| + |fy| = 7/16
		DrawCase before_end = border_end;
		before_end.v[0].x = 10 * 16 - 4;   // (9.75, 20.25), walking right
		DrawCase border_last = before_end; // (9.75, 20.25) as the last vertex, walking left: past it
		std::swap(border_last.v[0], border_last.v[1]);
		DrawCase row_start;
		row_start.type = 1;
		row_start.v[0].x = 35 * 16 + 6, row_start.v[0].y = 63 * 16; // (35.375, 63) up to (53.375, 14.875)
		row_start.v[1].x = 53 * 16 + 6, row_start.v[1].y = 14 * 16 + 14;
		DrawCase row_start_down = row_start;
		row_start_down.v[0].y = 15 * 16;
		row_start_down.v[1].y = 63 * 16 + 14;
		// A bilinear DECAL sprite of a 16-bit texture whose texels' alphas are TA0 = 40 or TA1 = 200,
		// tested GEQUAL against 5 above the exact alpha: at (4, 5) the U weight lies on a step (16.5
		// sixteenths a pixel), so a sixteenth of the texels' 160 apart (10) can reach AREF; at (5, 5)
		// no weight is near a step, and only the filter's rounding of 2 counts. The memory is the
		// first seed whose texels (4, 5), (5, 5) and (6, 5) alternate.
		DrawCase texel_alphas;
		texel_alphas.type = 6;
		texel_alphas.tme = texel_alphas.linear = texel_alphas.tcc = texel_alphas.ate = true;
		texel_alphas.tfx = 1;
		texel_alphas.tpsm = 2;
		texel_alphas.ta0 = 40, texel_alphas.ta1 = 200;
		texel_alphas.atst = 5;
		texel_alphas.v[1].x = texel_alphas.v[1].y = 32 * 16;
		texel_alphas.v[0].u = texel_alphas.v[0].v = 8;
		texel_alphas.v[1].u = texel_alphas.v[1].v = 8 + 33 * 16;
		for (texel_alphas.seed = 1; texel_alphas.seed < 1000; texel_alphas.seed++)
		{
			const u32 a = place::TexelAlpha(texel_alphas, 4, 5), b = place::TexelAlpha(texel_alphas, 5, 5);
			if (a != b && place::TexelAlpha(texel_alphas, 6, 5) == a)
				break;
		}
		ASSERT_LT(texel_alphas.seed, 1000u);
		const auto exact_alpha = [&](int x, int y, bool sixteenths = true)
		{
			// Texel coordinates less half a texel, 33/32 texel a pixel, in the whole sixteenths the
			// weights take.
			double u = x * 33.0 / 32, v = y * 33.0 / 32;
			if (sixteenths)
				u = std::floor(u * 16) / 16, v = std::floor(v * 16) / 16;
			const int i = static_cast<int>(u), j = static_cast<int>(v);
			const double fu = u - i, fv = v - j;
			const auto t = [&](int di, int dj) { return double(place::TexelAlpha(texel_alphas, i + di, j + dj)); };
			return (t(0, 0) * (1 - fu) + t(1, 0) * fu) * (1 - fv) + (t(0, 1) * (1 - fu) + t(1, 1) * fu) * fv;
		};
		// A Gouraud alpha of 124 + x/8 (128 at x = 32) under PABE: blended on one renderer and not on
		// the other where it may lie either side of 128.
		DrawCase pabe = Triangle(0, 0, 64 * 16, 0, 0, 64 * 16);
		pabe.iip = pabe.abe = pabe.pabe = true;
		pabe.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
		pabe.v[0].rgba = pabe.v[2].rgba = 0x7C404040;
		pabe.v[1].rgba = 0x84404040;
		DrawCase on_weight_step = texel_alphas, between_weight_steps = texel_alphas;
		on_weight_step.aref = static_cast<u32>(exact_alpha(4, 5)) + 5;
		between_weight_steps.aref = static_cast<u32>(exact_alpha(5, 5)) + 5;
		// The filter weighs in whole sixteenths: at (5, 5) it drops half a sixteenth on both axes. AREF
		// 2 from the filtered alpha, on the side away from the one of unrounded weights (more than 3
		// off), lies within the filter's rounding of the first only.
		const double filtered = exact_alpha(5, 5), unrounded = exact_alpha(5, 5, false);
		ASSERT_GT(std::abs(filtered - unrounded), 3.0);
		DrawCase whole_sixteenths = texel_alphas;
		whole_sixteenths.aref = static_cast<u32>(filtered > unrounded ? filtered + 2 : filtered - 2 + 1);
		// A mipmapped S/T/Q triangle, NEAREST_MIPMAP_NEAREST, K 0.5, Q = 0.5 + x / 32: at x = 16 Q
		// is 1, a level of detail of 0.5 on the half level where the level read changes; at x = 8
		// 0.915, well off the changes. Its texel coordinate is (19.2, 12.8) throughout.
		DrawCase lod_edge = Triangle(0, 0, 32 * 16, 0, 0, 32 * 16);
		lod_edge.family = Family::Mipmap;
		lod_edge.tme = true;
		lod_edge.fst = false;
		lod_edge.tfx = 1;
		lod_edge.mxl = 2, lod_edge.mmin = 2, lod_edge.k = 8;
		lod_edge.v[0].q = lod_edge.v[2].q = 0.5f, lod_edge.v[1].q = 1.5f;
		for (Vertex& v : lod_edge.v)
			v.s = 0.3f * v.q, v.t = 0.2f * v.q;
		// The same with K 0 and MMAG bilinear: the level of detail is 0.415 at x = 8 (level 0 by
		// MMIN's filter) and -0.32 at x = 24 (MMAG's). The software renderer filters the whole draw
		// bilinearly; the device takes the nearest texel at x = 8, (19, 12) of the four around the
		// coordinate. Under LINEAR_MIPMAP_NEAREST both filter bilinearly everywhere, the device by its
		// own sampler's finer weights.
		DrawCase parting = lod_edge;
		parting.k = 0;
		parting.linear = true;
		DrawCase linear_levels = parting;
		linear_levels.mmin = 4;
		const u32 near_texel = (place::TexelColour(parting, 19, 12) & 0xFFFFFF) | 0x80000000u;
		const u32 far_texel = (place::TexelColour(parting, 18, 13) & 0xFFFFFF) | 0x80000000u;
		int texels_apart = 0;
		for (int ch = 0; ch < 24; ch += 8)
			texels_apart = std::max(texels_apart, std::abs(int((near_texel >> ch) & 0xFF) - int((far_texel >> ch) & 0xFF)));
		// Further apart than a weight's sixteenth of any two texels can take them.
		ASSERT_GT(texels_apart, 2 + 32);
		// Red 3 up or down from the nearest texel.
		const u32 near_red3 = (near_texel & 0xFF) < 0xF0 ? near_texel + 3 : near_texel - 3;
		struct Entry
		{
			const char* what;
			const DrawCase& c;
			int x, y;
			u32 hw, sw;
			Outcome want;
			Rule rule = Rule::Count;   // the rule that takes the pixel, where it is within
			Known known = Known::None; // the known fault that explains it, where it differs
		};
		const Entry table[] = {
			{"sample point on a triangle's edge", edge, 13, 19, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::TriangleEdge},
			{"inside the triangle", edge, 20, 20, 0x80112233, 0x80000000, Outcome::Differs},
			{"1/16 pixel off the edge", near_edge, 13, 19, 0x80112233, 0x80000000, Outcome::Differs},
			{"1/1008 pixel off an edge", sub_step, 1, 1, 0x80112233, 0x80000000, Outcome::WithinTolerance, Rule::TriangleEdge},
			{"a nearest texel's edge 1/8192 texel away", texel_edge, 5, 9, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::TexelEdge},
			{"a nearest texel's edge 1/256 texel away", texel_off, 5, 9, 0x80112233, 0x80000000, Outcome::Differs},
			{"an S/T/Q triangle of one depth, its cut coordinate on a texel's edge", stq_one_depth, 16, 34, 0x80112233,
				0x80000000, Outcome::WithinTolerance, Rule::TexelEdge},
			{"the same triangle of three depths, 1/1470 texel off the edge", stq_three_depths, 16, 34, 0x80112233, 0x80000000,
				Outcome::Differs},
			{"a line's tie, the pixel above", line, 11, 20, 0x80112233, 0x80000000, Outcome::WithinTolerance, Rule::LineTie},
			{"a line's tie, the pixel below", line, 11, 21, 0x80112233, 0x80000000, Outcome::WithinTolerance, Rule::LineTie},
			{"beside a line's tie", line, 11, 22, 0x80112233, 0x80000000, Outcome::Differs},
			{"a line's pixel off a tie", line, 12, 21, 0x80112233, 0x80000000, Outcome::Differs},
			{"bilinear weights on their steps on both axes, 2 + 32 apart", bilinear, 5, 5, 0x80404062, 0x80404040,
				Outcome::WithinTolerance, Rule::WeightStep},
			{"bilinear weights on their steps on both axes, 2 + 33 apart", bilinear, 5, 5, 0x80404063, 0x80404040,
				Outcome::Differs},
			{"a bilinear weight on its step on one axis, 2 + 16 apart", one_axis, 5, 5, 0x80404052, 0x80404040,
				Outcome::WithinTolerance, Rule::WeightStep},
			{"a bilinear weight on its step on one axis, 2 + 17 apart", one_axis, 5, 5, 0x80404053, 0x80404040, Outcome::Differs},
			{"a bilinear weight on its step, MODULATE, 2 + 32 apart", modulated_one_axis, 5, 5, 0x80404062, 0x80404040,
				Outcome::WithinTolerance, Rule::WeightStep},
			{"a bilinear weight on its step, MODULATE, 2 + 33 apart", modulated_one_axis, 5, 5, 0x80404063, 0x80404040,
				Outcome::Differs},
			{"a bilinear weight between steps, 2 apart", between, 5, 5, 0x80404042, 0x80404040, Outcome::WithinTolerance,
				Rule::Rounding},
			{"a bilinear weight between steps, 3 apart", between, 5, 5, 0x80404043, 0x80404040, Outcome::Differs},
			{"a Gouraud alpha on the test's edge", alpha_test, 32, 10, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::AlphaTest},
			{"a Gouraud alpha away from it", alpha_test, 8, 10, 0x80112233, 0x80000000, Outcome::Differs},
			{"Gouraud MODULATE, 2 apart", modulated, 10, 10, 0x80404042, 0x80404040, Outcome::WithinTolerance, Rule::Rounding},
			{"Gouraud MODULATE, 3 apart", modulated, 10, 10, 0x80404043, 0x80404040, Outcome::Differs},
			{"Gouraud HIGHLIGHT, 3 apart", highlighted, 10, 10, 0x80404043, 0x80404040, Outcome::WithinTolerance, Rule::Rounding},
			{"flat DECAL, 1 apart", decal, 10, 10, 0x80404041, 0x80404040, Outcome::Differs},
			// 16-bit frames hold A1 B5 G5 R5.
			{"16 bits, the alpha bit of a Gouraud alpha", gouraud16, 20, 20, 0x8421, 0x0421, Outcome::WithinTolerance,
				Rule::Rounding},
			{"16 bits, the alpha bit of a flat alpha", flat16, 20, 20, 0x8421, 0x0421, Outcome::Differs},
			{"16 bits, a Gouraud red one step apart", gouraud16, 20, 20, 0x0411, 0x0410, Outcome::WithinTolerance,
				Rule::Rounding},
			{"16 bits, a Gouraud red two steps apart", gouraud16, 20, 20, 0x0412, 0x0410, Outcome::Differs},
			{"16 bits, a flat red one step apart", flat16, 20, 20, 0x0411, 0x0410, Outcome::Differs},
			{"FBA, alphas 0x7F and 0x80", fba, 20, 20, 0xFF112233, 0x80112233, Outcome::WithinTolerance, Rule::Rounding},
			{"FBA, alphas 0x7F and 0x81", fba, 20, 20, 0xFF112233, 0x81112233, Outcome::Differs},
			{"FBA, alpha's bit 7 left clear", fba, 20, 20, 0x7F112233, 0xFF112233, Outcome::Differs},
			{"a shallow edge 1/32 pixel away", shallow, 20, 11, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::TriangleEdge},
			{"a shallow edge 3/32 pixel away", shallow_off, 20, 11, 0x80112233, 0x80000000, Outcome::Differs},
			{"a steep edge 1/32 pixel away", steep, 20, 11, 0x80112233, 0x80000000, Outcome::Differs},
			{"a texture alpha through MODULATE near AREF", texture_alpha, 32, 10, 0x80112233, 0x80000000,
				Outcome::WithinTolerance, Rule::AlphaTest},
			{"a texture alpha through MODULATE away from AREF", texture_alpha, 8, 10, 0x80112233, 0x80000000, Outcome::Differs},
			{"a flat texture alpha through MODULATE", flat_texture_alpha, 32, 10, 0x80112233, 0x80000000, Outcome::Differs},
			{"Gouraud MODULATE blended with FIX 236, 7 apart", fix_blend, 10, 10, 0x80404047, 0x80404040,
				Outcome::WithinTolerance, Rule::Rounding},
			{"Gouraud MODULATE blended with FIX 236, 8 apart", fix_blend, 10, 10, 0x80404048, 0x80404040, Outcome::Differs},
			{"Gouraud MODULATE blended with Ad 0x80, 5 apart", ad_blend24, 10, 10, 0x00404045, 0x00404040,
				Outcome::WithinTolerance, Rule::Rounding},
			{"Gouraud MODULATE blended with Ad 0x80, 6 apart", ad_blend24, 10, 10, 0x00404046, 0x00404040, Outcome::Differs},
			{"Gouraud MODULATE blended with a frame alpha of 0xC0 or more, 6 apart", ad_blend32, ad_high, 10, 0x80404046,
				0x80404040, Outcome::WithinTolerance, Rule::Rounding},
			{"Gouraud MODULATE blended with a frame alpha of 0x40 or less, 6 apart", ad_blend32, ad_low, 10, 0x80404046,
				0x80404040, Outcome::Differs},
			{"a blend of Cd alone, 2 apart", cd_only, 10, 10, 0x80404042, 0x80404040, Outcome::Differs},
			{"a blend of Cd alone under PABE, 3 apart", cd_only_pabe, 10, 10, 0x80404043, 0x80404040, Outcome::WithinTolerance,
				Rule::Rounding},
			{"a Gouraud blend by As, 4 apart", as_blend, 10, 10, 0x40444444, 0x40404040, Outcome::WithinTolerance,
				Rule::Rounding},
			{"a Gouraud blend by As, 5 apart", as_blend, 10, 10, 0x40454545, 0x40404040, Outcome::Differs},
			{"a Gouraud blend by As, its alpha 2 apart", as_blend, 10, 10, 0x42404040, 0x40404040, Outcome::Differs},
			{"a sloped line 0.0042 from a tie, the pixel above", sloped, 12, 21, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::LineTie},
			{"a sloped line 0.0042 from a tie, the pixel below", sloped, 12, 22, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::LineTie},
			{"a sloped line 0.0083 from a tie", sloped, 29, 30, 0x80112233, 0x80000000, Outcome::WithinTolerance, Rule::LineTie},
			{"a gentler line 0.0083 from a tie", gentle, 38, 31, 0x80112233, 0x80000000, Outcome::Differs},
			{"a line's nearest texel edge within its step's move of U", line_texel, 5, 10, 0x80112233, 0x80000000,
				Outcome::WithinTolerance, Rule::TexelEdge},
			{"a line's nearest texel edge beyond its step's move of U", line_texel_off, 5, 10, 0x80112233, 0x80000000,
				Outcome::Differs},
			{"a line's bilinear weight within its shift's move of U, 2 + 16 apart", line_weight, 5, 10, 0x80404052, 0x80404040,
				Outcome::WithinTolerance, Rule::WeightStep},
			{"a line's bilinear weight beyond its shift's move of U", line_weight_off, 5, 10, 0x80404052, 0x80404040,
				Outcome::Differs},
			{"Gouraud fog on a triangle, 2 apart", fog_gouraud, 10, 10, 0x80424040, 0x80404040, Outcome::WithinTolerance,
				Rule::Rounding},
			{"Gouraud fog on a triangle, 3 apart", fog_gouraud, 10, 10, 0x80434040, 0x80404040, Outcome::Differs},
			{"fog on a flat sprite, 1 apart", fog_sprite, 10, 10, 0x80404041, 0x80404040, Outcome::Differs},
			{"fog on a flat DECAL triangle, its colour 1 apart", fog_decal_alpha, 10, 10, 0x80404041, 0x80404040,
				Outcome::WithinTolerance, Rule::Rounding},
			{"fog on a flat DECAL triangle, its texel's alpha 1 apart", fog_decal_alpha, 10, 10, 0x81404040, 0x80404040,
				Outcome::Differs},
			{"a line's first vertex on its diamond's border, past it, drawn by one renderer", border_end, 10, 20, 0x80112233,
				place::PixelBefore(border_end, 10, 20), Outcome::WithinTolerance, Rule::LineEnd},
			{"the same pixel drawn by both, otherwise", border_end, 10, 20, 0x80112233, 0x80000000, Outcome::Differs},
			{"a line's last vertex on its diamond's border, past it", border_last, 10, 20,
				place::PixelBefore(border_last, 10, 20), 0x80112233, Outcome::WithinTolerance, Rule::LineEnd},
			{"the pixel after that end", border_end, 11, 20, 0x80112233, place::PixelBefore(border_end, 11, 20),
				Outcome::Differs},
			{"a line's first vertex inside its diamond", inside_end, 10, 20, 0x80112233, place::PixelBefore(inside_end, 10, 20),
				Outcome::Differs},
			{"a line's first vertex on its diamond's border, before it", before_end, 10, 20, 0x80112233,
				place::PixelBefore(before_end, 10, 20), Outcome::Differs},
			{"a y-major line drawn upward from a row's sample point", row_start, 35, 63, 0x80112233,
				place::PixelBefore(row_start, 35, 63), Outcome::Differs},
			{"a y-major line drawn downward from a row's sample point", row_start_down, 35, 15, 0x80112233,
				place::PixelBefore(row_start_down, 35, 15), Outcome::Differs},
			{"PABE, an As that may be either side of 128", pabe, 32, 10, 0x7F112233, 0x80000000, Outcome::WithinTolerance,
				Rule::Pabe},
			{"PABE, an As below 128", pabe, 8, 10, 0x7D112233, 0x7D000000, Outcome::Differs},
			{"a bilinear texture alpha 5 below AREF, on a weight step", on_weight_step, 4, 5, 0x80112233, 0x80000000,
				Outcome::WithinTolerance, Rule::AlphaTest},
			{"a bilinear texture alpha 5 below AREF, between weight steps", between_weight_steps, 5, 5, 0x80112233, 0x80000000,
				Outcome::Differs},
			{"a bilinear texture alpha of weights in whole sixteenths 2 from AREF", whole_sixteenths, 5, 5, 0x80112233,
				0x80000000, Outcome::WithinTolerance, Rule::AlphaTest},
			{"a varying level of detail on a half level", lod_edge, 16, 5, 0x80112233, 0x80000000, Outcome::WithinTolerance,
				Rule::LodEdge},
			{"a varying level of detail off its changes", lod_edge, 8, 5, 0x80112233, 0x80000000, Outcome::Differs},
			{"filters parting above a level of detail of 0, a texel of the four from the nearest", parting, 8, 5, near_texel,
				far_texel, Outcome::WithinTolerance, Rule::FilterChoice},
			{"the same below 0, both filters bilinear", parting, 24, 5, near_texel, far_texel, Outcome::Differs},
			{"the same under LINEAR_MIPMAP_NEAREST, the filters alike", linear_levels, 8, 5, near_texel, far_texel,
				Outcome::Differs},
			{"the device's bilinear weights at level 0 of a draw it samples, 3 apart", linear_levels, 24, 5, near_texel,
				near_red3, Outcome::WithinTolerance, Rule::WeightStep},
		};
		for (const Entry& e : table)
		{
			std::vector<u8> hw(kFrameBytes), sw(kFrameBytes);
			if (e.c.fpsm == 2)
			{
				const size_t at = static_cast<size_t>(GSLocalMemory::PixelAddress16(e.x, e.y, 0, kFrameBw)) * 2;
				std::memcpy(&hw[at], &e.hw, 2);
				std::memcpy(&sw[at], &e.sw, 2);
			}
			else
			{
				const size_t at = static_cast<size_t>(GSLocalMemory::PixelAddress32(e.x, e.y, 0, kFrameBw)) * 4;
				std::memcpy(&hw[at], &e.hw, 4);
				std::memcpy(&sw[at], &e.sw, 4);
			}
			const Verdict v = Judge(e.c, hw, sw);
			EXPECT_EQ(static_cast<int>(v.outcome), static_cast<int>(e.want)) << e.what;
			// A run counts its cases by the rule that took them, and its differing cases by the known
			// fault that explains their pixels.
			if (e.want == Outcome::WithinTolerance)
			{
				EXPECT_EQ(v.rules, 1u << static_cast<u32>(e.rule)) << e.what << ": taken by " << RuleName(e.rule);
			}
			EXPECT_EQ(static_cast<u32>(v.known), static_cast<u32>(e.known)) << e.what;
		}
	}
} // namespace

namespace
{
	// The frame's and the depth buffer's pages as the case's memory holds them before the draw.
	std::vector<u8> PagesBefore(const DrawCase& c)
	{
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		FillMemory(mem, c.seed);
		std::vector<u8> pages(mem.begin(), mem.begin() + kFrameBytes);
		pages.insert(pages.end(), mem.begin() + kDepthAt, mem.begin() + kDepthAt + kDepthBytes);
		return pages;
	}

	void SetDepth(std::vector<u8>& pages, int x, int y, u32 zpsm, u32 z)
	{
		std::memcpy(&pages[place::DepthOffset(x, y, zpsm)], &z, zpsm < 2 ? 4 : 2);
	}

	// A depth differs only where the device's float arithmetic puts it or a depth test may go
	// either way; the known faults are told from the rest.
	TEST(GSPrimitiveDifferential, ADepthDiffersOnlyWhereTheDevicesArithmeticPutsIt)
	{
		DrawCase sprite32;
		sprite32.seed = 1;
		sprite32.family = Family::Depth;
		sprite32.zmsk = false;
		sprite32.v[1].x = sprite32.v[1].y = 16 * 16;
		sprite32.v[0].z = sprite32.v[1].z = 0x960BABB9;
		// The same sprite over a depth of PSMZ24 beyond the format's largest value, and of PSMZ16.
		DrawCase sprite24 = sprite32, sprite16 = sprite32;
		sprite24.zpsm = 1;
		sprite24.v[0].z = sprite24.v[1].z = 0x7C5D003F;
		sprite16.zpsm = 2;
		sprite16.v[0].z = sprite16.v[1].z = 0x1234;
		// A PSMZ24 triangle whose depth grows by 0x8000 a pixel along x and 0x10000 along y.
		DrawCase triangle24 = Triangle(0, 0, 32 * 16, 0, 0, 32 * 16);
		triangle24.seed = 1;
		triangle24.family = Family::Depth;
		triangle24.zmsk = false;
		triangle24.zpsm = 1;
		triangle24.v[0].z = 0, triangle24.v[1].z = 0x100000, triangle24.v[2].z = 0x200000;
		// GEQUAL: a PSMZ32 sprite one bit off the depth the buffer holds at (5, 5), which the device's
		// rounding cannot tell apart, and one far above it.
		DrawCase tested = sprite32;
		tested.ztst = 2;
		const u32 held = place::DepthBefore(tested, 5, 5);
		ASSERT_GE(32 - std::countl_zero(held), 26) << "a depth of fewer bits tells the bit apart";
		tested.v[0].z = tested.v[1].z = held ^ 1;
		DrawCase far = tested, tested_always = tested;
		tested_always.ztst = 1;
		far.v[0].z = far.v[1].z = held ^ 0x40000000;
		const u32 outside = place::DepthBefore(sprite32, 40, 40);
		ASSERT_NE(Round24(outside), outside);
		const u32 top24 = place::DepthBefore(sprite24, 5, 5) & 0xFF000000u;
		const u32 exact = static_cast<u32>(0x8000 * 8 + 0x10000 * 8) | (place::DepthBefore(triangle24, 8, 8) & 0xFF000000u);
		struct Entry
		{
			const char* what;
			const DrawCase& c;
			int x, y;
			u32 hw, sw;
			bool frame; // the frame differs there too: the hardware renderer drew, the software one did not
			Outcome want;
			Rule rule = Rule::Count;
			Known known = Known::None;
		};
		const Entry table[] = {
			{"PSMZ32, the sprite's depth in 24 bits", sprite32, 5, 5, Round24(0x960BABB9), 0x960BABB9, false,
				Outcome::WithinTolerance, Rule::Depth24},
			{"PSMZ32, a unit beyond that", sprite32, 5, 5, Round24(0x960BABB9) + 1, 0x960BABB9, false, Outcome::Differs},
			{"PSMZ32, a depth the sprite did not write rewritten in 24 bits", sprite32, 40, 40, Round24(outside), outside, false,
				Outcome::Differs},
			{"PSMZ32, the depth held kept where the sprite's rounds alike", tested_always, 5, 5, held, held ^ 1, false,
				Outcome::WithinTolerance, Rule::Depth24},
			{"PSMZ24 beyond its range, wrapped", sprite24, 5, 5, top24 | 0x5D0000, top24 | 0xFFFFFF, false, Outcome::Differs},
			{"PSMZ24 beyond its range, a step off the largest", sprite24, 5, 5, top24 | 0xFFFFFE, top24 | 0xFFFFFF, false,
				Outcome::Differs},
			{"PSMZ16, one step apart", sprite16, 5, 5, 0x1235, 0x1234, false, Outcome::Differs},
			// DepthBound: (0x8000 + 0x10000) / 512 + 1 = 193.
			{"an interpolated PSMZ24 depth 193 apart", triangle24, 8, 8, exact + 193, exact, false, Outcome::WithinTolerance,
				Rule::DepthStep},
			{"an interpolated PSMZ24 depth 194 apart", triangle24, 8, 8, exact + 194, exact, false, Outcome::Differs},
			{"an interpolated PSMZ24 depth, its top byte written", triangle24, 8, 8, exact ^ 0x01000000, exact, false,
				Outcome::Differs},
			{"GEQUAL on a depth the device rounds alike, drawn by one", tested, 5, 5, held ^ 1, held, true,
				Outcome::WithinTolerance, Rule::DepthTest},
			{"GEQUAL far above the depth held, drawn by one", far, 5, 5, held ^ 0x40000000, held, true, Outcome::Differs},
		};
		for (const Entry& e : table)
		{
			std::vector<u8> hw = PagesBefore(e.c), sw = hw;
			SetDepth(hw, e.x, e.y, e.c.zpsm, e.hw);
			SetDepth(sw, e.x, e.y, e.c.zpsm, e.sw);
			if (e.frame)
			{
				const u32 drawn = 0x80112233;
				std::memcpy(&hw[static_cast<size_t>(GSLocalMemory::PixelAddress32(e.x, e.y, 0, kFrameBw)) * 4], &drawn, 4);
			}
			const Verdict v = Judge(e.c, hw, sw);
			EXPECT_EQ(static_cast<int>(v.outcome), static_cast<int>(e.want)) << e.what;
			EXPECT_EQ(static_cast<u32>(v.known), static_cast<u32>(e.known)) << e.what;
			if (e.want == Outcome::WithinTolerance)
			{
				EXPECT_EQ(v.rules, 1u << static_cast<u32>(e.rule)) << e.what << ": taken by " << RuleName(e.rule);
			}
		}
	}
} // namespace
