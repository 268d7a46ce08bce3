#!/usr/bin/env bash
# Assembles the shipped Python runtime into OUT from Debian's python3:
#   OUT/bin/python3, OUT/lib/python3.X/ (with lib-dynload/), OUT/lib/python3/dist-packages/
# CPython finds its library from its binary's folder, so the copy runs from wherever OUT is
# moved to. It links against Debian's shared libraries (libssl, libsqlite3, libffi, Tk).
# A stamp in OUT makes a repeat a no-op while the inputs are unchanged.
#
# usage: build-python-runtime.sh OUT
set -euo pipefail

die() {
  echo "build-python-runtime: $*" >&2
  exit 1
}

(($# == 1)) || die "usage: $0 OUT"
top=$(cd "$(dirname "$0")/.." && pwd)
site_src="$top/resources/python-site"
mkdir -p "$(dirname "$1")"
out="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

# 1. Debian's interpreter: the one the python3 package installs, never the first python3 on
# PATH (a version manager's shim may come first).
debian_python=$(dpkg-query -L python3 python3-minimal 2>/dev/null | grep -m1 -x '/usr/bin/python3' || true)
[[ -n "$debian_python" && -x "$debian_python" ]] ||
  die "Debian's python3 is not installed; install the Debian package python3"
python_bin=$(readlink -f "$debian_python")

# Everything the result depends on goes into the stamp: this script, the committed site files
# and the versions of the Debian packages it is copied from.
packages=(python3 python3-minimal python3-venv python3-pip python3-tk)
owner=$(dpkg-query -S "$python_bin" 2>/dev/null | cut -d: -f1 || true)
[[ -n "$owner" ]] && packages+=("$owner")
stamp_text=$(
  {
    sha256sum "$0"
    if [[ -d "$site_src" ]]; then
      (cd "$site_src" && find . -type f -print0 | sort -z | xargs -0r sha256sum)
    fi
    dpkg-query -W -f='${Package} ${Version} ${Status}\n' "${packages[@]}" 2>&1 || true
  } | sha256sum | cut -d' ' -f1
)
stamp="$out/.runtime-stamp"
if [[ -f "$stamp" && -x "$out/bin/python3" && "$(cat "$stamp")" == "$stamp_text" ]]; then
  exit 0
fi

# Ask the interpreter (isolated from PYTHON* variables) for its version and folders.
read -r xy stdlib dynload pip_site < <(
  "$python_bin" -I -c '
import os, sys, sysconfig
dyn = next((p for p in sys.path if p.endswith("lib-dynload")), "")
try:
    import pip
    pip_site = os.path.dirname(os.path.dirname(pip.__file__))
except ImportError:
    pip_site = "-"
print("%d.%d" % sys.version_info[:2], sysconfig.get_path("stdlib"), dyn, pip_site)
'
) || die "cannot ask $python_bin for its folders"
[[ -d "$stdlib" && -d "$dynload" ]] || die "$python_bin reports no library folder"
[[ "$pip_site" != "-" ]] || die "pip is missing; install the Debian package python3-pip"

echo "Assembling the Python $xy runtime from $python_bin into $out"
work="$out.part"
rm -rf "$work"
mkdir -p "$work/bin" "$work/lib/python3/dist-packages"

# 2. The binary and the library, without static libraries, caches and links that leave it.
cp -p "$python_bin" "$work/bin/python3"
lib="$work/lib/python$xy"
cp -a "$stdlib" "$lib"
if [[ "$(readlink -f "$dynload")" != "$(readlink -f "$stdlib")/lib-dynload" ]]; then
  rm -rf "$lib/lib-dynload"
  cp -a "$dynload" "$lib/lib-dynload"
fi
rm -rf "$lib"/config-"$xy"-*
find "$lib" -depth -type d -name __pycache__ -exec rm -rf {} +
# A link is kept only when it is relative and resolves inside the copy (Debian's
# sitecustomize.py points into /etc).
lib_real=$(readlink -f "$lib")
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  resolved=$(readlink -m "$link")
  if [[ "$target" == /* || "$resolved" != "$lib_real"/* || ! -e "$link" ]]; then
    rm -f "$link"
  fi
done < <(find "$lib" -type l -print0)

# 3. Learners install with pip; the runtime is not the system's Python, so it is not
# externally managed.
rm -f "$lib/EXTERNALLY-MANAGED"
dist="$work/lib/python3/dist-packages"
cp -a "$pip_site/pip" "$dist/"
shopt -s nullglob
pip_info=("$pip_site"/pip-*.dist-info)
shopt -u nullglob
((${#pip_info[@]})) || die "pip has no dist-info in $pip_site; reinstall the Debian package python3-pip"
cp -a "${pip_info[@]}" "$dist/"
find "$dist" -depth -type d -name __pycache__ -exec rm -rf {} +
if [[ -d "$site_src" ]]; then
  cp -a "$site_src"/. "$dist/"
fi

rm -rf "$out"
mv "$work" "$out"

# 4. Check the copy where it now lives.
run() { env -u PYTHONHOME -u PYTHONPATH PYTHONNOUSERSITE=1 "$out/bin/python3" "$@"; }
fail() {
  rm -rf "$out"
  die "$*"
}
prefix=$(run -c 'import os, sys; print(os.path.realpath(sys.prefix))') ||
  fail "the copied interpreter does not start"
[[ "$prefix" == "$(readlink -f "$out")" ]] ||
  fail "the copied interpreter takes its library from $prefix instead of $out"
for check in tkinter:python3-tk ssl:python3 sqlite3:python3 ctypes:python3 venv:python3-venv; do
  module=${check%%:*}
  package=${check#*:}
  run -c "import $module" >/dev/null 2>&1 ||
    fail "import $module fails in the runtime; install the Debian package $package"
done
run -m pip --version >/dev/null 2>&1 ||
  fail "pip does not run in the runtime; install the Debian package python3-pip"

# Byte-compile once here, so the runtime never writes caches into an installed folder.
run -m compileall -q -j0 "$out/lib" >/dev/null 2>&1 || true

echo "$stamp_text" > "$stamp"
echo "Python runtime ready: $out ($(du -sh "$out" | cut -f1))"
