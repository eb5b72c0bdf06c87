#!/usr/bin/env python3
"""The station's page under load: a ten-board velastro-cli run on the simulated
bench, without the page and then with `--serve` and 50 clients reading the
live stream the whole time. Prints one table row per case and the ratio of
the run's wall time (target: within 3 %), best of ROUNDS runs each.

Usage: page_load.py VELASTRO_CLI [--rate MBPS] [--rounds N]"""
import argparse
import os
import re
import resource
import shutil
import socket
import subprocess
import tempfile
import threading
import time

CLIENTS = 50
TARGET = 1.03


def image(path, size):
    with open(path, "wb") as f:
        block = bytes(range(256)) * 4096
        while size > 0:
            f.write(block[:size])
            size -= len(block)


def stream(port, stop, got):
    """One page: reads the live stream until told to stop."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    s.settimeout(0.5)
    n = 0
    while not stop.is_set():
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        n += data.count(b"event: boards")
    got.append(n)
    s.close()


def run(cli, folder, rate, page):
    args = [cli, "run", "load.cfg", "--sim", "10", "--rate", str(rate), "--no-records", "-q"]
    if page:
        args += ["--serve", "127.0.0.1:0"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    p = subprocess.Popen(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    stop, got, threads = threading.Event(), [], []
    if page:
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", p.stdout.readline()).group(1))
        for _ in range(CLIENTS):
            t = threading.Thread(target=stream, args=(port, stop, got))
            t.start()
            threads.append(t)
    out = p.stdout.read()
    p.wait()
    wall = time.monotonic() - start
    stop.set()
    for t in threads:
        t.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0 or "10 of 10 flashes done" not in out:
        raise SystemExit("page_load: a run failed:\n" + out)
    if page and (len(got) != CLIENTS or min(got) == 0):
        raise SystemExit("page_load: a client saw no event: %s" % got)
    return wall, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--rate", type=float, default=300)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--image-mb", type=int, default=256)
    o = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="velastro-page-load-")
    try:
        image(os.path.join(folder, "image.bin"), o.image_mb << 20)
        with open(os.path.join(folder, "load.cfg"), "w") as f:
            f.write("OXA_STORE bench image 60 0 image.bin\nOXA_WAIT\n")
        runs = {False: [], True: []}
        for _ in range(o.rounds):
            for page in (False, True):
                runs[page].append(run(os.path.abspath(o.cli), folder, o.rate, page))
        bare, served = min(runs[False]), min(runs[True])
        ratio = served[0] / bare[0]
        print("\nThe station's page: 10 boards at %.0f MB/s, a %d MiB image, best of %d runs\n"
              % (o.rate, o.image_mb, o.rounds))
        print("%-44s %10s %10s %8s %8s" % ("", "wall", "CPU", "ratio", "target"))
        print("%-44s %9.2fs %9.2fs" % ("run without the page", bare[0], bare[1]))
        print("%-44s %9.2fs %9.2fs %8.3f %8s  %s" % ("run --serve, %d clients on the live stream" % CLIENTS,
              served[0], served[1], ratio, "<= %.2f" % TARGET, "holds" if ratio <= TARGET else "DOES NOT HOLD"))
        return 0 if ratio <= TARGET else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
