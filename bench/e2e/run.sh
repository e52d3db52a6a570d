#!/usr/bin/env bash
# End-to-end benchmark of the server program: "vro -nw" with two upload streams, fed by the
# replay ephemeris server on a generated day (31 GPS + 24 GLONASS satellites) and by the
# benchmark client, uploading to the benchmark sink (bench/e2e/latency.py). Reports the latency
# from the last input byte of an epoch to the last byte of its frames (median, p99, max), the
# server's CPU time per epoch, its idle CPU time and its resident memory after --epochs epochs,
# each beside its anchors from the same run: the loopback floor, a minimal C relay of the
# same bytes (bench/e2e/relay.c), a null server (bench/e2e/nullserver.c: the same framing
# and grace, frames of the server's sizes, no other work) and RTKLIB str2str.
#
#   bench/e2e/run.sh [--build-dir build] [--epochs 10000] [--interval-ms 50] [--out DIR]
#                    [--via-testcaster] [--stream2 healthy|never-answer|stop-reading]
#                    [--idle-s 60] [--anchor-epochs N] [--no-anchors] [--eoe] [--streams N]
#                    [--systems GR|GREC] [--messages 4056|RTCM-SSR] [--ephemerides]
#
# --eoe: every epoch ends with an "EOE" line (server, relay and null server alike).
# --streams N: 1 to 8 upload streams (default 2; the even ones in ETRF2000).
# --systems GREC: the generated day also has 24 Galileo and 30 BeiDou satellites.
# --messages RTCM-SSR: every stream sends the standard SSR messages (legacy 4056 otherwise).
# --ephemerides: every stream also sends the broadcast ephemerides (ephemeris_N=2).
#
# --via-testcaster: upload to vro-testcaster (which records each mountpoint with --record) and
# let the sink read the mountpoints from it as an Ntrip client; the latency then includes the
# broadcaster's relay.
# --stream2 never-answer|stop-reading: stream 2 uploads to a vro-testcaster that accepts and
# never answers, or that answers and then never reads; the figures are those of stream 1.
# --idle-s: seconds without input after the last epoch (uploads connected) for the idle CPU.
# --anchor-epochs: epochs of each anchor run (default: --epochs, at most 2000).
set -euo pipefail

cd "$(dirname "$0")/../.."
BUILD_DIR=build
EPOCHS=10000
INTERVAL_MS=50
OUT=""
VIA_CASTER=0
STREAM2=healthy
IDLE_S=60
ANCHOR_EPOCHS=""
ANCHORS=1
EOE=0
STREAMS=2
SYSTEMS=GR
EPHEMERIDES=0
MESSAGES=4056
while [ $# -gt 0 ]; do
    case "$1" in
        --eoe) EOE=1; shift ;;
        --systems) SYSTEMS=$2; shift 2 ;;
        --ephemerides) EPHEMERIDES=2; shift ;;
        --messages) MESSAGES=$2; shift 2 ;;
        --streams) STREAMS=$2; shift 2 ;;
        --stream2) STREAM2=$2; shift 2 ;;
        --idle-s) IDLE_S=$2; shift 2 ;;
        --anchor-epochs) ANCHOR_EPOCHS=$2; shift 2 ;;
        --no-anchors) ANCHORS=0; shift ;;
        --build-dir) BUILD_DIR=$2; shift 2 ;;
        --epochs) EPOCHS=$2; shift 2 ;;
        --interval-ms) INTERVAL_MS=$2; shift 2 ;;
        --out) OUT=$2; shift 2 ;;
        --via-testcaster) VIA_CASTER=1; shift ;;
        -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench/e2e/run.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

case "$STREAM2" in
    healthy|never-answer|stop-reading) ;;
    *) echo "bench/e2e/run.sh: --stream2 healthy, never-answer or stop-reading" >&2; exit 2 ;;
esac
if [ "$STREAM2" != healthy ] && [ "$VIA_CASTER" -eq 1 ]; then
    echo "bench/e2e/run.sh: --stream2 goes with the direct sink only" >&2; exit 2
