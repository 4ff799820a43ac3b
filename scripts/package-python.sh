#!/usr/bin/env bash
# Builds the Debian package python3-mesfit, the Python module of the fit's
# library, from a build folder whose module is built:
#   package-python.sh BUILD
# It stages `cmake --install --component python` under /usr, adds the
# documents Debian asks for, takes the dependencies of the extension from
# dpkg-shlibdeps, and writes BUILD/python3-mesfit_VERSION_ARCH.deb. The
# program's own package stays free of Python.
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
maintainer=$(cache_value MESFIT_MAINTAINER)
python=$(cache_value MESFIT_PYTHON_EXECUTABLE)
[ -n "$python" ] || python=/usr/bin/python3
arch=$(dpkg --print-architecture)
[ -n "$maintainer" ] || { echo "package-python.sh: the build names no maintainer (MESFIT_MAINTAINER)" >&2; exit 1; }

stage=$build/python3-mesfit-stage
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component python > /dev/null
so=$(find "$stage" -name '_core*.so')
[ -n "$so" ] || { echo "package-python.sh: the module is not built in $build" >&2; exit 1; }
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$so"
doc=$stage/usr/share/doc/python3-mesfit
mkdir -p "$doc"
cp "$source_dir/packaging/copyright" "$doc/copyright"
gzip -9 -n -c "$build/changelog" > "$doc/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +

# The extension's shared libraries, and the interpreter it was built for.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian"
: > "$work/debian/control"
libs=$(cd "$work" && dpkg-shlibdeps -O "$so" 2>/dev/null | sed 's/^shlibs:Depends=//')
pyver=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
next=$("$python" -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')
depends="$libs, python3 (>= $pyver~), python3 (<< $next), python3-numpy"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
# The byte code the interpreter leaves beside the module goes with it, as
# Debian's own Python packages do it.
cat > "$stage/DEBIAN/prerm" <<'PRERM'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-mesfit
else
	dpkg -L python3-mesfit | sed -n 's/\.py$/.pyc/p' | while read -r f; do
		rm -f "$(dirname "$f")"/__pycache__/"$(basename "$f" .pyc)".*.pyc
	done
fi
PRERM
chmod 0755 "$stage/DEBIAN/prerm"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat > "$stage/DEBIAN/control" <<CONTROL
Package: python3-mesfit
Source: mesfit
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: python
Priority: optional
Description: fit of a shift model to measured shifts, for Python
 The Python module mesfit: the fit of mesfit's shift model to tables held
 in numpy arrays, by the program's own damped least squares and
 statistics, with the same results to the last bit as the program's JSON.
 It reads the program's input tables, raises exceptions for bad input and
 failed fits, and releases the interpreter's lock while it fits.
CONTROL
deb=$build/python3-mesfit_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "$deb"
