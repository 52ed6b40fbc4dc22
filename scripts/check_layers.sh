#!/usr/bin/env bash
# Fails when a file under src/ includes from a folder its layer may not reach, so that every
# include points down the stack, whether it names the header in quotes or in angle brackets. The
# table is the stack of ARCHITECTURE.md; the layers that CMakeLists.txt links each library with
# (followed down the stack) must be exactly the table's, so that the two cannot drift apart.
#   scripts/check_layers.sh [source root]     (default: the src/ beside this script)
set -euo pipefail
root=${1:-"$(dirname "$0")/../src"}

# The folders each layer's files may include from (their own is always allowed).
declare -A may_include=(
  [platform]=""
  [records]="platform"
  [seriallink]="platform records"
  [protocol]="platform records seriallink"
  [session]="platform records seriallink protocol"
  [machine/pc]="platform"
  [machine/dos]="platform"
  [machine/host]="platform machine/pc"
  [machine/sim]="platform machine/pc"
  [soak]="platform records seriallink protocol session machine/pc machine/dos machine/sim"
)

# The layer a path inside src/ belongs to: machine/<kind> for the machines, else the first folder.
layer_of() {
  case "$1" in
    machine/*/*) echo "${1%%/*}/$(cut -d/ -f2 <<<"$1")" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;  # src/main.cpp: the top, which may include anything
  esac
}

# Project headers named in angle brackets count too.
project_folders=$(tr ' ' '\n' <<<"${!may_include[*]}" | cut -d/ -f1 | sort -u | paste -sd'|')

status=0
while IFS= read -r -d '' file; do
  relative=${file#"$root"/}
  layer=$(layer_of "$relative")
  [[ -z $layer ]] && continue
  if [[ ! -v may_include[$layer] ]]; then
    echo "$relative: folder $layer is not in the layer table of $0"
    status=1
    continue
  fi
  while IFS= read -r line; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${line#*:}")
    target_layer=$(layer_of "$target")
    [[ $target_layer == "$layer" ]] && continue
    allowed=0
    for ok in ${may_include[$layer]}; do [[ $target_layer == "$ok" ]] && allowed=1; done
    if ((!allowed)); then
      echo "$relative:${line%%:*}: includes \"$target\", from $target_layer, above or beside $layer"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<('"$project_folders"')/)' "$file" |
    sed -E 's/<([^>]+)>/"\1"/' || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

# The CMake link lists: each layer's library, followed down through the libraries it links, must
# reach exactly the layers the table allows.
cmake_lists="$root/../CMakeLists.txt"
declare -A folder_of links
while read -r library folder rest; do
  folder_of[$library]=$folder
  links[$library]=$rest
done < <(grep -oE 'kelvor_layer\(kelvor_[a-z]+ [^)]*\)' "$cmake_lists" |
  sed -E 's/^kelvor_layer\(//; s/\)$//')
reach() {
  local library=$1 next
  for next in ${links[$library]}; do
    [[ -v folder_of[$next] ]] || continue
    echo "${folder_of[$next]}"
    reach "$next"
  done
}
for library in "${!folder_of[@]}"; do
  layer=${folder_of[$library]}
  linked=$(reach "$library" | sort -u | tr '\n' ' ')
  allowed=$(tr ' ' '\n' <<<"${may_include[$layer]:-}" | sed '/^$/d' | sort -u | tr '\n' ' ')
  if [[ $linked != "$allowed" ]]; then
    echo "CMakeLists.txt: $library links down to [${linked% }], the table allows [${allowed% }]"
    status=1
  fi
done

if ((status == 0)); then echo "check_layers: every include points down"; fi
exit $status
