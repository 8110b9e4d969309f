#!/usr/bin/env python3
"""Compares zem and morvane with the compressors a user would pick instead.

For every file of a folder, each program compresses the file and decompresses
the result again; the restored file must equal the original byte for byte. A
run records the compressed size, the wall-clock time of both directions and the
peak resident memory of both (GNU time's %M). The whole set is repeated ROUNDS
times: within a round the programs run one after another on the same file, in
an order rotated from file to file and round to round, so that a busy spell on
the machine falls on all of them alike; the fastest of the rounds counts.

Writes, into the results folder: compare.csv (one line per file and program),
compare.md (bits per byte per file, totals, speed and memory, with the machine
and the date) and compare.dat (the totals, for plot.gp).

Usually started through run.sh, which installs the peers and builds the kit.
"""

import argparse
import csv
import datetime
import filecmp
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GNU_TIME = "/usr/bin/time"


class Program:
    """One contestant: how to compress, how to decompress, where it comes from.

    compress(src, packed) and decompress(src, packed, restored) return
    (argv, file that receives standard output or None, working folder or None).
    """

    def __init__(self, key, command, ours, executable, compress, decompress, suffix=""):
        self.key = key              # short name used in tables and the plot
        self.command = command      # the settings as a user would type them
        self.ours = ours            # True for the kit's own programs
        self.executable = executable
        self.compress = compress
        self.decompress = decompress
        self.suffix = suffix        # archivers want their own extension


def programs(build):
    zem = str(build / "zem")
    morvane = str(build / "morvane")

    def zem_setting(key, options):
        return Program(
            key, " ".join(["zem"] + options), True, zem,
            lambda s, p: ([zem, "-q"] + options + [str(s), str(p)], None, None),
            lambda s, p, r: ([zem, "-q", "-d", str(p), str(r)], None, None))

    def piped(key, command, tool, level):
        # Tools that write to standard output: level options, then -c.
        return Program(
            key, command, False, tool,
            lambda s, p: ([tool] + level + ["-c", str(s)], p, None),
            lambda s, p, r: ([tool, "-d", "-c", str(p)], r, None))

    return [
        zem_setting("zem", []),
        zem_setting("zem -o6", ["-o6"]),
        zem_setting("zem -o16", ["-o16"]),
        Program("morvane", "morvane e", True, morvane,
                lambda s, p: ([morvane, "e", str(s), str(p)], None, None),
                lambda s, p, r: ([morvane, "d", str(p), str(r)], None, None)),
        piped("xz", "xz -9e", "xz", ["-9e", "-T1"]),
        piped("bzip2", "bzip2 -9", "bzip2", ["-9"]),
        piped("zstd", "zstd --ultra -22", "zstd", ["--ultra", "-22", "--single-thread", "-q"]),
        piped("brotli", "brotli -q 11 -w 24", "brotli", ["-q", "11", "-w", "24"]),
        Program("7zz PPMd", "7zz a -m0=PPMd:o=32:mem=1g", False, "7zz",
                lambda s, p: (["7zz", "a", "-bd", "-bso0", "-bsp0", "-mmt=1",
                               "-m0=PPMd:o=32:mem=1g", str(p), str(s)], None, None),
                lambda s, p, r: (["7zz", "e", "-so", "-bd", str(p)], r, None),
                ".7z"),
        # zpaq keeps the path it is given, so it archives the bare name from the
        # file's own folder and extracts that name under the restored path.
        Program("zpaq", "zpaq a -m5", False, "zpaq",
                lambda s, p: (["zpaq", "a", str(p), s.name, "-m5", "-t1"], None, s.parent),
                lambda s, p, r: (["zpaq", "x", str(p), s.name, "-to", str(r), "-t1"], None, None),
                ".zpaq"),
    ]


def find(executable):
    if os.sep in executable:
        return executable if os.access(executable, os.X_OK) else None
    return shutil.which(executable)


