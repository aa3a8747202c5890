#!/usr/bin/env python3
"""The library-graph checks against small CMake projects whose faults are known (fixtures/)."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import library_graph  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
CMAKE = os.environ.get("QUOREL_CMAKE", "cmake")


def quiet(call, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        rc = call(*args)
    return rc, out.getvalue()


class CycleTest(unittest.TestCase):
    def test_names_every_library_of_the_circle_and_no_other(self):
        with tempfile.TemporaryDirectory() as scratch:
            graph = library_graph.configure_graph(os.path.join(FIXTURES, "cycle"), scratch, CMAKE)
        self.assertEqual(library_graph.find_cycles(graph), [["high", "low", "mid"]])
        rc, out = quiet(library_graph.report_cycles, graph)
        self.assertEqual(rc, 1)
        self.assertIn("link each other in a circle: high low mid\n", out)
        self.assertIn("  high links low\n", out)

    def test_a_graph_without_a_circle_passes(self):
        graph = library_graph.Graph({"a": "octagon", "b": "octagon", "c": "pentagon"},
                                    {"a": {"b", "c"}, "b": {"c"}})
        self.assertEqual(library_graph.find_cycles(graph), [])
        self.assertEqual(quiet(library_graph.report_cycles, graph)[0], 0)

    def test_two_separate_circles_are_two_groups(self):
        graph = library_graph.Graph({n: "octagon" for n in "abcde"},
                                    {"a": {"b"}, "b": {"a"}, "c": {"d"}, "d": {"e"}, "e": {"c", "a"}})
        self.assertEqual(library_graph.find_cycles(graph), [["a", "b"], ["c", "d", "e"]])


class SymbolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.source = os.path.join(FIXTURES, "symbols")
        cls.graph = library_graph.configure_graph(cls.source, cls.scratch.name, CMAKE)
        cls.model = library_graph.read_codemodel(cls.scratch.name)
        # The libraries only: the program cannot link, as stray misses upper.
        subprocess.run([CMAKE, "--build", cls.scratch.name, "--target", "base", "upper", "stray", "caller", "extra"],
                       check=True, capture_output=True)
        cls.statics = [n for n, k in cls.graph.kinds.items() if k == "octagon"]
        cls.archives = library_graph.library_archives(cls.model, cls.scratch.name, cls.statics)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def interfaces(self, implementers):
        return library_graph.interfaces_from({"calls_up": implementers}, self.model, self.source)

    def test_a_library_whose_own_archive_is_missing_is_not_built(self):
        # Every archive is there, stray's only in a folder that is not its own (it moved, or an
        # unrelated library has its name): that one is never read in place of the missing one.
        with tempfile.TemporaryDirectory() as build:
            for name, path in self.archives.items():
                where = os.path.join(build, "elsewhere") if name == "stray" else build
                os.makedirs(where, exist_ok=True)
                shutil.copy(path, where)
            rc, out = quiet(library_graph.report_symbols, self.graph, self.model, self.source, build,
                            self.interfaces(["upper"]), {"extra": "the fixture's reason"})
        self.assertEqual(rc, 1)
        self.assertIn("not built in", out)
        self.assertIn("stray (libstray.a)", out)

    def test_a_call_into_a_library_not_linked_is_found(self):
        # base calls dlclose, which extra defines as well as the C library: base needs no link to extra.
        found = library_graph.symbol_violations(self.graph, self.archives, self.interfaces(["upper"]))
        self.assertEqual(sorted(found), ["stray"])
        self.assertEqual(sorted(found["stray"]), ["upper_fn"])
        obj, owners = found["stray"]["upper_fn"]
        self.assertIn("stray.c", obj)
        self.assertEqual(owners, {"upper"})

    def test_a_declared_interface_covers_its_implementer_only(self):
        found = library_graph.symbol_violations(self.graph, self.archives, {})
        self.assertEqual(sorted(found), ["caller", "stray"])
        found = library_graph.symbol_violations(self.graph, self.archives, self.interfaces(["base"]))
        self.assertEqual(sorted(found), ["caller", "stray"])

    def test_whole_archive_links_must_be_listed_with_a_reason(self):
        interfaces = self.interfaces(["upper"])
        rc, out = quiet(library_graph.report_symbols, self.graph, self.model, self.source, self.scratch.name,
                        interfaces, {})
        self.assertEqual(rc, 1)
        self.assertIn("link extra whole, which the list", out)
        rc, out = quiet(library_graph.report_symbols, self.graph, self.model, self.source, self.scratch.name,
                        interfaces, {"extra": "the fixture's reason", "upper": "never linked whole"})
        self.assertIn("extra is linked whole: the fixture's reason", out)
        self.assertIn("upper is listed as linked whole, but no CMake file links it whole", out)
        self.assertIn("stray uses symbols of libraries it does not link: upper", out)
        self.assertIn("stray.c.o: upper_fn (in upper)", out)
        self.assertEqual(rc, 1)


class HeaderDeclarationTest(unittest.TestCase):
    def test_names_with_their_namespaces_and_classes(self):
        header = """
            #pragma once
            #include "x.h"
            #define NOT_A_DECLARATION(x) int x();
            class Forward;
            namespace Host {
            // void Commented();
            std::unique_lock<std::mutex> GetSettingsLock();
            [[gnu::format(printf, 2, 3)]] void Report(std::string_view title, const char* format, ...);
            void Open(std::string_view t, Callback cb, Filters filters = Filters(), std::string_view dir = {});
            using Callback = std::function<void(const std::string& path)>;
            namespace Internal {
            extern int g_count;
            void SetTimer(u64 (*now)());
            } // namespace Internal
            inline int Twice(int v) { int local(v); return local * 2; }
            } // namespace Host
            namespace {
            void Hidden();
            }
            namespace A::B { void Nested(); }
            struct alignas(16) Config {
                enum class Mode : u8 { Off = 0, On = 1 };
                static bool Valid(const Config& c);
                bool operator==(const Config& o) const;
                Config() = default;
            private:
                int m_value = f(3);
            };
            extern "C" { int c_entry(void); }
            extern R5900cpu GSDumpReplayerCpu;
            const char* s = "void NotInAString();";
            """
        names = library_graph.header_declarations(header)
        for name in ("Host::GetSettingsLock", "Host::Report", "Host::Open", "Host::Internal::g_count",
                     "Host::Internal::SetTimer", "Host::Twice", "A::B::Nested", "Config", "Config::Valid",
                     "Config::operator==", "Config::Config", "c_entry", "GSDumpReplayerCpu"):
            self.assertIn(name, names)
        for name in ("Host::Commented", "NOT_A_DECLARATION", "x", "Hidden", "Host::Callback", "local",
                     "Config::Mode", "Off", "NotInAString", "Host::Internal::now", "Config::f"):
            self.assertNotIn(name, names)

    def test_symbols_read_as_the_names_headers_declare(self):
        cases = [
            ("Host::GetHTTPUserAgent[abi:cxx11]()", "Host::GetHTTPUserAgent"),
            ("Host::LoadSettings(SettingsInterface&, std::unique_lock<std::mutex>&)", "Host::LoadSettings"),
            ("Host::Internal::SetOSDTimer(unsigned long (*)())", "Host::Internal::SetOSDTimer"),
            ("std::vector<int, std::allocator<int> > Foo::Bar<int>(int)", "Foo::Bar"),
            ("Config::PSSelectorHash::operator()(Config::PSSelector const&) const", "Config::PSSelectorHash::operator()"),
            ("X::operator==(X const&) const", "X::operator=="),
            ("vtable for GSDevice", "GSDevice"),
            ("typeinfo for GSDevice", "GSDevice"),
            ("GSDumpReplayerCpu", "GSDumpReplayerCpu"),
        ]
        for symbol, name in cases:
            self.assertEqual(library_graph.symbol_name(symbol), name, symbol)


class InterfaceFixture(unittest.TestCase):
    """The fixture project interfaces/: a plug-in point (plug, implemented by the top library top), an
    interface that closes a circle (ring_up), device-like libraries and a library with a screen file."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.source = os.path.join(FIXTURES, "interfaces")
        cls.graph = library_graph.configure_graph(cls.source, cls.scratch.name, CMAKE)
        cls.model = library_graph.read_codemodel(cls.scratch.name)
        cls.interfaces = library_graph.interfaces_from({"plug": ["top"], "ring_up": ["ring_high"]}, cls.model, cls.source)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class InterfaceHeadersTest(InterfaceFixture):
    def test_through_an_interface_only_what_its_headers_declare(self):
        subprocess.run([CMAKE, "--build", self.scratch.name, "--target", "low", "top", "ring_low", "ring_high",
                        "ring_mid", "shared_layer", "hw_like", "metal_like", "vulkan_like", "quiet", "loud"],
                       check=True, capture_output=True)
        statics = [n for n, k in self.graph.kinds.items() if k == "octagon"]
        archives = library_graph.library_archives(self.model, self.scratch.name, statics)
        self.assertEqual(self.interfaces["plug"].headers, ["plug/plug.h"])
        found = library_graph.symbol_violations(self.graph, archives, self.interfaces)
        # low calls Plug::Declared and reads Plug::Internal::g_calls, which plug.h declares, and
        # Plug::Undeclared, which it does not; ring_low calls what ring_up.h declares.
        self.assertEqual(sorted(found), ["low"])
        self.assertEqual([library_graph.symbol_name(d) for d in library_graph.demangle(sorted(found["low"]))],
                         ["Plug::Undeclared"])
        rc, out = quiet(library_graph.report_symbols, self.graph, self.model, self.source, self.scratch.name, self.interfaces, {})
        self.assertEqual(rc, 1)
        self.assertIn("plug is a declared interface of plug/plug.h (2 names) that top implement(s)", out)
        self.assertIn("  low.cpp.o: Plug::Undeclared() (in top)\n", out)
        # Taken as standing for all its implementers' symbols, plug would let the call through.
        whole = library_graph.interfaces_from({"plug": ["top"], "ring_up": ["ring_high"]}, self.model, self.source, whole=True)
        self.assertEqual(library_graph.symbol_violations(self.graph, archives, whole), {})
        # An interface that lists no header lets nothing through.
        bare = {"plug": library_graph.Interface(["top"]), "ring_up": library_graph.Interface(["ring_high"])}
        self.assertEqual(sorted(library_graph.symbol_violations(self.graph, archives, bare)), ["low", "ring_low"])


