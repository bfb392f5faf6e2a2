#!/usr/bin/env python3
"""The container benchmark that bench/containers.sh prepared: wall times of whole commands,
alternating, medians reported.

- archives/ (zip, 7z, tar.gz of the seeded corpus): tarvenor-scan against libarchive alone
  reading the same archives to nowhere (`bench_tool unpack`, as many threads as the scanner's
  pool) and against clamscan with its archive scanning on;
- mail/ (.eml files with base64 attachments): tarvenor-scan against clamscan with its mail
  scanning on.
Both scanners use the same signatures (.ndb/.hdb; tarvenor-scan's .av built from them) and
their infected sets must equal the planted set.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

CLAM_FLAGS = [
    "--bytecode=no", "--heuristic-alerts=no", "--scan-archive=yes", "--scan-mail=yes",
    "--scan-pe=no", "--scan-elf=no", "--scan-ole2=no", "--scan-pdf=no", "--scan-html=no",
    "--disable-cache", "-r", "-i", "--no-summary",
]


def run(cmd, cwd):
    started = time.monotonic()
    proc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if proc.returncode not in (0, 1):
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd),
                                           proc.stderr.decode(errors="replace")[-2000:]))
    return seconds, proc.stdout.decode(errors="replace")


def infected_paths(out):
    paths = set()
    for line in out.splitlines():
        if line.endswith(" FOUND") or " FOUND (in " in line:
            paths.add(line[: line.find(": ")])
    return paths


def folder_mib(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path)
               for f in fs) / 1048576.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--bench-tool", required=True)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    work = args.work
    scan = os.path.join(args.stage, "tarvenor-scan")

    rows = []
    all_same = True
    for target in ("archives", "mail"):
        planted = {os.path.relpath(os.path.abspath(os.path.join(work, p)), work)
                   for p in open(os.path.join(work, target + ".planted")).read().split()}
        tools = {
            "tarvenor-scan": [scan, "-d", "av", "--all-files", "-i", "--no-summary",
                              "--no-plugins", target],
            "clamscan": ["clamscan", "-d", "clam"] + CLAM_FLAGS + [target],
        }
        if target == "archives":
            tools["libarchive alone"] = [args.bench_tool, "unpack", target, "0"]
        for cmd in tools.values():
            run(cmd, work)  # untimed: fills the page cache
        times = {name: [] for name in tools}
        found = {}
        for _ in range(args.runs):
            for name, cmd in tools.items():
                seconds, out = run(cmd, work)
                times[name].append(seconds)
                if name != "libarchive alone":
                    found[name] = {os.path.normpath(p) for p in infected_paths(out)}
        mib = folder_mib(os.path.join(work, target))
        files = sum(len(fs) for _, _, fs in os.walk(os.path.join(work, target)))
        base = statistics.median(times["tarvenor-scan"])
        for name in tools:
            med = statistics.median(times[name])
            same = "-" if name not in found else ("yes" if found[name] == planted else "NO")
            if same == "NO":
                all_same = False
                missing = sorted(planted - found[name])[:3]
                extra = sorted(found[name] - planted)[:3]
                print("%s on %s: %d found, %d planted; missing %s extra %s" %
                      (name, target, len(found[name]), len(planted), missing, extra))
            rows.append((target, files, mib, name, med, mib / med, med / base,
                         len(found.get(name, ())), same))

    print("%-9s %6s %8s %-17s %9s %8s %11s %9s %s" % (
        "corpus", "files", "MiB", "program", "median s", "MiB/s", "x tarvenor", "infected",
        "same set"))
    for target, files, mib, name, med, rate, ratio, count, same in rows:
        print("%-9s %6d %8.1f %-17s %9.2f %8.1f %11.2f %9s %s" % (
            target, files, mib, name, med, rate, ratio, count if same != "-" else "-", same))
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
