#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Test every VEX archive under a directory tree on a Dask cluster.

Each archive (each first volume, *.vex; further volumes are found beside it)
is tested by one task: every entry decoded and checked, nothing kept. The
report has one JSON object per line:

    {"archive": "...", "files": 12, "damaged": [{"name": ..., "code": ..., "error": ...}],
     "errors": 1, "error": null, "seconds": 0.42}

"errors" counts the damaged entries plus one when the archive itself could
not be read to its end ("error" then says why).

    scan_collection.py TREE [-o report.jsonl] [--workers N]     # a LocalCluster on this machine
    scan_collection.py TREE --scheduler tcp://host:8786         # an existing cluster

The workers need the devex package (python3-devex, or pip install .).
"""
import argparse
import logging
import json
import os
import sys
import time


def find_archives(root):
    """The first volumes under `root`, in a stable order."""
    found = []
    for directory, _, files in os.walk(root):
        for name in files:
            if name.lower().endswith(".vex"):
                found.append(os.path.join(directory, name))
    return sorted(found)


def test_archive(path):
    """One archive's report line (runs on a worker)."""
    import devex  # on the worker

    started = time.perf_counter()
    report = {"archive": path, "files": 0, "damaged": [], "errors": 0, "error": None}
    try:
        with devex.open(path) as archive:
            result = archive.test()
        report["files"] = result.files
        report["damaged"] = [{"name": name, "code": error.code.name.lower(), "error": error.message}
                             for name, error in result.damaged]
    except devex.Error as error:
        partial = getattr(error, "result", None)
        if partial is not None:
            report["files"] = partial.files
            report["damaged"] = [{"name": name, "code": e.code.name.lower(), "error": e.message}
                                 for name, e in partial.damaged]
        report["error"] = error.message
        report["code"] = error.code.name.lower()
    report["errors"] = len(report["damaged"]) + (report["error"] is not None)
    report["seconds"] = round(time.perf_counter() - started, 4)
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tree", help="directory to search for *.vex archives")
    parser.add_argument("-o", "--output", default="-", help="JSON Lines report (default: standard output)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="LocalCluster worker processes (default: one per core)")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster, as_completed

    archives = find_archives(args.tree)
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        # Worker processes, one archive at a time each; the workers' chatter
        # while the cluster shuts down is not the report's.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.CRITICAL)
        client = Client(cluster)
    out = sys.stdout if args.output == "-" else open(args.output, "w", encoding="utf-8")
    started = time.perf_counter()
    totals = {"archives": 0, "files": 0, "errors": 0}
    try:
        futures = client.map(test_archive, archives, pure=False)
        for future in as_completed(futures):
            report = future.result()
            out.write(json.dumps(report, ensure_ascii=False) + "\n")
            totals["archives"] += 1
            totals["files"] += report["files"]
            totals["errors"] += report["errors"]
    finally:
        if out is not sys.stdout:
            out.close()
        client.close()
        if cluster is not None:
            cluster.close()
    elapsed = time.perf_counter() - started
    workers = args.workers if cluster is not None else "cluster"
    print(f"{totals['archives']} archives, {totals['files']} files, {totals['errors']} errors "
          f"in {elapsed:.2f} s with {workers} workers", file=sys.stderr)
    return 1 if totals["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
