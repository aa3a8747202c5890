#!/usr/bin/env python3
"""The library-graph checks against small CMake projects whose faults are known (fixtures/)."""

import contextlib
import io
import os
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
        # The libraries only: the program cannot link, as stray misses upper.
        subprocess.run([CMAKE, "--build", cls.scratch.name, "--target", "base", "upper", "stray", "caller", "extra"],
                       check=True, capture_output=True)
        statics = [n for n, k in cls.graph.kinds.items() if k == "octagon"]
        cls.archives = library_graph.find_archives(cls.scratch.name, statics)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_a_call_into_a_library_not_linked_is_found(self):
        found = library_graph.symbol_violations(self.graph, self.archives, {"calls_up": ["upper"]})
        self.assertEqual(sorted(found), ["stray"])
        self.assertEqual(sorted(found["stray"]), ["upper_fn"])
        obj, owners = found["stray"]["upper_fn"]
        self.assertIn("stray.c", obj)
        self.assertEqual(owners, {"upper"})

    def test_a_declared_interface_covers_its_implementer_only(self):
        found = library_graph.symbol_violations(self.graph, self.archives, {})
        self.assertEqual(sorted(found), ["caller", "stray"])
        found = library_graph.symbol_violations(self.graph, self.archives, {"calls_up": ["base"]})
        self.assertEqual(sorted(found), ["caller", "stray"])

    def test_whole_archive_links_must_be_listed_with_a_reason(self):
        interfaces = {"calls_up": ["upper"]}
        rc, out = quiet(library_graph.report_symbols, self.graph, self.source, self.scratch.name,
                        interfaces, {})
        self.assertEqual(rc, 1)
        self.assertIn("link extra whole, which the list", out)
        rc, out = quiet(library_graph.report_symbols, self.graph, self.source, self.scratch.name,
                        interfaces, {"extra": "the fixture's reason", "upper": "never linked whole"})
        self.assertIn("extra is linked whole: the fixture's reason", out)
        self.assertIn("upper is listed as linked whole, but no CMake file links it whole", out)
        self.assertIn("stray uses symbols of libraries it does not link: upper", out)
        self.assertIn("stray.c.o: upper_fn (in upper)", out)
        self.assertEqual(rc, 1)


if __name__ == "__main__":
    unittest.main()
