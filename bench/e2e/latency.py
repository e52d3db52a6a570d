#!/usr/bin/env python3
"""Client and sink of the end-to-end benchmark, in one single-threaded event loop.

Client: connects to the server's clocks-and-orbits port and sends the epochs of an SP3 file
(header and "P" lines as they stand), one write per epoch, every --interval-ms milliseconds on
the wall clock that --wall-start fixes (the replay ephemeris server runs on the same clock).
The time just after the last byte of an epoch has been handed to the socket is its send time.

Sink: either the broadcaster itself (default: accepts the server's Ntrip Version 1 "SOURCE"
log-ins on --sink-port and answers "ICY 200 OK"), or, with --caster HOST:PORT, an Ntrip client
of each mountpoint of a broadcaster that relays the server's upload. It splits the bytes into
RTCM frames and stamps each frame with the time the read that completed it returned.

Latency of an epoch: from its send time to the arrival of the last byte of its last frame
(4056 and 4057 on every stream). Both stamps come from one monotonic clock of this process.
CPU time of the server: the run time of all its threads (/proc/PID/task/*/schedstat) over
the measured epochs, and with --idle-s over that many seconds without input after them;
resident memory: VmRSS of /proc/PID/status after the given number of epochs.
"""
import argparse
import calendar
import json
import os
import selectors
import socket
import statistics
import sys
import time

GPS_EPOCH_UNIX = calendar.timegm((1980, 1, 6, 0, 0, 0))
SECONDS_PER_WEEK = 604800
SECONDS_PER_DAY = 86400
MSG_GPS_COMBINED = 4056
MSG_GLO_COMBINED = 4057
BDT_GPS_OFFSET_S = 14
GLONASS_UTC_OFFSET_S = 10800
# The epoch-time field of each message after its 12-bit number: its bits, and how it is
# worked out from the GPS seconds of week ("gps", "day": GPS seconds of day as 4057 carries
# them, "glo": GLONASS time of day, "bdt": BeiDou seconds of week).
EPOCH_FIELDS = {4056: (20, "gps"), 4057: (17, "day"), 1060: (20, "gps"), 1066: (17, "glo"),
                1243: (20, "gps"), 1261: (20, "bdt")}
DRAIN_S = 3.0  # [s] wait for the frames of the last epochs after the last send


def read_sp3_epochs(path, limit):
    """Epochs of an SP3 file as (GPS seconds of week, bytes to send)."""
    epochs = []
    current = None
    sow = 0
    with open(path, "rb") as f:
        for raw in f:
            if raw.startswith(b"*"):
                if current is not None:
                    epochs.append((sow, b"".join(current)))
                    if len(epochs) >= limit:
                        return epochs
                p = raw[1:].split()
                y, mo, d, h, mi = (int(v) for v in p[:5])
                sec = float(p[5])
                t = calendar.timegm((y, mo, d, h, mi, 0)) + sec - GPS_EPOCH_UNIX
                sow = int(t % SECONDS_PER_WEEK)
                current = [b"*" + raw[1:].rstrip(b"\r\n") + b"\n"]
            elif raw.startswith(b"P") and current is not None:
                current.append(raw.rstrip(b"\r\n") + b"\n")
    if current is not None and len(epochs) < limit:
        epochs.append((sow, b"".join(current)))
    return epochs


def proc_cpu_seconds(pid):
    """CPU time of all threads of a process: the nanosecond run times of
    /proc/PID/task/*/schedstat (the threads of the server live as long as it does), or,
    without schedstat, utime + stime of /proc/PID/stat in clock ticks."""
    total_ns = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total_ns += int(f.read().split()[0])
        return total_ns / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state): utime is field 14, stime field 15.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Stream:
    """One connection carrying a mountpoint's frames."""

    def __init__(self, sock, mount=None):
        self.sock = sock
        self.mount = mount
        self.header = b""
        self.logged_in = False
        self.buf = bytearray()


def percentile(values, q):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(q * (len(s) - 1)))))
    return s[k]


