#!/usr/bin/env bash
# A program built from several test sources runs, for each source's entries, that source's cases
# and no other's: every program in the tree's list whose entries name a source (JX_TEST_FILE)
# lists exactly the suites that source declares, a filter narrows within the source, and a source
# the program does not hold is refused.
#   test_files_test.sh <tree> <tests source folder>
set -uo pipefail
tree=$1 src=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The suites a source declares.
declared() {
  grep -oE '^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\([[:space:]]*[A-Za-z0-9_]+' "$1" |
    sed -E 's/.*\([[:space:]]*//' | sort -u
}
# The suites a listing names: "Prefix/Suite." for parameterised suites, "Suite/0." for typed ones.
listed() {
  awk '/^[^ ]/ { print $1 }' | sed -E 's/\.$//; s#/[0-9]+$##; s#.*/##' | sort -u
}
# run <prefix fields...> -- <program> <arguments...>: from the tests folder, as CTest runs them.
run() {
  local -a prefix=()
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  (cd "$tree/tests" && "${prefix[@]}" "$@")
}

declare -A sources_of
checked=0
while IFS= read -r line; do
  IFS=$'\t' read -r -a fields <<< "$line"
  name=${fields[0]} exe=${fields[1]}
  prefix=("${fields[@]:3}")
  file=''
  for f in "${prefix[@]}"; do
    case $f in JX_TEST_FILE=*) file=${f#JX_TEST_FILE=} ;; esac
  done
  [ -n "$file" ] || continue
  checked=$((checked + 1))
  sources_of[$exe]+="$file "
  want=$(declared "$src/$file")
  got=$(run "${prefix[@]}" -- "$exe" --gtest_list_tests | listed)
  [ "$want" = "$got" ] || fail "$name ($file): lists suites [$(echo $got)], its source declares [$(echo $want)]"
done < "$tree/test-programs.tsv"
[ "$checked" -gt 0 ] || fail "no entry of $tree/test-programs.tsv names a source"

# One program that holds two sources: a filter narrows to the chosen source's cases only.
pair=''
for exe in "${!sources_of[@]}"; do
  read -r -a held <<< "${sources_of[$exe]}"
  if [ ${#held[@]} -ge 2 ]; then pair=$exe; break; fi
done
if [ -z "$pair" ]; then
  fail "no program holds two sources"
else
  read -r a b _ <<< "${sources_of[$pair]}"
  suite_a=$(declared "$src/$a" | head -n 1) suite_b=$(declared "$src/$b" | head -n 1)
  got=$(JX_TEST_FILE=$a run env -- "$pair" --gtest_list_tests "--gtest_filter=$suite_b.*" | listed)
  [ -z "$got" ] || fail "$pair with $a and a filter of $b's suite $suite_b lists [$(echo $got)]"
  got=$(JX_TEST_FILE=$a run env -- "$pair" --gtest_list_tests "--gtest_filter=$suite_a.*:$suite_b.*" | listed)
  [ "$got" = "$suite_a" ] || fail "$pair with $a and a filter of both suites lists [$(echo $got)], not $suite_a"
  got=$(JX_TEST_FILE=$a run env -- "$pair" --gtest_list_tests "--gtest_filter=-$suite_a.*" | listed)
  want=$(declared "$src/$a" | grep -vx "$suite_a")
  [ "$got" = "$want" ] || fail "$pair with $a and -$suite_a.* lists [$(echo $got)], not [$(echo $want)]"
  out=$(JX_TEST_FILE=no/such_test.cpp run env -- "$pair" 2>&1)
  status=$?
  [ $status -ne 0 ] || fail "$pair passed for a source it does not hold"
  [[ $out == *"no case of this program comes from that source"* ]] || fail "$pair did not say why: $out"
fi

echo "$checked entries checked"
[ $failures -eq 0 ] && echo PASS || { echo "$failures failed"; exit 1; }
