# Sourced by the scripts that set a fresh Debian machine up: install_missing PACKAGE... installs
# with apt-get those of the packages that are not installed yet (through sudo unless root).
install_missing() {
  local package missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2> /dev/null | grep -q ' installed$' ||
      missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "== installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" > /dev/null
}
