#!/usr/bin/env bash
# The fields of a trace line are counted where the program is compiled: a call of TraceLine with
# as many fields as its event's words compiles, and one with a field fewer, a field more, or none
# where one is due is refused, naming the mismatch.
#   tests/compile/trace_line_fields.sh COMPILER SOURCE-ROOT
set -euo pipefail
compiler=$1
root=$2
source="$root/tests/compile/trace_line_fields.cpp"
compile() { "$compiler" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$root/src" "$@" "$source" 2>&1; }

compile > /dev/null || { echo "the right fields do not compile:"; compile; exit 1; }
for miscount in MISSING EXTRA NONE; do
  if said="$(compile -D"$miscount")"; then
    echo "$miscount: a call with the wrong fields compiled"
    exit 1
  fi
  grep -q TheFieldsGivenAreNotTheEventsFields <<< "$said" ||
    { echo "$miscount: refused for another reason:"; echo "$said"; exit 1; }
done
echo "fields counted: the right ones compile, a field fewer or more does not"
