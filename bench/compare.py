#!/usr/bin/env python3
"""Runs the benchmark steps that bench/run.sh prepared and prints the table.

Every scanner run is timed as a whole command (start, database load, walk, scan, exit), runs
of the three scanners alternate, and the median of each is reported. The infected-file sets
of all three must be identical and equal to the files the generator planted.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

CLAM_FLAGS = [
    "--bytecode=no", "--heuristic-alerts=no", "--scan-archive=no", "--scan-pe=no",
    "--scan-elf=no", "--scan-ole2=no", "--scan-pdf=no", "--scan-html=no", "--scan-mail=no",
    "--disable-cache", "-r", "-i", "--no-summary",
]



def run(cmd, cwd):
    """Runs cmd; returns (wall seconds, stdout, peak RSS of the child in MiB)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    started = time.monotonic()
    proc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    # ru_maxrss of children is the largest of any child so far: a lower bound per run.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if proc.returncode not in (0, 1):
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd),
                                           proc.stderr.decode(errors="replace")[-2000:]))
    return seconds, proc.stdout.decode(errors="replace"), max(peak, before) / 1024.0


def infected_paths(tool, out):
    paths = set()
    for line in out.splitlines():
        if not line.strip():
            continue
        if tool == "yara":
            paths.add(line.split(" ", 1)[1])
        elif line.endswith(" FOUND"):
            paths.add(line[: line.rfind(": ")])
    return paths


