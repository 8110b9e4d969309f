#!/usr/bin/env python3
"""Times zem against zpaq -m5 and 7-Zip's PPMd o32; started through run.sh.

Every round runs every program on every file, compressing and then
decompressing, in an order rotated from file to file and round to round so
that a busy spell of a shared machine falls on all programs alike. Per file
and program the fastest round counts; totals add those up. Each restored file
must equal the original byte for byte. Prints the times and the ratios
zem/zpaq and zem/PPMd, with the user and system time of each fastest
compression and the share of zem's memory-backing threads, and writes
speed.md and speed.csv with the machine and the date.

Large inputs (--large NAME=FILE, repeatable) join the first --large-rounds
rounds after the corpus files, measured the same way, and are reported each in
a table of its own below the corpus's, outside the corpus total; speed.csv's
input column says "corpus" or the large input's name.
"""

import argparse
import csv
import datetime
import filecmp
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path


def programs(zem, baseline):
    def zem_setting(key, exe, options):
        return (key,
                lambda s, p: ([exe, "-q"] + options + [str(s), str(p)], None, None),
                lambda s, p, r: ([exe, "-q", "-d", str(p), str(r)], None, None), ".zem")

    progs = []
    for key, options in (("zem", []), ("zem -o16", ["-o16"]), ("zem -o6", ["-o6"])):
        progs.append(zem_setting(key, zem, options))
        if baseline:
            progs.append(zem_setting(key + " (baseline)", baseline, options))
    progs.append(("zpaq -m5",
                  lambda s, p: (["zpaq", "a", str(p), s.name, "-m5", "-t1"], None, s.parent),
                  lambda s, p, r: (["zpaq", "x", str(p), s.name, "-to", str(r), "-t1"], None, None),
                  ".zpaq"))
    progs.append(("7zz PPMd o32",
                  lambda s, p: (["7zz", "a", "-bd", "-bso0", "-bsp0", "-mmt=1",
                                 "-m0=PPMd:o=32", str(p), str(s)], None, None),
                  lambda s, p, r: (["7zz", "e", "-so", "-bd", str(p)], r, None), ".7z"))
    return progs


# The name zem gives the thread that backs its node memory (platform/memory.cpp).
HELPER_THREAD = "zem-backer"


