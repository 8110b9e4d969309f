"""zemkit's bigram_counts and column_ranking against the bigrum and colrank
programs: the module must give the counts bigrum writes to bigrum.frq and the
order colrank writes to colrank.ord, and refuse what colrank refuses."""
import os
import struct
import tempfile
import unittest

import numpy as np

import zemkit
from kit_inputs import noise, program, run, text


def matrix_file(matrix):
    """A count-matrix file: columns, rows, then the counts, little-endian."""
    rows, columns = matrix.shape
    return struct.pack("<II", columns, rows) + matrix.astype("<u4").tobytes()


def read_matrix_file(data):
    columns, rows = struct.unpack_from("<II", data)
    return np.frombuffer(data, "<u4", rows * columns, 8).reshape(rows, columns)


class InAFolder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class BigramCounts(InAFolder):
    def test_bigrums_counts(self):
        cases = [("text", text(5000)), ("noise", noise(3000)),
                 ("every pair of a few bytes", bytes(range(256)) * 3 + b"\x00\xff" * 9),
                 ("one byte", b"q"), ("empty", b"")]
        for name, data in cases:
            with self.subTest(name):
                counts = zemkit.bigram_counts(data)
                self.assertEqual(counts.dtype, np.uint32)
                self.assertEqual(counts.shape, (256, 256))
                run([program("ZEMKIT_BIGRUM"), self.write("input", data)], cwd=self.folder)
                np.testing.assert_array_equal(counts, read_matrix_file(self.read("bigrum.frq")))
                self.assertEqual(int(counts.sum()), max(len(data) - 1, 0))

    def test_row_is_the_earlier_byte(self):
        counts = zemkit.bigram_counts(b"abbb")
        self.assertEqual(counts[ord("a"), ord("b")], 1)
        self.assertEqual(counts[ord("b"), ord("a")], 0)
        self.assertEqual(counts[ord("b"), ord("b")], 2)


class ColumnRanking(InAFolder):
    def colrank_order(self, matrix):
        run([program("ZEMKIT_COLRANK"), self.write("m.frq", matrix_file(matrix))],
            cwd=self.folder)
        return np.frombuffer(self.read("colrank.ord"), "<u4")

    def test_colranks_order(self):
        rng = np.random.default_rng(5)
        cases = [
            ("bigrams of text", zemkit.bigram_counts(text(20000))),
            ("random counts", rng.integers(0, 50, (9, 9)).astype(np.uint32)),
            ("ties keep the column order", np.array([[1, 0, 1], [1, 0, 1], [0, 0, 0]], np.uint32)),
            ("large counts", rng.integers(0, 2**32, (4, 4), dtype=np.uint64).astype(np.uint32)),
            ("one cell", np.array([[7]], np.uint32)),
            ("no cells", np.zeros((0, 0), np.uint32)),
        ]
        for name, matrix in cases:
            with self.subTest(name):
                order = zemkit.column_ranking(matrix)
                self.assertEqual(order.dtype, np.uint32)
                np.testing.assert_array_equal(order, self.colrank_order(matrix))

    def test_other_integer_arrays_are_their_counts(self):
        matrix = np.array([[3, 0, 9], [1, 1, 1], [0, 5, 2]])
        expected = zemkit.column_ranking(matrix.astype(np.uint32))
        for converted in (matrix, matrix.astype(np.uint8), matrix.tolist()):
            with self.subTest(type=type(converted).__name__):
                np.testing.assert_array_equal(zemkit.column_ranking(converted), expected)
        # A view that is not contiguous counts as the matrix it shows.
        wide = np.zeros((3, 6), np.uint32)
        wide[:, ::2] = matrix
        np.testing.assert_array_equal(zemkit.column_ranking(wide[:, ::2]), expected)

    def test_refusals(self):
        cases = [
            ("rows differ from columns", np.ones((2, 3), np.uint32), ValueError, "rows differ"),
            ("three dimensions", np.ones((2, 2, 2), np.uint32), ValueError, "2 dimensions"),
            ("a negative count", np.array([[1, -1], [0, 0]]), ValueError, "outside"),
            ("a count over 32 bits", np.array([[2**32, 0], [0, 0]]), ValueError, "outside"),
            ("floats", np.ones((2, 2)), TypeError, "integers"),
        ]
        for name, matrix, error, words in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(error, words):
                    zemkit.column_ranking(matrix)

    def test_a_matrix_without_cells_need_not_be_square(self):
        np.testing.assert_array_equal(zemkit.column_ranking(np.zeros((0, 3), np.uint32)),
                                      self.colrank_order(np.zeros((0, 3), np.uint32)))


if __name__ == "__main__":
    unittest.main()
