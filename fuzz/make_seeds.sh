#!/usr/bin/env bash
# Seeds for fuzz/font_fuzz in the folder given (default fuzz-seeds): small subsets of the
# installed DejaVu Sans (glyf outlines, composites, GPOS and 'kern') and Inter (CFF outlines
# with subroutines), made with fontTools (Debian: python3-fonttools, fonts-dejavu-core,
# fonts-inter). The fonts are not kept in the repository: their licences ask that modified
# copies be renamed.
set -euo pipefail
out=${1:-fuzz-seeds}
mkdir -p "$out"
text='AVWTYLPavoyw.,-àéÅ→fi'
subset() { /usr/bin/python3 -m fontTools.subset "$@" 2>/dev/null; }
subset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --text="$text" --layout-features=kern \
  --no-hinting --notdef-outline --output-file="$out/dejavu_sans.ttf"
subset /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf --text='AVTo' --layout-features='*' \
  --notdef-outline --output-file="$out/dejavu_bold_hinted.ttf"
subset /usr/share/fonts/opentype/inter/Inter-Regular.otf --text="$text" --layout-features=kern \
  --no-hinting --notdef-outline --output-file="$out/inter.otf"
echo "seeds in $out"