class IncludeTest(InterfaceFixture):
    def test_a_header_of_a_library_not_linked_is_found(self):
        found = library_graph.include_violations(self.graph, self.model, self.source, {})
        # low includes its own header, its interface's and a header of top, which it does not link;
        # loud compiles a source that includes top's header unless QUIET_ALONE is defined, as in quiet.
        # The header of the program beside low, which includes top's too, is no file of low.
        self.assertEqual(found, {"low": [("low/low.cpp", "top/top_internal.h", {"top"})],
                                 "loud": [("quiet/quiet.cpp", "top/top_internal.h", {"top"})]})
        rc, out = quiet(library_graph.report_includes, self.graph, self.model, self.source, {})
        self.assertEqual(rc, 1)
        self.assertIn("low includes headers of libraries it does not link: top\n", out)

    def test_the_command_fails_on_the_fixture(self):
        with tempfile.TemporaryDirectory() as scratch:
            rc, out = quiet(library_graph.main, ["includes", "--source", self.source, "--scratch", scratch, "--cmake", CMAKE])
        self.assertEqual(rc, 1)
        self.assertIn("low includes headers of libraries it does not link: top\n  low/low.cpp: top/top_internal.h (of top)\n", out)
        self.assertNotIn("every library includes only", out)

    def test_linking_the_owner_makes_the_include_good(self):
        graph = library_graph.Graph(dict(self.graph.kinds), {n: set(d) for n, d in self.graph.edges.items()})
        graph.edges.setdefault("low", set()).add("top")
        graph.edges.setdefault("loud", set()).add("top")
        self.assertEqual(library_graph.include_violations(graph, self.model, self.source, {}), {})
        self.assertEqual(quiet(library_graph.report_includes, graph, self.model, self.source, {})[0], 0)

    def test_owners_by_folder_stem_and_listing(self):
        owners = library_graph.header_owners(self.model)
        self.assertEqual(library_graph.owners_of("top/top_internal.h", owners), {"top"})
        self.assertEqual(library_graph.owners_of("plug/plug.h", owners), {"plug"})
        # ring/ is shared by three libraries and the interface ring_up: a header is the one's of its stem.
        self.assertEqual(library_graph.owners_of("ring/ring_up.h", owners), {"ring_up"})
        self.assertEqual(library_graph.owners_of("ring/ring_low.h", owners), {"ring_low"})
        self.assertEqual(library_graph.owners_of("ring/other.h", owners), {"ring_low", "ring_high", "ring_mid", "ring_up"})
        self.assertEqual(library_graph.owners_of("elsewhere/x.h", owners), set())
        # low/ is shared by the library low and the program low_tool.
        self.assertEqual(library_graph.owners_of("low/low.h", owners), {"low"})
        self.assertEqual(library_graph.owners_of("low/tool_fixture.h", owners), {"low", "low_tool"})

    def test_includes_that_a_definition_rules_out(self):
        cases = [
            # (text, defines, includes seen)
            ('#include "a.h"\n', set(), ["a.h"]),
            ('#ifdef X\n#include "a.h"\n#else\n#include "b.h"\n#endif\n', {"X"}, ["a.h"]),
            ('#ifndef X\n#include "a.h"\n#else\n#include "b.h"\n#endif\n', {"X"}, ["b.h"]),
            ('#if !defined(X)\n#include "a.h"\n#endif\n#include "c.h"\n', {"X"}, ["c.h"]),
            ('#if defined X\n#include "a.h"\n#elif Y\n#include "b.h"\n#else\n#include "c.h"\n#endif\n', {"X"}, ["a.h"]),
            # A macro not known to be defined may still be defined by a header: both branches count.
            ('#ifdef X\n#include "a.h"\n#else\n#include "b.h"\n#endif\n', set(), ["a.h", "b.h"]),
            ('#if X > 1\n#include "a.h"\n#endif\n', {"X"}, ["a.h"]),
            # Nested: an inner branch of an outer one that is ruled out is ruled out.
            ('#ifndef X\n#ifdef Y\n#include "a.h"\n#endif\n#endif\n#include <sys.h>\n', {"X"}, []),
        ]
        for text, defines, includes in cases:
            self.assertEqual(library_graph.quoted_includes(text, defines), includes, text)
        self.assertEqual(self.model["quiet"].defines, {"QUIET_ALONE"})


