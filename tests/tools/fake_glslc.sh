#!/usr/bin/env bash
# A stand-in for glslc in the shader cache's test. The module it writes holds its version text,
# its arguments but the paths of its outputs and include folders (as glslc's, which names no path
# unless -g asks for debug information, when it names the source and the folders), and the
# source with every #include "x" replaced by the included file (looked up beside the including file, then under each -I folder, as glslc
# does), so every input that changes glslc's output changes this one's. It writes glslc's
# dependency file ("target: source include...") and fails on a line "#error".
#   FAKE_GLSLC_VERSION  a file holding its version text
#   FAKE_GLSLC_RUNS     a file it adds a line to on every compile
#   FAKE_GLSLC_PAUSE    a folder with the FIFOs "read" and "go": once every input is read it
#                       writes a line to "read" and waits for a line on "go" before writing
set -uo pipefail
if [ "${1:-}" = --version ]; then exec cat "$FAKE_GLSLC_VERSION"; fi
out="" dep="" target="" src="" debug=0
dirs=() shown=()
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift ;;
    -MF) dep=$2; shift ;;
    -MT) target=$2; shift ;;
    -MD) ;;
    -I*) dirs+=("${1#-I}"); shown+=("-I") ;;
    -g*) debug=1; shown+=("$1") ;;
    -*) shown+=("$1") ;;
    *) src=$1 ;;
  esac
  shift
done
echo run >>"$FAKE_GLSLC_RUNS"
module=$(cat "$FAKE_GLSLC_VERSION")$'\n'
for a in "${shown[@]}"; do module+="$a"$'\n'; done
if [ "$debug" = 1 ]; then
  module+="source $src"$'\n'
  for d in "${dirs[@]}"; do module+="include $d"$'\n'; done
fi
read_files=()
# expand <file>: the file's lines onto "module", each #include replaced by the file it names.
expand() {
  local file=$1 line name found d
  local -a lines
  read_files+=("$file")
  mapfile -t lines <"$file" || return 1
  for line in "${lines[@]}"; do
    if [[ $line =~ ^#include\ \"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]} found=""
      case $file in */*) [ -f "${file%/*}/$name" ] && found=${file%/*}/$name ;; *) [ -f "$name" ] && found=$name ;; esac
      for d in "${dirs[@]}"; do
        [ -z "$found" ] || break
        [ -f "$d/$name" ] && found=$d/$name
      done
      [ -n "$found" ] || { echo "$file: cannot find $name" >&2; return 1; }
      expand "$found" || return 1
    elif [ "$line" = "#error" ]; then
      echo "$file: error" >&2
      return 1
    else
      module+="$line"$'\n'
    fi
  done
}
expand "$src" || exit 1
if [ -n "${FAKE_GLSLC_PAUSE:-}" ]; then
  echo read >"$FAKE_GLSLC_PAUSE/read"
  read -r _ <"$FAKE_GLSLC_PAUSE/go"
fi
printf '%s' "$module" >"$out" || exit 1
if [ -n "$dep" ]; then
  IFS=' '
  printf '%s: %s\n' "${target:-$out}" "${read_files[*]}" >"$dep" || exit 1
fi
exit 0