fi
case "$STREAMS" in
    1|2|3|4|5|6|7|8) ;;
    *) echo "bench/e2e/run.sh: --streams 1 to 8" >&2; exit 2 ;;
esac
if [ "$STREAM2" != healthy ] && [ "$STREAMS" -ne 2 ]; then
    echo "bench/e2e/run.sh: --stream2 goes with two streams" >&2; exit 2
fi
case "$SYSTEMS:$MESSAGES" in
    GR:4056|GREC:4056) MSG_LIST=4056,4057 ;;
    GR:RTCM-SSR) MSG_LIST=1060,1066 ;;
    GREC:RTCM-SSR) MSG_LIST=1060,1066,1243,1261 ;;
    *) echo "bench/e2e/run.sh: --systems GR or GREC, --messages 4056 or RTCM-SSR" >&2; exit 2 ;;
esac
EOE_ARG=()
if [ "$EOE" -eq 1 ]; then EOE_ARG=(--eoe); fi
MOUNTS=$(seq -s, -f 'CORR%g' 1 "$STREAMS")
NULL_IDLE_S=$(python3 -c "print(min(10.0, float('$IDLE_S')))")
if [ -z "$ANCHOR_EPOCHS" ]; then ANCHOR_EPOCHS=$(( EPOCHS < 2000 ? EPOCHS : 2000 )); fi

BUILD=$(cd "$BUILD_DIR" && pwd)
tool() {
    local p
    for p in "$BUILD/$1" "$BUILD/tools/${1#vro-}/$1"; do [ -x "$p" ] && { echo "$p"; return 0; }; done
    echo "bench/e2e/run.sh: $1 is not built in $BUILD (cmake --build $BUILD_DIR)" >&2
    return 1
}
VRO=$(tool vro)
GENDATA=$(tool vro-gendata)
REPLAYEPH=$(tool vro-replayeph)
CASTER=$(tool vro-testcaster)

if [ -z "$OUT" ]; then OUT=$(mktemp -d /tmp/vro-bench-e2e.XXXXXX); else mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd); fi
mkdir -p "$OUT/data" "$OUT/output/clk" "$OUT/output/sp3" "$OUT/config/Zelkor" "$OUT/caster"

