"""zemkit's compress, decompress and costs against the zem program and the C
interface: the module must write the program's files byte for byte, read them
back, report damage with the library's detail, and give the library's exact
cost map."""
import concurrent.futures
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

import zemkit
from kit_inputs import INPUTS, noise, program, run, text

# (keywords of the module, options of the zem program): the same settings.
SETTINGS = [
    ({}, []),
    ({"order": 16, "memory": 64, "sse_depth": 0}, ["-o16", "-m64", "-s0"]),
    ({"order": 0}, ["-o0"]),
    ({"one_stream": True}, ["--one-stream"]),
    ({"one_stream": True, "order": 6, "memory": 8, "sse_depth": 40},
     ["--one-stream", "-o6", "-m8", "-s40"]),
    ({"threads": 2, "order": 5}, ["-t2", "-o5"]),
]

# Long enough for three 1 MB blocks, at an order low enough to stay quick.
LONG = text(2_300_000, seed=7)
BLOCKS = ({"block": 1, "threads": 2, "order": 3}, ["-b1", "-t2", "-o3"])

ONE_STREAM_HEADER = 10  # length, first byte, order, budget, depth: docs/format.md


class TempFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class RoundTrip(unittest.TestCase):
    def test_every_input_under_every_setting(self):
        for name, data in INPUTS:
            for keywords, _ in SETTINGS:
                with self.subTest(input=name, settings=keywords):
                    packed = zemkit.compress(data, **keywords)
                    self.assertIsInstance(packed, bytes)
                    self.assertEqual(zemkit.decompress(packed), data)

    def test_blocks_on_threads(self):
        packed = zemkit.compress(LONG, **BLOCKS[0])
        for threads in (1, 2, 0):
            with self.subTest(threads=threads):
                self.assertEqual(zemkit.decompress(packed, threads=threads), LONG)

    def test_any_bytes_like_input(self):
        data = text(3000)
        packed = zemkit.compress(data)
        for wrapped in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
            with self.subTest(kind=type(wrapped).__name__):
                self.assertEqual(zemkit.compress(wrapped), packed)
                self.assertEqual(zemkit.decompress(bytearray(packed)), data)

    def test_threads_of_python_at_once(self):
        # The interpreter lock is let go during a call, so calls overlap: each must
        # still give what it gives alone.
        datas = [text(8000, seed=s) for s in range(4)]
        alone = [zemkit.compress(d, order=8) for d in datas]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            together = list(pool.map(lambda d: zemkit.compress(d, order=8), datas))
        self.assertEqual(together, alone)


class SameAsTheProgram(TempFiles):
    def zem_file(self, data, options):
        source = self.write("source", data)
        return run([program("ZEMKIT_ZEM"), "-q", "-c", *options, source])

    def test_the_programs_file_for_the_same_settings(self):
        for name, data in INPUTS[1:]:
            for keywords, options in SETTINGS:
                with self.subTest(input=name, settings=keywords):
                    self.assertEqual(zemkit.compress(data, **keywords),
                                     self.zem_file(data, options))

    def test_the_programs_blocks(self):
        self.assertEqual(zemkit.compress(LONG, **BLOCKS[0]), self.zem_file(LONG, BLOCKS[1]))

    def test_reads_the_programs_file(self):
        data = text(5000)
        self.assertEqual(zemkit.decompress(self.zem_file(data, ["-o12"])), data)

    def test_version_is_the_kits(self):
        line = run([program("ZEMKIT_ZEM"), "--version"]).decode().split()
        self.assertEqual(line, ["zem", zemkit.__version__])


