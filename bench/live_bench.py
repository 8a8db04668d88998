#!/usr/bin/env python3
"""Live reception figures of tolvrin-decode, on generated beacon audio.

    live_bench.py BUILD_DIR [cpu|latency|hour|flood ...]

cpu:     60 s of a 48 kHz pass sent over UDP on 127.0.0.1 at real-time pace to
         --listen; the listener's CPU time over the wall time (getrusage).
latency: the same run at 40, 25 and 20 WPM, and three frames of
         tests/data/sample_pass.txt keyed by ebook2cw at 25 WPM (a paragraph
         between them, as it keys a blank line) with noise; for each frame, the
         time from the sending of its last character to its row on standard
         output.
hour:    an hour of 48 kHz audio (a simulated ten-minute pass six times) through
         --audio-stdin as fast as it decodes; the listener's resident memory after
         each ten minutes of audio.
flood:   20 s of 8000-byte datagrams sent by 4 processes as fast as they go to
         --listen at 48 kHz (the Receive window reads UDP through the same
         input, pump and decoder); the listener's peak resident memory, what it
         says it lost, and whether a 40 WPM pass sent in real time after the
         flood is decoded.
"""
import multiprocessing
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
what = sys.argv[2:] or ["cpu", "latency", "hour", "flood"]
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


def generated(wpm):
    wav = os.path.join(work, f"minute{wpm}.wav")
    subprocess.run([cwgen, wav, os.path.join(work, "minute.txt"), "--rate", "48000", "--frames", "2", "--wpm", str(wpm),
                    "--snr", "10", "--lead", "2", "--gap", "3", "--tail", "12"], check=True)
    return wav


def keyed_by_ebook2cw():
    sample = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "sample_pass.txt")
    frames = [line for line in open(sample) if line.startswith("BJ1S")][:3]
    text = os.path.join(work, "frames.txt")
    with open(text, "w") as f:
        f.write("\n".join(frames))
    # ebook2cw keeps its configuration in the home folder.
    env = dict(os.environ, HOME=work)
    subprocess.run(["ebook2cw", "-w", "25", "-f", "650", "-s", "11025", "-o", os.path.join(work, "e"), text],
                   env=env, check=True, capture_output=True)
    keyed, wav = os.path.join(work, "keyed.wav"), os.path.join(work, "ebook2cw.wav")
    subprocess.run(["sox", os.path.join(work, "e0000.mp3"), "-r", "48000", "-b", "16", "-c", "1", keyed, "pad", "2",
                    "12"], check=True)
    # Noise of the keyed file's length, mixed in; sox runs the "|" input itself.
    subprocess.run(["sox", "-m", keyed, f"|sox {keyed} -p synth whitenoise vol 0.03", wav], check=True)
    return wav


def realtime_run(wav):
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
    block = 1920  # 20 ms of s16le mono, as SDR programs send it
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
    runs = [("40 WPM", generated(40))]
    if "latency" in what:
        runs += [("25 WPM", generated(25)), ("20 WPM", generated(20)), ("ebook2cw, 25 WPM", keyed_by_ebook2cw())]
    for name, wav in runs:
        seconds, cpu, wall, latencies = realtime_run(wav)
        if "cpu" in what and name == "40 WPM":
            print(f"cpu: {seconds:.0f} s of 48 kHz audio over UDP in real time: {cpu:.2f} s of CPU in {wall:.1f} s, "
                  f"{100 * cpu / wall:.2f} % of one core")
        if "latency" in what:
            print(f"latency, {name}: " + ", ".join(f"{l:.2f} s" for l in latencies) +
                  " after the frame's last character")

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

def flood(port, seconds):
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    noise = os.urandom(8000)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(200):
            try:
                sender.sendto(noise, ("127.0.0.1", port))
            except OSError:
                pass


if "flood" in what:
    wav = generated(40)
    raw = raw_of(wav)
    listener = subprocess.Popen([decode, "--listen", "udp:127.0.0.1:0", "--format", "csv"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    port = int(listener.stderr.readline().rsplit(":", 1)[1])
    floods = [multiprocessing.Process(target=flood, args=(port, 20)) for _ in range(4)]
    for f in floods:
        f.start()
    peak = 0
    while any(f.is_alive() for f in floods):
        time.sleep(0.5)
        with open(f"/proc/{listener.pid}/status") as f:
            peak = max(peak, int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)))
    for f in floods:
        f.join()
    time.sleep(3)  # the decoder starts afresh after the noise
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for i in range(0, len(raw), 1920):
        sender.sendto(raw[i:i + 1920], ("127.0.0.1", port))
        delay = start + (i + 1920) / 2 / 48000 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    time.sleep(2)
    with open(f"/proc/{listener.pid}/status") as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
    listener.terminate()
    out, err = listener.communicate()
    frames = sum(1 for row in out.splitlines()[1:] if row)
    print(f"flood: peak resident {max(peak, hwm) / 1024:.1f} MiB; {frames} of 2 frames sent after it decoded")
    for line in err.splitlines():
        if "lost" in line:
            print("flood: " + line)
