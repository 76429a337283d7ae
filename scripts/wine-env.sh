# Sourced by the scripts that run Wine: the one prefix, its two loaders and its server.
# There is one prefix, a 64-bit one (made by scripts/wine-prefix). It holds the 32-bit side
# of the platform too (C:\windows\syswow64), so the shipped 32-bit program runs in it with
# Wine's 32-bit loader, as a 32-bit program runs on 64-bit Windows; that loader is a 32-bit
# Linux program, which this machine's 64-bit-only kernel runs through qemu.
#   DRAVELIX_WINE_ROOT   the folder that holds the prefix (default ~/.cache/dravelix)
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

# Ends every Wine process of PREFIX (its server and the programs it serves), and no other.
stop_prefix() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
}
