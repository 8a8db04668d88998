#!/usr/bin/env python3
"""Live reception figures of tolvrin-decode, on generated beacon audio.

    live_bench.py BUILD_DIR [cpu|latency|hour ...]

cpu:     60 s of a 48 kHz pass sent over UDP on 127.0.0.1 at real-time pace to
         --listen; the listener's CPU time over the wall time (getrusage).
latency: the same run; for each frame, the time from the sending of its last
         character to its row on standard output.
hour:    an hour of 48 kHz audio (a simulated ten-minute pass six times) through
         --audio-stdin as fast as it decodes; the listener's resident memory after
         each ten minutes of audio.
"""
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1]
what = sys.argv[2:] or ["cpu", "latency", "hour"]
decode = os.path.join(build, "cli", "tolvrin-decode")
cwgen = os.path.join(build, "bench", "cwgen")
work = tempfile.mkdtemp(prefix="tolvrin-live-bench-")


def raw_of(wav):
    """The s16le samples of a 16-bit mono WAV made by cwgen."""
    data = open(wav, "rb").read()
    at = data.index(b"data") + 8
    return data[at:]


def frame_ends(wav):
    """When each frame's last character ends, in seconds, from the batch decoder."""
    out = subprocess.run([decode, "--explain", "--format", "csv", wav], capture_output=True, text=True).stderr
    return [float(m.group(1)) for m in re.finditer(r"heard [0-9.]+-([0-9.]+) s.*a frame", out)]


def realtime_run():
    wav = os.path.join(work, "minute.wav")
    subprocess.run([cwgen, wav, os.path.join(work, "minute.txt"), "--rate", "48000", "--frames", "2", "--wpm", "40",
                    "--snr", "10", "--lead", "2", "--gap", "3", "--tail", "6"], check=True)
    raw = raw_of(wav)
    ends = frame_ends(wav)
    listener = subprocess.Popen([decode, "--listen", "udp:127.0.0.1:0", "--format", "csv"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    line = listener.stderr.readline()
    port = int(line.rsplit(":", 1)[1])
    rows = []

    def read():
        for row in listener.stdout:
            rows.append(time.monotonic())

    reader = threading.Thread(target=read)
    reader.start()
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    block = 960  # 10 ms
    start = time.monotonic()
    cpu_start = None
    for i in range(0, len(raw), block):
        sender.sendto(raw[i:i + block], ("127.0.0.1", port))
        delay = start + (i + block) / 2 / 48000 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    seconds = len(raw) / 2 / 48000
    time.sleep(1)
    with open(f"/proc/{listener.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    wall = time.monotonic() - start
    listener.terminate()
    listener.wait()
    reader.join()
    return seconds, cpu, wall, [(r - start) - e for r, e in zip(rows[1:], ends)]


if "cpu" in what or "latency" in what:
    seconds, cpu, wall, latencies = realtime_run()
    if "cpu" in what:
        print(f"cpu: {seconds:.0f} s of 48 kHz audio over UDP in real time: {cpu:.2f} s of CPU in {wall:.1f} s, "
              f"{100 * cpu / wall:.2f} % of one core")
    if "latency" in what:
        print("latency: " + ", ".join(f"{l:.2f} s" for l in latencies) + " after the frame's last character")

if "hour" in what:
    wav = os.path.join(work, "pass.wav")
    subprocess.run([cwgen, wav, os.path.join(work, "pass.txt"), "--rate", "48000", "--pass", "--seed", "7"], check=True)
    raw = raw_of(wav)
    ten = 10 * 60 * 48000 * 2
    listener = subprocess.Popen([decode, "--audio-stdin", "s16le:48000", "--format", "csv"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fed = 0
    started = time.monotonic()
    for minute in range(10, 70, 10):
        chunk = ten
        while chunk > 0:
            n = min(chunk, len(raw))
            listener.stdin.write(raw[:n])
            chunk -= n
        fed += ten
        listener.stdin.flush()
        time.sleep(0.5)
        with open(f"/proc/{listener.pid}/status") as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        print(f"hour: after {minute} min of audio ({time.monotonic() - started:.0f} s): {rss / 1024:.1f} MiB resident")
    listener.stdin.close()
    listener.wait()
