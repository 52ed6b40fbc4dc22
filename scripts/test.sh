#!/usr/bin/env bash
# Builds Kelvor and runs its tests on a fresh Debian machine: installs what the build and the
# tests need when it is missing, configures build/, builds everything and runs every test.
#   scripts/test.sh [CMAKE-OPTIONS...]     e.g. scripts/test.sh -DKELVOR_WERROR=ON
set -euo pipefail
cd "$(dirname "$0")/.."

# The build (cmake ninja-build g++, GoogleTest, Boost.Context for the simulation) and what the end-to-end tests run beside the
# program: socat for pseudo-terminals, relays and standard-stream links, ps (procps) to find
# processes left behind, man (man-db) to check the manual page, python3 to read the pictures as XML.
packages=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libboost-context-dev
  socat procps man-db python3)
source scripts/install_missing.sh
install_missing "${packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build
ctest --test-dir build --output-on-failure -j2
