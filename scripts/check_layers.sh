#!/usr/bin/env bash
# Fails when a file under src/ includes from a folder its layer may not reach, so that every
# include points down the stack. The table is the stack of ARCHITECTURE.md; CMakeLists.txt links
# the same layers.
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
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((status == 0)); then echo "check_layers: every include points down"; fi
exit $status
