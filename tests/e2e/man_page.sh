#!/usr/bin/env bash
# The manual page renders without a warning from man and groff, and documents every long option
# that --help lists, every environment variable and every file the program reads or writes.
source "$(dirname "$0")/lib/e2e.sh" "$1"
page="$(realpath "$(dirname "$0")/../../docs/kelvor.1")"

MANWIDTH=80 man --warnings=all -E UTF-8 -l "$page" > "$work/page.txt" 2> "$work/page.err" ||
  fail "man could not render $page: $(cat "$work/page.err")"
[[ ! -s $work/page.err ]] || fail "warnings from man:"$'\n'"$(cat "$work/page.err")"
# What man shows, without its bold and underline.
sed -i 's/.\x08//g' "$work/page.txt"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS LINES ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" "$work/page.txt" || fail "no section $section"
done
"$kelvor" --help > "$work/help.txt"
options="$(grep -oE -- '--[a-z0-9]+' "$work/help.txt" | sort -u)"
[[ -n $options ]] || fail "--help lists no long option"
for option in $options /S /R /M /Z /P /B /C /O /V /T "/?" KELVOR_COM1 KELVOR_FOSSIL KELVOR_TRACE DSZLOG KELVOR.DAT \
  KELVOR.CTL KELVOR.LOG; do
  grep -qF -- "$option" "$work/page.txt" || fail "the manual page does not mention $option"
done
