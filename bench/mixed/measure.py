#!/usr/bin/env python3
"""Measures bench/mixed (see run.sh): every program on every input, rounds
interleaved, the fastest wall time and the largest peak memory kept; zem's files
decompressed and compared. Writes mixed.csv and mixed.md and prints whether each
target of the benchmark holds."""
import argparse
import datetime
import filecmp
import os
import pathlib
import platform
import subprocess
import tempfile

def timed(argv, cwd=None, stdout=None):
    """Runs argv under GNU time; returns (wall seconds, peak MB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + argv, cwd=cwd,
                       stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        wall, kb = t.read().split()[-2:]
    return float(wall), int(kb) / 1024.0

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--zem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=1)
    a = ap.parse_args()
    work = pathlib.Path(a.work)
    inputs = work / "inputs"
    scratch = work / "scratch"
    scratch.mkdir(exist_ok=True)
    zem = a.zem

    def zem_run(options):
        def run(src, dst):
            return timed([zem, "-q"] + options + [str(src), str(dst)])
        return run

    def piped(argv):
        def run(src, dst):
            with open(dst, "wb") as f:
                return timed(argv + [str(src)], stdout=f)
        return run

    def ppmd(src, dst):
        dst.unlink(missing_ok=True)
        return timed(["7zz", "a", "-bd", "-bso0", "-bsp0", "-mmt=1", "-m0=PPMd:o=32:mem=1g",
                      str(dst), str(src)])

    def zpaq(src, dst):
        dst.unlink(missing_ok=True)
        return timed(["zpaq", "a", str(dst), src.name, "-m5", "-t1"], cwd=src.parent)

    programs = [
        ("zem", zem_run([]), True),
        ("zem --one-stream", zem_run(["--one-stream"]), True),
        ("zem -t2", zem_run(["-t2"]), True),
        ("7zz PPMd o32", ppmd, False),
        ("xz -9e", piped(["xz", "-9e", "-T1", "-c"]), False),
        ("zpaq -m5", zpaq, False),
    ]
    names = ["tar", "markov", "random"]
    results = {}  # (input, program) -> dict
    for rnd in range(a.rounds):
        for name in names:
            src = inputs / name
            for label, run, is_zem in programs:
                dst = scratch / (name + "." + label.replace(" ", "_").replace("-", ""))
                wall, peak = run(src, dst)
                r = results.setdefault((name, label), {"bytes": dst.stat().st_size,
                                                       "wall": wall, "peak": peak})
                r["wall"] = min(r["wall"], wall)
                r["peak"] = max(r["peak"], peak)
                if is_zem and rnd == 0:
                    back = scratch / (name + ".back")
                    dwall, dpeak = timed([zem, "-q", "-d", "-t2" if "-t2" in label else "-t1",
                                          str(dst), str(back)])
                    r["dwall"], r["dpeak"] = dwall, dpeak
                    r["ok"] = filecmp.cmp(src, back, shallow=False)
                    back.unlink()
                print(name, label, r["bytes"], r["wall"], round(r["peak"]), flush=True)
        if rnd == 0:
            # Every file of the tar alone, summed: what a user gets compressing them one by one.
            total = walls = peak = 0
            for f in sorted((work / "tree").rglob("*")):
                if not f.is_file():
                    continue
                dst = scratch / "alone.zem"
                wall, p = timed([zem, "-q", str(f), str(dst)])
                total += dst.stat().st_size
                walls += wall
                peak = max(peak, p)
            results[("tar", "zem, each file alone")] = {"bytes": total, "wall": walls, "peak": peak}
            print("tar each file alone", total, walls, flush=True)

    sizes = {n: (inputs / n).stat().st_size for n in names}
    out = pathlib.Path(a.out)
    with open(out / "mixed.csv", "w") as f:
        f.write("input,input_bytes,program,bytes,compress_wall_s,peak_mb,decompress_wall_s,round_trip\n")
        for (n, label), r in results.items():
            f.write("%s,%d,%s,%d,%.2f,%.1f,%s,%s\n" % (
                n, sizes[n], label, r["bytes"], r["wall"], r["peak"],
                "%.2f" % r["dwall"] if "dwall" in r else "",
                ("ok" if r["ok"] else "FAILED") if "ok" in r else ""))

    def get(n, label):
        return results.get((n, label))

    checks = []
    tar_alone = get("tar", "zem, each file alone")["bytes"]
    checks.append(("tar: default at most the files alone + 2 %", get("tar", "zem")["bytes"],
                   tar_alone * 1.02))
    checks.append(("tar: default below xz -9e", get("tar", "zem")["bytes"],
                   get("tar", "xz -9e")["bytes"] - 1))
    checks.append(("markov: default within 1 % of --one-stream", get("markov", "zem")["bytes"],
                   get("markov", "zem --one-stream")["bytes"] * 1.01))
    checks.append(("random: default at most raw + 0.1 % + 64 B", get("random", "zem")["bytes"],
                   sizes["random"] * 1.001 + 64))
    for n in names:
        if sizes[n] >= 20_000_000:
            checks.append(("%s: -t2 at most 0.6 x the one-thread wall time" % n,
                           get(n, "zem -t2")["wall"], 0.6 * get(n, "zem")["wall"]))
    round_trips = all(r.get("ok", True) for r in results.values())

    lines = ["# zem on mixed real data", "",
             "Made by `bench/mixed/run.sh` on %s, %s, %d round(s), load average %s at the end." % (
                 datetime.date.today().isoformat(), platform.processor() or platform.machine(),
                 a.rounds, "%.1f" % os.getloadavg()[0]),
             "Wall time is the fastest round; every zem file was decompressed and compared "
             "(%s)." % ("all identical" if round_trips else "A ROUND TRIP FAILED"), ""]
    for n in names:
        lines += ["## %s (%s bytes)" % (n, format(sizes[n], ",")), "",
                  "| program | bytes | vs input | vs zem --one-stream | compress s | decompress s | peak MB |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        one = get(n, "zem --one-stream")["bytes"]
        for (m, label), r in results.items():
            if m != n:
                continue
            lines.append("| %s | %s | %.4f | %.4f | %.1f | %s | %.0f |" % (
                label, format(r["bytes"], ","), r["bytes"] / sizes[n], r["bytes"] / one, r["wall"],
                "%.1f" % r["dwall"] if "dwall" in r else "", r["peak"]))
        lines.append("")
    lines += ["## Targets", "", "| target | measured | bound | holds |", "|---|---:|---:|---|"]
    for what, value, bound in checks:
        lines.append("| %s | %s | %s | %s |" % (what, format(round(value, 2), ","),
                                                format(round(bound, 2), ","),
                                                "yes" if value <= bound else "**no**"))
    (out / "mixed.md").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0 if round_trips else 1

raise SystemExit(main())
