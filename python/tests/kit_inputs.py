"""Inputs the Python module's tests make themselves, so the suite needs no files
beside the repository: text the model learns, bytes it cannot shrink, and the
edge lengths. Seeded, so every run sees the same bytes."""
import os
import random
import subprocess
import unittest


def text(length, seed=1):
    """Word-like text with repeats, which the model compresses well."""
    rng = random.Random(seed)
    words = [b"the", b"zem", b"model", b"of", b"bytes", b"costs", b"a", b"frame", b"order",
             b"range", b"coder", b"context", b"\n", b"tree", b"and", b"bits"]
    out = bytearray()
    while len(out) < length:
        out += rng.choice(words) + b" "
    return bytes(out[:length])


def noise(length, seed=2):
    """Bytes no model predicts: a framed file stores them."""
    return random.Random(seed).randbytes(length)


# (name, data): every kind of input the round trips go through.
INPUTS = [
    ("empty", b""),
    ("one byte", b"x"),
    ("two bytes", b"xy"),
    ("text", text(20000)),
    ("noise", noise(5000)),
    ("text then noise", text(6000) + noise(3000)),
    ("every byte value", bytes(range(256)) * 4),
]


def program(variable):
    """The path of a kit program the test runner names in `variable`; a test run
    by hand without it is skipped, since it has nothing to compare with."""
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest(f"{variable} does not name the program (ctest sets it)")
    return path


def run(args, cwd=None):
    """Runs a program, failing the test with its messages when it fails."""
    done = subprocess.run(args, cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise AssertionError(f"{args} failed ({done.returncode}): {done.stderr.decode()}")
    return done.stdout
