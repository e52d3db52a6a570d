#!/usr/bin/env python3
"""Anchors of the end-to-end figures, measured the way latency.py measures the server.

The epochs of an SP3 file are sent one write per epoch every --interval-ms to --send-port
and counted by a sink in the same single-threaded event loop:

  --direct       the sink accepts the sender's own connection on --sink-port: the loopback
                 floor (two sockets and one event loop, nothing between them);
  (default)      the sink accepts a relay's Ntrip Version 1 "SOURCE" log-in on --sink-port,
                 answers "ICY 200 OK" and counts what the relay passes on, unchanged (RTKLIB
                 str2str -in tcpsvr://:SEND -out ntrips://:PASS@127.0.0.1:SINK/MOUNT).

Latency of an epoch: from the time just after its last byte was handed to the socket to
the return of the read that brought its last byte (the bytes are counted, the relay does
not change them). With --pid, the CPU time of the relay process per epoch (all threads).
"""
import argparse
import selectors
import socket
import statistics
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ next to the sources
from latency import emit_result, percentile, proc_cpu_seconds, proc_rss_kib, read_sp3_epochs  # noqa: E402

DRAIN_S = 3.0  # [s] wait for the last epochs after the last send


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sp3", required=True)
    ap.add_argument("--send-port", type=int, required=True, help="port the epochs are sent to")
    ap.add_argument("--sink-port", type=int, required=True, help="port the sink accepts on")
    ap.add_argument("--direct", action="store_true", help="no relay: the loopback floor")
    ap.add_argument("--pid", type=int, help="process id of the relay")
    ap.add_argument("--epochs", type=int, default=2000)
    ap.add_argument("--warmup", type=int, default=100)
    ap.add_argument("--interval-ms", type=float, default=50.0)
    ap.add_argument("--eoe", action="store_true", help='end every epoch with an "EOE" line')
    ap.add_argument("--json", help="write the results here")
    args = ap.parse_args()

    epochs = [text + (b"EOE\n" if args.eoe else b"") for _, text in read_sp3_epochs(args.sp3, args.epochs)]
    ends = []
    total = 0
    for text in epochs:
        total += len(text)
        ends.append(total)

    sel = selectors.DefaultSelector()
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", args.sink_port))
    lsock.listen(4)
    sel.register(lsock, selectors.EVENT_READ, "listen")

    state = {"received": 0, "next": 0, "logged_in": args.direct, "header": b""}
    arrived = [None] * len(epochs)

    def service(timeout):
        for key, _ in sel.select(timeout):
            if key.data == "listen":
                s, _ = lsock.accept()
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                sel.register(s, selectors.EVENT_READ, "sink")
                continue
            data = key.fileobj.recv(65536)
            now = time.perf_counter()
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                continue
            if not state["logged_in"]:
                state["header"] += data
                end = state["header"].find(b"\r\n\r\n")
                if end < 0:
                    continue
                key.fileobj.sendall(b"ICY 200 OK\r\n")
                state["logged_in"] = True
                data = state["header"][end + 4:]
            state["received"] += len(data)
            while state["next"] < len(ends) and ends[state["next"]] <= state["received"]:
                arrived[state["next"]] = now
                state["next"] += 1

    sender = None
    deadline = time.perf_counter() + 20.0
    while sender is None and time.perf_counter() < deadline:
        try:
            sender = socket.create_connection(("127.0.0.1", args.send_port))
        except OSError:
            service(0.1)
    if sender is None:
        print("anchor.py: cannot connect to port %d" % args.send_port, file=sys.stderr)
        return 1
    sender.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    # The relay logs in to the sink once it has its input; give it the time to.
    settle_until = time.perf_counter() + 1.0
    while time.perf_counter() < settle_until:
        service(0.05)

    sent_at = [None] * len(epochs)
    interval = args.interval_ms / 1000.0
    first_due = time.perf_counter() + interval
    cpu_start = None
    rss_warm = None
    for i, text in enumerate(epochs):
        due = first_due + i * interval
        while True:
            left = due - time.perf_counter()
            if left <= 0:
                break
            service(min(left, 0.05))
        if i == args.warmup and args.pid:
            cpu_start = proc_cpu_seconds(args.pid)
            rss_warm = proc_rss_kib(args.pid)
        sender.sendall(text)
        sent_at[i] = time.perf_counter()
    end_wait = time.perf_counter() + DRAIN_S
    while time.perf_counter() < end_wait and state["next"] < len(epochs):
        service(0.05)
    cpu_ms = None
    rss_end = None
    if args.pid and cpu_start is not None and len(epochs) > args.warmup:
        cpu_ms = (proc_cpu_seconds(args.pid) - cpu_start) * 1000.0 / (len(epochs) - args.warmup)
        rss_end = proc_rss_kib(args.pid)

    lat = [(arrived[i] - sent_at[i]) * 1000.0 for i in range(args.warmup, len(epochs))
           if arrived[i] is not None]
    res = {
        "anchor": "loopback floor" if args.direct else "relay",
        "epochs_sent": len(epochs),
        "epochs_measured": max(0, len(epochs) - args.warmup),
        "epochs_complete": len(lat),
        "latency_ms": {"median": statistics.median(lat) if lat else None,
                       "p99": percentile(lat, 0.99), "max": max(lat) if lat else None},
        "cpu_ms_per_epoch": cpu_ms,
        "rss_kib_after_warmup": rss_warm,
        "rss_kib_at_end": rss_end,
    }
    emit_result(res, args.json)
    return 0


if __name__ == "__main__":
    sys.exit(main())
