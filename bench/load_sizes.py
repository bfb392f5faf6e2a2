#!/usr/bin/env python3
"""The one-file scan and the corpus scan at every set size, beside clamscan in the same run.

One command: bench/load_sizes.py [--program DIR] [--sizes 100,10k,100k,1m,4m] [--runs N]
                                 [--corpus-runs N] [--corpus-mib N] [--work DIR]
                                 [--bench-tool PATH] [--clamscan-sizes LIST]

Sets (records: fingerprints + byte patterns, made by `bench_tool sigs` over the seeded corpus,
so the corpus's planted fingerprints and patterns are in every set of 100 patterns or more):
  100   = 50 + 50            .av and .avc
  10k   = 10,000 + 10,000    .av and .avc
  100k  = 100,000 + 100,000  .av and .avc
  1m    = 1,000,000 + 100,000   .avc only (900,000 more random MD5 records)
  4m    = 4,000,000 + 100,000   .avc only (3,900,000 more)
The text sources (.hdb/.ndb) are converted by the program folder's own `trav-sigtool build`
(.av) and `trav-sigtool compile` (.avc); clamscan loads the same text sources.

For each set and format, whole processes, with the user's cache folder
(XDG_CACHE_HOME) private to the run:
  - one-file scan of a 1 KiB clean file: "first" with the cache folder emptied (the .av
    patterns are compiled; an .avc is used as it is), "cached" the median of --runs runs
    after it; clamscan's one-file scan (its load of the same sources), median of --runs,
    run alternately with ours; beside each median, the median CPU time (user + system) of
    the same runs, which shows less of other work on a shared machine;
  - the seeded 200 MiB corpus (`bench_tool corpus`, made once under --work):
    `tarvenor-scan -i --all-files`, first (cache emptied) and the median of --corpus-runs;
    `clamscan -r -i` once (archive, bytecode and type parsers off, cache off); the infected
    sets must be equal.
Prints one table (markdown). --program takes a program folder (tarvenor-scan, trav-sigtool),
so the same command measures an older build: the sets and the corpus are shared between runs
(kept under --work), the databases are built per program folder.
"""
import argparse
import hashlib
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

SIZES = {
    "100": (50, 50),
    "10k": (10_000, 10_000),
    "100k": (100_000, 100_000),
    "1m": (1_000_000, 100_000),
    "4m": (4_000_000, 100_000),
}
AV_LIMIT = 100_000  # .av only up to this many records of each kind: beyond, .avc only

CLAM_OPTIONS = ["--no-summary", "--scan-archive=no", "--bytecode=no", "--heuristic-alerts=no",
                "--scan-pe=no", "--scan-elf=no", "--scan-ole2=no", "--scan-pdf=no",
                "--scan-html=no", "--scan-mail=no"]


def run_timed(cmd, env=None):
    """Wall seconds, stdout, exit code, stderr, CPU seconds (user + system) of the process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env, errors="replace")
    seconds = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return seconds, proc.stdout, proc.returncode, proc.stderr, cpu


def infected(out):
    return {line[: line.rfind(": ")] for line in out.splitlines() if line.endswith(" FOUND")}


def make_corpus(args):
    corpus = os.path.join(args.work, "corpus-%d" % args.corpus_mib)
    sigs = os.path.join(args.work, "sigs-%d" % args.corpus_mib)
    if not os.path.exists(os.path.join(args.work, "corpus-%d.done" % args.corpus_mib)):
        shutil.rmtree(corpus, ignore_errors=True)
        subprocess.run([args.bench_tool, "corpus", corpus, "1", str(args.corpus_mib * 10),
                        str(args.corpus_mib)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([args.bench_tool, "sigs", corpus, sigs, "1", "50", "10000", "100000"],
                       check=True, stdout=subprocess.DEVNULL)
        open(os.path.join(args.work, "corpus-%d.done" % args.corpus_mib), "w").close()
    return corpus, sigs


def make_text(args, sigs, key):
    """The folder of the set's text sources (sigs.hdb, sigs.ndb)."""
    hashes, patterns = SIZES[key]
    if hashes == patterns:
        return os.path.join(sigs, str(patterns))
    text = os.path.join(args.work, "text-%s-%d" % (key, args.corpus_mib))
    done = text + ".done"
    if not os.path.exists(done):
        os.makedirs(text, exist_ok=True)
        base = os.path.join(sigs, str(patterns))
        shutil.copyfile(os.path.join(base, "sigs.ndb"), os.path.join(text, "sigs.ndb"))
        rng = random.Random(hashes)
        with open(os.path.join(base, "sigs.hdb")) as src, \
                open(os.path.join(text, "sigs.hdb"), "w") as out:
            shutil.copyfileobj(src, out)
            lines = []
            for i in range(hashes - patterns):
                size = int(2 ** rng.uniform(10, 20))
                lines.append("%s:%d:Bench.Extra.%d\n" % (rng.randbytes(16).hex(), size, i))
                if len(lines) == 100_000:
                    out.writelines(lines)
                    lines = []
            out.writelines(lines)
        open(done, "w").close()
    return text


