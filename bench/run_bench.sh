#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-program benchmark on six corpora: a tar of /usr/include, /usr/bin binaries, 20,000 small files
# (an archive that is not solid and a solid one), incompressible data and one large text file of
# 300 MB (where all threads cannot help: the decoder on one core). On the same content it times
#   devex t with one thread and with all threads  against  gzip -dc, libdeflate-gunzip -c, zstd -dc
#   devex x (all threads)                          against  tar -xzf
# in one run that alternates the commands round by round, and prints for each command the median
# wall time, MB/s of plain output, the ratio against devex and the peak memory (largest max RSS).
# It prints figures; it is not a test. The corpora are built once in $BENCH_DIR.
#   usage: bench/run_bench.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-7}
devex=$build/shell/devex
mkvex=$build/tests/tools/mkvex/mkvex
work=${BENCH_DIR:-/tmp/devex-bench}
for tool in "$devex" "$mkvex"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (scripts/build.sh)" >&2; exit 1; }
done

# The peers and the timer, from Debian packages.
packages=(gzip zstd libdeflate-tools tar time coreutils)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi

mkdir -p "$work"
cd "$work"

# Copies the listed files (relative to $2) below $1 under lower-case names: an MS-DOS archive
# stores names lower-cased, so both sides must hold the same names.
stage() {
  local into=$1 from=$2 path lower
  mkdir -p "$into"
  while IFS= read -r path; do
    lower=$(printf '%s' "$path" | tr 'A-Z' 'a-z')
    mkdir -p "$into/$(dirname "$lower")"
    cp "$from/$path" "$into/$lower"
  done
}

# Names must fit the extractor's 79-character paths and differ in more than case; names with
# more than one dot are left out so that the corpora stay those of the figures in the README.
fitting_names() {
  awk 'length($0) <= 70' | grep -E '^[A-Za-z0-9._/+-]+$' | grep -vE '\.[^/]*\.[^/]*$' |
    awk '{ l = tolower($0); if (!(l in seen)) { seen[l] = 1; print } }'
}

if [ ! -d include/src ]; then
  echo "staging /usr/include ..." >&2
  (cd / && find usr/include -type f | sort | fitting_names) | stage include/src /
fi
if [ ! -d bin/src ]; then
  echo "staging /usr/bin ..." >&2
  # Binaries by name, up to about 48 MB.
  (cd / && find usr/bin -maxdepth 1 -type f | sort | fitting_names | while IFS= read -r f; do
     s=$(stat -c %s "/$f"); t=$(( ${t:-0} + s )); [ "$t" -gt 48000000 ] && break; echo "$f"; done) |
    stage bin/src /
fi
if [ ! -d small/src ]; then
  echo "making 20,000 small files ..." >&2
  find include/src -type f -name '*.h' -print0 | sort -z | xargs -0 cat > small.text
  for d in $(seq 0 199); do
    dir=small/src/small/d$(printf %03d "$d")
    mkdir -p "$dir"
    # 100 files of 0.5 to 4 KB each, cut at line ends.
    dd if=small.text of=small.slice iflag=skip_bytes,count_bytes bs=64K skip=$(( d * 200000 )) \
       count=$(( (d % 8 + 1) * 50000 )) status=none
    (cd "$dir" && split -n l/100 -d -a 3 --additional-suffix=.h "$work/small.slice" f)
  done
  rm -f small.text small.slice
  ln -sfn small small-solid
fi
if [ ! -d large/src ]; then
  echo "making one large text file ..." >&2
  mkdir -p large/src
  # The staged headers one after another, as often as it takes, cut at 300 MB.
  find include/src -type f -print0 | sort -z > large.list
  for _ in $(seq 1 100); do xargs -0 cat < large.list || break; done 2>/dev/null |
    head -c 300000000 > large/src/large.txt || true
  rm -f large.list
fi
if [ ! -d random/src ]; then
  echo "making incompressible data ..." >&2
  mkdir -p random/src/random
  for i in $(seq -w 1 16); do head -c 4000000 /dev/urandom > "random/src/random/r$i.bin"; done
fi

