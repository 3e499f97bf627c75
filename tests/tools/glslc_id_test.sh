#!/usr/bin/env bash
# The shader cache's key follows the compiler a configured tree finds when it builds, not the one
# it found at configure: a small project of jx_add_shaders rules is configured once over a stand-in
# glslc, then built again after each change of compiler with a plain build.
#   glslc_id_test.sh <cmake> <generator> <source root> <work folder>
# The stand-in writes its identity ("<program> <library>") into every module, so a module from an
# old compiler, built or taken from the cache, shows.
set -uo pipefail
cmake=$1 generator=$2 repo=$3 work=$4
rm -rf "$work" && mkdir -p "$work/proj/shaders" "$work/bin" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The project: the repository's scripts and headers, two shaders of its own.
ln -s "$repo/scripts" "$work/proj/scripts" && ln -s "$repo/src" "$work/proj/src" || exit 1
printf '#version 460\nvoid main() {}\n' >"$work/proj/shaders/a.frag.glsl"
printf '#version 460\nvoid main() { gl_Position = vec4(0); }\n' >"$work/proj/shaders/b.vert.glsl"
cat >"$work/proj/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(glslc_id_check CXX)
set(CMAKE_CXX_STANDARD 20)
include($repo/cmake/gpu.cmake)
add_library(modules STATIC)
jx_add_shaders(modules FILES shaders/a.frag.glsl shaders/b.vert.glsl)
target_include_directories(modules PRIVATE \${CMAKE_SOURCE_DIR}/src)
CMAKE

# install <program> <library>: puts a stand-in at bin/glslc. Its bytes name the program; the
# library it "loads" is its --version text, read from a file, as shaderc's library can change
# under the same glslc.
runs=$work/runs
install() {
  echo "$2" >"$work/library"
  cat >"$work/bin/glslc.new" <<FAKE
#!/bin/sh
# program $1
if [ "\$1" = --version ]; then echo "glslc $1"; cat "$work/library"; exit 0; fi
out="" dep="" target="" c=0 src=""
while [ \$# -gt 0 ]; do
  case \$1 in
    -o) out=\$2; shift ;;
    -MF) dep=\$2; shift ;;
    -MT) target=\$2; shift ;;
    -mfmt=c) c=1 ;;
    -*) ;;
    *) src=\$1 ;;
  esac
  shift
done
echo "\$out" >>"$runs"
if [ \$c = 1 ]; then echo "{ 0x07230203u } /* $1 \$(cat "$work/library") */" >"\$out"
else echo "$1 \$(cat "$work/library")" >"\$out"; fi
[ -z "\$dep" ] || echo "\${target:-\$out}: \$src" >"\$dep"
FAKE
  chmod +x "$work/bin/glslc.new" && mv -f "$work/bin/glslc.new" "$work/bin/glslc"
}
build() { "$cmake" --build "$work/tree" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$1: the build failed"; }; }
count() { [ -f "$runs" ] && wc -l <"$runs" || echo 0; }
modules() { cat "$work/tree/modules_shaders/a.frag.spv" "$work/tree/modules_shaders/b.vert.spv" 2>/dev/null; }

install one 1
"$cmake" -S "$work/proj" -B "$work/tree" -G "$generator" -DJX_GLSLC="$work/bin/glslc" -DJX_SPIRV_VAL=/bin/true \
  -DJX_GLSLC_CACHE_DIR="$work/cache" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
build "the first build"
[ "$(modules)" = $'one 1\none 1' ] || fail "the first build's modules: $(modules)"

n=$(count); build "a build with nothing changed"
[ "$(count)" = "$n" ] || fail "a build with nothing changed ran the compiler $(($(count) - n)) times"

# Each change of compiler compiles every module again with the new one; going back to one seen
# before is answered by the cache with that one's modules.
while read -r program library want_runs what; do
  install "$program" "$library"
  n=$(count); build "$what"
  [ "$(modules)" = "$program $library"$'\n'"$program $library" ] || fail "$what: the modules are $(modules)"
  [ "$(($(count) - n))" = "$want_runs" ] || fail "$what: the compiler ran $(($(count) - n)) times, not $want_runs"
done <<CASES
one 2 4 a library upgraded under the same glslc
two 2 4 another glslc program
one 1 0 the first compiler again
CASES

# A stamp's place taken by something that is not a file fails the build with one line naming it,
# and never hangs it (a FIFO); a dangling link is replaced by the stamp.
stamp=$work/tree/glslc-id
while read -r kind; do
  rm -rf "$stamp"
  case $kind in
    folder) mkdir "$stamp" ;;
    fifo) mkfifo "$stamp" ;;
    link-to-folder) mkdir -p "$work/elsewhere" && ln -s "$work/elsewhere" "$stamp" ;;
    dangling-link) ln -s "$work/nowhere/glslc-id" "$stamp" ;;
  esac
  timeout 60 "$cmake" --build "$work/tree" >"$work/build.log" 2>&1
  rc=$?
  if [ "$kind" = dangling-link ]; then
    [ "$rc" = 0 ] && [ -f "$stamp" ] && [ ! -L "$stamp" ] || fail "$kind: rc $rc, the stamp not replaced by a file"
  else
    [ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "$kind: the build gave $rc"
    grep -q "glslc-id: $stamp is not a file" "$work/build.log" || fail "$kind: no line names the stamp"
  fi
done <<KINDS
folder
fifo
link-to-folder
dangling-link
KINDS
rm -rf "$stamp"

[ "$failures" = 0 ] && echo "every case passed"
[ "$failures" = 0 ]
