#!/usr/bin/env bash
# Makes the seed corpus of the PDF fuzz harnesses (text/fuzz and
# app/deck/fuzz take the same kind of input): small decks written object by
# object, their cross-reference tables made by qpdf, and broken ones.
#   text/fuzz/make-seeds.sh                       # text/fuzz/corpus
#   text/fuzz/make-seeds.sh app/deck/fuzz/corpus
# Needs qpdf.
set -euo pipefail
out=${1:-$(dirname "$0")/corpus}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A deck from its objects on stdin; qpdf writes the table (it warns that the
# input had none, and says so with exit status 3).
pdf() {
  local name=$1
  shift
  cat > "$tmp/$name"
  qpdf --object-streams=disable --compress-streams=n "$@" "$tmp/$name" "$out/$name" 2> /dev/null || [ $? -eq 3 ]
}

# Text in two lines, a web link, a script link and a sticky note.
pdf text-and-links.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 320 180] /Contents 4 0 R
  /Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R 8 0 R] >> endobj
4 0 obj << >> stream
BT /F1 24 Tf 20 130 Td (Hello world) Tj 0 -30 Td (second line, see) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
6 0 obj << /Type /Annot /Subtype /Link /Rect [20 120 160 160] /A << /S /URI /URI (https://example.org/) >> >> endobj
7 0 obj << /Type /Annot /Subtype /Link /Rect [-50 90 400 110] /A << /S /URI /URI (javascript:alert\(1\)) >> >> endobj
8 0 obj << /Type /Annot /Subtype /Text /Rect [280 150 300 170] /Contents (A note) >> endobj
trailer << /Root 1 0 R /Size 9 >>
%%EOF
PDF

# A page turned by 90 degrees with a crop box off its origin, and a second
# page of code in Courier and text drawn turned.
pdf turned-and-code.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /CropBox [10 20 290 190] /Rotate 90
  /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << >> stream
BT /F1 18 Tf 30 150 Td (Turned page) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
6 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 7 0 R
  /Resources << /Font << /F2 8 0 R /F1 5 0 R >> >> >> endobj
7 0 obj << >> stream
BT /F2 10 Tf 10 280 Td (int main\(\) {) Tj 0 -12 Td (    return 0;) Tj 0 -12 Td (}) Tj ET
BT /F1 14 Tf 0 1 -1 0 150 20 Tm (Written upwards) Tj ET
endstream endobj
8 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Courier >> endobj
trailer << /Root 1 0 R /Size 9 >>
%%EOF
PDF

# Pages of no size and of a sliver, with text; the content compressed.
pdf odd-sizes.pdf --compress-streams=y <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 4 0 R
  /Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << >> stream
BT /F1 12 Tf 0 0 Td (Nowhere) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> endobj
6 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 2 900] /Rotate 270 /Contents 4 0 R
  /Resources << /Font << /F1 5 0 R >> >> >> endobj
trailer << /Root 1 0 R /Size 7 >>
%%EOF
PDF

# Text in a UTF-16 string and a link whose address holds a space.
pdf unicode.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R
  /Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >> endobj
4 0 obj << >> stream
BT /F1 20 Tf 10 50 Td (Caf\351 \374ber) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj
6 0 obj << /Type /Annot /Subtype /Link /Rect [10 40 190 80] /A << /S /URI /URI (http://example.org/a b) >> >> endobj
trailer << /Root 1 0 R /Size 7 >>
%%EOF
PDF

# A deck that needs a password.
qpdf --encrypt secret owner 256 -- "$out/text-and-links.pdf" "$out/locked.pdf"

# Broken decks: cut short, objects without a table, no pages, not a PDF.
head -c $(( $(stat -c %s "$out/turned-and-code.pdf") / 2 )) "$out/turned-and-code.pdf" > "$out/broken-cut.pdf"
cat > "$out/broken-no-table.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >> endobj
4 0 obj << /Length 99 >> stream
0 0 1 rg 5 5 40 40 re f
endstream endobj
trailer << /Root 1 0 R /Size 5 >>
%%EOF
PDF
pdf no-pages.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj
trailer << /Root 1 0 R /Size 3 >>
%%EOF
PDF
printf 'not a deck at all\n' > "$out/broken-text.pdf"