PIDS=()
stop_all() {
    local pid
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    PIDS=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wait_line() {
    local i=0
    while [ "$i" -lt 200 ]; do
        if [ -f "$1" ] && grep -m1 -E "$2" "$1"; then return 0; fi
        sleep 0.1; i=$((i + 1))
    done
    echo "bench/e2e/run.sh: timed out waiting for '$2' in $1" >&2
    return 1
}
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

EPOCH_S=5
HOURS=$(python3 -c "import math; print(math.ceil($EPOCHS * $EPOCH_S / 3600) + 1)")
if [ "$HOURS" -gt 24 ]; then echo "bench/e2e/run.sh: at most 17000 epochs (one day)" >&2; exit 2; fi
echo "generating $HOURS h of data (systems $SYSTEMS, $EPOCH_S s epochs)"
"$GENDATA" --hours "$HOURS" --interval "$EPOCH_S" --systems "$SYSTEMS" --out "$OUT/data" \
    > "$OUT/gendata.log"
NAV=$(ls "$OUT"/data/vrogen_*.rnx)
SP3=$(ls "$OUT"/data/vrogen_*.sp3)
START=$(awk 'NR == 1 { printf "%04d-%02d-%02dT%02d:%02d:%02d", substr($0, 4, 4), $2, $3, $4, $5, $6; exit }' "$SP3")
SPEED=$(python3 -c "print($EPOCH_S * 1000.0 / $INTERVAL_MS)")
# GPS - UTC on the generated day, for the GLONASS epoch time of the standard messages.
LEAP=$(python3 -c "
d = '$START'[:10]
print(15 if d < '2012-07-01' else 16 if d < '2015-07-01' else 17 if d < '2017-01-01' else 18)")
WALL=$(python3 -c 'import time; print("%.3f" % (time.time() + 5.0))')

"$REPLAYEPH" --port 0 --start "$START" --speed "$SPEED" --wall-start "$WALL" "$NAV" \
    > "$OUT/replayeph.log" 2> "$OUT/replayeph.err" &
PIDS+=($!)
EPH_PORT=$(wait_line "$OUT/replayeph.log" '^listening on port' | awk '{ print $4 }')

CLK_PORT=$(free_port)
if [ "$VIA_CASTER" -eq 1 ]; then
    CASTER_MOUNTS=()
    for n in $(seq 1 "$STREAMS"); do CASTER_MOUNTS+=(--mount "CORR$n:bench$n"); done
    "$CASTER" --port 0 "${CASTER_MOUNTS[@]}" --record "$OUT/caster" \
        > "$OUT/testcaster.log" 2>&1 &
    PIDS+=($!)
    UP_PORT=$(wait_line "$OUT/testcaster.log" '^listening on port' | awk '{ print $4 }')
    SINK_ARGS=(--caster "127.0.0.1:$UP_PORT" --mounts "$MOUNTS")
else
    UP_PORT=$(free_port)
    SINK_ARGS=(--sink-port "$UP_PORT" --mounts "$MOUNTS")
fi
UP_PORT2=$UP_PORT
if [ "$STREAM2" != healthy ]; then
    # Stream 2 to a broadcaster that misbehaves; the sink takes stream 1 alone.
    "$CASTER" --port 0 --mount CORR2:bench2 "--$STREAM2" > "$OUT/testcaster2.log" 2>&1 &
    PIDS+=($!)
    UP_PORT2=$(wait_line "$OUT/testcaster2.log" '^listening on port' | awk '{ print $4 }')
    SINK_ARGS+=(--mounts CORR1)
fi

cat > "$OUT/config/Zelkor/Zelkor_NTRIP_Server.conf" <<EOF
[General]
logFile=$OUT/output/vro.log
fileAppend=0
inpEcho=$OUT/output/clocks-echo.txt
clkPort=$CLK_PORT
ephHost=127.0.0.1
ephPort=$EPH_PORT
ephEcho=$OUT/output/ephemeris-echo.txt
rnxPath=$OUT/output/clk
rnxIntr=15 min
rnxSampl=0
sp3Path=$OUT/output/sp3
sp3Intr=15 min
sp3Sampl=0
EOF
for n in $(seq 1 "$STREAMS"); do
    port=$UP_PORT
    refsys=IGS05
    if [ "$n" -eq 2 ]; then port=$UP_PORT2; fi
    if [ $((n % 2)) -eq 0 ]; then refsys=ETRF2000; fi
    cat >> "$OUT/config/Zelkor/Zelkor_NTRIP_Server.conf" <<EOF
mountpoint_$n=CORR$n
outHost$n=127.0.0.1
outPort$n=$port
password$n=bench$n
outFile_$n=$OUT/output/corrections-$n.txt
refSys_$n=$refsys
messages_$n=$MESSAGES
ephemeris_$n=$EPHEMERIDES
EOF
done
chmod 600 "$OUT/config/Zelkor/Zelkor_NTRIP_Server.conf"
XDG_CONFIG_HOME=$OUT/config "$VRO" -nw > "$OUT/vro.out" 2>&1 &
VRO_PID=$!
PIDS+=("$VRO_PID")
wait_line "$OUT/output/vro.log" 'Start VRO' > /dev/null

echo "running $EPOCHS epochs, one every $INTERVAL_MS ms (about $((EPOCHS * ${INTERVAL_MS%.*} / 1000)) s)"
python3 bench/e2e/latency.py --sp3 "$SP3" --clk-port "$CLK_PORT" "${SINK_ARGS[@]}" \
    --pid "$VRO_PID" --epochs "$EPOCHS" --rss-after "$EPOCHS" --interval-ms "$INTERVAL_MS" \
    --wall-start "$WALL" --idle-s "$IDLE_S" --csv "$OUT/latency.csv" --json "$OUT/result.json" \
    --messages "$MSG_LIST" --leap-seconds "$LEAP" "${EOE_ARG[@]}" > "$OUT/latency.out"
stop_all

# The anchors, right after, on the same machine and epochs: the loopback floor, and str2str
# relaying the same input bytes from a TCP server port to an Ntrip data-source log-in.
if [ "$ANCHORS" -eq 1 ]; then
    FLOOR_PORT=$(free_port)
    echo "anchors: loopback floor and str2str, $ANCHOR_EPOCHS epochs each"
    python3 bench/e2e/anchor.py --direct --sp3 "$SP3" --send-port "$FLOOR_PORT" \
        --sink-port "$FLOOR_PORT" --epochs "$ANCHOR_EPOCHS" --interval-ms "$INTERVAL_MS" \
        "${EOE_ARG[@]}" --json "$OUT/floor.json" > "$OUT/floor.out"
    cc -O2 -o "$OUT/relay" bench/e2e/relay.c
    cc -O2 -o "$OUT/nullserver" bench/e2e/nullserver.c
    RELAY_IN=$(free_port)
    RELAY_SINK=$(free_port)
    "$OUT/relay" --in "$RELAY_IN" --sink "$RELAY_SINK" > "$OUT/relay.log" 2>&1 &
    RELAY_PID=$!
    PIDS+=("$RELAY_PID")
    python3 bench/e2e/anchor.py --sp3 "$SP3" --send-port "$RELAY_IN" --sink-port "$RELAY_SINK" \
        --pid "$RELAY_PID" --epochs "$ANCHOR_EPOCHS" --interval-ms "$INTERVAL_MS" \
        "${EOE_ARG[@]}" --json "$OUT/relay.json" > "$OUT/relay.out"
    stop_all
    # The null server sends, per stream and epoch, as many bytes of each message as the
    # server did.
    read -r -a NULL_MESSAGES < <(python3 -c '
import json, sys
b = json.load(open(sys.argv[1]))["frame_bytes_per_epoch"]
print(" ".join("--message %s:%d" % (m, b.get("CORR1 " + m, 500)) for m in sys.argv[2].split(",")))' \
        "$OUT/result.json" "$MSG_LIST")
    NULL_IN=$(free_port)
    NULL_SINK=$(free_port)
    "$OUT/nullserver" --in "$NULL_IN" --sink "$NULL_SINK" --streams "$STREAMS" \
        --leap-seconds "$LEAP" "${NULL_MESSAGES[@]}" > "$OUT/nullserver.log" 2>&1 &
    NULL_PID=$!
    PIDS+=("$NULL_PID")
    NULL_WALL=$(python3 -c 'import time; print("%.3f" % (time.time() + 1.0))')
    python3 bench/e2e/latency.py --sp3 "$SP3" --clk-port "$NULL_IN" --sink-port "$NULL_SINK" \
        --mounts "$MOUNTS" --pid "$NULL_PID" --epochs "$ANCHOR_EPOCHS" \
        --rss-after "$ANCHOR_EPOCHS" --interval-ms "$INTERVAL_MS" --wall-start "$NULL_WALL" \
        --idle-s "$NULL_IDLE_S" --messages "$MSG_LIST" --leap-seconds "$LEAP" "${EOE_ARG[@]}" \
        --json "$OUT/null.json" > "$OUT/null.out"
    stop_all
    if command -v str2str > /dev/null; then
        RELAY_IN=$(free_port)
        RELAY_SINK=$(free_port)
        str2str -in "tcpsvr://:$RELAY_IN" -out "ntrips://:bench@127.0.0.1:$RELAY_SINK/ANCHOR" \
            -r 200 > "$OUT/str2str.log" 2>&1 &
        RELAY_PID=$!
        PIDS+=("$RELAY_PID")
        python3 bench/e2e/anchor.py --sp3 "$SP3" --send-port "$RELAY_IN" \
            --sink-port "$RELAY_SINK" --pid "$RELAY_PID" --epochs "$ANCHOR_EPOCHS" \
            --interval-ms "$INTERVAL_MS" --json "$OUT/str2str.json" > "$OUT/str2str.out"
        stop_all
    else
        echo "bench/e2e/run.sh: str2str not installed, its anchor left out" >&2
    fi
fi

python3 - "$OUT" "$(nproc)" "$VIA_CASTER" "$STREAM2" "$STREAMS" "$EOE" "$MESSAGES" <<'PYEOF'
import json, os, sys
out = sys.argv[1]
r = json.load(open(os.path.join(out, "result.json")))
anchors = {}
for name in ("floor", "relay", "null", "str2str"):
    path = os.path.join(out, name + ".json")
    if os.path.exists(path):
        anchors[name] = json.load(open(path))
lat = r["latency_ms"]
print("cores (nproc)               %s" % sys.argv[2])
print("satellites per epoch        %d, %s stream(s) of %s%s%s%s" % (
    r["satellites_per_epoch"], sys.argv[5], sys.argv[7], ', epochs end with "EOE"' if sys.argv[6] == "1" else "",
    ", through vro-testcaster" if sys.argv[3] == "1" else "",
    "" if sys.argv[4] == "healthy" else ", stream 2 to a broadcaster that does " + sys.argv[4]))
print("epochs sent / measured      %d / %d (complete %d, incomplete %d)" % (
    r["epochs_sent"], r["epochs_measured"], r["epochs_complete"], r["epochs_incomplete"]))
print("latency [ms]                median %.2f  p99 %.2f  max %.2f" % (lat["median"], lat["p99"], lat["max"]))
for m, v in r["latency_ms_by_stream"].items():
    print("  %-25s median %.2f  p99 %.2f  max %.2f" % (m, v["median"], v["p99"], v["max"]))
print("CPU time per epoch          %.3f ms (over %d epochs)" % (r["cpu_ms_per_epoch"], r["cpu_epochs"]))
print("resident memory             %.1f MiB after %d epochs (%.1f MiB after the warm-up)" % (
    r["rss_kib_at_end"] / 1024.0, r["rss_after_epochs"], r["rss_kib_after_warmup"] / 1024.0))
if r.get("idle_cpu_percent_of_core") is not None:
    print("idle CPU                    %.3f %% of a core over %.0f s without input (%d uploads logged in)" % (
        r["idle_cpu_percent_of_core"], r["idle_s"], r["streams_logged_in"]))
titles = {"floor": "loopback floor", "relay": "C relay (floor)", "null": "null server",
          "str2str": "str2str relay"}
for name, a in anchors.items():
    al = a["latency_ms"]
    cpu = "" if a.get("cpu_ms_per_epoch") is None else "  CPU %.3f ms per epoch" % a["cpu_ms_per_epoch"]
    print("anchor %-20s latency median %.2f  p99 %.2f  max %.2f  (%d/%d epochs)%s" % (
        titles[name], al["median"], al["p99"], al["max"], a["epochs_complete"], a["epochs_measured"], cpu))
if "relay" in anchors:
    rl = anchors["relay"]["latency_ms"]
    print("latency over the C relay    median %+.2f ms  p99 %+.2f ms" % (
        lat["median"] - rl["median"], lat["p99"] - rl["p99"]))
if "null" in anchors:
    nl = anchors["null"]
    print("latency over the null server median %+.2f ms" % (lat["median"] - nl["latency_ms"]["median"]))
    if nl.get("cpu_ms_per_epoch"):
        print("CPU per epoch / null server %.2f x (%.3f / %.3f ms)" % (
            r["cpu_ms_per_epoch"] / nl["cpu_ms_per_epoch"], r["cpu_ms_per_epoch"], nl["cpu_ms_per_epoch"]))
    if nl.get("idle_cpu_percent_of_core") is not None:
        print("idle CPU of the null server %.3f %% of a core" % nl["idle_cpu_percent_of_core"])
PYEOF
echo "details: $OUT (result.json, latency.csv)"
