#!/usr/bin/env bash
# Removes what `make install` put under PREFIX (staged under DESTDIR when
# given): each file that RECORD lists below PREFIX, then the folders of mesfit's own
# (lib/mesfit, share/doc/mesfit, ...) that are left empty. Folders shared
# with other programs (bin, share/man/man1) stay, and so does any file that
# RECORD does not list. RECORD keeps the lines of other installations.
#
# usage: uninstall.sh RECORD PREFIX [DESTDIR]
#
# RECORD holds one absolute path a line, without DESTDIR, as CMake's
# install_manifest.txt does; `make install` adds each manifest to it.
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 RECORD PREFIX [DESTDIR]" >&2
  exit 2
fi
record=$1
prefix=${2%/}
destdir=${3:-}
destdir=${destdir%/}
root=$destdir$prefix
if [ ! -f "$record" ]; then
  echo "uninstall: nothing was installed from this build ($record is missing)" >&2
  exit 1
fi

removed=0
kept=$(mktemp)
trap 'rm -f "$kept"' EXIT
while IFS= read -r path; do
  [ -n "$path" ] || continue
  case "$path" in
    "$prefix"/*)
      rm -f -- "$destdir$path"
      removed=$((removed + 1))
      # Its folders up to PREFIX, while they are mesfit's own and empty.
      dir=$(dirname -- "$destdir$path")
      while [ "$dir" != "$root" ] && [ "$dir" != / ]; do
        case "${dir#"$root"}/" in
          */mesfit/*) rmdir -- "$dir" 2>/dev/null || break ;;
          *) break ;;
        esac
        dir=$(dirname -- "$dir")
      done
      ;;
    *) printf '%s\n' "$path" >>"$kept" ;;
  esac
done <"$record"

if [ -s "$kept" ]; then
  cat "$kept" >"$record"
else
  rm -f -- "$record"
fi
echo "uninstall: $removed files removed from $root"