class Failures(unittest.TestCase):
    def decompress_error(self, data, **keywords):
        with self.assertRaises(zemkit.Error) as caught:
            zemkit.decompress(data, **keywords)
        return caught.exception

    def test_damage_names_the_frame_and_the_reason(self):
        data = text(20000)
        packed = bytearray(zemkit.compress(data))
        packed[len(packed) // 2] ^= 0x10
        error = self.decompress_error(bytes(packed))
        self.assertEqual(error.status, 2)  # ZEM_DAMAGED
        self.assertEqual(error.frame, 1)
        self.assertTrue(error.reason)
        self.assertLess(error.offset, len(packed))
        self.assertIn(error.reason, str(error))
        self.assertIn("frame 1", str(error))
        self.assertIsInstance(error, RuntimeError)

    def test_damage_of_either_kind_and_of_no_kind(self):
        one_stream = zemkit.compress(text(20000), one_stream=True)
        framed = zemkit.compress(text(20000))
        cases = [
            ("one-stream file cut short", one_stream[:-40]),
            ("framed file cut short", framed[:-3]),
            ("not a zem file", b"plain text, not compressed"),
            ("framed signature alone", framed[:4]),
        ]
        for name, data in cases:
            with self.subTest(name):
                error = self.decompress_error(data)
                self.assertEqual(error.status, 2)
                self.assertIn(error.status_text, str(error))

    def test_limits(self):
        data = text(30000)
        packed = zemkit.compress(data)
        self.assertEqual(zemkit.decompress(packed, max_output=len(data)), data)
        error = self.decompress_error(packed, max_output=len(data) - 1)
        self.assertEqual(error.status, 8)  # ZEM_OVER_OUTPUT_LIMIT
        self.assertIn(str(len(data) - 1), error.reason)
        error = self.decompress_error(packed, memory_limit=1)
        self.assertEqual(error.status, 7)  # ZEM_OVER_MEMORY_LIMIT
        self.assertIn("limit", error.reason)

    def test_settings_out_of_range(self):
        cases = [
            (zemkit.compress, {"order": 2049}),
            (zemkit.compress, {"order": -1}),
            (zemkit.compress, {"memory": 0}),
            (zemkit.compress, {"memory": 2048}),
            (zemkit.compress, {"sse_depth": 256}),
            (zemkit.compress, {"threads": 257}),
            (zemkit.compress, {"block": 2048}),
            (zemkit.compress, {"one_stream": True, "threads": 2}),
            (zemkit.costs, {"order": 2049}),
            (zemkit.decompress, {"threads": -1}),
            (zemkit.decompress, {"max_output": -1}),
        ]
        for call, keywords in cases:
            with self.subTest(call=call.__name__, settings=keywords):
                with self.assertRaises(ValueError):
                    call(b"some bytes", **keywords)

    def test_only_bytes_like_inputs(self):
        for call in (zemkit.compress, zemkit.decompress, zemkit.costs):
            with self.subTest(call=call.__name__):
                with self.assertRaises(TypeError):
                    call("a str is not bytes")


class Costs(TempFiles):
    def c_costs(self, data, keywords):
        """The cost map and file length from zem_cctx_byte_costs itself."""
        s = {"order": 257, "memory": 1024, "sse_depth": 5, "block": 0, "threads": 1,
             "one_stream": False} | keywords
        source = self.write("source", data)
        costs = os.path.join(self.folder.name, "costs")
        size = run([program("ZEMKIT_COSTS_HELPER"), source, costs,
                    *(str(int(s[k])) for k in ("order", "memory", "sse_depth", "block",
                                               "threads", "one_stream"))])
        return np.fromfile(costs, dtype=np.float32), int(size)

    def test_the_c_interfaces_costs_and_file_length(self):
        for name, data in INPUTS:
            for keywords, _ in SETTINGS:
                with self.subTest(input=name, settings=keywords):
                    costs, size = zemkit.costs_and_size(data, **keywords)
                    self.assertEqual(costs.dtype, np.float32)
                    self.assertEqual(costs.shape, (len(data),))
                    expected, expected_size = self.c_costs(data, keywords)
                    np.testing.assert_array_equal(costs, expected)
                    self.assertEqual(size, expected_size)
                    self.assertEqual(size, len(zemkit.compress(data, **keywords)))
                    np.testing.assert_array_equal(zemkit.costs(data, **keywords), costs)

    def test_the_command_lines_costs(self):
        # zemcost, given the program's options, writes the same costs, one float32
        # a byte, as the module returns.
        zemcost = program("ZEMKIT_ZEMCOST")
        for name, data in INPUTS[2:]:
            for keywords, options in SETTINGS:
                with self.subTest(input=name, settings=keywords):
                    source = self.write("source", data)
                    prefix = os.path.join(self.folder.name, "map")
                    run([zemcost, *options, source, prefix])
                    expected = np.fromfile(prefix + ".costs", dtype=np.float32)
                    np.testing.assert_array_equal(zemkit.costs(data, **keywords), expected)

    def test_a_one_stream_file_is_its_costs_and_the_flush(self):
        for name, data in INPUTS[2:]:
            for keywords, _ in SETTINGS:
                if not keywords.get("one_stream"):
                    continue
                with self.subTest(input=name, settings=keywords):
                    costs, size = zemkit.costs_and_size(data, **keywords)
                    self.assertEqual(costs[0], 8.0)
                    self.assertTrue(np.all(costs >= 0))
                    flush = 8 * (size - ONE_STREAM_HEADER) - math.fsum(costs[1:].tolist())
                    self.assertGreaterEqual(flush, 32 - 1e-3)
                    self.assertLess(flush, 40 + 1e-3)

    def test_stored_bytes_cost_eight(self):
        costs = zemkit.costs(noise(4000))
        np.testing.assert_array_equal(costs, np.full(4000, 8.0, np.float32))

    def test_learned_bytes_cost_less_than_new_ones(self):
        data = text(20000)
        costs = zemkit.costs(data)
        self.assertLess(costs[10000:].mean(), costs[:200].mean() / 2)


if __name__ == "__main__":
    unittest.main()