corpora=(include bin small small-solid random large)
for c in "${corpora[@]}"; do
  [ -s "$c.vex" ] || (cd "$c/src" && "$mkvex" $([ "$c" = small-solid ] && echo -s) "$work/$c.vex" ./* >/dev/null)
  [ -s "$c.tar.gz" ] || tar -czf "$c.tar.gz" -C "$c/src" .
  [ -s "$c.tar.zst" ] || (tar -cf - -C "$c/src" . | zstd -q -c > "$c.tar.zst")
done

threads=$(nproc)
# An extractor without --threads runs its one sequential path only.
threaded=yes
"$devex" --threads 1 l random.vex >/dev/null 2>&1 </dev/null || threaded=no

# One timed run: wall seconds (monotonic enough for runs of 10 ms and more) and max RSS in KiB.
timed() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o "$work/time.out" -f "%M" "$@" >/dev/null 2>&1 </dev/null || true
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$work/time.out")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { sort -n | tail -n 1; }

run_corpus() {
  local c=$1 names=() cmds=() i r
  local plain files
  plain=$(find "$c/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  files=$(find "$c/src" -type f | wc -l)
  if [ "$threaded" = yes ]; then
    names+=("devex t, 1 thread"); cmds+=("$devex --threads 1 t $c.vex")
    names+=("devex t, $threads threads"); cmds+=("$devex t $c.vex")
  else
    names+=("devex t"); cmds+=("$devex t $c.vex")
  fi
  names+=("gzip -dc"); cmds+=("gzip -dc $c.tar.gz")
  names+=("libdeflate-gunzip -c"); cmds+=("libdeflate-gunzip -c $c.tar.gz")
  names+=("zstd -dc"); cmds+=("zstd -dc $c.tar.zst")
  names+=("devex x"); cmds+=("X $devex x $work/$c.vex")
  names+=("tar -xzf"); cmds+=("X tar -xzf $work/$c.tar.gz")

  # The extractors must agree with the source before anything is timed.
  rm -rf out && mkdir out
  (cd out && "$devex" x "$work/$c.vex" >/dev/null </dev/null) || { echo "$c: devex x failed" >&2; return 1; }
  diff -r out "$c/src" >/dev/null || { echo "$c: devex x differs from the source" >&2; return 1; }

  local -a times mems us
  for ((i = 0; i < ${#cmds[@]}; i++)); do times[i]=""; mems[i]=""; done
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#cmds[@]}; i++)); do
      local cmd=${cmds[i]} out
      if [[ $cmd == X\ * ]]; then
        rm -rf out && mkdir out
        out=$(cd out && timed ${cmd#X })
      else
        out=$(timed $cmd)
      fi
      times[i]+="${out% *}"$'\n'
      mems[i]+="${out#* }"$'\n'
    done
  done
  rm -rf out

  printf '\n%s: %d files, %.1f MB; vex %.1f MB, gz %.1f MB, zst %.1f MB\n' "$c" "$files" \
    "$(awk -v b="$plain" 'BEGIN{print b/1e6}')" "$(awk -v b="$(stat -c %s "$c.vex")" 'BEGIN{print b/1e6}')" \
    "$(awk -v b="$(stat -c %s "$c.tar.gz")" 'BEGIN{print b/1e6}')" "$(awk -v b="$(stat -c %s "$c.tar.zst")" 'BEGIN{print b/1e6}')"
  printf '  %-26s %9s %7s %9s %13s %13s\n' command "median s" "MB/s" "peak MiB" "vs devex t" "vs devex t 1"
  local t mb peak devexT="" devexT1="" devexX="" r1 r2
  for ((i = 0; i < ${#cmds[@]}; i++)); do
    us[i]=$(printf '%s' "${times[i]}" | median)
    case ${names[i]} in
      "devex t, 1 thread") devexT1=${us[i]} ;;
      "devex t"*) devexT=${us[i]} ;;
      "devex x") devexX=${us[i]} ;;
    esac
  done
  [ -n "$devexT1" ] || devexT1=$devexT
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b < 1) b = 1; printf "%.2fx", a/b }'; }
  for ((i = 0; i < ${#cmds[@]}; i++)); do
    peak=$(printf '%s' "${mems[i]}" | largest)
    t=$(awk -v u="${us[i]}" 'BEGIN{printf "%.3f", u/1e6}')
    mb=$(awk -v b="$plain" -v u="${us[i]}" 'BEGIN{ if (u < 1) u = 1; printf "%.0f", b/u }')
    # A ratio is the command's time over devex's: above 1x, devex is faster.
    case ${names[i]} in
      "devex x") r1=""; r2="" ;;
      "tar -xzf") r1=$(ratio "${us[i]}" "$devexX"); r2="" ;;
      *) r1=$(ratio "${us[i]}" "$devexT"); r2=$(ratio "${us[i]}" "$devexT1") ;;
    esac
    printf '  %-26s %9s %7s %9s %13s %13s\n' "${names[i]}" "$t" "$mb" \
      "$(awk -v k="$peak" 'BEGIN{printf "%.1f", k/1024}')" "$r1" "$r2"
  done
}

echo "devex benchmark: $rounds alternating rounds, medians; $threads cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
[ "$threaded" = yes ] || echo "(this devex has no --threads: one sequential row)"
echo "ratios: the command's time over devex t (all threads, and one thread) or over devex x (for tar -xzf);"
echo "above 1x devex is faster. Peak: the largest max RSS of a run."
for c in "${corpora[@]}"; do run_corpus "$c"; done
if [ -x "$build/bench/crc_bench" ]; then
  echo
  "$build/bench/crc_bench"
fi
