#!/usr/bin/env python3
"""The transfer parts alone against plain HTTP, on loopback.

Makes (or reuses) a file of --size-mb MiB, then in the same run:
  1. curl fetches it from python3's http.server into a file;
  2. velmora-transfer-pair downloads it from --sources upload servers, writes
     it, checks its SHA-1 and moves it into Downloads.
Prints both throughputs, their ratio and the downloader's longest event-loop
stall. Everything listens on 127.0.0.1 only.

  bench/transfer/pair_vs_curl.py --pair build/bin/velmora-transfer-pair [--size-mb 1024] [--sources 1]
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


def run_curl(folder, name):
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind",
                               "127.0.0.1", "--directory", folder],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        out = os.path.join(tempfile.mkdtemp(prefix="velmora-curl-"), name)
        start = time.monotonic()
        subprocess.run(["curl", "-s", "-o", out, "http://127.0.0.1:%d/%s" % (port, name)],
                       check=True)
        seconds = time.monotonic() - start
        shutil.rmtree(os.path.dirname(out))
        return seconds
    finally:
        server.terminate()
        server.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pair", required=True, help="path to velmora-transfer-pair")
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--sources", type=int, default=1)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "velmora-pair-bench"))
    args = ap.parse_args()

    share = os.path.join(args.work, "share")
    os.makedirs(share, exist_ok=True)
    name = "bench-%d.bin" % args.size_mb
    make_file(os.path.join(share, name), args.size_mb)

    curl_s = run_curl(share, name)
    root = tempfile.mkdtemp(prefix="velmora-pair-")
    try:
        out = subprocess.run([args.pair, "--share", share, "--file", name, "--root", root,
                              "--sources", str(args.sources)],
                             check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(root)
    pair = json.loads(out.strip().splitlines()[-1])
    pair_s = pair["total_ms"] / 1000.0
    mib = float(args.size_mb)
    print("curl:     %.2f s, %.1f MiB/s" % (curl_s, mib / curl_s))
    print("velmora:  %.2f s, %.1f MiB/s (with SHA-1 check and move; %d source(s))"
          % (pair_s, mib / pair_s, args.sources))
    print("ratio:    %.0f%% of plain HTTP" % (100.0 * curl_s / pair_s))
    print("longest event-loop stall: %d ms" % pair["max_loop_stall_ms"])


if __name__ == "__main__":
    main()
