#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a user gets from installing the project, the way the user meets it:
#   1. the Debian packages, built from a copy of the tree with dpkg-buildpackage (the tests have
#      run already: DEB_BUILD_OPTIONS=nocheck); a second packaging of the same build gives the
#      same bytes; lintian finds no error and no warning; hardening-check passes every program
#      and library; the libraries export exactly what debian/*.symbols lists, and sfs runs on
#      them, not on a copy of its own;
#   2. cmake --install of that build into a temporary prefix: every installed header compiles on
#      its own against that prefix alone, also after X11's and windows.h's macros (None, Bool,
#      min, max, ERROR, ...); examples/container builds against it with find_package
#      (shared and static libraries) and with pkg-config, and runs; the tool, the library,
#      pkg-config and the man pages carry the version of CMakeLists.txt; brindel-add-config puts
#      the kit into a copy of the demo installation, where `config SILENT` runs;
#   3. as root (unless the packages are installed already): apt installs every package; sfs from
#      /usr/bin, the example built against libbrindel-dev, whose dependencies pull in no part of
#      the graphical stack; man -w finds the pages, bash and zsh the completion, the kit works from
#      /usr; apt purges them again and no file is left.
# `make test` runs it after the tests.
set -euo pipefail
# Pipes end in a grep that reads all its input, never grep -q: under pipefail a writer cut off by
# an early exit fails the pipe (ldconfig -p did, now and then).
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