def emit_result(res, json_path):
    """Prints the figures and writes them to json_path when one is given."""
    if json_path:
        with open(json_path, "w") as f:
            json.dump(res, f, indent=2)
    print(json.dumps(res, indent=2))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sp3", required=True)
    ap.add_argument("--clk-port", type=int, required=True, help="the server's clocks-and-orbits port")
    ap.add_argument("--sink-port", type=int, help="port to accept the server's uploads on")
    ap.add_argument("--caster", help="HOST:PORT of a broadcaster to read the mountpoints from instead")
    ap.add_argument("--mounts", default="CORR1,CORR2")
    ap.add_argument("--pid", type=int, required=True, help="process id of the server")
    ap.add_argument("--epochs", type=int, default=10000)
    ap.add_argument("--warmup", type=int, default=100,
                    help="epochs left out of the latency and CPU figures")
    ap.add_argument("--rss-after", type=int, default=10000)
    ap.add_argument("--interval-ms", type=float, default=50.0)
    ap.add_argument("--wall-start", type=float, required=True, help="Unix time of the first epoch")
    ap.add_argument("--idle-s", type=float, default=0.0,
                    help="after the last epoch, seconds without input (connections kept) "
                         "over which the server's idle CPU time is measured")
    ap.add_argument("--eoe", action="store_true", help='end every epoch with an "EOE" line')
    ap.add_argument("--messages", default="4056,4057",
                    help="messages every stream carries per epoch (4056,4057 or 1060,1066[,1243,1261])")
    ap.add_argument("--leap-seconds", type=int, default=18, help="GPS - UTC, for the GLONASS epoch time of 1066")
    ap.add_argument("--csv", help="write per-epoch latencies here")
    ap.add_argument("--json", help="write the results here")
    args = ap.parse_args()

    mounts = args.mounts.split(",")
    epochs = read_sp3_epochs(args.sp3, args.epochs)
    if args.eoe:
        epochs = [(sow, text + b"EOE\n") for sow, text in epochs]
    if len(epochs) < args.epochs:
        print("latency.py: %s has only %d epochs" % (args.sp3, len(epochs)), file=sys.stderr)
    sats_per_epoch = epochs[0][1].count(b"\nP") if epochs else 0
    messages = [int(m) for m in args.messages.split(",")]
    index_by = {"gps": {}, "day": {}, "glo": {}, "bdt": {}}
    for i, (sow, _) in enumerate(epochs):
        index_by["gps"].setdefault(sow, i)
        index_by["day"].setdefault(sow % SECONDS_PER_DAY, i)
        index_by["glo"].setdefault((sow - args.leap_seconds + GLONASS_UTC_OFFSET_S) % SECONDS_PER_DAY, i)
        index_by["bdt"].setdefault((sow - BDT_GPS_OFFSET_S) % SECONDS_PER_WEEK, i)
    index_by_glo = {}
    for i, (sow, _) in enumerate(epochs):
        index_by_glo.setdefault(sow % SECONDS_PER_DAY, i)

    sel = selectors.DefaultSelector()
    streams = []
    if args.caster:
        host, port = args.caster.rsplit(":", 1)
        for m in mounts:
            s = socket.create_connection((host, int(port)))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(b"GET /" + m.encode() + b" HTTP/1.0\r\nUser-Agent: NTRIP VROBench/1.0\r\n\r\n")
            st = Stream(s, m)
            streams.append(st)
            sel.register(s, selectors.EVENT_READ, ("stream", st))
    else:
        lsock = socket.socket()
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", args.sink_port))
        lsock.listen(4)
        sel.register(lsock, selectors.EVENT_READ, ("listen", None))

    clk = None
    for _ in range(100):  # the server may still be starting
        try:
            clk = socket.create_connection(("127.0.0.1", args.clk_port))
            break
        except OSError:
            time.sleep(0.1)
    if clk is None:
        print("latency.py: cannot connect to the clocks port %d" % args.clk_port, file=sys.stderr)
        return 1
    clk.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    sent_at = [None] * len(epochs)
    # arrivals[i][(mount, msg)] = time of the last byte of that frame
    arrivals = [dict() for _ in epochs]
    expected = {(m, msg) for m in mounts for msg in messages}
    frames = 0
    unmatched = 0
    frame_bytes = {}  # (mount, msg) -> bytes of that message in the latest epoch
    cpu_start = cpu_end = None
    rss_warm = rss_after = None

    def take_frames(st, now):
        nonlocal frames, unmatched
        b = st.buf
        while True:
            start = b.find(b"\xd3")
            if start < 0:
                b.clear()
                return
            if start:
                del b[:start]
            if len(b) < 6:
                return
            length = ((b[1] & 0x03) << 8) | b[2]
            if len(b) < length + 6:
                return
            msg = (b[3] << 4) | (b[4] >> 4)
            field = EPOCH_FIELDS.get(msg)
            if field is not None and msg in messages:
                bits, scale = field
                value = (((b[4] & 0x0F) << 20) | (b[5] << 12) | (b[6] << 4) | (b[7] >> 4)) >> (24 - bits)
                i = index_by[scale].get(value)
            else:
                i = None
            del b[: length + 6]
            frames += 1
            if i is None:
                unmatched += 1
            else:
                key = (st.mount, msg)
                if key not in arrivals[i]:
                    frame_bytes[key] = 0
                frame_bytes[key] = frame_bytes.get(key, 0) + length + 6
                arrivals[i][key] = now  # a message split over 31 satellites: the last part

    def service(timeout):
        for key, _ in sel.select(timeout):
            kind, st = key.data
            if kind == "listen":
                s, _ = key.fileobj.accept()
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                st = Stream(s)
                streams.append(st)
                sel.register(s, selectors.EVENT_READ, ("stream", st))
                continue
            data = st.sock.recv(65536)
            now = time.perf_counter()
            if not data:
                sel.unregister(st.sock)
                st.sock.close()
                continue
            if not st.logged_in:
                st.header += data
                end = st.header.find(b"\r\n\r\n")
                if end < 0:
                    end = st.header.find(b"\n\n")
                    skip = 2
                else:
                    skip = 4
                if args.caster:
                    eol = st.header.find(b"\n")
                    if eol < 0:
                        continue
                    st.logged_in = True
                    rest = st.header[eol + 1:]
                else:
                    if end < 0:
                        continue
                    line = st.header.split(b"\r\n", 1)[0].split()
                    st.mount = line[2].lstrip(b"/").decode() if len(line) >= 3 else "?"
                    st.sock.sendall(b"ICY 200 OK\r\n")
                    st.logged_in = True
                    rest = st.header[end + skip:]
                st.buf += rest
            else:
                st.buf += data
            take_frames(st, now)

    # Offset between the wall clock (shared with the replay ephemeris server) and perf_counter.
    offset = time.time() - time.perf_counter()
    first_due = args.wall_start - offset
    interval = args.interval_ms / 1000.0
    pid = args.pid
    for i, (sow, text) in enumerate(epochs):
        due = first_due + i * interval
        while True:
            left = due - time.perf_counter()
            if left <= 0:
                break
            service(min(left, 0.05))
        if i == args.warmup:
            cpu_start = (proc_cpu_seconds(pid), i)
            rss_warm = proc_rss_kib(pid)
        clk.sendall(text)
        sent_at[i] = time.perf_counter()
        if i + 1 == args.rss_after:
            # After the epoch has been processed: give the server one interval.
            service(interval)
            rss_after = proc_rss_kib(pid)
    end_wait = time.perf_counter() + DRAIN_S
    while time.perf_counter() < end_wait:
        service(0.05)
    if cpu_start is not None:
        cpu_end = (proc_cpu_seconds(pid), len(epochs))
    if rss_after is None:
        rss_after = proc_rss_kib(pid)
    idle_cpu_percent = None
    if args.idle_s > 0:
        # No input, both uploads still connected: what the server costs while it waits.
        idle_start = (proc_cpu_seconds(pid), time.perf_counter())
        idle_end_at = idle_start[1] + args.idle_s
        while time.perf_counter() < idle_end_at:
            service(0.05)
        idle_end = (proc_cpu_seconds(pid), time.perf_counter())
        idle_cpu_percent = 100.0 * (idle_end[0] - idle_start[0]) / (idle_end[1] - idle_start[1])

    lat_all, lat_by_mount = [], {m: [] for m in mounts}
    rows = []
    incomplete = 0
    for i, (sow, _) in enumerate(epochs):
        if i < args.warmup:
            continue  # the log-ins at the broadcaster happen during the first epoch
        arr = arrivals[i]
        complete = expected.issubset(arr.keys())
        per_mount = {}
        for m in mounts:
            times = [arr.get((m, msg)) for msg in messages]
            if all(t is not None for t in times):
                per_mount[m] = (max(times) - sent_at[i]) * 1000.0
                lat_by_mount[m].append(per_mount[m])
        if complete:
            lat = max(arr[k] for k in expected) - sent_at[i]
            lat_all.append(lat * 1000.0)
            rows.append((i, sow, lat * 1000.0, per_mount))
        else:
            incomplete += 1
            rows.append((i, sow, None, per_mount))

    res = {
        "epochs_sent": len(epochs),
        "epochs_measured": len(epochs) - min(args.warmup, len(epochs)),
        "satellites_per_epoch": sats_per_epoch,
        "epochs_complete": len(lat_all),
        "epochs_incomplete": incomplete,
        "frames": frames,
        "frames_unmatched": unmatched,
        "frame_bytes_per_epoch": {"%s %d" % k: v for k, v in sorted(frame_bytes.items())},
        "interval_ms": args.interval_ms,
        "latency_ms": {"median": statistics.median(lat_all) if lat_all else None,
                       "p99": percentile(lat_all, 0.99), "max": max(lat_all) if lat_all else None},
        "latency_ms_by_stream": {m: {"median": statistics.median(v) if v else None,
                                     "p99": percentile(v, 0.99), "max": max(v) if v else None}
                                 for m, v in lat_by_mount.items()},
        "cpu_ms_per_epoch": ((cpu_end[0] - cpu_start[0]) * 1000.0 / (cpu_end[1] - cpu_start[1])
                             if cpu_start and cpu_end and cpu_end[1] > cpu_start[1] else None),
        "cpu_epochs": (cpu_end[1] - cpu_start[1]) if cpu_start and cpu_end else 0,
        "rss_kib_after_warmup": rss_warm,
        "rss_kib_at_end": rss_after,
        "rss_after_epochs": min(args.rss_after, len(epochs)),
        "idle_s": args.idle_s,
        "idle_cpu_percent_of_core": idle_cpu_percent,
        "streams_logged_in": sum(1 for st in streams if st.logged_in),
    }
    if args.csv:
        with open(args.csv, "w") as f:
            f.write("epoch,gps_sow,latency_ms," + ",".join("latency_ms_" + m for m in mounts) + "\n")
            for i, sow, lat, per in rows:
                f.write("%d,%d,%s,%s\n" % (i, sow, "" if lat is None else "%.3f" % lat,
                                           ",".join("%.3f" % per[m] if m in per else "" for m in mounts)))
    emit_result(res, args.json)
    return 0


if __name__ == "__main__":
    sys.exit(main())
