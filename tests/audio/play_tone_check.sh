#!/usr/bin/env bash
# Runs the engine's tone program on SDL's disk driver and measures the raw file with sox, then
# runs it with no usable driver: play_tone_check.sh <play_tone program> <raw file>
set -euo pipefail
prog=$1
raw=$2
rm -f "$raw"
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" "$prog")
echo "$out"
expected=$(awk '/^expected_rms/ { print $2 }' <<<"$out")

source "$(dirname "$0")/../support/sox_stat.sh"
range() { awk -v e="$expected" -v p="$1" 'BEGIN { printf "%f %f\n", e * (1 - p), e * (1 + p) }'; }

# The tone on each channel, with every silent stretch cut away: an underrun on a loaded machine
# delays the tone but takes nothing from it, so it can neither lengthen the tone nor lower its
# level. The level is measured on the second in its middle (clear of the fade at the stop).
for ch in 1 2; do
    tone=$(stat remix $ch silence 1 0 0.01% -1 0.01 0.01%)
    level=$(stat remix $ch silence 1 0 0.01% trim 0.5 1 silence 1 0 0.01% -1 0.01 0.01%)
    read -r lo hi < <(range 0.02)
    check "channel $ch tone RMS" "$(field "RMS +amplitude" <<<"$level")" "$lo" "$hi"
    # Two seconds heard, plus what the output had queued when the bus stopped.
    check "channel $ch tone length (s)" "$(field "Length" <<<"$tone")" 1.9 3.0
done
# After the stop: silence to the end of the file.
tail=$(stat reverse trim 0 0.3)
check "RMS after the stop" "$(field "RMS +amplitude" <<<"$tail")" 0 0.0001

# No driver that works: the game runs silent, the engine plays on and exits cleanly.
SDL_AUDIODRIVER=no-such-driver "$prog" --no-driver || { echo "FAIL without a driver"; failed=1; }
exit $failed
