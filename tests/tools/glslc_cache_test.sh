#!/usr/bin/env bash
# scripts/glslc-cache over a small shader with an include, in clone-like folders of its own:
#   glslc_cache_test.sh <glslc-cache> <glslc> <work folder>
# First over the real compiler, every output compared with its own; then over fake_glslc.sh, whose
# output shows every input, whose version is a file and which can be held in the middle of a
# compile, so the cases that need a changed compiler or a race play out the same on every run.
# Each case says whether the cache answered or the compiler ran.
set -uo pipefail
wrapper=$1 glslc=$2 work=$3
fake=$(cd "$(dirname "$0")" && pwd)/fake_glslc.sh
rm -rf "$work" && mkdir -p "$work/real/a/shaders" "$work/fake/a/shaders" "$work/out" "$work/bin" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

counter=$work/compiler_runs
runs() { [ -f "$counter" ] && wc -l <"$counter" || echo 0; }
# expect <case> <compiler runs before> <runs wanted> <out> <reference>
expect() {
  local got=$(($(runs) - $2))
  [ "$got" = "$3" ] || fail "$1: the compiler ran $got times, not $3"
  cmp -s "$4" "$5" || fail "$1: the output is not the compiler's"
}
# The shader: flat.frag.glsl includes colour.glsl, whose colour is <r>.
shader() {
  mkdir -p "$1/shaders"
  echo "vec4 colour() { return vec4($2, 0.5, 0.75, 1.0); }" >"$1/shaders/colour.glsl"
  printf '#version 460\n#include "colour.glsl"\nlayout(location = 0) out vec4 o;\nvoid main() { o = colour(); }\n' \
    >"$1/shaders/flat.frag.glsl"
}
base_args() { echo "--target-env=vulkan1.3 -I$1/shaders -fshader-stage=frag"; }

# ---- the real compiler ----
cat >"$work/compiler" <<EOF
#!/bin/sh
[ "\$1" = --version ] || echo run >>"$counter"
exec "$glslc" "\$@"
EOF
chmod +x "$work/compiler"
real_id=$("$glslc" --version | sha256sum | cut -c1-64)
# compile <root> <out> [-MD]: the wrapper over <root>/shaders/flat.frag.glsl into <out>.
compile() {
  local root=$1 out=$2 md=()
  [ "${3:-}" = -MD ] && md=(-MD -MF "$out.d" -MT "$out")
  # A hang guard only: a compile takes a fraction of a second.
  timeout 60 env JX_GLSLC="$work/compiler" JX_GLSLC_ID="$real_id" JX_GLSLC_CACHE="$work/cache" \
    JX_GLSLC_ROOT="${clone_root:-$root}" "$wrapper" $(base_args "$root") "${md[@]}" -o "$out" "$root/shaders/flat.frag.glsl"
}
reference() { "$glslc" $(base_args "$1") -o "$2" "$1/shaders/flat.frag.glsl"; }

a=$work/real/a b=$work/real/b
shader "$a" 0.25
reference "$a" "$work/out/ref_a.spv" || exit 1

n=$(runs); compile "$a" "$work/out/1.spv" -MD || fail "first compile failed"
expect "an empty cache compiles" "$n" 1 "$work/out/1.spv" "$work/out/ref_a.spv"
grep -q "colour.glsl" "$work/out/1.spv.d" || fail "the first dependency file lacks the include"

n=$(runs); compile "$a" "$work/out/2.spv" -MD || fail "second compile failed"
expect "the same shader is answered from the cache" "$n" 0 "$work/out/2.spv" "$work/out/ref_a.spv"
grep -q "$a/shaders/colour.glsl" "$work/out/2.spv.d" || fail "a dependency file from the cache lacks the include"

# A second clone in another folder finds the first one's entry.
cp -r "$a" "$b"
n=$(runs); compile "$b" "$work/out/3.spv" -MD || fail "the other clone's compile failed"
expect "another clone of the same sources is answered from the cache" "$n" 0 "$work/out/3.spv" "$work/out/ref_a.spv"
grep -q "$b/shaders/colour.glsl" "$work/out/3.spv.d" || fail "the other clone's dependency file names the first clone"

# A copy of the shaders in a folder of the clone (a test's edited copy) finds the same entry: the
# compiler writes no path into the module.
mkdir -p "$b/build/copy" && cp -r "$b/shaders" "$b/build/copy/"
reference "$b/build/copy" "$work/out/ref_copy.spv" || exit 1
n=$(runs); clone_root=$b compile "$b/build/copy" "$work/out/copy.spv" -MD || fail "the copy's compile failed"
expect "a copy of the shaders in another folder is answered from the cache" "$n" 0 "$work/out/copy.spv" "$work/out/ref_copy.spv"
grep -q "$b/build/copy/shaders/colour.glsl" "$work/out/copy.spv.d" || fail "the copy's dependency file names the original"