step() { echo "check-install: $*"; }
die() {
  echo "check-install: FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^project([A-Za-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project version in CMakeLists.txt"
step "version $version"

work=$(mktemp -d)
installed=''
cleanup() {
  # Packages this run installed do not outlive it, also when a check failed.
  if [ -n "$installed" ]; then apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
packages=(libbrindel-sfs1 libbrindel-crypto1 libbrindel-dev brindel-sfs brindel-config)

# build_example NAME CMAKE-ARGS...: examples/container configured and built in $work/NAME, run
# there; its output must name the version.
build_example() {
  local name=$1
  shift
  cmake -S examples/container -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" \
    >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; die "$name: cmake failed"; }
  cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; die "$name: build failed"; }
  run_example "$name" "$work/$name/container_example"
}
run_example() {
  (cd "$work" && "$2" "$work/$1.sfs") >"$work/$1.out" 2>&1 || { cat "$work/$1.out"; die "$1: the example failed"; }
  grep -qx "container library $version" "$work/$1.out" || die "$1: the library reports $(head -1 "$work/$1.out")"
}

# run_kit BIN-OF-brindel-add-config NAME: the kit copied into a copy of the demo installation by
# the installed script; the tool runs there without a window and stores its values.
run_kit() {
  local demo=$work/$2
  cp -r demo "$demo"
  "$1" "$demo/bin" >/dev/null || die "$1 failed"
  (cd "$demo/bin" && XDG_CONFIG_HOME=$demo/config-home QT_QPA_PLATFORM=offscreen \
    BD_DISPLAY_DRIVER=fixed timeout 60 ./config SILENT) >"$work/$2.log" 2>&1 ||
    { cat "$work/$2.log"; die "config SILENT from the kit failed"; }
  grep -qF "\"$demo/bin/lesespass\"=" "$demo/config-home/Brindel/registry.reg" ||
    die "config SILENT from the kit stored no compatibility entry"
}

# ---- The Debian packages ----------------------------------------------------------------------
# Built from a copy of the tree (what git tracks, and new files not yet added), so that
# dpkg-buildpackage writes its results beside the copy, not beside the checkout.
step "dpkg-buildpackage"
source=$work/source/brindel-$version
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$source"
(cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/dpkg-buildpackage.log" 2>&1 || { tail -50 "$work/dpkg-buildpackage.log"; die "dpkg-buildpackage failed"; }
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$work/source/${package}_${version}_"*.deb)
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || die "$deb has version $(dpkg-deb -f "$deb" Version)"
  debs+=("$deb")
done
ls "$work/source/"*-dbgsym_*.deb >/dev/null || die "no debug symbol package"
# The tool needs the library from the version that brought the newest call it uses: one the
# symbols file names.
depends=$(dpkg-deb -f "$work/source/brindel-sfs_${version}_"*.deb Depends)
[[ $depends =~ libbrindel-sfs1\ \(\>=\ ([0-9.]+)\) ]] &&
  grep -q " ${BASH_REMATCH[1]}\$" debian/libbrindel-sfs1.symbols ||
  die "brindel-sfs does not depend on libbrindel-sfs1 from a version of its symbols: $depends"

step "the same build packaged twice gives the same packages"
sha256sum "$work/source/"*.deb >"$work/first.sha256"
# The staging folders of the first packaging go (a folder that held more files before keeps a
# larger size, which would change Installed-Size); the compiled build stays.
find "$source/debian" -mindepth 1 -maxdepth 1 -type d ! -name source -exec rm -rf {} +
(cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -nc) \
  >"$work/dpkg-buildpackage-2.log" 2>&1 || { tail -50 "$work/dpkg-buildpackage-2.log"; die "the second packaging failed"; }
sha256sum -c --quiet "$work/first.sha256" || die "the packages differ between two packagings"

step "lintian"
lintian --fail-on error,warning --no-tag-display-limit "$work/source/"brindel_"$version"_*.changes ||
  die "lintian reports errors or warnings"

step "hardening-check"
unpacked=$work/unpacked
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
while read -r elf; do
  options=()
  # The sound library's only calls of fortifiable functions copy into buffers whose size the
  # compiler cannot know (sample data of a size read at run time), so none is fortified.
  [ "$(basename "$elf")" = libbdsound.so ] && options+=(--nofortify)
  # Control-flow protection is left out of the check: debian/rules compiles every object with
  # -fcf-protection, but the linker marks an output only when all its inputs are marked, and
  # this release's C library start files (crti.o, crtn.o of libc6-dev) are not, so no program or
  # library linked here carries the mark (`ld -z cet-report=warning` names those two files).
  hardening-check --quiet --nocfprotection "${options[@]}" "$elf" || die "hardening-check: $elf"
done < <(find "$unpacked" -type f \( -name '*.so*' -o -perm -u+x \) -exec sh -c 'file -b "$1" | grep ^ELF >/dev/null' _ {} \; -print)

step "the libraries export what their symbols files list, and sfs uses them"
# The package build fails on a symbol the file lacks; a listed symbol that went is forgiven in the
# version that introduced it, so the check runs as for a later version, where it is not.
for lib in sfs crypto; do
  mkdir -p "$work/symbols-$lib"
  DPKG_GENSYMBOLS_CHECK_LEVEL=4 dpkg-gensymbols -p"libbrindel-${lib}1" -v"$version+1" \
    -e"$(find "$unpacked" -name "libbrindel-$lib.so.$version")" -P"$work/symbols-$lib" \
    >"$work/symbols-$lib.log" 2>&1 ||
    { cat "$work/symbols-$lib.log"; die "libbrindel-$lib exports other symbols than debian/libbrindel-${lib}1.symbols lists"; }
done
for lib in sfs crypto; do
  readelf -d "$unpacked/usr/bin/sfs" | grep "NEEDED.*\[libbrindel-$lib.so.${version%%.*}\]" >/dev/null ||
    die "sfs does not load libbrindel-$lib"
done
nm -D --undefined-only -C "$unpacked/usr/bin/sfs" | grep 'brindel::sfs::TSingleFileSystem::OpenContainer' >/dev/null ||
  die "sfs carries a copy of the container library"

# ---- cmake --install into a temporary prefix ---------------------------------------------------
step "cmake --install --prefix $prefix"
# The packages' build is configured for /usr, whose programs find the libraries on the loader's
# path; below another prefix chosen at install time they need the path given.
export LD_LIBRARY_PATH=$prefix/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cmake --install "$source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name brindel-sfs.pc)")
libdir=$(dirname "$pcdir")
includedir=$prefix/include

[ "$("$prefix/bin/sfs" --version)" = "sfs $version" ] || die "sfs --version: $("$prefix/bin/sfs" --version)"
[ "$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion brindel-sfs)" = "$version" ] ||
  die "pkg-config names version $(PKG_CONFIG_PATH=$pcdir pkg-config --modversion brindel-sfs)"
for page in sfs brindel-config brindel-add-config; do
  zcat "$prefix/share/man/man1/$page.1.gz" | grep "Brindel $version" >/dev/null || die "$page(1) does not carry $version"
done
[ -L "$libdir/libbrindel-sfs.so.${version%%.*}" ] || die "libbrindel-sfs.so.${version%%.*} is missing"

step "every installed header compiles on its own against $includedir, also after X11's and windows.h's macros"
headers=$(cd "$includedir" && find brindel -name '*.h' | sort)
# compile_header HEADER [LINES BEFORE IT]: HEADER compiles as a program's only source.
compile_header() {
  printf '%s\n#include <%s>\n' "${2:-}" "$1" |
    c++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$includedir" -x c++ -
}
# What windows.h and its kin define; the standard headers the installed ones use come first, as
# some of them undefine min and max.
windows_macros="$(sed -n 's/^#include <\([a-z_]*\)>$/#include <\1>/p' $(cd "$includedir" && find "$PWD/brindel" -name '*.h') | sort -u)
#define None 0L
#define Bool int
#define Status int
#define True 1
#define False 0
#define Success 0
#define Always 2
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))
#define ERROR 0
#define DELETE 0x00010000L
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID void
#define NO_ERROR 0L
#define TRUE 1
#define FALSE 0
#define BOOL int
#define BYTE unsigned char
#define WORD unsigned short
#define DWORD unsigned long
#define HANDLE void*
#define INFINITE 0xFFFFFFFF
#define near
#define far
#define small char
#define interface struct
#define ABSOLUTE 1
#define RELATIVE 2
#define TRANSPARENT 1
#define OPAQUE 2"
for header in $headers; do
  compile_header "$header" || die "$header does not compile against the installed headers alone"
  if [ -f /usr/include/X11/Xlib.h ]; then
    compile_header "$header" '#include <X11/Xlib.h>' || die "$header does not compile after <X11/Xlib.h>"
  fi
  compile_header "$header" "$windows_macros" || die "$header does not compile after windows.h's macros"
