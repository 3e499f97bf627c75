# Shell helpers for checks that measure a raw stereo float file at 44,100 Hz with sox.
# Source it after setting raw=<file>; check sets failed=1 on a miss.

# stat <effects...>: sox's statistics of the file after the effects.
stat() { sox -t raw -e floating-point -b 32 -c 2 -r 44100 "$raw" -n "$@" stat 2>&1; }
# field <name>: one value of stat's output on standard input.
field() { awk -F: -v k="$1" '$1 ~ "^" k { gsub(/ /, "", $2); print $2 }'; }
check() { # check <what> <value> <low> <high>
    if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v >= lo && v <= hi) }'; then
        echo "ok   $1 = $2"
    else
        echo "FAIL $1 = $2, expected $3 .. $4"
        failed=1
    fi
}
failed=0