# An include that changed makes the entry stale.
shader "$b" 1.0
reference "$b" "$work/out/ref_b.spv" || exit 1
n=$(runs); compile "$b" "$work/out/4.spv" || fail "compile after the include changed failed"
expect "a changed include compiles again" "$n" 1 "$work/out/4.spv" "$work/out/ref_b.spv"

# ---- the stand-in ----
rm -f "$counter"
version=$work/fake/version
echo "shaderc 1 (library 1)" >"$version"
# The identity CMake hands the script: a hash of the compiler's version text.
fake_id() { FAKE_GLSLC_VERSION=$version "$fake" --version | sha256sum | cut -c1-64; }
# fcompile <root> <out> [arguments...]: the wrapper over <root>'s shader with these arguments
# (the base ones when none are given); FAKE_* in the environment reach the stand-in.
fcompile() {
  local root=$1 out=$2
  shift 2
  [ "$#" -gt 0 ] || set -- $(base_args "$root")
  timeout 60 env JX_GLSLC="$fake" JX_GLSLC_ID="$(fake_id)" JX_GLSLC_CACHE="$work/fcache" JX_GLSLC_ROOT="${clone_root:-$root}" \
    FAKE_GLSLC_VERSION="$version" FAKE_GLSLC_RUNS="$counter" \
    "$wrapper" "$@" -o "$out" "$root/shaders/flat.frag.glsl"
}
# freference <root> <out> [arguments...]: the stand-in's own output.
freference() {
  local root=$1 out=$2
  shift 2
  [ "$#" -gt 0 ] || set -- $(base_args "$root")
  FAKE_GLSLC_VERSION=$version FAKE_GLSLC_RUNS=/dev/null "$fake" "$@" -o "$out" "$root/shaders/flat.frag.glsl"
}
# fcase <case> <runs wanted> <root> [arguments...]: one compile checked against the reference.
fcase() {
  local name=$1 want=$2 root=$3 n
  shift 3
  freference "$root" "$work/out/ref.txt" "$@" || { fail "$name: the stand-in failed"; return; }
  n=$(runs)
  fcompile "$root" "$work/out/got.txt" "$@" || fail "$name: the compile failed"
  expect "$name" "$n" "$want" "$work/out/got.txt" "$work/out/ref.txt"
}

a=$work/fake/a b=$work/fake/b
shader "$a" 0.25
fcase "the stand-in: an empty cache compiles" 1 "$a"
fcase "the stand-in: the same shader is answered from the cache" 0 "$a"
# Every argument that changes the module keys an entry of its own; each is then a hit.
base=$(base_args "$a")
for variant in "$base -g" "$base -DJX_TINT=1" "$base -DJX_TINT=2" "--target-env=vulkan1.2 -I$a/shaders -fshader-stage=frag"; do
  fcase "changed arguments ($variant) compile" 1 "$a" $variant
  fcase "changed arguments ($variant) are answered from the cache" 0 "$a" $variant
done
fcase "the first arguments are still answered from the cache" 0 "$a"
# Copies of the shaders, inside the clone and outside it, find the entries of the folder they were
# copied from while every file they read has its bytes; an edited include is a miss, and with -g,
# whose module names its folders, a copy keys by where it stands.
inside=$a/build/edited outside=$work/fake/elsewhere
for d in "$inside" "$outside"; do mkdir -p "$d" && cp -r "$a/shaders" "$d/" || exit 1; done
clone_root=$a fcase "a copy inside the clone is answered from the cache" 0 "$inside"
clone_root=$a fcase "a copy outside the clone is answered from the cache" 0 "$outside"
clone_root=$a fcase "a copy with -g compiles" 1 "$inside" $(base_args "$inside") -g
clone_root=$a fcase "and is then answered from the cache" 0 "$inside" $(base_args "$inside") -g
clone_root=$a fcase "the original with -g keeps its own entry" 0 "$a" $(base_args "$a") -g
shader "$inside" 0.125
clone_root=$a fcase "a copy whose include was edited compiles" 1 "$inside"
clone_root=$a fcase "the edited copy is then answered from the cache" 0 "$inside"
# One entry a key, the last compile's: the original's was replaced.
fcase "the original compiles after the edited copy" 1 "$a"
fcase "and is then answered from the cache" 0 "$a"
rm -rf "$inside" "$outside"

# The compiling library changed under the same glslc: another version text, another entry.
echo "shaderc 1 (library 2)" >"$version"
fcase "another compiler identity compiles" 1 "$a"
fcase "the new compiler's entry is then used" 0 "$a"

# hold <fifo folder>: FIFOs for one held compile, opened both ways so no open blocks.
hold=$work/hold
mkdir -p "$hold" && mkfifo "$hold/read" "$hold/go" || exit 1
exec {held_read}<>"$hold/read" {held_go}<>"$hold/go"
# held <root> <out> [arguments...]: starts a compile that stops once the compiler has read its
# inputs; "release" lets it write its output and waits for it.
held() {
  FAKE_GLSLC_PAUSE=$hold fcompile "$@" &
  held_pid=$!
  read -r -t 60 -u "$held_read" _ || fail "the held compile never read its inputs"
}
release() {
  echo go >&"$held_go"
  wait "$held_pid" || fail "the held compile failed"
}

