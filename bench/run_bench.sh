#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-program benchmark on six corpora: a tar of /usr/include, /usr/bin binaries, 20,000 small files
# (an archive that is not solid and a solid one), incompressible data and one large text file of
# 300 MB (where all threads cannot help: the decoder on one core). On the same content it times
#   devex t with one thread and with all threads  against  gzip -dc, libdeflate-gunzip -c, zstd -dc
#   devex x with one thread and with all threads   against  tar -xzf, tar -xf (a tar that decodes nothing)
# in one run that alternates the commands round by round, and prints for each command the median
# wall time, MB/s of plain output, the ratio against devex and the peak memory (largest max RSS).
# Where files can be shared out, devex t and x also run on 1, 2, 4, 8 and all threads in the same
# rounds (a table of medians and speed-ups); after the timed rounds, one run of each extractor
# under strace -f -c gives the system calls per file of x.
# It prints figures; it is not a test. The corpora are built once in $BENCH_DIR.
#   usage: [BENCH_CORPORA="include small-solid"] bench/run_bench.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-7}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "rounds: a number of 1 or more, not $rounds" >&2; exit 1; }
devex=$build/shell/devex
mkvex=$build/tests/tools/mkvex/mkvex
work=${BENCH_DIR:-/tmp/devex-bench}
for tool in "$devex" "$mkvex"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (scripts/build.sh)" >&2; exit 1; }
done

# The peers and the timer, from Debian packages.
packages=(gzip zstd libdeflate-tools tar time coreutils strace)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi

