#!/usr/bin/env bash
# Colours come from the theme: finds every colour written out in the app's sources outside theme/,
#   bash check_colours.sh <the app folder>
# (and outside experience/: the simulated panel's bodies are what a panel answers, such as a tag's
# colour, which the client never shows)
# as an ARGB number (0xFFFF453A, 0xFF8E8E93u), a hex colour in a text ("#8e8e93", "#fff"), rgb()/rgba() of
# numbers in a style sheet, a colour made or set from numbers (QColor(255, 69, 58), qRgb, setRgb,
# QColor c{...}) or from a text (QColor(QStringLiteral("orange")), QColor c(u"darkorange")), one of Qt's
# named colours (Qt::white, Qt::GlobalColor::red, QColorConstants::Svg::orange) or a colour word in a
# style sheet ("color: salmon", any of the SVG colour names). A call may span lines; it is named at the
# line it starts on; comments are no code. Fails listing each one; names the role in theme/app_colors.h
# instead.
# Numbers of other lengths (code points) and the all-ones mask 0xFFFFFFFFu are no colours, and neither is
# "transparent".
set -euo pipefail

app_dir=${1:?check_colours: name the app folder}
[ -d "$app_dir" ] || { echo "check_colours: $app_dir names no folder" >&2; exit 2; }

cd "$app_dir"
sources=$(find . \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | grep -Ev '^(theme|experience)/' || true)
# One line per colour: file:line: the colour as written, its spaces folded.
found=$(printf '%s\n' "$sources" | perl -ne '
  BEGIN {
    my $text = q{(?:QStringLiteral|QLatin1String|QLatin1StringView|QString|QStringView|QByteArrayLiteral)?\(?\s*u?"[A-Za-z][^"]*"};
    # The SVG colour names, which style sheets and QColor know.
    my $words = join("|", qw(
      aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown
      burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan
      darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid
      darkred darksalmon darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet
      deeppink deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro
      ghostwhite gold goldenrod gray grey green greenyellow honeydew hotpink indianred indigo ivory khaki
      lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan lightgoldenrodyellow
      lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray
      lightslategrey lightsteelblue lightyellow lime limegreen linen magenta maroon mediumaquamarine
      mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen mediumturquoise
      mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab
      orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru
      pink plum powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown
      seagreen seashell sienna silver skyblue slateblue slategray slategrey snow springgreen steelblue tan
      teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen
    ));
    my $made = q{(?:QColor|QColor::from(?:Rgb|Rgba|Hsv|Hsl|Cmyk)F?|qRgba?|set(?:Rgb|Rgba|Hsv|Hsl|Cmyk)F?)};
    our @patterns = (
      qr~\b0[xX](?![Ff]{8}(?![0-9A-Fa-f]))[0-9A-Fa-f]{8}[uUlL]*\b~,
      qr~(?<![[:alnum:]_&])#(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})\b~,
      qr~\brgba?\(\s*[0-9.][^)]*\)~,
      qr~\b$made\(\s*[0-9.][^)]*\)~,
      qr~\bQColor\s+\w+\s*[({]\s*[0-9.][^)}]*[)}]~,
      qr~\bQColor\s*\{\s*[0-9.][^}]*\}~,
      qr~\bQColor\s+\w+\s*[({]\s*$text\s*\)?[)}]~,
      qr~\b(?:QColor(?:::fromString)?|setNamedColor)\(\s*$text\s*\)?\)~,
      qr~\bQt::(?:GlobalColor::)?(?:white|black|red|darkRed|green|darkGreen|blue|darkBlue|cyan|darkCyan|magenta|darkMagenta|yellow|darkYellow|gray|darkGray|lightGray|color0|color1)\b~,
      qr~\bQColorConstants::(?:Svg::\w+|(?!Transparent\b)\w+)~,
      qr~\b(?:color|background|background-color|border|border-color)[ \t]*:[^;"\n]*\b(?:$words)\b~,
    );
  }
  chomp(my $file = $_);
  next unless length $file;
  open(my $in, "<", $file) or die "check_colours: cannot read $file\n";
  my $body = do { local $/; <$in> };
  # Comments are blanked (their line breaks kept): a call split by one is still a call, and a colour
  # named in a comment is no colour of the app.
  $body =~ s{("(?:\\.|[^"\\\n])*"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"')|//[^\n]*|/\*.*?\*/}{
    defined $1 ? $1 : ($& =~ s/[^\n]/ /gr) }gse;
  for my $pattern (our @patterns) {
    while ($body =~ /$pattern/g) {
      my $line = 1 + (substr($body, 0, $-[0]) =~ tr/\n//);
      (my $colour = $&) =~ s/\s+/ /g;
      $colour =~ s/([({]) /$1/g;
      print "$file:$line: $colour\n";
    }
  }' | LC_ALL=C sort -t: -k1,1 -k2,2n)
if [ -n "$found" ]; then
  count=$(printf '%s\n' "$found" | wc -l)
  echo "$count colour literals outside theme/ (name the colour's role in theme/app_colors.h):"
  printf '%s\n' "$found" | sed 's/^/  app\//'
  exit 1
fi
files=$(find . -name '*.cpp' -o -name '*.h' | wc -l)
echo "$files files, no colour literal outside theme/ and experience/"
