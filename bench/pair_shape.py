#!/usr/bin/env python3
"""Two-part patterns against the peer over 108 generated files.

Each file holds de ad be ef, a gap of 4 to 300,000 bytes (log-spaced over the files), then
ca fe ba be and a short tail, in zeros, text or random filler, under names of varying length.
Each form of the pattern ("*", "{4-}", and one searched whole) is compiled with
`trav-sigtool compile`, and `tarvenor-scan` (three runs, every file examined) is compared with
`clamscan -d` over the same `.ndb` line. Prints, per form, the peer's count and each run's.

    bench/pair_shape.py [--bin build/Tarvenor] [--work /tmp/tarvenor-bench/pairs] [--tail 100]
"""
import argparse
import math
import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
FORMS = [("Star", "deadbeef*cafebabe"), ("Brace", "deadbeef{4-}cafebabe"),
         ("Whole", "deadbe*cafeba")]


def make_files(folder, seed, tail):
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    first, second = bytes.fromhex("deadbeef"), bytes.fromhex("cafebabe")
    text = b"The quick brown fox jumps over the lazy dog. " * 8000

    def filler(n, kind):
        if kind == 0:
            return bytes(n)
        if kind == 1:
            return (text * (n // len(text) + 1))[:n]
        return rng.randbytes(n).replace(first, b"xxxx").replace(second, b"yyyy")

    for i in range(108):
        gap = int(round(4 * math.exp(math.log(300000 / 4) * i / 107)))
        kind = i % 3
        data = (filler(rng.randrange(0, 70000), kind) + first + filler(gap, kind) + second +
                filler(rng.randrange(0, tail), kind))
        name = "f%03d_" % i + "n" * rng.randrange(0, 40) + ".bin"
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def found(cmd, env=None):
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    return sum(1 for line in out.splitlines() if line.endswith("FOUND"))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "Tarvenor"))
    parser.add_argument("--work", default="/tmp/tarvenor-bench/pairs")
    parser.add_argument("--tail", type=int, default=100)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    files = os.path.join(args.work, "files")
    make_files(files, args.seed, args.tail)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(args.work, "cache"))
    print("| pattern | clamscan | tarvenor-scan (3 runs) |")
    print("|---|---|---|")
    for name, body in FORMS:
        ndb = os.path.join(args.work, name + ".ndb")
        with open(ndb, "w") as out:
            out.write("%s:0:*:%s\n" % (name, body))
        db = os.path.join(args.work, "db-" + name)
        os.makedirs(db, exist_ok=True)
        subprocess.run([os.path.join(args.bin, "trav-sigtool"), "compile",
                        os.path.join(db, name + ".avc"), ndb], check=True, capture_output=True)
        peer = found(["clamscan", "--no-summary", "-d", ndb, files])
        runs = [found([os.path.join(args.bin, "tarvenor-scan"), "-d", db, "--all-files", files],
                      env) for _ in range(3)]
        print("| `%s` | %d | %s |" % (body, peer, " ".join(map(str, runs))))


if __name__ == "__main__":
    main()
