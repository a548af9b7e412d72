# Sourced: starts a private Xvfb for the tests and stops it when the sourcing shell exits. It is
# started whether or not DISPLAY is set: the tests read pixels off their windows and map full
# screen ones, so they never run on a person's own screen, where any window on top would change
# what they read.
#   -displayfd  Xvfb takes the first display number it can lock and tells it here once it
#               accepts clients, so runs started at the same moment each get a server of their own.
#   -noreset    a server that resets when its last client leaves drops a client that connects
#               meanwhile: between two tests, a test's XOpenDisplay failed that way under load.
VYR_XVFB_FIFO_DIR=$(mktemp -d /tmp/vyr-xvfb.XXXXXX)
mkfifo "$VYR_XVFB_FIFO_DIR/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$VYR_XVFB_FIFO_DIR/displayfd" >/dev/null 2>&1 &
VYR_XVFB_PID=$!
trap 'kill "$VYR_XVFB_PID" 2>/dev/null || true' EXIT
VYR_XVFB_DISPLAY=
read -r -t 30 VYR_XVFB_DISPLAY <"$VYR_XVFB_FIFO_DIR/displayfd" || true
rm -rf "$VYR_XVFB_FIFO_DIR"
if ! [[ "$VYR_XVFB_DISPLAY" =~ ^[0-9]+$ ]]; then
    echo "xvfb: the tests' X server did not start (Xvfb -displayfd told no display number)" >&2
    exit 1
fi
export DISPLAY=":${VYR_XVFB_DISPLAY}"
export QT_QPA_PLATFORM=xcb
