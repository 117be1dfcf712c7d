#!/usr/bin/env python3
"""The transfer parts alone against plain HTTP, on loopback.

Makes (or reuses) a file of --size-mb MiB, then for each of --rounds rounds:
  1. curl fetches it from python3's http.server into a file;
  2. velmora-transfer-pair downloads it from --sources upload servers, writes
     it, checks its SHA-1 and moves it into Downloads.
Prints each run, the best of each side, their ratio and the downloader's
longest event-loop stall beside that of an idle event loop in the same
process (the machine's scheduling noise). Everything listens on 127.0.0.1 only.

Memory condition (--memory): on a virtual machine that hands freed memory
back to its host after a few seconds, page-cache memory taken from those
blocks faults in the host when first written (large writes, which get large
folios, suffer most), and whether a run gets such memory can decide its
figure more than the program does. Both sides therefore run under the same
condition:
  cold  wait --settle-s seconds before each run, so every page is fresh;
  warm  write and delete a scratch file just before each run, so the pages
        the run writes into are warm (velmora's shared folder is hashed once
        beforehand, so the download starts at once).

  bench/transfer/pair_vs_curl.py --pair build/bin/velmora-transfer-pair \
      [--size-mb 1024] [--sources 1] [--rounds 3] [--memory cold|warm|both]
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_file(path, size_mb):
    if os.path.exists(path) and os.path.getsize(path) == size_mb << 20:
        return
    with open(path, "wb") as f:
        for _ in range(size_mb):
            f.write(os.urandom(1 << 20))


def prepare_memory(mode, scratch_dir, size_mb, settle_s):
    if mode == "cold":
        time.sleep(settle_s)
        return
    path = os.path.join(scratch_dir, "warm-up.bin")
    block = b"\0" * (1 << 20)
    with open(path, "wb") as f:
        for _ in range(size_mb + size_mb // 4):
            f.write(block)
    os.remove(path)


class HttpServer:
    def __init__(self, folder):
        self.port = free_port()
        self.proc = subprocess.Popen([sys.executable, "-m", "http.server", str(self.port),
                                      "--bind", "127.0.0.1", "--directory", folder],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                return
            except OSError:
                time.sleep(0.05)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def run_curl(server, name, out_dir):
    out = os.path.join(out_dir, name)
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", out, "http://127.0.0.1:%d/%s" % (server.port, name)],
                   check=True)
    seconds = time.monotonic() - start
    os.remove(out)
    return seconds


def run_pair(args, share, name, hash_cache):
    root = tempfile.mkdtemp(prefix="velmora-pair-", dir=args.work)
    try:
        out = subprocess.run([args.pair, "--share", share, "--file", name, "--root", root,
                              "--sources", str(args.sources), "--hash-cache", hash_cache],
                             check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(root)
    return json.loads(out.strip().splitlines()[-1])


def bench(args, mode, share, name, hash_cache):
    server = HttpServer(share)
    curl_runs, pair_runs = [], []
    try:
        for _ in range(args.rounds):
            prepare_memory(mode, args.work, args.size_mb, args.settle_s)
            curl_runs.append(run_curl(server, name, args.work))
            prepare_memory(mode, args.work, args.size_mb, args.settle_s)
            pair_runs.append(run_pair(args, share, name, hash_cache))
    finally:
        server.close()
    mib = float(args.size_mb)
    print("memory %s, %d MiB, %d source(s), %d rounds" % (mode, args.size_mb, args.sources,
                                                          args.rounds))
    for i, (c, p) in enumerate(zip(curl_runs, pair_runs)):
        print("  round %d: curl %6.1f MiB/s   velmora %6.1f MiB/s (bytes on disk %6.1f MiB/s)"
              "   stall %3d ms (idle loop %3d ms)"
              % (i + 1, mib / c, mib * 1000.0 / p["total_ms"], p["transfer_mib_s"],
                 p["max_loop_stall_ms"], p["idle_loop_stall_ms"]))
    best_curl = min(curl_runs)
    best_pair = min(p["total_ms"] for p in pair_runs) / 1000.0
    print("  best: curl %.2f s, velmora %.2f s (with SHA-1 check and move) -> ratio %.0f%%"
          % (best_curl, best_pair, 100.0 * best_curl / best_pair))
    print("  longest event-loop stall over all runs: %d ms (an idle loop meanwhile: %d ms)"
          % (max(p["max_loop_stall_ms"] for p in pair_runs),
             max(p["idle_loop_stall_ms"] for p in pair_runs)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pair", required=True, help="path to velmora-transfer-pair")
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--sources", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--memory", choices=["cold", "warm", "both"], default="both")
    ap.add_argument("--settle-s", type=float, default=5.0)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "velmora-pair-bench"))
    args = ap.parse_args()

    share = os.path.join(args.work, "share")
    os.makedirs(share, exist_ok=True)
    name = "bench-%d.bin" % args.size_mb
    make_file(os.path.join(share, name), args.size_mb)
    hash_cache = os.path.join(args.work, "hashes.txt")
    # Hash the shared folder once so that the measured runs start at once.
    run_pair(args, share, name, hash_cache)

    for mode in (["cold", "warm"] if args.memory == "both" else [args.memory]):
        bench(args, mode, share, name, hash_cache)


if __name__ == "__main__":
    main()
