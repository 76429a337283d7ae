# Sourced by the scripts that need an X display of their own.
# start_xvfb FIRST LAST: starts Xvfb on the first free display number of FIRST..LAST,
# waits for its socket, exports DISPLAY and sets xvfb_pid; fails when the display does
# not come up.
start_xvfb() {
  local n display=
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "no free X display number in $1..$2" >&2; return 1; }
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && return 0; sleep 0.1; done
  echo "Xvfb did not open display :$display within 10 s" >&2
  kill "$xvfb_pid" 2>/dev/null
  return 1
}
