#!/usr/bin/env bash
# Builds Qt 5.15 (qtbase: core, gui, widgets, network and the Windows plugins)
# for 64-bit Windows with mingw-w64, from Debian's own source package of the
# Qt the host has, and installs it into a cache folder outside the clone. A
# second run with that folder complete does nothing. Prints the folder.
#   scripts/build-qt-mingw.sh
#   OXIV_QT_MINGW_CACHE=/var/cache/oxiv OXIV_QT_JOBS=12 scripts/build-qt-mingw.sh
#   scripts/build-qt-mingw.sh --print-prefix    only print where it goes
# The source package comes from the machine's own Debian archive: a private
# apt configuration with a deb-src entry made from the existing deb entries,
# kept in a scratch folder, so /etc/apt and the machine's package lists stay
# as they are.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
triple=x86_64-w64-mingw32
cache_root=${OXIV_QT_MINGW_CACHE:-/var/cache/oxiv}
jobs=${OXIV_QT_JOBS:-$(nproc)}
patch_file=$root/scripts/qt-mingw-schannel-libs.patch

# Debian's source leaves out the bundled sqlite and the tablet headers; Schannel
# gives QSslSocket without OpenSSL. Only the modules the program needs, and none
# of their parts it does not use (widgets, formats, protocols, the Direct2D
# platform plugin): a cold build on two cores takes the time of the other CI
# stages. Optimized for size (-Os): a tenth less compile time than -O2 and
# smaller libraries, at no cost a window and its dialogs would show.
qt_flags=(
    -xplatform win32-g++ -device-option "CROSS_COMPILE=${triple}-"
    -release -shared -opensource -confirm-license
    -nomake examples -nomake tests -no-opengl -no-dbus
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
    -no-sql-sqlite -no-feature-tabletevent
    -no-openssl -schannel
    -no-feature-sql -no-feature-testlib -no-feature-xml -no-feature-concurrent -no-feature-printer
    -no-freetype -no-libjpeg -no-gif -no-direct2d
    -no-feature-calendarwidget -no-feature-colordialog -no-feature-columnview -no-feature-datawidgetmapper
    -no-feature-datetimeedit -no-feature-errormessage -no-feature-fontcombobox -no-feature-fontdialog
    -no-feature-graphicseffect -no-feature-graphicsview -no-feature-keysequenceedit -no-feature-lcdnumber
    -no-feature-splashscreen -no-feature-syntaxhighlighter -no-feature-toolbox -no-feature-undocommand
    -no-feature-undogroup -no-feature-undostack -no-feature-undoview -no-feature-wizard -no-feature-tablewidget
    -no-feature-movie -no-feature-textodfwriter -no-feature-pdf -no-feature-imageformat_ppm -no-feature-imageformat_xbm
    -no-feature-ftp -no-feature-networkdiskcache -no-feature-sctp -no-feature-dnslookup -no-feature-bearermanagement
    -no-feature-dtls -optimize-size -no-feature-tuiotouch
)

# The host's Qt decides the version, so moc, uic and lrelease match it.
version=$(dpkg-query -W -f='${Version}' qtbase5-dev 2>/dev/null || true)
if [[ -z $version ]]; then
    echo "build-qt-mingw: the host's qtbase5-dev is not installed (scripts/deps.sh)" >&2
    exit 1
fi
upstream=${version%%+*}
upstream=${upstream%%-*}
key=$(
    {
        printf '%s\n' "$version" "${qt_flags[@]}"
        cat "$patch_file"
    } | sha256sum | cut -c1-12
)
prefix=$cache_root/qt-mingw-$upstream-$key
stamp=$prefix/.oxiv-complete

if [[ ${1:-} == --print-prefix ]]; then
    echo "$prefix"
    exit 0
fi
if [[ -f $stamp ]]; then
    echo "build-qt-mingw: cached in $prefix"
    exit 0
fi

missing=()
command -v ${triple}-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
command -v ${triple}-windres >/dev/null 2>&1 || missing+=(binutils-mingw-w64-x86-64)
command -v dpkg-source >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v patch >/dev/null 2>&1 || missing+=(patch)
command -v perl >/dev/null 2>&1 || missing+=(perl)
if ((${#missing[@]} > 0)); then
    echo "build-qt-mingw: installing ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.qt-mingw.lock"
flock 9
if [[ -f $stamp ]]; then
    echo "build-qt-mingw: cached in $prefix"
    exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/oxiv-qt-mingw-XXXXXX")
trap 'rm -rf --one-file-system "$scratch"' EXIT

# deb-src entries made from the machine's Debian deb entries, in both formats.
apt_dir=$scratch/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]]+.*\/debian[^[:space:]]*[[:space:]].*)$/deb-src\1/p' "$f"
done >"$apt_dir/sources.list.d/oxiv-src.list"
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian/ && !/(^|\n)Enabled:[ \t]*no/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
done >"$apt_dir/sources.list.d/oxiv-src.sources"
if [[ ! -s $apt_dir/sources.list.d/oxiv-src.list && ! -s $apt_dir/sources.list.d/oxiv-src.sources ]]; then
    echo "build-qt-mingw: no Debian archive found in /etc/apt" >&2
    exit 1
fi
apt_opts=(
    -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
)
[[ $(id -u) -eq 0 ]] && apt_opts+=(-o APT::Sandbox::User=root)

echo "build-qt-mingw: fetching qtbase-opensource-src $version"
apt-get "${apt_opts[@]}" -qq update
mkdir "$scratch/src"
(cd "$scratch/src" && apt-get "${apt_opts[@]}" -q source "qtbase-opensource-src=$version" >"$scratch/source.log" 2>&1) || {
    tail -20 "$scratch/source.log" >&2
    echo "build-qt-mingw: apt-get source failed" >&2
    exit 1
}
src=$(find "$scratch/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-opensource-src-*')
patch -d "$src" -p1 --forward <"$patch_file"

# Qt's mkspec calls the plain tool names; these pick the posix-threads
# compilers without touching the machine's alternatives.
mkdir "$scratch/bin"
for tool in gcc g++ c++ cpp; do
    ln -s "/usr/bin/${triple}-${tool}-posix" "$scratch/bin/${triple}-${tool}"
done
export PATH=$scratch/bin:$PATH

rm -rf "$prefix"
mkdir "$scratch/build"
cd "$scratch/build"
echo "build-qt-mingw: building with $jobs jobs into $prefix"
build() {
    "$src/configure" -prefix "$prefix" "${qt_flags[@]}" >"$scratch/configure.log" 2>&1 || {
        tail -40 "$scratch/configure.log" >&2
        echo "build-qt-mingw: configure failed" >&2
        return 1
    }
    make -j"$jobs" -s >"$scratch/make.log" 2>&1 || {
        grep -E -B2 -A10 'error|Error' "$scratch/make.log" | head -80 >&2
        echo "build-qt-mingw: make failed" >&2
        return 1
    }
    make -s install >"$scratch/install.log" 2>&1 || {
        tail -40 "$scratch/install.log" >&2
        echo "build-qt-mingw: make install failed" >&2
        return 1
    }
}
# Reports the CPU time (user + sys) the build took.
time build
touch "$stamp"
echo "build-qt-mingw: installed in $prefix"
