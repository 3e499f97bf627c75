#!/usr/bin/env bash
# The build's shaders came through scripts/glslc-cache: they must be the compiler's own bytes.
#   shaders_uncached_test.sh <glslc> <module list> <work folder> <jx-cook> <spirv-val> <source>
#                            <generated folder> <cooked folder> <description...>
# Every module jx_add_shaders embedded (its SPIR-V and the C array the build includes) is
# compiled again by glslc itself, and jx-cook cooks the named material descriptions again with
# glslc itself: the shader files it makes must be those in the cooked folder. (The renderer's
# embedded shaders are compared by render.ShaderBlobs.two_builds_give_identical_bytes.)
set -uo pipefail
glslc=$1 list=$2 work=$3 cook=$4 spirv_val=$5 source=$6 generated=$7 cooked=$8
shift 8
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
advice="the shader cache gave a stale module: remove its folder (JX_GLSLC_CACHE_DIR) and build again"

# glslc's -mfmt=c: the module's words, four a line.
c_array() {
  od -An -v -t x4 -w4 "$1" | awk 'BEGIN { ORS = "" } { w[NR] = $1 }
    END { print "{"; for (i = 1; i <= NR; i++) { print "0x" w[i]; if (i < NR) { print ","; if (i % 4 == 0) print "\n" } } print "}\n" }'
}

# One compile for each source and flags; every copy the build made is compared with it.
declare -A first=()
keys=() lines=()
mapfile -t lines <"$list" || exit 1
[ "${#lines[@]}" -gt 0 ] || { echo "FAIL: $list lists no module"; exit 1; }
for line in "${lines[@]}"; do
  IFS=$'\t' read -r -a f <<<"$line"
  key="${f[*]:2}"
  if [ -z "${first[$key]:-}" ]; then
    first[$key]=${#keys[@]}
    keys+=("$key")
  fi
done
jobs_max=$(nproc 2>/dev/null || echo 2)
for ((i = 0; i < ${#keys[@]}; i++)); do
  IFS=' ' read -r -a f <<<"${keys[$i]}"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  "$glslc" "${f[@]:1}" -o "$work/$i.spv" "${f[0]}" &
done
wait
compared=0
for line in "${lines[@]}"; do
  IFS=$'\t' read -r -a f <<<"$line"
  key="${f[*]:2}"
  fresh=$work/${first[$key]}.spv
  [ -f "$fresh" ] || { fail "glslc did not compile ${f[2]}"; continue; }
  cmp -s "$fresh" "${f[0]}" || fail "${f[0]} is not what glslc makes of ${f[2]}: $advice"
  c_array "$fresh" | cmp -s - "${f[1]}" || fail "${f[1]} is not what glslc makes of ${f[2]}: $advice"
  compared=$((compared + 1))
done

# The cook's variants of the named descriptions. The manifest path is taken below the source.
mkdir -p "$work/cook" || exit 1
{
  printf 'type CookManifest\nversion 1\n---\ndescriptions %d' "$#"
  printf ' "%s"' "$@"
  printf '\n'
} >"$work/sample.jxt"
if ! "$cook" --source "$source" --manifest "$(realpath -m --relative-to="$source" "$work/sample.jxt")" \
  --out "$work/cook" --generated "$generated" --glslc "$glslc" --spirv-val "$spirv_val" >"$work/cook.log" 2>&1; then
  cat "$work/cook.log"
  fail "jx-cook could not cook $*"
fi
cooked_files=0
for f in "$work/cook/shaders"/*; do
  [ -f "$f" ] || continue
  cooked_files=$((cooked_files + 1))
  cmp -s "$f" "$cooked/shaders/${f##*/}" || fail "$cooked/shaders/${f##*/} is not what glslc makes: $advice"
done
[ "$cooked_files" -gt 0 ] || fail "jx-cook made no shader of $*"

if [ "$failures" = 0 ]; then
  echo "shaders: $compared embedded modules and $cooked_files cooked shader files are the compiler's bytes"
  exit 0
fi
exit 1
