#!/usr/bin/env bash
# Colours come from the theme: finds every colour written out in the app's sources outside theme/,
#   bash check_colours.sh <the app folder>
# (and outside experience/: the simulated panel's bodies are what a panel answers, such as a tag's
# colour, which the client never shows)
# as an ARGB number (0xFFFF453A), a hex colour in a text ("#8e8e93", "#fff"), rgb()/rgba() of numbers in
# a style sheet, QColor or qRgb of numbers, one of Qt's named colours (Qt::white) or a colour word in a
# style sheet ("color: white"). Fails listing each one; names the role in theme/app_colors.h instead.
# Numbers of other lengths (code points, masks, 0xFFFFFFFFu) are no colours.
set -euo pipefail

app_dir=${1:?check_colours: name the app folder}
[ -d "$app_dir" ] || { echo "check_colours: $app_dir names no folder" >&2; exit 2; }

patterns=(
  '\b0[xX][0-9A-Fa-f]{8}\b'
  '(^|[^[:alnum:]_&])#([0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})\b'
  '\brgba?\([[:space:]]*[0-9.][^)]*\)'
  '\b(QColor|QColor::fromRgbF?|QColor::fromHsvF?|QColor::fromHslF?|qRgba?)\([[:space:]]*[0-9.][^)]*\)'
  '\bQt::(white|black|red|darkRed|green|darkGreen|blue|darkBlue|cyan|darkCyan|magenta|darkMagenta|yellow|darkYellow|gray|darkGray|lightGray|color0|color1)\b'
  '\b(color|background|background-color|border|border-color)[[:space:]]*:[^;"]*\b(white|black|red|green|blue|gray|grey|orange|yellow)\b'
)
args=()
for p in "${patterns[@]}"; do args+=(-e "$p"); done

cd "$app_dir"
# One line per colour: file:line: the colour as written.
found=$(grep -rnoE --include='*.cpp' --include='*.h' "${args[@]}" . | sed -E 's|^\./||; s|^([^:]+:[0-9]+):[^#0-9A-Za-z]?|\1: |' |
          grep -Ev '^(theme|experience)/' | LC_ALL=C sort -t: -k1,1 -k2,2n || true)
if [ -n "$found" ]; then
  count=$(printf '%s\n' "$found" | wc -l)
  echo "$count colour literals outside theme/ (name the colour's role in theme/app_colors.h):"
  printf '%s\n' "$found" | sed 's/^/  app\//'
  exit 1
fi
files=$(find . -name '*.cpp' -o -name '*.h' | wc -l)
echo "$files files, no colour literal outside theme/ and experience/"
