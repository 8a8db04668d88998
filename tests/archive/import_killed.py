#!/usr/bin/env python3
"""An import killed with SIGKILL in the middle and run again stores every frame
once, on SQLite and on the run's PostgreSQL server: for a log whose lines carry
their time, and for one whose lines are given a time with --start-time (which
a second run must give again, or the frames would be new frames).

Usage: import_killed.py TOLVRIN_ARCHIVE PG_SOCKET_DIR WORK_DIR
"""
import os
import random
import signal
import subprocess
import sys
import time

tool, pg_socket, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
FRAMES = 80000
BASE = "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT".split()
START = "2026-12-13T09:00:00Z"


def frame(n):
    g = list(BASE)
    g[1] = "%06d" % (n % 1000000)
    g[15] = "%03X" % (n % 4096)
    return " ".join(g)


def write(name, stamped):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        for n in range(FRAMES):
            # Every frame a line of its own; stamped ones a second apart.
            when = "2026-12-%02dT%02d:%02d:%02dZ " % (13 + n // 86400, n // 3600 % 24, n // 60 % 60, n % 60)
            f.write((when if stamped else "") + frame(n) + "\n")
    return path


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def engines():
    sqlite = os.path.join(work, "killed.sqlite")
    yield "sqlite", sqlite, lambda: [p for p in (sqlite, sqlite + "-wal", sqlite + "-shm") if os.path.exists(p) and os.remove(p)]
    database = "import_killed_%d" % os.getpid()
    admin = "postgresql://tolvrin@/postgres?host=" + pg_socket
    url = "postgresql://tolvrin@/%s?host=%s" % (database, pg_socket)

    def fresh():
        run(["psql", "-X", "-q", admin, "-c", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % database])
        run(["psql", "-X", "-q", admin, "-c", "CREATE DATABASE " + database])

    try:
        yield "postgresql", url, fresh
    finally:
        run(["psql", "-X", "-q", admin, "-c", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % database])


failures = []
logs = {"time-stamped": (write("stamped.log", True), []),
        "given --start-time": (write("unstamped.log", False), ["--start-time", START])}
# Journals of the runs stay in the build tree, not in the home folder.
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
rng = random.Random(7)
cut = {}
for engine, location, fresh in engines():
    shell = ["sqlite3", location] if engine == "sqlite" else ["psql", "-X", "-q", "-t", "-A", location, "-c"]

    def count():
        # Before the import has made its tables, or while it holds them, no count.
        got = run(shell + ["SELECT count(*) FROM frames"])
        return int(got.stdout.strip()) if got.returncode == 0 and got.stdout.strip().isdigit() else 0

    for kind, (log, extra) in logs.items():
        for round_ in range(3):
            fresh()
            import_ = [tool, "import", "--archive", location] + extra + [log]
            child = subprocess.Popen(import_, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            # Killed at some moment of its storing, after its first batch (of
            # 20,000 frames) is in, whatever the machine's speed.
            deadline = time.monotonic() + 120
            while child.poll() is None and count() == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(rng.uniform(0, 0.3))
            child.send_signal(signal.SIGKILL)
            child.wait()
            what = "%s, %s, round %d" % (engine, kind, round_ + 1)
            before = len(run([tool, "export", "--archive", location], env=env).stdout.splitlines()[1:])
            cut[engine, kind] = cut.get((engine, kind), False) or 0 < before < FRAMES
            again = run(import_, env=env)
            if again.returncode != 0:
                failures.append("%s: the second run exited %d: %s" % (what, again.returncode, again.stderr.strip()))
                continue
            export = run([tool, "export", "--archive", location], env=env)
            rows = export.stdout.splitlines()[1:]
            header = export.stdout.splitlines()[0].split(",") if export.stdout else []
            lines = [row.split(",")[header.index("raw")] for row in rows] if "raw" in header else []
            sightings = [int(row.split(",")[header.index("sightings")]) for row in rows] if "sightings" in header else []
            if len(rows) != FRAMES or len(set(lines)) != FRAMES:
                failures.append("%s: %d rows, %d distinct lines, for %d frames" % (what, len(rows), len(set(lines)), FRAMES))
            elif sightings and set(sightings) != {1}:
                failures.append("%s: a frame heard once has %d sightings" % (what, max(sightings)))
            print("%s: killed with %d frames stored, %d after the second run" % (what, before, len(rows)))
        if not cut.get((engine, kind)):
            failures.append("%s, %s: no kill came in the middle of an import" % (engine, kind))

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
