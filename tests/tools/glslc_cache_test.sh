#!/usr/bin/env bash
# scripts/glslc-cache over a small shader with an include, in a clone-like folder of its own:
#   glslc_cache_test.sh <glslc-cache> <glslc> <work folder>
# The compiler is reached through a script that counts its runs, so each case says whether the
# cache answered or the compiler ran, and every output is compared with the compiler's own.
set -uo pipefail
wrapper=$1 glslc=$2 work=$3
rm -rf "$work" && mkdir -p "$work/a/shaders" "$work/out" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

counter=$work/compiler_runs
cat >"$work/compiler" <<EOF
#!/bin/sh
echo run >>"$counter"
exec "$glslc" "\$@"
EOF
chmod +x "$work/compiler"
runs() { [ -f "$counter" ] && wc -l <"$counter" || echo 0; }

cat >"$work/a/shaders/colour.glsl" <<'EOF'
vec4 colour() { return vec4(0.25, 0.5, 0.75, 1.0); }
EOF
cat >"$work/a/shaders/flat.frag.glsl" <<'EOF'
#version 460
#include "colour.glsl"
layout(location = 0) out vec4 o;
void main() { o = colour(); }
EOF

# compile <root> <out> [-MD]: the wrapper over <root>/shaders/flat.frag.glsl into <out>.
compile() {
  local root=$1 out=$2 md=()
  [ "${3:-}" = -MD ] && md=(-MD -MF "$out.d" -MT "$out")
  # A hang guard only: a compile takes a fraction of a second.
  timeout 60 env JX_GLSLC="$work/compiler" JX_GLSLC_CACHE="$work/cache" JX_GLSLC_ROOT="$root" \
    "$wrapper" --target-env=vulkan1.3 "-I$root/shaders" -fshader-stage=frag "${md[@]}" -o "$out" \
    "$root/shaders/flat.frag.glsl"
}
# The compiler's own output for <root>, for comparison.
reference() { "$glslc" --target-env=vulkan1.3 "-I$1/shaders" -fshader-stage=frag -o "$2" "$1/shaders/flat.frag.glsl"; }
# expect <case> <compiler runs before> <runs wanted> <out> <reference>
expect() {
  local got=$(($(runs) - $2))
  [ "$got" = "$3" ] || fail "$1: the compiler ran $got times, not $3"
  cmp -s "$4" "$5" || fail "$1: the output is not the compiler's"
}

reference "$work/a" "$work/out/ref_a.spv" || exit 1

n=$(runs); compile "$work/a" "$work/out/1.spv" -MD || fail "first compile failed"
expect "an empty cache compiles" "$n" 1 "$work/out/1.spv" "$work/out/ref_a.spv"
grep -q "colour.glsl" "$work/out/1.spv.d" || fail "the first dependency file lacks the include"

n=$(runs); compile "$work/a" "$work/out/2.spv" -MD || fail "second compile failed"
expect "the same shader is answered from the cache" "$n" 0 "$work/out/2.spv" "$work/out/ref_a.spv"
grep -q "$work/a/shaders/colour.glsl" "$work/out/2.spv.d" || fail "a dependency file from the cache lacks the include"

# A second clone in another folder finds the first one's entry.
cp -r "$work/a" "$work/b"
n=$(runs); compile "$work/b" "$work/out/3.spv" -MD || fail "the other clone's compile failed"
expect "another clone of the same sources is answered from the cache" "$n" 0 "$work/out/3.spv" "$work/out/ref_a.spv"
grep -q "$work/b/shaders/colour.glsl" "$work/out/3.spv.d" || fail "the other clone's dependency file names the first clone"

# An include that changed makes the entry stale.
echo 'vec4 colour() { return vec4(1.0, 0.0, 0.0, 1.0); }' >"$work/b/shaders/colour.glsl"
reference "$work/b" "$work/out/ref_b.spv" || exit 1
n=$(runs); compile "$work/b" "$work/out/4.spv" || fail "compile after the include changed failed"
expect "a changed include compiles again" "$n" 1 "$work/out/4.spv" "$work/out/ref_b.spv"

# Damaged entries are compiled again, never used: an output whose bytes changed, a dependency
# list naming a device or a FIFO (reading them would never end), a fingerprint cut short.
entry_of_a() { dirname "$(grep -rl "shaders/colour.glsl" "$work/cache" --include=deps | head -1)"; }
damage() {
  local what=$1 entry
  compile "$work/a" "$work/out/warm.spv" >/dev/null || fail "$what: warming the cache failed"
  entry=$(entry_of_a)
  [ -n "$entry" ] && [ -d "$entry" ] || { fail "$what: no cache entry for the shader"; return; }
  case $what in
    output) printf 'X' | dd of="$entry/out" bs=1 seek=20 conv=notrunc 2>/dev/null ;;
    device) echo /dev/zero >>"$entry/deps" ;;
    fifo) mkfifo "$work/a/shaders/pipe" && echo "@/shaders/pipe" >>"$entry/deps" ;;
    fingerprint) : >"$entry/deps.sum" ;;
  esac
  n=$(runs)
  compile "$work/a" "$work/out/$what.spv" || fail "$what: the compile failed or hung"
  expect "a damaged $what compiles again" "$n" 1 "$work/out/$what.spv" "$work/out/ref_a.spv"
  rm -f "$work/a/shaders/pipe"
}
for what in output device fifo fingerprint; do damage "$what"; done

# A compile error is the compiler's, and nothing is stored for it.
printf '#version 460\nvoid main() { nonsense }\n' >"$work/a/shaders/flat.frag.glsl"
n=$(runs)
if compile "$work/a" "$work/out/bad.spv" 2>/dev/null; then fail "a broken shader compiled"; fi
n=$(runs); compile "$work/a" "$work/out/bad.spv" 2>/dev/null
[ $(($(runs) - n)) = 1 ] || fail "a broken shader's failure was kept in the cache"

if [ "$failures" = 0 ]; then echo "glslc-cache: every case passed"; exit 0; fi
exit 1
