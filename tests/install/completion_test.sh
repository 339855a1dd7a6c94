#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of devex, driven as bash drives it: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY compared.
#   completion_test.sh COMPLETION_FILE DEVEX_BINARY SAMPLE_ARCHIVE
set -uo pipefail
completion=$1 devex=$2 sample=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
work=$root/work
mkdir -p "$root/bin" "$work/out" "$work/old"
ln -s "$devex" "$root/bin/devex"
cp "$sample" "$work/arc.vex"
cp "$sample" "$work/Other.VEX"
: >"$work/notes.txt"
cd "$work"
PATH="$root/bin:$PATH"
export LC_ALL=C
# shellcheck source=/dev/null
source "$completion"

failures=0
# expect "WORDS..." "EXPECTED REPLIES, in C order, '|' between"
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _devex
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' completes to '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

expect "devex --" "--|--exclude|--help|--json|--no-progress|--overwrite|--progress|--quiet|--recover|--skip-existing|--stdout|--threads|--times|--update|--version"
expect "devex --j" "--json"
expect "devex --s" "--skip-existing|--stdout"
expect "devex --overwrite --u" "--update"
# The command: a letter, or a lone archive (or a directory on the way to one).
expect "devex " "Other.VEX|arc.vex|e|l|old|out|t|v|x"
expect "devex --times " "Other.VEX|arc.vex|e|l|old|out|t|v|x"
expect "devex a" "arc.vex"
# After -- nothing is an option any more.
expect "devex -- --" ""
# The archive: *.vex in any case, and directories.
expect "devex x " "Other.VEX|arc.vex|old|out"
expect "devex --update x O" "Other.VEX"
# After the archive: destination directories and the stored names.
expect "devex x arc.vex o" "old|out"
expect "devex x arc.vex d" "docs|docs/format.txt|docs/usage.txt"
expect "devex t arc.vex docs/f" "docs/format.txt"
# The archive named without its extension, as devex takes it.
expect "devex l arc r" "readme.txt"
expect "devex l Other t" "table.csv"
# Options with a value: the value is no argument of the command line, and
# nothing is offered for it; the stored names come after any options.
expect "devex --threads " ""
expect "devex --exclude " ""
expect "devex --threads 4 x " "Other.VEX|arc.vex|old|out"
expect "devex --threads 4 --exclude *.txt --quiet x arc.vex d" "docs|docs/format.txt|docs/usage.txt"
expect "devex --json --stdout --progress t arc.vex docs/f" "docs/format.txt"
# An archive that is not there gives directories only.
expect "devex x missing.vex " "old|out"

if ((failures)); then exit 1; fi
echo "completion: all cases passed"
