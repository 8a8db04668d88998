#!/usr/bin/env python3
"""The archive as other tools read it, on SQLite and on the run's PostgreSQL
server: frames_decoded read through the engine's own shell (sqlite3, psql)
equals tolvrin-archive export, and every example query of docs/archive.md runs
in both shells and gives what it says.

Usage: view_and_queries.py TOLVRIN_ARCHIVE DOCS_ARCHIVE_MD PG_SOCKET_DIR WORK_DIR
"""
import csv
import io
import os
import re
import subprocess
import sys

tool, doc, pg_socket, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)

BASE = "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT".split()


def frame(counter, cas4b=False, **groups):
    g = list(BASE)
    g[15] = "%03X" % counter
    if cas4b:
        g[0], g[20] = "BJ1SL", "922"
    for index, text in groups.items():
        g[int(index[1:])] = text
    return " ".join(g)


# Two passes of CAS-4A a day apart and one of CAS-4B between them; a damaged
# voltage field (channel 1), cut-number letters (T for 0), and a frame heard
# again by a second log within five minutes.
first = [("2026-12-13T10:15:%02d.250Z" % (2 + 6 * i), frame(i + 1)) for i in range(5)]
first.append(("2026-12-13T10:15:40Z", frame(6, g3="1?3")))
first.append(("2026-12-13T10:15:46Z", frame(7, g2="1TT")))
cas4b = [("2026-12-13T11:00:%02dZ" % (6 * i), frame(0x100 + i, cas4b=True)) for i in range(3)]
second = [("2026-12-14T09:00:%02dZ" % (6 * i), frame(0x200 + i)) for i in range(4)]
again = [("2026-12-14T09:02:00Z", second[1][1])]


def write(name, rows):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        for when, line in rows:
            f.write("%s %s\n" % (when, line))
    return path


logs = [write("pass.log", first + cas4b + second), write("again.log", again)]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(command, stdin=None):
    done = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr))
    return done.stdout


def rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def engines():
    sqlite = os.path.join(work, "archive.sqlite")
    if os.path.exists(sqlite):
        os.remove(sqlite)
    yield "sqlite", sqlite, lambda sql: run(["sqlite3", "-bail", "-csv", "-header", sqlite], sql)
    database = "doc_queries_%d" % os.getpid()
    admin = "postgresql://tolvrin@/postgres?host=" + pg_socket
    run(["psql", "-X", "-q", admin, "-c", "DROP DATABASE IF EXISTS " + database])
    run(["psql", "-X", "-q", admin, "-c", "CREATE DATABASE " + database])
    url = "postgresql://tolvrin@/%s?host=%s" % (database, pg_socket)
    try:
        yield "postgresql", url, lambda sql: run(["psql", "-X", "-q", "--csv", "-v", "ON_ERROR_STOP=1", url], sql)
    finally:
        run(["psql", "-X", "-q", admin, "-c", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % database])


queries = re.findall(r"```(sql(?: postgresql)?)\n(.*?)```", open(doc).read(), re.S)
check(len(queries) == 3, "docs/archive.md has its three example queries (found %d)" % len(queries))

for engine, location, shell in engines():
    run([tool, "import", "--archive", location, "--callsign", "DL1ABC", "--locator", "JO62qm"] + logs)
    view = rows(shell("SELECT * FROM frames_decoded ORDER BY received_ms;"))
    export = rows(run([tool, "export", "--archive", location]))
    check(len(view) == len(export) == 14, "%s: 14 frames in the view and the export (%d, %d)" % (engine, len(view), len(export)))
    channels = list(export[0].keys())[4:28] if export else []
    for v, e in zip(view, export):
        where = "%s, %s" % (engine, e["received"])
        check(v["received_utc"] == e["received"], where + ": received_utc " + v["received_utc"])
        check(v["line"] == e["raw"], where + ": line")
        check(v["satellite"] == ("CAS-4B" if e["raw"].startswith("BJ1SL") else "CAS-4A"), where + ": satellite " + v["satellite"])
        for i, name in enumerate(channels):
            check(float(v["ch%d" % i]) == float(e[name]), "%s: ch%d %s, export %s" % (where, i, v["ch%d" % i], e[name]))
        check(v["garbled"] == e["garbled"], where + ": garbled %r, export %r" % (v["garbled"], e["garbled"]))
        check(v["sightings"] == e["sightings"], where + ": sightings")
        check(v["source"] == e["source"] == "import", where + ": source")
        check(v["station"] == "DL1ABC", where + ": station " + v["station"])
    check([v["garbled"] for v in view].count("1") == 1, engine + ": one frame with channel 1 damaged")
    check([v["sightings"] for v in view].count("2") == 1, engine + ": one frame heard twice")

    answers = []
    for info, sql in queries:
        if info == "sql postgresql" and engine != "postgresql":
            continue
        # As Grafana would fill its macros for a dashboard over December 2026.
        sql = sql.replace("$__unixEpochFrom()", "1796083200").replace("$__unixEpochTo()", "1798761600")
        answers.append(rows(shell(sql)))
    last_pass, daily = answers[0], answers[1]
    check([r["received_utc"] for r in last_pass] == [when.replace("Z", ".000Z") for when, _ in second],
          engine + ": the last pass is the second one: %s" % [r["received_utc"] for r in last_pass])
    check([(r["day"], float(r["lowest_supply_volt"]), r["frames"]) for r in daily]
          == [("2026-12-13", 12.3, "6"), ("2026-12-14", 12.3, "4")],
          engine + ": the daily minimum leaves the damaged field out: %s" % daily)
    if engine == "postgresql":
        check(len(answers[2]) == 11 and "Primary Power Supply Volt" in answers[2][0],
              "postgresql: the Grafana panel's rows: %s" % answers[2][:2])

if failures:
    sys.exit(1)
print("the view equals the export on both engines; every example query runs")