# An include edited while the compiler runs: that compile's output has the old bytes, so nothing
# may be stored for the new ones.
shader "$a" 0.3
freference "$a" "$work/out/old.txt" || exit 1
n=$(runs)
held "$a" "$work/out/held.txt"
shader "$a" 0.4
release
expect "a compile whose include was edited meanwhile gives what the compiler made" "$n" 1 "$work/out/held.txt" "$work/out/old.txt"
fcase "after an include was edited during a compile, the new bytes compile" 1 "$a"
fcase "and are then answered from the cache" 0 "$a"

# Two clones of the same shader, their includes different, racing on one entry: every compile
# gives its own clone's bytes.
shader "$a" 0.5
shader "$b" 0.6
freference "$a" "$work/out/ref_race_a.txt" && freference "$b" "$work/out/ref_race_b.txt" || exit 1
# a is held mid-compile while b compiles and stores; a then stores over b's entry.
n=$(runs)
held "$a" "$work/out/race_a.txt"
fcase "a clone compiling while another is held" 1 "$b"
fcase "its entry answers it" 0 "$b"
release
expect "the held clone gives its own bytes" "$n" 2 "$work/out/race_a.txt" "$work/out/ref_race_a.txt"
fcase "the other clone after the held one stored" 1 "$b"
fcase "the held clone after the other stored" 1 "$a"
# a's hit finds its entry, and b's compile replaces the entry before a copies the output: a cp
# on the path runs b's compile first, once.
real_cp=$(command -v cp)
cat >"$work/bin/cp" <<EOF
#!/bin/sh
case "\$*" in
  *"$work/fcache/"*/out\ *)
    if [ -n "\${RACE_HOOK:-}" ] && mkdir "\$RACE_HOOK.ran" 2>/dev/null; then RACE_HOOK= bash "\$RACE_HOOK"; fi ;;
esac
exec "$real_cp" "\$@"
EOF
chmod +x "$work/bin/cp"
cat >"$work/race_hook" <<EOF
$(declare -f fcompile fake_id base_args)
wrapper=$wrapper fake=$fake work=$work version=$version counter=$counter
fcompile "$b" "$work/out/race_hook_b.txt"
EOF
n=$(runs)
PATH="$work/bin:$PATH" RACE_HOOK=$work/race_hook fcompile "$a" "$work/out/race_a2.txt" ||
  fail "the hit raced by another clone failed"
[ -d "$work/race_hook.ran" ] || fail "the race never ran: the cache no longer copies a hit with cp"
cmp -s "$work/out/race_hook_b.txt" "$work/out/ref_race_b.txt" || fail "the racing clone's compile is not its own"
expect "a hit whose entry another clone replaced compiles afresh" "$n" 2 "$work/out/race_a2.txt" "$work/out/ref_race_a.txt"

# Damaged entries are compiled again, never used: an output whose bytes changed, a manifest naming
# a device or a FIFO (reading them would never end), a manifest cut short.
entry_of_a() { dirname "$(grep -rl " %/colour.glsl" "$work/fcache" --include=manifest | head -1)"; }
damage() {
  local what=$1 entry
  rm -rf "$work/fcache"
  fcompile "$a" "$work/out/warm.txt" >/dev/null || fail "$what: warming the cache failed"
  entry=$(entry_of_a)
  [ -n "$entry" ] && [ -f "$entry/manifest" ] || { fail "$what: no cache entry for the shader"; return; }
  case $what in
    output) printf 'X' | dd of="$entry/out" bs=1 seek=20 conv=notrunc 2>/dev/null ;;
    device) echo "$(printf '0%.0s' {1..64}) /dev/zero" >>"$entry/manifest" ;;
    fifo) mkfifo "$a/shaders/pipe" && echo "$(printf '0%.0s' {1..64}) @/shaders/pipe" >>"$entry/manifest" ;;
    manifest) head -c 40 "$entry/manifest" >"$entry/m" && mv "$entry/m" "$entry/manifest" ;;
  esac
  fcase "a damaged $what compiles again" 1 "$a"
  rm -f "$a/shaders/pipe"
}
for what in output device fifo manifest; do damage "$what"; done

# A compile error is the compiler's, and nothing is stored for it.
printf '#version 460\n#error\n' >"$a/shaders/flat.frag.glsl"
if fcompile "$a" "$work/out/bad.txt" 2>/dev/null; then fail "a broken shader compiled"; fi
n=$(runs); fcompile "$a" "$work/out/bad.txt" 2>/dev/null
[ $(($(runs) - n)) = 1 ] || fail "a broken shader's failure was kept in the cache"

if [ "$failures" = 0 ]; then echo "glslc-cache: every case passed"; exit 0; fi
exit 1
