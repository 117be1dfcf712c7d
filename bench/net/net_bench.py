#!/usr/bin/env python3
"""Loopback benchmarks of the network core, run through velmora-node.

1. Transfer: a file (1 GB by default) downloaded from one core by another,
   beside curl fetching the same file from python3's http.server in the same
   run, in alternating rounds. Reports both throughputs, their ratio, and the
   longest event-loop stall of the downloading core beside that of an idle
   core running meanwhile.
2. Search latency: 20 cores (3 ultrapeers, 17 leaves); time from SearchStart
   to the first result at a leaf whose file sits behind another ultrapeer.

Everything listens on 127.0.0.1 only. Usage:
  bench/net/net_bench.py --node build/bin/velmora-node [--size-mb 1024] [--rounds 2]
                         [--skip-transfer] [--skip-search]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LOOPBACK = "127.0.0.1"


def start_node(node, root, args, log_path):
    os.makedirs(root, exist_ok=True)
    log = open(log_path, "w")
    proc = subprocess.Popen([node, "--root", root, "--listen", LOOPBACK + ":0",
                             "--port-file", os.path.join(root, "port")] + args,
                            stdout=subprocess.PIPE, stderr=log, text=True)
    return proc, log


def wait_for_file(path, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return open(path).read().strip()
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + path)


def wait_for_log(path, pattern, timeout):
    end = time.time() + timeout
    regex = re.compile(pattern)
    while time.time() < end:
        with open(path) as f:
            match = regex.search(f.read())
        if match:
            return match
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for /%s/ in %s" % (pattern, path))


def clock_seconds(match):
    return int(match.group(1)) * 3600 + int(match.group(2)) * 60 + float(match.group(3))


def stop(procs):
    for proc, log in procs:
        if proc.poll() is None:
            proc.terminate()
    for proc, log in procs:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


def write_file(path, size_mb):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size_mb):
            # Vary each block a little so the file does not repeat exactly.
            f.write(i.to_bytes(8, "little") + block[8:])


def run_getter(node, work, port, round_no):
    """One download by a fresh core, beside an idle core measuring the machine's own stalls."""
    getter_root = os.path.join(work, "getter%d" % round_no)
    idle_log = os.path.join(work, "idle%d.log" % round_no)
    getter_log = os.path.join(work, "getter%d.log" % round_no)
    procs = []
    try:
        idle = start_node(node, os.path.join(work, "idle%d" % round_no),
                          ["--no-share", "--measure-loop"], idle_log)
        procs.append(idle)
        getter = start_node(node, getter_root,
                            ["--leaf", "--peer", "%s:%s" % (LOOPBACK, port), "--search",
                             "loopback bench payload", "--wait", "2", "--download", "best",
                             "--measure-loop", "--download-timeout", "1200"], getter_log)
        procs.append(getter)
        getter[0].wait(timeout=1500)
        idle[0].terminate()
        idle[0].wait(timeout=30)
        idle_stall = int(wait_for_log(idle_log, r"longest stall (\d+) ms", 5).group(1))
        finished = wait_for_log(getter_log, r"download finished in (\d+) ms", 5)
        stall = int(wait_for_log(getter_log, r"longest stall (\d+) ms", 5).group(1))
        # Bytes phase: from the request to the moment every byte is on disk
        # (state 4), before the SHA-1 check that curl does not do.
        began = wait_for_log(getter_log, r"(\d\d):(\d\d):(\d\d\.\d+) download \d+: ", 5)
        arrived = wait_for_log(getter_log, r"(\d\d):(\d\d):(\d\d\.\d+) download \d+ .*state 4,",
                               5)
    finally:
        stop(procs)
        shutil.rmtree(getter_root, ignore_errors=True)
    return {"seconds": int(finished.group(1)) / 1000.0,
            "bytes_seconds": max(0.001, clock_seconds(arrived) - clock_seconds(began)),
            "stall": stall, "idle_stall": idle_stall}