def build_db(sigtool, command, text, folder, name):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    proc = subprocess.run([sigtool, command, os.path.join(folder, name),
                           os.path.join(text, "sigs.hdb"), os.path.join(text, "sigs.ndb")],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("%s %s failed: %s" % (sigtool, command, proc.stderr))
    # The scanner notes an .avc as verified only once it is two seconds old (a file still
    # being written is checked again); the runs measure a database as users have it.
    time.sleep(2.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "Tarvenor"),
                        help="program folder holding tarvenor-scan and trav-sigtool")
    parser.add_argument("--bench-tool", default=os.path.join(HERE, "..", "build", "bench",
                                                             "bench_tool"))
    parser.add_argument("--work", default="/tmp/tarvenor-bench/load-sizes")
    parser.add_argument("--sizes", default=",".join(SIZES))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--corpus-runs", type=int, default=3)
    parser.add_argument("--corpus-mib", type=int, default=200)
    parser.add_argument("--clamscan-sizes", default=",".join(SIZES),
                        help="sizes at which clamscan runs too (its corpus scan of a set of "
                             "100,000 patterns takes many minutes); empty: none")
    args = parser.parse_args()
    keys = [k.strip() for k in args.sizes.split(",") if k.strip()]
    for key in keys:
        if key not in SIZES:
            sys.exit("unknown size %s (known: %s)" % (key, ", ".join(SIZES)))
    program = os.path.abspath(args.program)
    scanner = os.path.join(program, "tarvenor-scan")
    sigtool = os.path.join(program, "trav-sigtool")
    os.makedirs(args.work, exist_ok=True)
    run_dir = os.path.join(args.work, "run-" + hashlib.sha1(program.encode()).hexdigest()[:10])
    os.makedirs(run_dir, exist_ok=True)
    cache_home = os.path.join(run_dir, "cache")
    env = dict(os.environ, XDG_CACHE_HOME=cache_home)
    sample = os.path.join(args.work, "sample.bin")
    with open(sample, "wb") as f:
        f.write(random.Random(1).randbytes(1024))
    corpus, sigs = make_corpus(args)
    mib = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(corpus)
              for f in fs) / 2**20

    rows = []
    for key in keys:
        hashes, patterns = SIZES[key]
        text = make_text(args, sigs, key)
        clam_cmd = ["clamscan"] + CLAM_OPTIONS + ["-d", text]
        with_clam = key in [k.strip() for k in args.clamscan_sizes.split(",")]
        clam_one = []
        clam_corpus = None
        for fmt in (("av", "avc") if hashes <= AV_LIMIT else ("avc",)):
            db = os.path.join(run_dir, "db-%s-%s" % (key, fmt))
            build_db(sigtool, "build" if fmt == "av" else "compile", text, db, "set." + fmt)
            scan_one = [scanner, "--no-summary", "-d", db, sample]
            shutil.rmtree(cache_home, ignore_errors=True)
            first, out, code, err, _ = run_timed(scan_one, env)
            if code != 0:
                sys.exit("tarvenor-scan failed (%d): %s%s" % (code, out, err))
            cached = []
            for _ in range(args.runs):
                run = run_timed(scan_one, env)
                cached.append((run[0], run[4]))
                if with_clam and len(clam_one) < args.runs:
                    seconds, out, code, err, cpu = run_timed(clam_cmd + [sample])
                    if code != 0:
                        sys.exit("clamscan failed (%d): %s" % (code, err))
                    clam_one.append((seconds, cpu))
            scan_corpus = [scanner, "--no-summary", "-i", "--all-files", "-d", db, corpus]
            shutil.rmtree(cache_home, ignore_errors=True)
            corpus_first, ours_out, _, _, _ = run_timed(scan_corpus, env)
            corpus_cached = [run_timed(scan_corpus, env)[0] for _ in range(args.corpus_runs)]
            if with_clam and clam_corpus is None:
                seconds, out, _, _, _ = run_timed(clam_cmd + ["-r", "-i", "--disable-cache", corpus])
                clam_corpus = (seconds, infected(out))
            ours_set = infected(ours_out)
            rows.append(dict(
                set="%s+%s" % (format(hashes, ","), format(patterns, ",")), fmt="." + fmt,
                first=first, cached=statistics.median(c[0] for c in cached),
                cached_cpu=statistics.median(c[1] for c in cached),
                clam=statistics.median(c[0] for c in clam_one) if clam_one else None,
                clam_cpu=statistics.median(c[1] for c in clam_one) if clam_one else None,
                corpus_first=corpus_first, corpus_cached=statistics.median(corpus_cached),
                clam_corpus=clam_corpus[0] if clam_corpus else None,
                found=len(ours_set),
                same=("-" if clam_corpus is None else
                      "yes" if ours_set == clam_corpus[1] else "NO")))
            print_row(rows[-1], mib, file=sys.stderr)

    print("program %s; corpus %s (%.0f MiB); %s; one-file: median of %d, corpus: median of %d"
          % (program, corpus, mib, time.strftime("%Y-%m-%d"), args.runs, args.corpus_runs))
    print("| set (hashes+patterns) | format | one-file first s | one-file cached s (CPU s) "
          "| clamscan one-file s (CPU s) | ours / clamscan | corpus first s | corpus cached s "
          "| clamscan corpus s | speed-up | infected (same set) |")
    print("|" + "---|" * 11)
    for row in rows:
        print_row(row, mib)


def print_row(r, mib, file=sys.stdout):
    def f(value, digits=3):
        return "-" if value is None else "%.*f" % (digits, value)
    ratio = "-" if r["clam"] is None else "%.2f" % (r["cached"] / r["clam"])
    speed = "-" if r["clam_corpus"] is None else "%.1fx" % (r["clam_corpus"] / r["corpus_cached"])
    print("| %s | %s | %s | %s (%s) | %s (%s) | %s | %s | %s | %s | %s | %d (%s) |" % (
        r["set"], r["fmt"], f(r["first"]), f(r["cached"]), f(r["cached_cpu"]), f(r["clam"]),
        f(r["clam_cpu"]), ratio,
        f(r["corpus_first"], 2), f(r["corpus_cached"], 2), f(r["clam_corpus"], 1), speed,
        r["found"], r["same"]), file=file, flush=True)


if __name__ == "__main__":
    main()
