# Sourced: makes sure an X server is there for the GUI tests. Starts a private Xvfb when DISPLAY is
# unset and stops it when the sourcing shell exits.
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 91 120); do
        [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
        Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        VYR_XVFB_PID=$!
        export DISPLAY=":${n}"
        for _ in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X${n}" ] && break
            sleep 0.1
        done
        trap 'kill "$VYR_XVFB_PID" 2>/dev/null || true' EXIT
        break
    done
fi
export QT_QPA_PLATFORM=xcb