def helper_seconds(pid, seen, stop):
    """Samples the CPU time (user + system) of the process's helper threads every
    20 ms into seen, by thread id, until stop is set. A run that starts a fresh
    model for a later frame starts a helper of its own, so there may be several;
    a thread's times vanish with it, so each one's last sample stands, short of at
    most one interval."""
    tick = os.sysconf("SC_CLK_TCK")
    while not stop.wait(0.02):
        try:
            tasks = list(os.scandir(f"/proc/{pid}/task"))
        except OSError:
            continue  # the process has ended
        for task in tasks:
            try:
                if Path(task.path, "comm").read_text().strip() != HELPER_THREAD:
                    continue
                fields = Path(task.path, "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue  # the thread has ended
            seconds = (int(fields[11]) + int(fields[12])) / tick
            seen[task.name] = max(seen.get(task.name, 0.0), seconds)


def run(argv, stdout_path, cwd):
    """(exit status, wall s, user s, system s, helper thread s, peak resident KB) of
    one command. The process's own accounting, from wait4, gives the CPU times and
    the peak; the helper's time is sampled while it runs (0 for other programs)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    seen = {}  # helper thread id -> its CPU seconds
    stop = threading.Event()
    sampler = None
    try:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.DEVNULL, cwd=cwd)
        sampler = threading.Thread(target=helper_seconds, args=(child.pid, seen, stop))
        sampler.start()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        # Reaped here, so Popen must not wait for it again.
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        # The sampler stops whatever happened, so an error cannot leave it running.
        stop.set()
        if sampler:
            sampler.join()
        if stdout_path:
            out.close()
    return (child.returncode, seconds, usage.ru_utime, usage.ru_stime, sum(seen.values()),
            usage.ru_maxrss)


def clear(path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()


# What the large inputs of bench/mixed/make_inputs.sh are, for speed.md.
LARGE_INPUTS = {
    "markov": "text from a seeded order-4 Markov chain trained on the corpus's text files",
    "tar": "the corpus, this machine's programs and libraries and a generated table in one tar",
}


def table(progs, best, group, files):
    """speed.md's lines for the files of one group: the table of every program's
    totals, then the build against the baseline when there is one."""
    total_bytes = sum(f.stat().st_size for f in files)
    totals = {}
    for key, *_ in progs:
        rows = [best[(key, group, f.name)] for f in files if (key, group, f.name) in best]
        if len(rows) == len(files):
            totals[key] = (sum(r[0] for r in rows), sum(r[1] for r in rows),
                           sum(r[2] for r in rows), max(r[3] for r in rows), max(r[4] for r in rows),
                           sum(r[5] for r in rows), sum(r[6] for r in rows),
                           sum(r[7] for r in rows))
    zpaq = totals.get("zpaq -m5")
    ppmd = totals.get("7zz PPMd o32")
    lines = [
        "| program | bits per byte | compress s | decompress s | decompress / compress "
        "| compress vs zpaq -m5 | compress vs PPMd | peak MB compress | peak MB decompress "
        "| compress user s | compress sys s | helper thread |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for key, *_ in progs:
        if key not in totals:
            lines.append(f"| `{key}` | failed | | | | | | | | | | |")
            continue
        tc, td, size, mc, md, uc, sc, hc = totals[key]
        vz = f"{tc / zpaq[0]:.3f}" if zpaq else ""
        vp = f"{tc / ppmd[0]:.2f}" if ppmd else ""
        # Blank where no thread of that name was seen (other programs, older builds).
        helper = f"{hc:.2f} s, {100 * hc / (uc + sc):.1f} %" if hc > 0 else ""
        lines.append(f"| `{key}` | {8 * size / total_bytes:.3f} | {tc:.2f} | {td:.2f} | "
                     f"{td / tc:.3f} | {vz} | {vp} | {mc / 1024:.1f} | {md / 1024:.1f} | "
                     f"{uc:.2f} | {sc:.2f} | {helper} |")
    pairs = [(k, k + " (baseline)") for k in ("zem", "zem -o16", "zem -o6")]
    pairs = [(k, b) for k, b in pairs if k in totals and b in totals]
    if pairs:
        lines += ["", "The build against the baseline (time of the baseline / time of the build):", ""]
        for k, b in pairs:
            lines.append(f"- `{k}`: compress {totals[b][0] / totals[k][0]:.2f} x, "
                         f"decompress {totals[b][1] / totals[k][1]:.2f} x as fast")
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--zem", required=True)
    ap.add_argument("--baseline")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--large", action="append", default=[], metavar="NAME=FILE",
                    help="a large input, measured and reported apart from the corpus")
    ap.add_argument("--large-rounds", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    files = sorted(p for p in Path(a.corpus).iterdir()
                   if p.is_file() and p.name not in ("README.md", "sha256sums.txt"))
    if not files:
        sys.exit("no files in " + a.corpus)
    large = []  # (name, file)
    for entry in a.large:
        name, _, path = entry.partition("=")
        if not name or not Path(path).is_file():
            sys.exit("--large wants NAME=FILE of an existing file, not " + entry)
        large.append((name, Path(path).absolute()))
    progs = programs(os.path.abspath(a.zem), a.baseline and os.path.abspath(a.baseline))
    # (program, group, file name) -> [compress s, decompress s, size, peak KB c, peak KB d],
    # the group being "corpus" or the name of a large input
    best = {}
    failures = []
    load = []
    rounds = max(a.rounds, a.large_rounds if large else 0)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for rnd in range(rounds):
            load.append(os.getloadavg()[0])
            items = [("corpus", f) for f in files] if rnd < a.rounds else []
            if rnd < a.large_rounds:
                items += large
            for fi, (group, f) in enumerate(items):
                shift = (rnd + fi) % len(progs)
                for key, comp, decomp, suffix in progs[shift:] + progs[:shift]:
                    packed = work / ("packed" + suffix)
                    restored = work / "restored"
                    clear(packed)
                    clear(restored)
                    argv, so, cwd = comp(f, packed)
                    st, tc, uc, sc, hc, mc = run(argv, so, cwd)
                    argv, so, cwd = decomp(f, packed, restored)
                    sd, td, _, _, _, md = run(argv, so, cwd) if st == 0 else (1, 0, 0, 0, 0, 0)
                    target = restored / f.name if restored.is_dir() else restored
                    if st or sd or not target.exists() or not filecmp.cmp(f, target, shallow=False):
                        failures.append(f"{key} on {f.name}" if group == "corpus" else f"{key} on {group}")
                        continue
                    size = packed.stat().st_size
                    old = best.get((key, group, f.name))
                    if old is None:
                        best[(key, group, f.name)] = [tc, td, size, mc, md, uc, sc, hc]
                    else:
                        if tc < old[0]:
                            # The CPU times are those of the fastest compression.
                            old[0], old[5], old[6], old[7] = tc, uc, sc, hc
                        old[1] = min(old[1], td)
                        old[3] = max(old[3], mc)
                        old[4] = max(old[4], md)
            print(f"round {rnd + 1} of {rounds} done", file=sys.stderr)
            load.append(os.getloadavg()[0])

    groups = [("corpus", files)] + [(name, [f]) for name, f in large]
    out = Path(a.out)
    with open(out / "speed.csv", "w", newline="") as fh:
        w = csv.writer(fh)
        w.writerow(["input", "program", "file", "bytes", "compressed", "compress_s",
                    "decompress_s", "peak_kb_compress", "peak_kb_decompress",
                    "compress_user_s", "compress_sys_s", "compress_helper_s"])
        for group, members in groups:
            for key, *_ in progs:
                for f in members:
                    if (key, group, f.name) in best:
                        tc, td, size, mc, md, uc, sc, hc = best[(key, group, f.name)]
                        w.writerow([group, key, f.name, f.stat().st_size, size, f"{tc:.4f}",
                                    f"{td:.4f}", mc, md, f"{uc:.4f}", f"{sc:.4f}", f"{hc:.4f}"])

    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    total_bytes = sum(f.stat().st_size for f in files)
    lines = [
        "# zem speed beside zpaq -m5 and PPMd",
        "",
        f"Measured {when} on {cpu}, {os.cpu_count()} cores, every program coding on one "
        "thread (zem's node memory is backed by a helper thread of its own while it codes); "
        f"load average {min(load):.2f} to {max(load):.2f} during the run. "
        f"{len(files)} files, {total_bytes:,} bytes; wall-clock time, fastest of {a.rounds} "
        "interleaved rounds per file and program, summed. User and system time are the "
        "process's own accounting, all its threads together, of that fastest compression; "
        "\"helper thread\" is the part of it taken by the threads that back zem's node memory "
        "(one a model; sampled every 20 ms while they run, so short by up to 20 ms each) and "
        "its share of user + system time. Made by `bench/speed/run.sh`.",
        "",
    ]
    lines += table(progs, best, "corpus", files)
    if large:
        lines += ["", "## Large inputs", "",
                  "The inputs of `bench/mixed/run.sh`, byte for byte (made by "
                  "`bench/mixed/make_inputs.sh`), timed in the same interleaved rounds as "
                  f"the corpus, fastest of {a.large_rounds}; not part of the corpus total above. "
                  "PPMd is run as above, with 7-Zip's default model memory (bench/mixed gives "
                  "it 1 GB), so its rows here differ from those in mixed.md."]
        for name, f in large:
            what = LARGE_INPUTS.get(name)
            lines += ["", f"### {name} ({f.stat().st_size:,} bytes)", ""]
            if what:
                lines += [what[0].upper() + what[1:] + ".", ""]
            lines += table(progs, best, name, [f])
    if failures:
        lines += ["", "Round trips that failed: " + ", ".join(sorted(set(failures)))]
    text = "\n".join(lines) + "\n"
    (out / "speed.md").write_text(text)
    print(text)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
