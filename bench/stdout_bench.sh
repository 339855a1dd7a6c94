#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Extraction to standard output against a test of the same archive: one file of 1 GB (text that
# compresses well) and the same file stored. For each, in rounds that alternate the commands, it
# prints the median wall time, MB/s of plain output and the peak memory (max RSS) of
#   devex t ARCHIVE
#   devex --stdout x ARCHIVE > /dev/null
#   devex --stdout x ARCHIVE | cat > /dev/null      (through a pipe)
# It prints figures; it is not a test. The archives are built once in $BENCH_DIR.
#   usage: bench/stdout_bench.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
devex=$build/shell/devex
mkvex=$build/tests/tools/mkvex/mkvex
work=${BENCH_DIR:-/tmp/devex-bench}/stdout
for tool in "$devex" "$mkvex"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (scripts/build.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

size=$((1000 * 1000 * 1000))
if [ ! -f src/big.txt ]; then
  mkdir -p src
  echo "making 1 GB of text ..." >&2
  # Numbered lines of words: compressible, not trivially.
  awk 'BEGIN { split("archive volume header window literal match rank table solid data vex of the", w, " ");
               for (i = 0; ; i++) { printf "%d %s %s %s\n", i, w[i % 13 + 1], w[(i * 7) % 13 + 1], w[(i * 5) % 13 + 1] } }' |
    head -c "$size" >src/big.tmp || true  # awk ends by SIGPIPE once head has enough
  [ "$(stat -c %s src/big.tmp)" -eq "$size" ] && mv src/big.tmp src/big.txt
fi
[ -f packed.vex ] || (cd src && "$mkvex" ../packed.vex big.txt >/dev/null)
[ -f stored.vex ] || (cd src && "$mkvex" -m0 ../stored.vex big.txt >/dev/null)

# One timed run: wall seconds and max RSS in kB.
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -v -o "$log" bash -c "$1" >/dev/null 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %d\n", wall, rss }' "$log"
  rm -f "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for archive in packed stored; do
  declare -A walls=() peaks=()
  commands=("t" "stdout" "pipe")
  for ((r = 0; r < rounds; r++)); do
    for c in "${commands[@]}"; do
      case $c in
        t) line="'$devex' t $archive.vex" ;;
        stdout) line="'$devex' --stdout x $archive.vex >/dev/null" ;;
        pipe) line="'$devex' --stdout x $archive.vex | cat >/dev/null" ;;
      esac
      read -r wall rss < <(measure "$line")
      walls[$c]+="$wall "
      [ "${peaks[$c]:-0}" -lt "$rss" ] && peaks[$c]=$rss
    done
  done
  echo "$archive.vex (one file of 1 GB, $(du -m $archive.vex | cut -f1) MB packed), median of $rounds:"
  for c in "${commands[@]}"; do
    m=$(printf '%s\n' ${walls[$c]} | median)
    case $c in
      t) label="devex t" ;;
      stdout) label="devex --stdout x > /dev/null" ;;
      pipe) label="devex --stdout x | cat > /dev/null" ;;
    esac
    awk -v l="$label" -v m="$m" -v s="$size" -v p="${peaks[$c]}" \
      'BEGIN { printf "  %-36s %7.2f s %8.1f MB/s   peak %6.1f MB\n", l, m, s / m / 1e6, p / 1024 }'
  done
  unset walls peaks
done
