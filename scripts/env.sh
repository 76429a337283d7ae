# Sourced by every script that runs Wine or needs a display: the one prefix, its two
# loaders and its server, the environment its programs run in, an X display of one's own,
# and what a script prepares before it runs anything.
# There is one prefix, a 64-bit one (made by scripts/wine-prefix). It holds the 32-bit side
# of the platform too (C:\windows\syswow64), so the shipped 32-bit program runs in it with
# Wine's 32-bit loader, as a 32-bit program runs on 64-bit Windows; that loader is a 32-bit
# Linux program, which this machine's 64-bit-only kernel runs through qemu.
#   DRAVELIX_WINE_ROOT   the folder that holds the prefix (default ~/.cache/dravelix)
#   DRAVELIX_BUILD       the folder of the three builds (default build/ in the checkout)
dravelix_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dravelix_build="${DRAVELIX_BUILD:-$dravelix_root/build}"
wine_root="${DRAVELIX_WINE_ROOT:-$HOME/.cache/dravelix}"
wine_prefix="$wine_root/wine-x86_64"
wine_loader64=/usr/lib/wine/wine64
wine_loader32=/usr/lib/wine/wine
# Before it loads anything, Wine's 32-bit loader reserves the address space above 2 GB,
# halving each range it cannot get whole down to 64 KiB pieces. qemu grants none of those
# tries at its place, so there are some 66,000 of them, each a walk of qemu's own page
# table: over a minute of work in every 32-bit process. A guest address space that ends
# just above 2 GB (the most a program without /LARGEADDRESSAWARE may use, and room above it
# for the stack that qemu puts at the top) leaves almost nothing to reserve: each 32-bit
# process then starts in seconds. (With 0x80000000 the loader has no room for its stack.)
export QEMU_RESERVED_VA=0x81000000

# The loader of an architecture's programs: wine_loader x86_64|i686
wine_loader() {
  case "$1" in
    x86_64) echo "$wine_loader64" ;;
    i686) echo "$wine_loader32" ;;
    *) echo "wine_loader: unknown architecture $1" >&2; return 1 ;;
  esac
}

# A Linux path as the programs see it, through the drive that maps the root.
windows_path() {
  local path=$1
  echo "Z:${path//\//\\}"
}

# Points Wine at PREFIX (the prefix when none is given) for this script and the programs
# it starts: no debug output and no .NET or HTML engine unless the caller asked for them,
# and the prefix's own architecture (a WINEARCH left in the environment could only clash).
use_prefix() {
  export WINEPREFIX="${1:-$wine_prefix}"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  unset WINEARCH
}

# The process id of the server that serves PREFIX, or nothing when none does. A server
# works in a folder named after the prefix folder's device and inode, so this finds the
# prefix's own server, whatever other prefixes have servers running.
prefix_server_pid() {
  local prefix=$1 id pid
  [ -d "$prefix" ] || return 0
  id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
  for pid in $(pgrep -x 'wineserver(64|32)?' 2>/dev/null); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      */"$id") echo "$pid"; return 0 ;;
    esac
  done
}

# A persistent server for PREFIX, so that each program started in it starts quickly. A
# server that already serves the prefix is used as it is: own_server is then empty, and
# otherwise the process id of the one started here, which the caller ends with stop_prefix.
start_prefix_server() {
  own_server=
  [ -z "$(prefix_server_pid "$1")" ] || return 0
  # wineserver -p stays in the foreground, so it is started in the background.
  WINEPREFIX="$1" wineserver -p >/dev/null 2>&1 &
  own_server=$!
}

# Ends every Wine process of PREFIX (its server and the programs it serves), and no other.
stop_prefix() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
}

# start_xvfb FIRST LAST: starts Xvfb on the first free display number of FIRST..LAST,
# waits for its socket, exports DISPLAY and sets xvfb_pid; fails when the display does
# not come up. stop_xvfb ends it.
start_xvfb() {
  local n display=
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "no free X display number in $1..$2" >&2; return 1; }
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do
    # An Xvfb that could not open the display has ended: its socket may be another's.
    kill -0 "$xvfb_pid" 2>/dev/null || break
    [ -e "/tmp/.X11-unix/X$display" ] && return 0
    sleep 0.1
  done
  echo "Xvfb did not open display :$display within 10 s" >&2
  stop_xvfb
  return 1
}

stop_xvfb() {
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

# What a script needs before it runs the builds' programs: the packages (scripts/bootstrap)
# and the builds (scripts/build with the given steps, everything when none).
prepare_build() {
  "$dravelix_root/scripts/bootstrap" && "$dravelix_root/scripts/build" "$@" >/dev/null
}

# The same, and the prefix (scripts/wine-prefix) to run them in.
prepare() {
  prepare_build "$@" && "$dravelix_root/scripts/wine-prefix"
}

# prefix_entries PREFIX [FIND TESTS...]: the entries of PREFIX a copy takes, relative to it
# and NUL-separated. The suite's programs keep making and deleting files in the prefix while
# a copy is made beside them; what they make and delete as they run is left out, so that the
# copy never meets a file that went meanwhile: the content of the users' temp folders, where
# every test works (the folders themselves come empty), and the registry that the server is
# saving under a passing name (reg*.tmp).
prefix_entries() {
  local prefix=$1
  shift
  (cd "$prefix" && find . -mindepth 1 \( -path './drive_c/users/*/Temp/*' -o -path './reg*.tmp' \) \
    -prune -o "$@" -print0)
}

# The tests that name what Wine only ever reads: its programs and libraries.
prefix_binaries=(\( -iname '*.dll' -o -iname '*.exe' -o -iname '*.nls' -o -iname '*.drv' -o -iname '*.sys'
  -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.vxd' \))

# copy_prefix SOURCE DEST [whole]: a copy of the prefix SOURCE at DEST, for a test or script
# that changes what the prefix's programs all share (its DPI). Its registry and every file
# Wine may write are its own; the programs and libraries, almost all of the prefix's 1.3 GB
# and never written, are hard links to the source's, unless "whole" asks for every file to
# be a copy of its own. Made in about a second (whole: some seconds), beside the running
# suite (prefix_entries).
copy_prefix() {
  local source=$1 dest=$2 link=-l
  [ "${3:-}" = whole ] && link=
  mkdir "$dest" || return 1
  prefix_entries "$source" -type d | (cd "$dest" && xargs -0 -r mkdir -p) || return 1
  prefix_entries "$source" ! -type d "${prefix_binaries[@]}" |
    (cd "$source" && xargs -0 -r cp -Pp $link --parents -t "$dest") || return 1
  prefix_entries "$source" ! -type d ! "${prefix_binaries[@]}" |
    (cd "$source" && xargs -0 -r cp -Pp --parents -t "$dest")
}

# set_prefix_dpi PREFIX DPI: the DPI of every program of PREFIX (LogPixels, 96 by default;
# 144 and 192 are 150% and 200%). Wine reads it when the prefix's server starts, so the
# server is ended, with every program of the prefix, and a persistent one started, whose
# process id the caller ends with stop_prefix: own_server.
set_prefix_dpi() {
  local prefix=$1 dpi=$2
  WINEPREFIX="$prefix" DISPLAY= timeout 120 "$wine_loader64" reg add 'HKCU\Control Panel\Desktop' \
    /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || return 1
  stop_prefix "$prefix"
  WINEPREFIX="$prefix" timeout 60 wineserver -w 2>/dev/null
  start_prefix_server "$prefix"
}
