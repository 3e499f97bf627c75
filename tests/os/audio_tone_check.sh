#!/usr/bin/env bash
# Runs the tone program on SDL's disk driver and measures the raw file it wrote with sox:
# audio_tone_check.sh <audio_tone program> <raw file>
set -euo pipefail
prog=$1
raw=$2
rm -f "$raw"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" "$prog"

source "$(dirname "$0")/../support/sox_stat.sh"

whole=$(stat)
# The tone alone: one channel with the silence before and after it cut away.
tone=$(stat remix 1 silence 1 0 0.01% reverse silence 1 0 0.01% reverse)

whole_len=$(field "Length" <<<"$whole")
whole_rms=$(field "RMS +amplitude" <<<"$whole")
tone_len=$(field "Length" <<<"$tone")
tone_rms=$(field "RMS +amplitude" <<<"$tone")

check "file length (s)" "$whole_len" 1.5 30
# One second, less the zero samples at its ends that the cut takes.
check "tone length (s)" "$tone_len" 0.9995 1.0001
check "tone RMS" "$tone_rms" 0.3525 0.3546
check "tone peak" "$(field "Maximum amplitude" <<<"$tone")" 0.4999 0.5001
# A lost, repeated or misplaced packet breaks the sine: no step may exceed the sine's own.
check "largest step" "$(field "Maximum delta" <<<"$tone")" 0 0.0315
check "tone frequency (Hz)" "$(field "Rough +frequency" <<<"$tone")" 435 445
# All the energy of the file is in the tone: everything else is silence.
check "energy outside the tone" \
    "$(awk -v a="$whole_rms" -v al="$whole_len" -v t="$tone_rms" -v tl="$tone_len" \
        'BEGIN { print (a * a * al - t * t * tl) / (t * t * tl) }')" -0.005 0.005
exit $failed