done

step "the example with find_package (shared, static) and pkg-config"
build_example find-shared -DCMAKE_PREFIX_PATH="$prefix"
ldd "$work/find-shared/container_example" | grep "$libdir/libbrindel-sfs.so" >/dev/null ||
  die "the shared example does not load the installed library"
build_example find-static -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_STATIC=ON
! readelf -d "$work/find-static/container_example" | grep libbrindel >/dev/null ||
  die "the static example needs a shared Brindel library"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 examples/container/main.cpp -o "$work/pkg-config-example" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs brindel-sfs) -Wl,-rpath,"$libdir" ||
  die "the example does not build with pkg-config"
run_example pkg-config "$work/pkg-config-example"
# The container the library wrote, as the installed tool sees it.
"$prefix/bin/sfs" ls "$work/pkg-config.sfs" --pass "pass:correct horse" | grep -x notes/hello.txt >/dev/null ||
  die "sfs does not list the example's file"

step "brindel-add-config and config SILENT from the kit"
run_kit "$prefix/bin/brindel-add-config" prefix-demo

if [ "$(id -u)" -ne 0 ]; then
  step "SKIP installing the packages: that needs root"
  exit 0
fi
# Runs of this check on the same machine take turns; a machine's own installation is left alone.
exec 9>/var/lock/brindel-check-install.lock
flock 9
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'ok installed' >/dev/null; then
    step "SKIP installing the packages: $package is installed on this machine"
    exit 0
  fi
done

unset LD_LIBRARY_PATH
step "apt-get install ${debs[*]##*/}"
installed=yes
apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; die "apt-get install failed"; }
files=$(dpkg -L "${packages[@]}" | while read -r f; do [ -d "$f" ] || echo "$f"; done)

step "libbrindel-dev pulls in no part of the graphical stack"
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances libbrindel-dev | grep '^[a-z0-9]')
echo "$closure" | grep -E '^(libqt6|qt6-|libsdl2|libx11-6|libxrandr|libfuse3|fuse3|brindel-config)' >"$work/gui.txt" &&
  die "libbrindel-dev depends on $(tr '\n' ' ' <"$work/gui.txt")"

[ "$(/usr/bin/sfs --version)" = "sfs $version" ] || die "/usr/bin/sfs --version: $(/usr/bin/sfs --version)"
ldconfig -p | grep "libbrindel-sfs.so.${version%%.*} " >/dev/null || die "ldconfig does not know libbrindel-sfs"
build_example deb-shared
ldd "$work/deb-shared/container_example" | grep "=> \(/usr\)\?/lib/[^ ]*/libbrindel-sfs.so" >/dev/null ||
  die "the example does not load the packaged library"
build_example deb-static -DEXAMPLE_STATIC=ON
# shellcheck disable=SC2046
c++ -std=c++20 examples/container/main.cpp -o "$work/deb-pkg-config-example" \
  $(pkg-config --cflags --libs brindel-sfs) || die "the example does not build with pkg-config"
run_example deb-pkg-config "$work/deb-pkg-config-example"
for page in sfs brindel-config brindel-add-config; do
  man -w "$page" | grep "^/usr/share/man/man1/$page.1.gz$" >/dev/null || die "man -w $page: $(man -w "$page" 2>&1)"
done
bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion sfs && complete -p sfs' |
  grep -q -- '-F _sfs' || die "bash-completion does not load the completion of sfs"
[ "$(zsh -fc 'autoload -Uz compinit && compinit -u -D && print -r -- $_comps[sfs]')" = _sfs ] ||
  die "zsh does not find the completion of sfs"
run_kit /usr/bin/brindel-add-config deb-demo

step "apt-get purge"
apt-get purge -y -q "${packages[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; die "apt-get purge failed"; }
installed=''
for f in $files; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || die "$f is left after apt-get purge"
done
! ldconfig -p | grep libbrindel >/dev/null || die "ldconfig still lists a Brindel library"
! dpkg-query -W "${packages[@]}" >/dev/null 2>&1 || die "dpkg still knows a Brindel package"
step "ok"