class InterfaceCycleTest(InterfaceFixture):
    def test_an_interface_counts_as_a_link_to_its_implementers_unless_they_are_top(self):
        self.assertEqual(library_graph.find_cycles(self.graph), [])
        self.assertEqual(library_graph.find_cycles(self.graph, self.interfaces), [["ring_high", "ring_low", "ring_up"]])
        self.assertIn("top", library_graph.top_libraries(self.graph))
        self.assertNotIn("ring_high", library_graph.top_libraries(self.graph))
        # Were top linked by a library, plug would close a circle through it as well.
        graph = library_graph.Graph(dict(self.graph.kinds), {n: set(d) for n, d in self.graph.edges.items()})
        graph.edges["hw_like"] = {"top"}
        self.assertIn(["low", "plug", "top"], library_graph.find_cycles(graph, self.interfaces))
        # ... unless the library that links it is a helper of the tests.
        self.assertNotIn(["low", "plug", "top"], library_graph.find_cycles(graph, self.interfaces, helpers={"hw_like"}))
        rc, out = quiet(library_graph.report_cycles, self.graph, self.interfaces)
        self.assertEqual(rc, 1)
        self.assertIn("  ring_up links ring_high (a declared interface, to its implementers)\n", out)

    def test_the_command_counts_the_interfaces_it_is_given(self):
        with tempfile.TemporaryDirectory() as scratch:
            args = ["cycles", "--source", self.source, "--scratch", scratch, "--cmake", CMAKE]
            rc, out = quiet(library_graph.main, args + ["--interface", "plug=top"])
            self.assertEqual(rc, 0, out)
            self.assertIn("(plug-in points: plug)", out)
            rc, out = quiet(library_graph.main, args + ["--interface", "plug=top", "--interface", "ring_up=ring_high,top"])
            self.assertEqual(rc, 1)
            self.assertIn("link each other in a circle: ring_high ring_low ring_up\n", out)

    def test_libraries_kept_apart_and_sources_kept_out(self):
        apart = {"metal_like": ["hw_like", "vulkan_like"], "vulkan_like": ["hw_like", "metal_like"]}
        no_interfaces = {}
        rc, out = quiet(library_graph.report_cycles, self.graph, no_interfaces, (), apart, {"low": "_screen", "top": "_screen"},
                        self.model)
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines(), [
            "library_graph: vulkan_like links hw_like, which it is to stay apart from",
            "library_graph: low compiles 1 source(s) matching _screen: low/low_screen.cpp",
        ])
        rc, out = quiet(library_graph.report_cycles, self.graph, no_interfaces, (), {"metal_like": ["hw_like"]},
                        {"top": "_screen"}, self.model)
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main()
