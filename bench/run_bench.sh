#!/usr/bin/env bash
# Whole-program benchmark: `devex t` against `gzip -dc` on the same bytes, and `devex t` on a large
# stored archive against `cat` of the same bytes. Runs are alternated; the best of N is reported,
# with peak memory (max RSS). Prints figures; it is not a test.
#   usage: bench/run_bench.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
devex=$build/shell/devex
mkvex=$build/tests/tools/mkvex/mkvex
work=${BENCH_DIR:-/tmp/devex-bench}
mkdir -p "$work"

# Inputs found on any Debian machine.
if [ ! -s "$work/include.tar" ]; then
  tar -cf "$work/include.tar" -C / usr/include 2>/dev/null || true
fi
if [ ! -s "$work/bin.tar" ]; then
  # A slice of /usr/bin binaries: the first files (by name) up to about 48 MB.
  (cd /usr/bin && ls -1 | while read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && echo "$f"; done |
     awk -v limit=50000000 '{ cmd="stat -c %s \"" $0 "\""; cmd | getline s; close(cmd); t+=s; if (t>limit) exit; print }' |
     tar -cf "$work/bin.tar" -T -) || true  # the listing stops early on purpose (SIGPIPE)
fi

best_of() { # command... ; prints "seconds maxrss_kb" of the fastest run
  local best="" rss=""
  for _ in $(seq "$runs"); do
    local t0 t1 t m
    t0=$(date +%s%N)
    /usr/bin/time -o "$work/time.out" -f "%M" "$@" >/dev/null 2>/dev/null </dev/null || true
    t1=$(date +%s%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", (b-a)/1e9}')
    m=$(tail -n 1 "$work/time.out")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; rss=$m; fi
  done
  echo "$best $rss"
}

mbps() { awk -v b="$1" -v t="$2" 'BEGIN{ if (t<=0) t=0.001; printf "%.0f", b/1e6/t }'; }

printf '%-12s %10s %10s %10s %9s %9s %7s %10s %10s\n' data MB devex_MB/s gzip_MB/s ratio vex_size gz_size devex_KiB gzip_KiB
for name in include bin; do
  plain=$work/$name.tar
  [ -s "$plain" ] || continue
  [ -s "$work/$name.vex" ] || (cd "$work" && "$OLDPWD/$mkvex" "$name.vex" "$name.tar" >/dev/null)
  [ -s "$work/$name.tar.gz" ] || gzip -6 -c "$plain" > "$work/$name.tar.gz"
  size=$(stat -c %s "$plain")
  # alternate the two commands run by run
  dt=""; gt=""; dm=""; gm=""
  for _ in $(seq "$runs"); do
    read -r a b < <(runs=1 best_of "$devex" t "$work/$name.vex")
    read -r c d < <(runs=1 best_of gzip -dc "$work/$name.tar.gz")
    if [ -z "$dt" ] || awk -v x="$a" -v y="$dt" 'BEGIN{exit !(x<y)}'; then dt=$a; dm=$b; fi
    if [ -z "$gt" ] || awk -v x="$c" -v y="$gt" 'BEGIN{exit !(x<y)}'; then gt=$c; gm=$d; fi
  done
  printf '%-12s %10.1f %10s %10s %9s %9s %7s %10s %10s\n' "$name" "$(awk -v s="$size" 'BEGIN{print s/1e6}')" \
    "$(mbps "$size" "$dt")" "$(mbps "$size" "$gt")" \
    "$(awk -v a="$gt" -v b="$dt" 'BEGIN{ if (b<=0) b=0.001; printf "%.2fx", a/b }')" \
    "$(stat -c %s "$work/$name.vex")" "$(stat -c %s "$work/$name.tar.gz")" "$dm" "$gm"
done

# Stored data: devex t (CRC-32 + copy) against cat of the same bytes.
plain=$work/include.tar
[ -s "$work/stored.vex" ] || (cd "$work" && "$OLDPWD/$mkvex" -m0 stored.vex include.tar >/dev/null)
st=""; ct=""
for _ in $(seq "$runs"); do
  read -r a b < <(runs=1 best_of "$devex" t "$work/stored.vex")
  read -r c d < <(runs=1 best_of cat "$work/stored.vex")
  if [ -z "$st" ] || awk -v x="$a" -v y="$st" 'BEGIN{exit !(x<y)}'; then st=$a; sm=$b; fi
  if [ -z "$ct" ] || awk -v x="$c" -v y="$ct" 'BEGIN{exit !(x<y)}'; then ct=$c; fi
done
size=$(stat -c %s "$work/stored.vex")
echo
echo "stored archive $(awk -v s="$size" 'BEGIN{printf "%.1f", s/1e6}') MB: devex t $(mbps "$size" "$st") MB/s (peak ${sm} KiB), cat $(mbps "$size" "$ct") MB/s"
if [ -x "$build/bench/crc_bench" ]; then
  echo
  "$build/bench/crc_bench"
fi