def bench_transfer(node, work, size_mb, rounds, settle_s):
    seeder_root = os.path.join(work, "seeder")
    os.makedirs(os.path.join(seeder_root, "Downloads"))
    name = "loopback bench payload.bin"
    source = os.path.join(seeder_root, "Downloads", name)
    write_file(source, size_mb)
    size = os.path.getsize(source)

    procs = []
    curl_runs, core_runs = [], []
    try:
        seeder = start_node(node, seeder_root, ["--ultrapeer"], os.path.join(work, "seeder.log"))
        procs.append(seeder)
        port = wait_for_file(os.path.join(seeder_root, "port"), 30)
        wait_for_log(os.path.join(work, "seeder.log"), r"sharing 1 file", 600)

        # The plain HTTP reference, serving the same file from the same disk.
        http_port = 18000 + os.getpid() % 1000
        httpd = subprocess.Popen([sys.executable, "-m", "http.server", str(http_port), "--bind",
                                  LOOPBACK, "--directory", os.path.dirname(source)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append((httpd, open(os.devnull)))
        time.sleep(1.0)
        url = "http://%s:%d/%s" % (LOOPBACK, http_port, name.replace(" ", "%20"))
        for round_no in range(rounds):
            # Same memory condition for both sides: on a virtual machine that
            # hands freed memory back to its host, page-cache memory taken
            # from those blocks faults in the host when first written, so both
            # start after the same pause.
            time.sleep(settle_s)
            curl_out = os.path.join(work, "curl.bin")
            started = time.time()
            subprocess.run(["curl", "-s", "-o", curl_out, url], check=True)
            curl_runs.append(time.time() - started)
            if os.path.getsize(curl_out) != size:
                raise RuntimeError("curl fetched %d bytes" % os.path.getsize(curl_out))
            os.remove(curl_out)
            time.sleep(settle_s)
            core_runs.append(run_getter(node, work, port, round_no))
    finally:
        stop(procs)

    mb = size / 1048576.0
    print("transfer: %d MB, %d round(s), both sides on fresh memory pages" % (size >> 20, rounds))
    for i, (c, r) in enumerate(zip(curl_runs, core_runs)):
        print("  round %d: curl %7.1f MB/s   core %7.1f MB/s (bytes only %7.1f MB/s)"
              "   loop stall %4d ms (idle core %4d ms)"
              % (i + 1, mb / c, mb / r["seconds"], mb / r["bytes_seconds"], r["stall"],
                 r["idle_stall"]))
    curl_s = min(curl_runs)
    core_s = min(r["seconds"] for r in core_runs)
    bytes_s = min(r["bytes_seconds"] for r in core_runs)
    print("  best curl from http.server : %7.2f s  %8.1f MB/s" % (curl_s, mb / curl_s))
    print("  best core to core          : %7.2f s  %8.1f MB/s  (includes SHA-1 check and move)"
          % (core_s, mb / core_s))
    print("  best core, bytes only      : %7.2f s  %8.1f MB/s  (until every byte is on disk)"
          % (bytes_s, mb / bytes_s))
    print("  ratio core/curl            : %7.0f %% bytes only, %.0f %% with the check (goal >= 70 %%)"
          % (100.0 * curl_s / bytes_s, 100.0 * curl_s / core_s))
    print("  longest event-loop stall of the downloading core: %d ms (goal <= 50 ms)"
          % max(r["stall"] for r in core_runs))
    print("  longest stall of an idle core on the same machine meanwhile: %d ms"
          % max(r["idle_stall"] for r in core_runs))


def bench_search(node, work):
    ultrapeers, leaves = 3, 17
    procs = []
    try:
        up_ports = []
        for i in range(ultrapeers):
            root = os.path.join(work, "up%d" % i)
            peers = []
            for p in up_ports:
                peers += ["--peer", "%s:%s" % (LOOPBACK, p)]
            procs.append(start_node(node, root, ["--ultrapeer"] + peers,
                                    os.path.join(work, "up%d.log" % i)))
            up_ports.append(wait_for_file(os.path.join(root, "port"), 30))
        # Leaf 0 shares the file, behind the last ultrapeer.
        sharer_root = os.path.join(work, "leaf0")
        os.makedirs(os.path.join(sharer_root, "Downloads"))
        with open(os.path.join(sharer_root, "Downloads", "Needle Artist - Haystack.mp3"), "wb") as f:
            f.write(os.urandom(200000))
        for i in range(leaves - 1):
            root = os.path.join(work, "leaf%d" % i)
            up = up_ports[(ultrapeers - 1 - i) % ultrapeers]
            procs.append(start_node(node, root, ["--leaf", "--peer", "%s:%s" % (LOOPBACK, up)],
                                    os.path.join(work, "leaf%d.log" % i)))
        wait_for_log(os.path.join(work, "leaf0.log"), r"sharing 1 file", 30)
        time.sleep(3)  # routing tables travel to the ultrapeers
        searcher_log = os.path.join(work, "searcher.log")
        searcher = start_node(node, os.path.join(work, "searcher"),
                              ["--leaf", "--peer", "%s:%s" % (LOOPBACK, up_ports[0]), "--search",
                               "haystack", "--wait", "3"], searcher_log)
        procs.append(searcher)
        out, _ = searcher[0].communicate(timeout=60)
        first = wait_for_log(searcher_log, r"first result after (\d+) ms", 1)
    finally:
        stop(procs)
    print("search: %d cores (%d ultrapeers, %d leaves)" % (ultrapeers + leaves, ultrapeers, leaves))
    print("  SearchStart to first result: %s ms (goal < 1000 ms)" % first.group(1))
    print("  results:\n    " + "\n    ".join(out.strip().splitlines()))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", default="build/bin/velmora-node")
    parser.add_argument("--size-mb", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=2, help="transfer rounds")
    parser.add_argument("--settle-s", type=float, default=5.0,
                        help="pause before each transfer so freed memory goes cold")
    parser.add_argument("--skip-transfer", action="store_true")
    parser.add_argument("--skip-search", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    node = os.path.abspath(args.node)
    work = tempfile.mkdtemp(prefix="velmora-net-bench-")
    try:
        if not args.skip_search:
            bench_search(node, os.path.join(work, "search"))
        if not args.skip_transfer:
            bench_transfer(node, os.path.join(work, "transfer"), args.size_mb, args.rounds,
                           args.settle_s)
    finally:
        if args.keep:
            print("work folder: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