def child_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def spare_cores():
    """CPU time over wall time of two processes spinning for a second: how many cores this
    run can get from the machine right now (2.0 on an idle two-core machine)."""
    code = "import time\nend = time.time() + 1.0\nwhile time.time() < end: pass\n"
    cpu = child_cpu_seconds()
    start = time.time()
    procs = [subprocess.Popen([sys.executable, "-c", code]) for _ in range(2)]
    for p in procs:
        p.wait()
    return (child_cpu_seconds() - cpu) / (time.time() - start)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--bench-tool", required=True)
    ap.add_argument("--sets", required=True, help="comma-separated pattern counts")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peer-sets", required=True, help="sets on which the peers also run")
    ap.add_argument("--empty-files", type=int, default=100000)
    ap.add_argument("--big", default="1000000,100000")
    args = ap.parse_args()

    work = args.work
    scan = os.path.join(args.stage, "tarvenor-scan")
    planted = set(open(os.path.join(work, "corpus.planted")).read().split())
    planted = {os.path.relpath(p, work) for p in planted}
    corpus_bytes = sum(os.path.getsize(os.path.join(d, f))
                       for d, _, fs in os.walk(os.path.join(work, "corpus")) for f in fs)
    corpus_files = sum(len(fs) for _, _, fs in os.walk(os.path.join(work, "corpus")))
    mib = corpus_bytes / 1048576.0
    print("corpus: %d files, %.1f MiB, %d planted" % (corpus_files, mib, len(planted)))
    print()

    rows = []
    ok = True
    for n in [int(x) for x in args.sets.split(",")]:
        tools = {
            "tarvenor-scan": [scan, "-d", "av%d" % n, "--all-files", "-i", "--no-summary",
                              "--no-plugins", "corpus"],
        }
        if str(n) in args.peer_sets.split(","):
            tools["clamscan"] = ["clamscan", "-d", "clam%d" % n] + CLAM_FLAGS + ["corpus"]
            tools["yara -f -p 1"] = ["yara", "-f", "-p", "1", "-r", "-C", "rules%d.yarc" % n,
                                     "corpus"]
        # One untimed run each first: fills the page cache (and any compiled-database cache).
        for name, cmd in tools.items():
            run(cmd, work)
        times = {name: [] for name in tools}
        found = {}
        for _ in range(args.runs):
            for name, cmd in tools.items():
                seconds, out, _ = run(cmd, work)
                times[name].append(seconds)
                found[name] = infected_paths("yara" if name.startswith("yara") else name, out)
        same = all(f == planted for f in found.values())
        ok = ok and same
        base = statistics.median(times["tarvenor-scan"])
        for name in tools:
            med = statistics.median(times[name])
            rows.append((n, name, med, mib / med, med / base, len(found[name]), same))

    print("%-8s %-14s %9s %9s %12s %9s %s" % ("patterns", "scanner", "median s", "MiB/s",
                                              "x tarvenor", "infected", "same set"))
    for n, name, med, rate, ratio, count, same in rows:
        print("%-8d %-14s %9.2f %9.1f %12.2f %9d %s" % (n, name, med, rate, ratio, count,
                                                        "yes" if same else "NO"))
    print()

    # The matcher's own limit against the engine, single thread, CPU time, same bytes.
    for n in [int(x) for x in args.peer_sets.split(",")]:
        out = subprocess.run([args.bench_tool, "rates", "av%d" % n, "corpus"], cwd=work,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        v = dict(line.split() for line in out.splitlines())
        limit = float(v["block_mode_mib_s"])
        engine = float(v["engine_mib_s"])
        print("%d+%d records: Vectorscan block mode in memory %.0f MiB/s; engine reading the "
              "files %.0f MiB/s (%.0f%% of the limit); streaming in memory %.0f MiB/s; "
              "read() alone %.0f MiB/s (CPU time of one thread)"
              % (n, n, limit, engine, 100 * engine / limit, float(v["stream_in_memory_mib_s"]),
                 float(v["read_only_mib_s"])))
    print()

    # One examining thread against the pool, the kernel's own folder job over the corpus
    # (page cache warm, callbacks only counting), alternating runs.
    # Each call loads the database once and reports the median of five folder jobs, so the
    # first job's thread and scratch set-up weigh no more than they do in a long scan.
    def walk(av, folder, threads):
        out = subprocess.run([args.bench_tool, "walk", av, folder, str(threads), "5"], cwd=work,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        return dict(line.split() for line in out.splitlines())

    for n in [int(x) for x in args.peer_sets.split(",")]:
        walk("av%d" % n, "corpus", 0)
        single, pooled, busy = [], [], []
        for _ in range(max(args.runs, 3)):
            single.append(float(walk("av%d" % n, "corpus", 1)["walk_s"]))
            v = walk("av%d" % n, "corpus", 0)
            pooled.append(float(v["walk_s"]))
            busy.append(float(v["busy_threads"]))
        s1, s2 = statistics.median(single), statistics.median(pooled)
        print("%d+%d records, folder job over the corpus: one thread %.2f s (%.0f MiB/s); "
              "pool on %d hardware threads %.2f s (%.0f MiB/s, %.2f threads busy on average): "
              "%.2fx (target 1.7x)"
              % (n, n, s1, mib / s1, os.cpu_count(), s2, mib / s2, statistics.median(busy),
                 s1 / s2))
        print("  CPU the machine gave two spinning threads meanwhile: %.2f cores"
              % spare_cores())
    print()

    # Load and index of a big database, in a process of its own for its peak memory.
    fingerprints, patterns = args.big.split(",")
    out = subprocess.run([args.bench_tool, "load", "big"], cwd=work, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    v = dict(line.split() for line in out.splitlines())
    print("load + index of %s fingerprint + %s pattern records: %s s (compile %s s), peak RSS "
          "%s MiB" % (fingerprints, patterns, v["load_index_s"], v["compile_s"],
                      v["peak_rss_mib"]))
    out = subprocess.run([args.bench_tool, "tablemem", "big"], cwd=work, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    t = dict(line.split() for line in out.splitlines())
    print("  signature table alone: %s heap bytes per record (the file image: 312)"
          % t["table_bytes_per_record"])
    out = subprocess.run([args.bench_tool, "load", "big"], cwd=work, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    v = dict(line.split() for line in out.splitlines())
    print("  second load (compiled database cached): %s s, peak RSS %s MiB"
          % (v["load_index_s"], v["peak_rss_mib"]))
    print()

    # Empty files: the walk and examination against find listing them.
    find_t, tav_t, tav_db_t = [], [], []
    with_db = max(int(x) for x in args.peer_sets.split(","))
    for _ in range(args.runs):
        find_t.append(run(["find", "empty", "-type", "f"], work)[0])
        tav_t.append(run([scan, "-d", "nodb", "--all-files", "-i", "--no-summary",
                          "--no-plugins", "empty"], work)[0])
        tav_db_t.append(run([scan, "-d", "av%d" % with_db, "--all-files", "-i", "--no-summary",
                             "--no-plugins", "empty"], work)[0])
    f, t, td = map(statistics.median, (find_t, tav_t, tav_db_t))
    walk_t, walk1_t = [], []
    for _ in range(args.runs):
        walk_t.append(float(walk("nodb", "empty", 0)["walk_s"]))
        walk1_t.append(float(walk("nodb", "empty", 1)["walk_s"]))
    k, k1 = statistics.median(walk_t), statistics.median(walk1_t)
    print("%d empty files: find %.2f s; tarvenor-scan %.2f s (%.2fx find, %.0f files/s) with no "
          "database, %.2f s (%.2fx) with the %d+%d database"
          % (args.empty_files, f, t, t / f, args.empty_files / t, td, td / f, with_db, with_db))
    print("  the kernel's folder job alone (callbacks only counting): %.2f s (%.2fx find) "
          "pooled, %.2f s (%.2fx) on one thread" % (k, k / f, k1, k1 / f))
    floors = {}
    for _ in range(args.runs):
        out = subprocess.run([args.bench_tool, "opens", "empty"], cwd=work,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        for key, value in (line.split() for line in out.splitlines()):
            if key != "files":
                floors.setdefault(key, []).append(float(value))
    o = statistics.median(floors["open_close_s"])
    a = statistics.median(floors["open_fstat_flock_close_s"])
    print("  system calls alone, one thread, no kernel: open+close %.2f s (%.2fx find); "
          "open+fstat+flock+close, as each examination needs, %.2f s (%.2fx find)"
          % (o, o / f, a, a / f))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