def version_of(program):
    """First version number the program states about itself, or ''."""
    probes = {"zem": None, "morvane": None, "bzip2": ["--help"], "7zz": [], "zpaq": []}
    name = os.path.basename(program.executable)
    args = probes.get(name, ["--version"])
    if args is None:
        return ""
    try:
        done = subprocess.run([program.executable] + args, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    match = re.search(r"\bv?(\d+\.\d+(?:\.\d+)?)", done.stdout + done.stderr)
    return match.group(1) if match else ""


def measure(argv, stdout_path, cwd, work):
    """Runs argv under GNU time: (exit status, seconds, peak KB, error text)."""
    rss_file = work / "rss"
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        done = subprocess.run([GNU_TIME, "-f", "%M", "-o", str(rss_file)] + argv,
                              stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, cwd=cwd)
        seconds = time.perf_counter() - start
    finally:
        if stdout_path:
            out.close()
    lines = rss_file.read_text().split()
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return done.returncode, seconds, peak, done.stderr.decode(errors="replace").strip()


def remove(path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = ""
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                memory = "%.0f GiB memory" % (int(line.split()[1]) / 1024 / 1024)
    except OSError:
        pass
    system = platform.system() + " " + platform.release()
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            if line.startswith("PRETTY_NAME="):
                system = line.split("=", 1)[1].strip('"') + ", " + system
    except OSError:
        pass
    return cpu, os.cpu_count(), memory, system


def compiler(build):
    try:
        for line in (build / "CMakeCache.txt").read_text().splitlines():
            if line.startswith("CMAKE_CXX_COMPILER:"):
                path = line.split("=", 1)[1]
                first = subprocess.run([path, "--version"], capture_output=True,
                                       text=True).stdout.splitlines()[0]
                return first
    except (OSError, IndexError):
        pass
    return "unknown compiler"


def bpb(packed, original):
    return 8.0 * packed / original if original else 0.0


def mbps(nbytes, seconds):
    return nbytes / seconds / 1e6 if seconds > 0 else float("inf")


# The plot: bits per byte against compression speed, drawn by plot.gp. Its frame
# is fixed here (margins, ranges) so that labels can be placed in pixels and
# kept apart. A program far worse than the field (more than 1.6 times the median
# bits per byte) sits on the top edge with its value in its label, so that it
# does not squeeze the others into a corner.
WIDTH, HEIGHT = 1000, 650
FRAME = (0.08, 0.97, 0.12, 0.87)  # left, right, bottom, top, as fractions of the image
CHAR_W, CHAR_H = 7.5, 15.0        # pixels of one label character at the plot's font


def plot(points, out, subtitle):
    import math
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("compare: gnuplot not found, no plot", file=sys.stderr)
        return
    rates = sorted(p[2] for p in points)
    median = rates[len(rates) // 2]
    inside = [p for p in points if p[2] <= 1.6 * median]
    low = min(p[2] for p in inside)
    high = max(p[2] for p in inside)
    pad = max(0.05, (high - low) * 0.12)
    ymin = max(0.0, math.floor((low - pad) * 10) / 10)
    ymax = math.ceil((high + pad) * 10) / 10
    xmin = 10 ** math.floor(math.log10(min(p[3] for p in points)) - 0.15)
    xmax = 10 ** math.ceil(math.log10(max(p[3] for p in points)) + 0.15)
    ceiling = ymax - (ymax - ymin) * 0.03

    left, right, bottom, top = FRAME
    plot_w, plot_h = (right - left) * WIDTH, (top - bottom) * HEIGHT

    def to_px(x, y):
        return ((math.log10(x) - math.log10(xmin)) / (math.log10(xmax) - math.log10(xmin)) * plot_w,
                (y - ymin) / (ymax - ymin) * plot_h)

    def to_data(px, py):
        return (10 ** (math.log10(xmin) + px / plot_w * (math.log10(xmax) - math.log10(xmin))),
                ymin + py / plot_h * (ymax - ymin))

    rows, boxes = [], []
    marks = []
    for name, ours, rate, cspeed, dspeed in points:
        off = rate > 1.6 * median
        marks.append(to_px(cspeed, ceiling if off else rate))
    # Longest labels first: they have the fewest places to go.
    order = sorted(range(len(points)), key=lambda i: -len(points[i][0]))
    placed = {}
    for i in order:
        name, ours, rate, cspeed, dspeed = points[i]
        off = rate > 1.6 * median
        text = "%s (%.2f, above the scale)" % (name, rate) if off else name
        w, h = len(text) * CHAR_W, CHAR_H
        mx, my = marks[i]
        candidates = [(10, 2, "l"), (10, -h - 2, "l"), (-10 - w, 2, "r"), (-10 - w, -h - 2, "r"),
                      (-w / 2, 10, "l"), (-w / 2, -h - 10, "l"), (10, 14, "l"), (10, -h - 14, "l")]
        best = None
        for dx, dy, align in candidates:
            box = (mx + dx, my + dy, mx + dx + w, my + dy + h)
            inside_frame = box[0] >= 0 and box[2] <= plot_w and box[1] >= 0 and box[3] <= plot_h
            clash = sum(1 for b in boxes if not (box[2] <= b[0] or b[2] <= box[0] or
                                                  box[3] <= b[1] or b[3] <= box[1]))
            clash += sum(1 for j, (px, py) in enumerate(marks) if j != i and
                         box[0] - 5 <= px <= box[2] + 5 and box[1] - 5 <= py <= box[3] + 5)
            score = clash * 10 + (0 if inside_frame else 5)
            if best is None or score < best[0]:
                best = (score, box, align)
            if score == 0:
                break
        _, box, align = best
        boxes.append(box)
        anchor = (box[0], box[1] + CHAR_H / 2) if align == "l" else (box[2], box[1] + CHAR_H / 2)
        lx, ly = to_data(*anchor)
        placed[i] = (text, lx, ly, align, off)
    with open(out / "compare.dat", "w") as f:
        f.write("# name\tbits per byte\tcompress MB/s\tdecompress MB/s\tshown at\t"
                "label x\tlabel y\talign\tlabel\tkit\n")
        for i, (name, ours, rate, cspeed, dspeed) in enumerate(points):
            text, lx, ly, align, off = placed[i]
            f.write('"%s"\t%.4f\t%.4f\t%.4f\t%.4f\t%.6g\t%.6g\t%s\t"%s"\t%d\n' % (
                name, rate, cspeed, dspeed, ceiling if off else rate, lx, ly, align, text,
                1 if ours else 0))
    settings = ("datafile='%s'; outfile='%s'; subtitle='%s'; width=%d; height=%d; "
                "fl=%g; fr=%g; fb=%g; ft=%g; xmin=%g; xmax=%g; ymin=%g; ymax=%g; ceiling=%g" % (
                    out / "compare.dat", out / "compare.png", subtitle.replace("'", ""),
                    WIDTH, HEIGHT, left, right, bottom, top, xmin, xmax, ymin, ymax, ceiling))
    subprocess.run([gnuplot, "-e", settings, str(Path(__file__).with_name("plot.gp"))], check=True)


def replot(args):
    totals, order = {}, []
    with open(args.out / "compare.csv", newline="") as f:
        for row in csv.DictReader(f):
            key = row["program"]
            if key not in totals:
                order.append(key)
                totals[key] = [0, 0, 0.0, 0.0, True]
            t = totals[key]
            if row["status"] != "ok":
                t[4] = False
                continue
            t[0] += int(row["bytes"])
            t[1] += int(row["compressed_bytes"])
            t[2] += float(row["compress_s"])
            t[3] += float(row["decompress_s"])
    ours = {p.key: p.ours for p in programs(args.build)}
    points = [(k, ours.get(k, False), bpb(t[1], t[0]), mbps(t[0], t[2]), mbps(t[0], t[3]))
              for k in order for t in [totals[k]] if t[4]]
    table = (args.out / "compare.md").read_text()
    match = re.search(r"<!-- plot: (.*) -->", table)
    plot(points, args.out, match.group(1) if match else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=Path, help="the folder of files to measure")
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--command", default="bench/compare/run.sh",
                        help="the command line quoted in the report")
    parser.add_argument("--exclude", action="append",
                        default=["README.md", "sha256sums.txt"],
                        help="file names of the folder to leave out (repeatable)")
    parser.add_argument("--replot", action="store_true",
                        help="draw the plot again from the CSV and table in --out, run nothing")
    args = parser.parse_args()
    if args.replot:
        replot(args)
        return

    if args.corpus is None:
        parser.error("--corpus is needed")
    files = sorted(p for p in args.corpus.iterdir()
                   if p.is_file() and p.name not in args.exclude)
    if not files:
        sys.exit("compare: no files in %s" % args.corpus)
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("compare: GNU time (%s) is needed for peak memory" % GNU_TIME)

    contestants, missing = [], []
    for program in programs(args.build.resolve()):
        if find(program.executable):
            contestants.append(program)
        else:
            missing.append(program)
            print("compare: %s not found, left out" % program.executable, file=sys.stderr)
    versions = {p.key: version_of(p) for p in contestants}

    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()[0]
    # (file, key) -> {"packed", "c": [seconds], "d": [seconds], "crss", "drss", "failed"}
    results = {}
    failures = []
    work = Path(tempfile.mkdtemp(prefix="compare-"))
    try:
        for round_index in range(args.rounds):
            for file_index, src in enumerate(files):
                shift = (round_index + file_index) % len(contestants)
                order = contestants[shift:] + contestants[:shift]
                print("round %d/%d  %s" % (round_index + 1, args.rounds, src.name),
                      file=sys.stderr, flush=True)
                for program in order:
                    entry = results.setdefault((src.name, program.key), {
                        "packed": None, "c": [], "d": [], "crss": 0, "drss": 0, "failed": ""})
                    if entry["failed"]:
                        continue
                    packed = work / ("packed" + program.suffix)
                    restored = work / "restored"
                    remove(packed)
                    remove(restored)
                    argv, sink, cwd = program.compress(src, packed)
                    status, seconds, peak, errors = measure(argv, sink, cwd, work)
                    if status != 0 or not packed.is_file():
                        entry["failed"] = "compress exit %d %s" % (status, errors[:200])
                    else:
                        size = packed.stat().st_size
                        argv, sink, cwd = program.decompress(src, packed, restored)
                        dstatus, dseconds, dpeak, errors = measure(argv, sink, cwd, work)
                        if dstatus != 0:
                            entry["failed"] = "decompress exit %d %s" % (dstatus, errors[:200])
                        elif not restored.is_file() or not filecmp.cmp(src, restored, shallow=False):
                            entry["failed"] = "restored file differs"
                        elif entry["packed"] not in (None, size):
                            entry["failed"] = "size changed between rounds"
                        else:
                            entry["packed"] = size
                            entry["c"].append(seconds)
                            entry["d"].append(dseconds)
                            entry["crss"] = max(entry["crss"], peak)
                            entry["drss"] = max(entry["drss"], dpeak)
                    if entry["failed"]:
                        failures.append("%s on %s: %s" % (program.key, src.name, entry["failed"]))
                        print("compare: FAILED " + failures[-1], file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()[0]

    args.out.mkdir(parents=True, exist_ok=True)
    sizes = {src.name: src.stat().st_size for src in files}
    total_in = sum(sizes.values())

    with open(args.out / "compare.csv", "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["file", "bytes", "program", "command", "compressed_bytes",
                         "bits_per_byte", "compress_s", "decompress_s",
                         "compress_peak_kb", "decompress_peak_kb", "rounds", "status"])
        for src in files:
            for program in contestants:
                e = results[(src.name, program.key)]
                ok = not e["failed"]
                writer.writerow([
                    src.name, sizes[src.name], program.key, program.command,
                    e["packed"] if ok else "",
                    "%.4f" % bpb(e["packed"], sizes[src.name]) if ok else "",
                    "%.4f" % min(e["c"]) if ok else "",
                    "%.4f" % min(e["d"]) if ok else "",
                    e["crss"] if ok else "", e["drss"] if ok else "",
                    len(e["c"]), "ok" if ok else e["failed"]])

    totals = {}
    for program in contestants:
        entries = [results[(src.name, program.key)] for src in files]
        if any(e["failed"] for e in entries):
            continue
        totals[program.key] = {
            "packed": sum(e["packed"] for e in entries),
            "c": sum(min(e["c"]) for e in entries),
            "d": sum(min(e["d"]) for e in entries),
            "crss": max(e["crss"] for e in entries),
            "drss": max(e["drss"] for e in entries),
        }

    cpu, cores, memory, system = machine()
    lines = []
    lines.append("# zem and morvane against peer compressors")
    lines.append("")
    lines.append("Measured %s on %s, %d cores, %s; %s; the kit built in Release mode by %s. "
                 "Load average (1 min) %.1f at the start and %.1f at the end." % (
                     started.strftime("%Y-%m-%d %H:%M UTC"), cpu, cores, memory, system,
                     compiler(args.build), load_before, load_after))
    lines.append("")
    lines.append("Made by `%s` on %d files (%s bytes) of `%s`. Every program runs on one "
                 "thread. Each file went through every program in %d rounds, interleaved: the "
                 "programs take turns on one file, in an order rotated from file to file and "
                 "round to round, and the fastest of the rounds counts. Every compressed file "
                 "was decompressed and compared with the original, in every round." % (
                     args.command, len(files), format(total_in, ","),
                     args.corpus.name, args.rounds))
    lines.append("")
    lines.append("Bits per byte = 8 x compressed bytes / original bytes (lower is better; "
                 "the best of each line in bold). Times are whole runs, wall clock: process "
                 "start, reading and writing the files included. MB/s counts original bytes "
                 "(10^6) in both directions. Peak memory is the largest resident set any file "
                 "needed, from GNU time. The archivers (7zz, zpaq) store a file name and "
                 "headers in their sizes; the others store the bare stream.")
    lines.append("")
    keys = [p.key for p in contestants]
    lines.append("| file | bytes | " + " | ".join(keys) + " |")
    lines.append("|---|---:|" + "---:|" * len(keys))
    for src in files:
        cells = {}
        for key in keys:
            e = results[(src.name, key)]
            cells[key] = None if e["failed"] else bpb(e["packed"], sizes[src.name])
        best = min((v for v in cells.values() if v is not None), default=None)
        row = []
        for key in keys:
            v = cells[key]
            if v is None:
                row.append("failed")
            else:
                text = "%.3f" % v
                row.append("**%s**" % text if best is not None and text == "%.3f" % best else text)
        lines.append("| %s | %s | %s |" % (src.name, format(sizes[src.name], ","), " | ".join(row)))
    cells = {k: bpb(totals[k]["packed"], total_in) for k in keys if k in totals}
    best = min(cells.values(), default=None)
    row = []
    for key in keys:
        if key not in cells:
            row.append("failed")
        else:
            text = "%.3f" % cells[key]
            row.append("**%s**" % text if text == "%.3f" % best else text)
    lines.append("| **total** | %s | %s |" % (format(total_in, ","), " | ".join(row)))
    lines.append("")
    lines.append("| program | version | settings | compressed bytes | bits per byte | "
                 "compress MB/s | decompress MB/s | peak memory compress / decompress (MB) |")
    lines.append("|---|---|---|---:|---:|---:|---:|---:|")
    for program in contestants:
        t = totals.get(program.key)
        if not t:
            lines.append("| %s | %s | `%s` | failed | | | | |" % (
                program.key, versions[program.key] or "this kit", program.command))
            continue
        lines.append("| %s | %s | `%s` | %s | %.3f | %.3f | %.3f | %.1f / %.1f |" % (
            program.key, versions[program.key] or "this kit", program.command,
            format(t["packed"], ","), bpb(t["packed"], total_in),
            mbps(total_in, t["c"]), mbps(total_in, t["d"]),
            t["crss"] / 1024, t["drss"] / 1024))
    if missing:
        lines.append("")
        lines.append("Not measured (program not found): " +
                     ", ".join(p.key for p in missing) + ".")
    if failures:
        lines.append("")
        lines.append("Failures:")
        lines.append("")
        lines.extend("- " + f for f in failures)
    subtitle = "%d files of %s, %s bytes; %s, %s, %d cores; one thread each" % (
        len(files), args.corpus.name, format(total_in, ","),
        started.strftime("%Y-%m-%d"), cpu, cores)
    lines.append("")
    lines.append("<!-- plot: %s -->" % subtitle)
    (args.out / "compare.md").write_text("\n".join(lines) + "\n")

    print("\n".join(lines))
    points = [(p.key, p.ours, bpb(totals[p.key]["packed"], total_in),
               mbps(total_in, totals[p.key]["c"]), mbps(total_in, totals[p.key]["d"]))
              for p in contestants if p.key in totals]
    if points:
        plot(points, args.out, subtitle)
    if failures:
        sys.exit("compare: %d round trips failed" % len(failures))


if __name__ == "__main__":
    main()
