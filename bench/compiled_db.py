#!/usr/bin/env python3
"""Compiled databases at scale against clamscan on the same text signatures.

One command: bench/compiled_db.py [--scale F] [--bin DIR] [--work DIR]

For each of two generated sets -- 4,000,000 hash records + 100,000 byte patterns, and
8,000,000 hash records + 200,000 patterns -- times F (default 1): hashes are MD5 (.hdb) and
SHA-256 (.hsb) half and half with log-uniform sizes (64 B to 64 MiB), patterns (.ndb, target 0,
offset *) are 12 to 40 random bytes, a third of them with wildcards (??, a?, ?a, {n-m}, {-n},
{n-}, *, (aa|bb)). The set is compiled with `trav-sigtool compile` (median time of 3, peak RSS,
bytes per hash record from its report), then a one-file scan of a 1 KiB clean file is run as a whole
process: `tarvenor-scan -d DB FILE` (first run after the compile, then the median of 3) and
`clamscan -d TEXT FILE` (its load of the same text sources, median of 3; archive, bytecode
and type parsers off); peak RSS by /usr/bin/time. `bench_tool load DB` gives the kernel's load + index time, the
part of the window's start-up that depends on the set. Prints one table.

Then, unless --corpus-mib 0, throughput over the seeded corpus of bench/run.sh (made with
`bench_tool corpus`, 2,000 files, 200 MiB by default) with each set plus the corpus's own
1,000 + 1,000 planted signatures (`bench_tool sigs`, compiled into a second .avc):
`tarvenor-scan -d DB -i` (median of 3) against `clamscan -r -i` loading the same text
sources (one run), whole commands; the infected sets must be equal. Prints a second table.

The window's start-up with a set is measured by bench/window_startup.sh.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_timed(cmd, env=None):
    """Wall seconds, peak RSS in MiB, stdout, stderr, exit code."""
    started = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "RSS_KIB %M"] + cmd, capture_output=True,
                          text=True, env=env, errors="replace")
    seconds = time.monotonic() - started
    match = re.search(r"RSS_KIB (\d+)", proc.stderr)
    rss = int(match.group(1)) / 1024 if match else float("nan")
    return seconds, rss, proc.stdout, proc.stderr, proc.returncode


def log_uniform_size(rng):
    return int(2 ** rng.uniform(6, 26))


def wildcard_body(rng):
    def hexbytes(n):
        return rng.randbytes(n).hex()
    parts = [hexbytes(rng.randint(6, 12))]
    form = rng.randrange(8)
    if form == 0:
        parts.append("??")
    elif form == 1:
        parts.append(hexbytes(1)[0] + "?")
    elif form == 2:
        parts.append("?" + hexbytes(1)[1])
    elif form == 3:
        parts.append("{%d-%d}" % (rng.randint(0, 4), rng.randint(5, 16)))
    elif form == 4:
        parts.append("{-%d}" % rng.randint(1, 32))
    elif form == 5:
        parts.append("{%d-}" % rng.randint(1, 8))
    elif form == 6:
        parts.append("*")
    else:
        parts.append("(%s|%s)" % (hexbytes(1), hexbytes(2)))
    parts.append(hexbytes(rng.randint(6, 12)))
    return "".join(parts)


def generate(folder, hashes, patterns, seed):
    os.makedirs(folder, exist_ok=True)
    marker = os.path.join(folder, ".done")
    if os.path.exists(marker):
        return
    rng = random.Random(seed)
    with open(os.path.join(folder, "set.hdb"), "w") as hdb, \
            open(os.path.join(folder, "set.hsb"), "w") as hsb:
        for i in range(hashes):
            size = log_uniform_size(rng)
            if i % 2 == 0:
                hdb.write("%s:%d:Gen.Md5-%d\n" % (rng.randbytes(16).hex(), size, i))
            else:
                hsb.write("%s:%d:Gen.Sha256-%d\n" % (rng.randbytes(32).hex(), size, i))
    with open(os.path.join(folder, "set.ndb"), "w") as ndb:
        for i in range(patterns):
            body = wildcard_body(rng) if i % 3 == 0 else rng.randbytes(rng.randint(12, 40)).hex()
            ndb.write("Gen.Pattern-%d:0:*:%s\n" % (i, body))
    open(marker, "w").close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "Tarvenor"))
    parser.add_argument("--bench-tool", default=os.path.join(HERE, "..", "build", "bench",
                                                             "bench_tool"))
    parser.add_argument("--work", default="/tmp/tarvenor-bench/compiled")
    parser.add_argument("--corpus-mib", type=int, default=200)
    args = parser.parse_args()
    sigtool = os.path.join(args.bin, "trav-sigtool")
    scanner = os.path.join(args.bin, "tarvenor-scan")
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(args.work, "cache"))
    sample = os.path.join(args.work, "sample.bin")
    os.makedirs(args.work, exist_ok=True)
    with open(sample, "wb") as f:
        f.write(random.Random(1).randbytes(1024))

    rows = []
    sets = []
    for hashes, patterns in ((4_000_000, 100_000), (8_000_000, 200_000)):
        h, p = int(hashes * args.scale), int(patterns * args.scale)
        text = os.path.join(args.work, "text-%d-%d" % (h, p))
        generate(text, h, p, seed=h + p)
        db = os.path.join(args.work, "db-%d-%d" % (h, p))
        os.makedirs(db, exist_ok=True)
        out = os.path.join(db, "set.avc")
        compiles = []
        for _ in range(3):
            compile_s, compile_rss, report, err, code = run_timed(
                [sigtool, "compile", out, text], env)
            if code != 0:
                sys.exit("compile failed: " + err)
            compiles.append((compile_s, compile_rss))
        compile_s = statistics.median(c[0] for c in compiles)
        compile_rss = max(c[1] for c in compiles)
        per = dict(re.findall(r"^  (MD5|SHA-256) table: \d+ entries, ([\d.]+) bytes", report,
                              re.M))
        first_s, first_rss, _, _, _ = run_timed([scanner, "--no-summary", "-d", db, sample], env)
        warm = [run_timed([scanner, "--no-summary", "-d", db, sample], env) for _ in range(3)]
        scan_s = statistics.median(r[0] for r in warm)
        scan_rss = max(r[1] for r in warm)
        clam = [run_timed(["clamscan", "--no-summary", "-d", text, "--scan-archive=no",
                           "--bytecode=no", "--scan-pe=no", "--scan-elf=no", "--scan-ole2=no",
                           "--scan-pdf=no", "--scan-html=no", "--scan-mail=no", sample])
                for _ in range(3)]
        clam_s = statistics.median(r[0] for r in clam)
        clam_rss = max(r[1] for r in clam)
        load = ""
        if os.path.exists(args.bench_tool):
            load_out = subprocess.run([args.bench_tool, "load", db], capture_output=True,
                                      text=True, env=env).stdout
            m = re.search(r"load_index_s ([\d.]+)", load_out)
            load = m.group(1) if m else ""
        sets.append((h, p, text, db))
        rows.append((h, p, compile_s, compile_rss, os.path.getsize(out) / 2**20,
                     per.get("MD5", "-"), per.get("SHA-256", "-"), first_s, scan_s, scan_rss,
                     clam_s, clam_rss, load))

    print("scale %.3g; binaries %s" % (args.scale, os.path.abspath(args.bin)))
    print("| hashes | patterns | compile s | compile MiB | .avc MiB | B/MD5 | B/SHA-256 "
          "| scan first s | scan s | scan MiB | clamscan s | clamscan MiB | speed-up "
          "| RSS ratio | compile / clamscan load | kernel load s |")
    print("|" + "---|" * 16)
    for r in rows:
        print("| %d | %d | %.1f | %.0f | %.0f | %s | %s | %.3f | %.3f | %.0f | %.1f | %.0f "
              "| %.0fx | %.2f | %.2f | %s |" % (r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7],
                                                r[8], r[9], r[10], r[11], r[10] / r[8],
                                                r[9] / r[11], r[2] / r[10], r[12]))
    if args.corpus_mib > 0:
        corpus_table(args, sets, sigtool, scanner, env)


def infected(out):
    return {line[: line.rfind(": ")] for line in out.splitlines() if line.endswith(" FOUND")}


def corpus_table(args, sets, sigtool, scanner, env):
    corpus = os.path.join(args.work, "corpus-%d" % args.corpus_mib)
    planted = os.path.join(args.work, "corpus-sigs-%d" % args.corpus_mib)
    if not os.path.exists(os.path.join(corpus, ".done")):
        subprocess.run([args.bench_tool, "corpus", corpus, "1", str(args.corpus_mib * 10),
                        str(args.corpus_mib)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([args.bench_tool, "sigs", corpus, planted, "1", "1000"], check=True,
                       stdout=subprocess.DEVNULL)
        open(os.path.join(corpus, ".done"), "w").close()
    planted_text = os.path.join(planted, "1000")
    planted_avc = os.path.join(args.work, "corpus-planted.avc")
    subprocess.run([sigtool, "compile", planted_avc, os.path.join(planted_text, "sigs.hdb"),
                    os.path.join(planted_text, "sigs.ndb")], check=True, stdout=subprocess.DEVNULL)
    mib = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(corpus)
              for f in fs) / 2**20
    print()
    print("corpus %s: %.0f MiB" % (corpus, mib))
    print("| hashes | patterns | tarvenor-scan s | MiB/s | clamscan s | MiB/s | speed-up "
          "| infected | same set |")
    print("|" + "---|" * 9)
    for h, p, text, db in sets:
        both = os.path.join(args.work, "db-%d-%d-corpus" % (h, p))
        os.makedirs(both, exist_ok=True)
        for name, target in (("set.avc", os.path.join(db, "set.avc")),
                             ("planted.avc", planted_avc)):
            link = os.path.join(both, name)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(target, link)
        ours = [run_timed([scanner, "--no-summary", "-i", "--all-files", "-d", both, corpus], env)
                for _ in range(3)]
        ours_s = statistics.median(r[0] for r in ours)
        clam = run_timed(["clamscan", "--no-summary", "-i", "-r", "--disable-cache",
                          "-d", text, "-d", planted_text, "--scan-archive=no", "--bytecode=no",
                          "--heuristic-alerts=no", "--scan-pe=no", "--scan-elf=no",
                          "--scan-ole2=no", "--scan-pdf=no", "--scan-html=no", "--scan-mail=no",
                          corpus])
        ours_set, clam_set = infected(ours[0][2]), infected(clam[2])
        print("| %d | %d | %.2f | %.0f | %.1f | %.1f | %.1fx | %d | %s |" % (
            h, p, ours_s, mib / ours_s, clam[0], mib / clam[0], clam[0] / ours_s,
            len(ours_set), "yes" if ours_set == clam_set else "NO"))


if __name__ == "__main__":
    main()