# BENCH_CORPORA picks some of the corpora, to measure one case quickly.
all_corpora=(include bin small small-solid random large)
corpora=()
read -r -a corpora <<< "${BENCH_CORPORA:-${all_corpora[*]}}"
((${#corpora[@]})) || corpora=("${all_corpora[@]}")
for c in "${corpora[@]}"; do
  [[ " ${all_corpora[*]} " == *" $c "* ]] || { echo "unknown corpus $c (one of: ${all_corpora[*]})" >&2; exit 1; }
done
wants() { [[ " ${corpora[*]} " == *" $1 "* ]]; }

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

# The small files and the large one are cut from the staged headers.
if [ ! -d include/src ] && { wants include || { { wants small || wants small-solid; } && [ ! -d small/src ]; } ||
                             { wants large && [ ! -d large/src ]; }; }; then
  echo "staging /usr/include ..." >&2
  (cd / && find usr/include -type f | sort | fitting_names) | stage include/src /
fi
if wants bin && [ ! -d bin/src ]; then
  echo "staging /usr/bin ..." >&2
  # Binaries by name, up to about 48 MB.
  (cd / && find usr/bin -maxdepth 1 -type f | sort | fitting_names | while IFS= read -r f; do
     s=$(stat -c %s "/$f"); t=$(( ${t:-0} + s )); [ "$t" -gt 48000000 ] && break; echo "$f"; done) |
    stage bin/src /
fi
if { wants small || wants small-solid; } && [ ! -d small/src ]; then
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
fi
# The solid archive holds the same files.
if wants small-solid && [ ! -e small-solid ]; then ln -sfn small small-solid; fi
if wants large && [ ! -d large/src ]; then
  echo "making one large text file ..." >&2
  mkdir -p large/src
  # The staged headers one after another, as often as it takes, cut at 300 MB.
  find include/src -type f -print0 | sort -z > large.list
  for _ in $(seq 1 100); do xargs -0 cat < large.list || break; done 2>/dev/null |
    head -c 300000000 > large/src/large.txt || true
  rm -f large.list
fi
if wants random && [ ! -d random/src ]; then
  echo "making incompressible data ..." >&2
  mkdir -p random/src/random
  for i in $(seq -w 1 16); do head -c 4000000 /dev/urandom > "random/src/random/r$i.bin"; done
fi

for c in "${corpora[@]}"; do
  [ -s "$c.vex" ] || (cd "$c/src" && "$mkvex" $([ "$c" = small-solid ] && echo -s) "$work/$c.vex" ./* >/dev/null)
  [ -s "$c.tar.gz" ] || tar -czf "$c.tar.gz" -C "$c/src" .
  [ -s "$c.tar" ] || tar -cf "$c.tar" -C "$c/src" .
  [ -s "$c.tar.zst" ] || (tar -cf - -C "$c/src" . | zstd -q -c > "$c.tar.zst")
done

threads=$(nproc)
# An extractor without --threads runs its one sequential path only.
threaded=yes
"$devex" --threads 1 l "${corpora[0]}.vex" >/dev/null 2>&1 </dev/null || threaded=no

# Thread counts of the scaling table: powers of two below the core count, then all cores.
counts=()
if [ "$threaded" = yes ]; then
  for n in 1 2 4 8; do if ((n < threads)); then counts+=("$n"); fi; done
  counts+=("$threads")
fi

# Where strace cannot trace (no ptrace in a container), the system calls are left out.
traced=yes
strace -f -c -o /dev/null -- true >/dev/null 2>&1 </dev/null || traced=no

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
# a over b: a command's time over devex's, or one thread's time over n threads'.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b < 1) b = 1; printf "%.2fx", a/b }'; }

# System calls per file of x: one run of each extractor under strace -f -c, after the timed
# rounds so that strace's own cost is in no figure. Rows: all calls, those a file costs an
# extractor, then the most frequent ones of each extractor.
syscalls() {
  local c=$1 files=$2 i
  local -a labels=() runs=() traces=()
  if [ "$threaded" = yes ]; then
    labels+=("devex x, 1 thread"); runs+=("$devex --threads 1 x $work/$c.vex")
    labels+=("devex x, $threads threads")
  else
    labels+=("devex x")
  fi
  runs+=("$devex x $work/$c.vex")
  labels+=("tar -xzf"); runs+=("tar -xzf $work/$c.tar.gz")
  for ((i = 0; i < ${#runs[@]}; i++)); do
    rm -rf out && mkdir out
    traces+=("$work/strace.$i")
    rm -f "${traces[i]}"
    # -S calls: the summary sorted by count, most frequent first.
    (cd out && strace -f -c -S calls -o "${traces[i]}" -- ${runs[i]} >/dev/null 2>&1 </dev/null) || true
  done
  rm -rf out
  printf '  system calls per file of x (one run under strace -f -c, not timed; tar with its gzip)\n'
  awk -v files="$files" -v labels="$(IFS=$'\t'; echo "${labels[*]}")" -v top=6 '
    FNR == 1 { f++; d = 0 }
    /^-+ -+/ { d++; next }
    d == 1 && NF >= 5 { n[f, $NF] = $4; if (++k[f] <= top) order[f, k[f]] = $NF }
    d == 2 && $NF == "total" { total[f] = $4 }
    END {
      nf = split(labels, label, "\t")
      printf "  %-16s", "call"
      for (i = 1; i <= nf; i++) printf " %20s", label[i]
      printf "\n  %-16s", "all"
      for (i = 1; i <= nf; i++) printf " %20s", (i in total) ? sprintf("%.2f", total[i] / files) : "-"
      printf "\n"
      nr = split("openat close newfstatat linkat write mkdirat", rows, " ")
      for (r = 1; r <= nr; r++) seen[rows[r]] = 1
      for (i = 1; i <= nf; i++)
        for (j = 1; j <= top; j++)
          if ((i, j) in order && !(order[i, j] in seen)) { seen[order[i, j]] = 1; rows[++nr] = order[i, j] }
      for (r = 1; r <= nr; r++) {
        printf "  %-16s", rows[r]
        for (i = 1; i <= nf; i++) printf " %20.2f", n[i, rows[r]] / files
        printf "\n"
      }
    }' "${traces[@]}"
  rm -f "${traces[@]}"
}

run_corpus() {
  local c=$1 names=() cmds=() i r n k
  local -A at=()
  local plain files
  plain=$(find "$c/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  files=$(find "$c/src" -type f | wc -l)
  # A command by key: t1 and t are devex t on one thread and on all, x1 and x the same for x.
  add() { at[$1]=${#cmds[@]}; names+=("$2"); cmds+=("$3"); }
  if [ "$threaded" = yes ]; then
    add t1 "devex t, 1 thread" "$devex --threads 1 t $c.vex"
    add t "devex t, $threads threads" "$devex t $c.vex"
  else
    add t "devex t" "$devex t $c.vex"
  fi
  add gzip "gzip -dc" "gzip -dc $c.tar.gz"
  add libdeflate "libdeflate-gunzip -c" "libdeflate-gunzip -c $c.tar.gz"
  add zstd "zstd -dc" "zstd -dc $c.tar.zst"
  if [ "$threaded" = yes ]; then add x1 "devex x, 1 thread" "X $devex --threads 1 x $work/$c.vex"; fi
  add x "devex x" "X $devex x $work/$c.vex"
  add tarz "tar -xzf" "X tar -xzf $work/$c.tar.gz"
  add tar "tar -xf" "X tar -xf $work/$c.tar"
  # One file cannot be shared out between threads: no scaling for the large one.
  local scaled=no
  if [ "$c" != large ] && ((${#counts[@]} > 1)); then
    scaled=yes
    for n in "${counts[@]}"; do
      if ((n == 1 || n == threads)); then continue; fi
      add "t$n" "devex t, $n threads" "$devex --threads $n t $c.vex"
      add "x$n" "devex x, $n threads" "X $devex --threads $n x $work/$c.vex"
    done
  fi

  # The extractors must agree with the source before anything is timed.
  local opt checks=("")
  if [ "$threaded" = yes ]; then checks+=("--threads 1"); fi
  for opt in "${checks[@]}"; do
    rm -rf out && mkdir out
    (cd out && "$devex" $opt x "$work/$c.vex" >/dev/null </dev/null) || { echo "$c: devex $opt x failed" >&2; return 1; }
    diff -r out "$c/src" >/dev/null || { echo "$c: devex $opt x differs from the source" >&2; return 1; }
  done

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
  for ((i = 0; i < ${#cmds[@]}; i++)); do us[i]=$(printf '%s' "${times[i]}" | median); done
  local t mb peak r1 r2 devexT=${us[${at[t]}]} devexT1 devexX=${us[${at[x]}]}
  devexT1=${us[${at[t1]:-${at[t]}}]}
  for k in t1 t gzip libdeflate zstd x1 x tarz tar; do
    [ -n "${at[$k]:-}" ] || continue
    i=${at[$k]}
    peak=$(printf '%s' "${mems[i]}" | largest)
    t=$(awk -v u="${us[i]}" 'BEGIN{printf "%.3f", u/1e6}')
    mb=$(awk -v b="$plain" -v u="${us[i]}" 'BEGIN{ if (u < 1) u = 1; printf "%.0f", b/u }')
    # A ratio is the command's time over devex's: above 1x, devex is faster.
    case $k in
      x | x1) r1=""; r2="" ;;
      tarz | tar) r1=$(ratio "${us[i]}" "$devexX"); r2="" ;;
      *) r1=$(ratio "${us[i]}" "$devexT"); r2=$(ratio "${us[i]}" "$devexT1") ;;
    esac
    printf '  %-26s %9s %7s %9s %13s %13s\n' "${names[i]}" "$t" "$mb" \
      "$(awk -v k="$peak" 'BEGIN{printf "%.1f", k/1024}')" "$r1" "$r2"
  done

  if [ "$scaled" = yes ]; then
    local kt kx x1=${us[${at[x1]}]}
    printf '  %-26s %11s %9s %11s %9s\n' threads "t median s" speed-up "x median s" speed-up
    for n in "${counts[@]}"; do
      kt=t$n; kx=x$n
      if ((n == 1)); then kt=t1; kx=x1; elif ((n == threads)); then kt=t; kx=x; fi
      printf '  %-26s %11s %9s %11s %9s\n' "$n" \
        "$(awk -v u="${us[${at[$kt]}]}" 'BEGIN{printf "%.3f", u/1e6}')" "$(ratio "${us[${at[t1]}]}" "${us[${at[$kt]}]}")" \
        "$(awk -v u="${us[${at[$kx]}]}" 'BEGIN{printf "%.3f", u/1e6}')" "$(ratio "$x1" "${us[${at[$kx]}]}")"
    done
    # The tars beside devex x on one thread: above 1x, the tar is faster.
    for k in tarz tar; do
      printf '  %-26s %11s %9s %11s %9s\n' "${names[at[$k]]}" "" "" \
        "$(awk -v u="${us[${at[$k]}]}" 'BEGIN{printf "%.3f", u/1e6}')" "$(ratio "$x1" "${us[${at[$k]}]}")"
    done
  fi

  if [ "$traced" = yes ]; then syscalls "$c" "$files"; fi
}

echo "devex benchmark: $rounds alternating rounds, medians; $threads cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
[ "$threaded" = yes ] || echo "(this devex has no --threads: one sequential row)"
[ -z "${BENCH_CORPORA:-}" ] || echo "corpora: ${corpora[*]}"
echo "ratios: the command's time over devex t (all threads, and one thread) or over devex x (for tar -xzf"
echo "and tar -xf); above 1x devex is faster. Peak: the largest max RSS of a run."
if ((${#counts[@]} > 1)) && [[ " ${corpora[*]} " != " large " ]]; then
  echo "threads: devex t and x on n threads, timed in the same rounds; speed-up: one thread's median"
  echo "over n threads' (for the tars: devex x on one thread over the tar; above 1x the tar is faster)."
fi
[ "$traced" = yes ] || echo "(strace cannot trace here: no system calls per file)"
for c in "${corpora[@]}"; do run_corpus "$c"; done
if [ -x "$build/bench/crc_bench" ]; then
  echo
  "$build/bench/crc_bench"
fi
