#!/usr/bin/env python3
"""PE section hashes at scale: the compiled file's size, its compile and load, a one-file scan.

One command: bench/section_hashes.py [--mdb N] [--bin DIR] [--bench-tool PATH] [--work DIR]
                                     [--runs N] [--no-clamscan]

Generates N (default 4,000,000) .mdb records -- random MD5 digests of sections whose sizes are
multiples of 512 bytes, log-uniform from 512 B to 4 MiB -- plus one record that names the
".text" section of a small PE built with x86_64-w64-mingw32-gcc, so the scan has something to
find. Measures `trav-sigtool compile` (wall time, peak RSS, the .avc size and bytes per section
record from its report), `bench_tool load DB` (the kernel's load + index time, with the whole
file's check), and the one-file scan of the PE as a whole process (`tarvenor-scan -d DB FILE`:
first run, which checks the new file whole and remembers it, then the median of --runs), against `clamscan -d SET.mdb FILE` loading the same text (median of --runs). Prints one
table. Keep N at the default or below on a shared machine: the whole run takes about a minute
at 4,000,000 records.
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
PROGRAM = "#include <windows.h>\nint main(void){ return MessageBoxA(0, \"b\", \"b\", 0); }\n"
PEFILE = ("import sys, pefile, hashlib\npe = pefile.PE(sys.argv[1])\n"
          "s = [s for s in pe.sections if s.Name.startswith(b'.text')][0]\n"
          "print('%d:%s' % (s.SizeOfRawData, hashlib.md5(s.get_data()[:s.SizeOfRawData]).hexdigest()))\n")


def run_timed(cmd, env=None):
    """Wall seconds, peak RSS in MiB, stdout, stderr, exit code."""
    started = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "RSS_KIB %M"] + cmd, capture_output=True,
                          text=True, env=env, errors="replace")
    seconds = time.monotonic() - started
    match = re.search(r"RSS_KIB (\d+)", proc.stderr)
    rss = int(match.group(1)) / 1024 if match else float("nan")
    return seconds, rss, proc.stdout, proc.stderr, proc.returncode


def generate(path, count, planted):
    if os.path.exists(path + ".done"):
        return
    rng = random.Random(count)
    with open(path, "w") as out:
        for i in range(count):
            size = 512 * int(2 ** rng.uniform(0, 13))
            out.write("%d:%s:Gen.Section-%d\n" % (size, rng.randbytes(16).hex(), i))
        out.write(planted + ":Planted.Text\n")
    open(path + ".done", "w").close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mdb", type=int, default=4_000_000)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "Tarvenor"))
    parser.add_argument("--bench-tool", default=os.path.join(HERE, "..", "build", "bench",
                                                             "bench_tool"))
    parser.add_argument("--work", default="/tmp/tarvenor-bench/sections")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-clamscan", action="store_true")
    args = parser.parse_args()
    sigtool = os.path.join(args.bin, "trav-sigtool")
    scanner = os.path.join(args.bin, "tarvenor-scan")
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(args.work, "cache"))

    source = os.path.join(args.work, "program.c")
    sample = os.path.join(args.work, "program.exe")
    with open(source, "w") as f:
        f.write(PROGRAM)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O1", "-o", sample, source, "-luser32"],
                   check=True)
    planted = subprocess.run(["/usr/bin/python3", "-c", PEFILE, sample], capture_output=True,
                             text=True, check=True).stdout.strip()
    text = os.path.join(args.work, "set-%d.mdb" % args.mdb)
    generate(text, args.mdb, planted)

    db = os.path.join(args.work, "db-%d" % args.mdb)
    os.makedirs(db, exist_ok=True)
    out = os.path.join(db, "set.avc")
    compile_s, compile_rss, report, err, code = run_timed([sigtool, "compile", out, text], env)
    if code != 0:
        sys.exit("compile failed: " + err)
    per = re.search(r"section MD5 table: \d+ entries, ([\d.]+) bytes", report)
    # A file written in the last seconds is checked whole at every open (its check is not
    # remembered yet): the scans below measure the file as it is used after that.
    time.sleep(3)
    load = ""
    if os.path.exists(args.bench_tool):
        load_out = subprocess.run([args.bench_tool, "load", db], capture_output=True, text=True,
                                  env=env).stdout
        m = re.search(r"load_index_s ([\d.]+)", load_out)
        load = m.group(1) if m else ""
    scan = [scanner, "--no-summary", "-d", db, sample]
    first_s, _, first_out, _, _ = run_timed(scan, env)
    if "Planted.Text FOUND" not in first_out:
        sys.exit("the planted section was not found: " + first_out)
    warm = [run_timed(scan, env) for _ in range(args.runs)]
    clam_s = clam_rss = float("nan")
    if not args.no_clamscan:
        clam = [run_timed(["clamscan", "--no-summary", "--bytecode=no", "-d", text, sample])
                for _ in range(args.runs)]
        if "Planted.Text" not in clam[0][2]:
            sys.exit("clamscan did not find the planted section: " + clam[0][2] + clam[0][3])
        clam_s = statistics.median(r[0] for r in clam)
        clam_rss = max(r[1] for r in clam)
    print("binaries %s" % os.path.abspath(args.bin))
    print("| .mdb records | compile s | compile MiB | .avc MiB | B/section MD5 | kernel load s "
          "| scan first s | scan s | scan MiB | clamscan s | clamscan MiB |")
    print("|" + "---|" * 11)
    print("| %d | %.1f | %.0f | %.0f | %s | %s | %.3f | %.3f | %.0f | %.1f | %.0f |" % (
        args.mdb + 1, compile_s, compile_rss, os.path.getsize(out) / 2**20,
        per.group(1) if per else "-", load, first_s, statistics.median(r[0] for r in warm),
        max(r[1] for r in warm), clam_s, clam_rss))


if __name__ == "__main__":
    main()
