#!/usr/bin/env bash
# ./run screenshots: the Windows programs as a user sees them, under Wine on a
# virtual desktop (1024 x 768) of the tests' own X display, written as PNG
# files into OUT_DIR (docs/windows/). Never run by CI: it writes into docs/.
#   tools/screenshots.sh BUILD_WIN SIM_PROGRAM OUT_DIR
# gantrel.exe on the simulator's line: the debug window with the lines of
# "A1 On", then the tray's popup menu; brevlin.exe through ridevadi.exe: its
# main window, its tray's popup menu, the "Brightness Level" dialog (menu
# 136), and its window where it was left after a restart.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
SIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mkdir -p "$3"
OUT=$(cd "$3" && pwd)
WORK=$BUILD/shots
if [ -z "${HESTARA_SHOTS_SESSION:-}" ]; then
  mkdir -p "$WORK"
  export HESTARA_WINE_COM1=$WORK/com1 HESTARA_SHOTS_SESSION=1
  exec "$ROOT/tests/win32/wine_session.sh" "$BUILD" "$0" "$BUILD" "$SIM" "$OUT"
fi

rm -f "$WORK"/*.out "$WORK"/*.trace "$WORK"/*.log "$WORK"/*.bmp
fail() {
  echo "screenshots: FAILED: $*" >&2
  for f in gantrel brevlin ridevadi; do [ -f "$WORK/$f.out" ] && sed "s/^/  $f: /" "$WORK/$f.out" >&2; done
  exit 1
}
. "$ROOT/tests/win32/e2e_session.sh"

# Every program of the session on one virtual desktop "shots", which draws
# the captions and the task bar with its tray; the prefix's tests run on the
# plain desktop again afterwards.
desktop() {
  if [ "$1" = on ]; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shots /f >/dev/null
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shots /d 1024x768 /f >/dev/null
  else
    wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
    wine reg delete 'HKCU\Software\Wine\Explorer\Desktops' /v shots /f >/dev/null 2>&1 || true
  fi
}
trap 'e2e_cleanup; desktop off' EXIT

# shot NAME: the desktop now, as WORK/NAME.bmp (made PNG at the end).
shot() {
  sleep 2  # the windows' drawing is done by then; nothing is checked by this wait
  wine "$BIN/screen_capture.exe" shot "$(winepath -w "$WORK/$1.bmp")" > /dev/null 2>&1 || fail "no screenshot $1"
  echo "screenshots: $1"
}

# ends PID: waits for the program to end after its close, at most a minute.
ends() { wait_for 60 bash -c "! kill -0 $1 2>/dev/null"; }

start_simulator "$WORK/com1"
use_settings
desktop on

# Gantrel: the debug window with the lines of a command, then the tray's popup menu.
wine "$BIN/gantrel.exe" > "$WORK/gantrel.out" 2>&1 &
GANTREL_PID=$!
track "$GANTREL_PID"
send_a1_on() { wine "$BIN/zorvctl.exe" send "A1 On" > "$WORK/zorvctl.out" 2>&1; }
wait_for 90 send_a1_on || fail "gantrel's window did not appear: $(cat "$WORK/zorvctl.out")"
wait_for 60 handshake_seen || fail "the line did not carry A1 On"
wine "$BIN/zorvctl.exe" menu 32774 > /dev/null 2>&1 || fail "Display Communications Log"
shot gantrel-debug-window
# The tray's callback as the shell sends it for a right click (WM_RBUTTONUP), the cursor placed first.
wine "$BIN/screen_capture.exe" cursor 600 560 > /dev/null 2>&1 || true
wine "$BIN/zorvctl.exe" post --class ZorvClass --message 32773 --wparam 216 --lparam 0x205 > /dev/null 2>&1 ||
  fail "the tray callback was not posted"
shot gantrel-tray-menu
wine "$BIN/screen_capture.exe" escape > /dev/null 2>&1 || true
wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || true
ends "$GANTREL_PID" || fail "gantrel.exe did not end after the close"
forget "$GANTREL_PID"

# Brevlin through the driver: its main window, then a dialog.
start_driver
wine "$BIN/brevlin.exe" > "$WORK/brevlin.out" 2>&1 &
BREVLIN_PID=$!
track "$BREVLIN_PID"
# House A (106), unit 1 (122), On (134), so the screen text has a command to show.
window_up() { wine "$BIN/zorvctl.exe" menu 106 > "$WORK/zorvctl.out" 2>&1; }
wait_for 90 window_up || fail "brevlin's window did not appear: $(cat "$WORK/zorvctl.out")"
# What is chosen under the start's banner goes when the start empties the
# queue: the menu is used once the status request is queued (in the file
# gantrel's run left, "comms.log": Wine finds a file whatever its case).
wait_for 60 grep -qis '^Queue: 8b' "$WORK"/[Cc]omms.log || fail "brevlin's start did not queue the status request"
for id in 106 122 134; do wine "$BIN/zorvctl.exe" menu "$id" > /dev/null 2>&1 || true; done
wait_for 60 handshake_seen || true
shot brevlin-main-window
# The tray's event as the shell sends it for a right click (WM_COMMAND 216,
# WM_RBUTTONDOWN), the cursor placed first: the popup, right-aligned there.
wine "$BIN/screen_capture.exe" cursor 900 700 > /dev/null 2>&1 || true
wine "$BIN/zorvctl.exe" menu 216 --lparam 0x204 > /dev/null 2>&1 || fail "the tray event was not posted"
shot brevlin-tray-menu
wine "$BIN/screen_capture.exe" escape > /dev/null 2>&1 || true
# The user moves and sizes the window, then opens a dialog and closes the bridge.
wine "$BIN/screen_capture.exe" move "Hestara(TM) Communications II" 180 120 560 420 > /dev/null 2>&1 ||
  fail "brevlin's window could not be moved"
wine "$BIN/zorvctl.exe" menu 136 > /dev/null 2>&1 || fail "menu 136"
shot brevlin-brightness-dialog
wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || true
ends "$BREVLIN_PID" || true
forget "$BREVLIN_PID"
# Started again, the window comes up where it was left.
wine "$BIN/brevlin.exe" "NO BANNER" > "$WORK/brevlin.out" 2>&1 &
BREVLIN_PID=$!
track "$BREVLIN_PID"
wait_for 90 window_up || fail "brevlin's window did not come back: $(cat "$WORK/zorvctl.out")"
shot brevlin-window-restarted
wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || true
ends "$BREVLIN_PID" || true

# BMP (24-bit, bottom-up) to PNG, with the standard library's zlib.
python3 - "$WORK" "$OUT" <<'PY'
import glob, os, struct, sys, zlib
work, out = sys.argv[1], sys.argv[2]
for path in sorted(glob.glob(os.path.join(work, "*.bmp"))):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        sys.exit(f"{path}: {bits} bits a pixel")
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        src = height - 1 - y if height > 0 else y
        row = data[offset + src * stride: offset + src * stride + width * 3]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
        rows.append(b"\0" + bytes(rgb))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    name = os.path.splitext(os.path.basename(path))[0] + ".png"
    open(os.path.join(out, name), "wb").write(png)
    print(f"screenshots: {os.path.join(out, name)} ({width} x {abs(height)})")
PY
