#!/usr/bin/env bash
# The program at the door as a Linux user meets it: --help and --version answer on standard
# output with status 0 and open no line and no file; --com1= stands for KELVOR_COM1 and wins over
# it; an unknown long option is a usage error with status 2; "/?" shows the DOS help screen as a
# run without arguments does.
source "$(dirname "$0")/lib/e2e.sh" "$1"
mkdir "$work/run"
cd "$work/run"

# run NAME [VAR=VALUE...] -- ARGS...: the program in $work/run with standard input from
# /dev/null; its standard output in NAME.out, standard error in NAME.err, status in $status.
# A line that were opened here would wait for a caller: the timeout turns that into a failure.
run() {
  local name=$1
  shift
  local variables=()
  while [[ $1 != -- ]]; do variables+=("$1"); shift; done
  shift
  status=0
  run_waited env "${variables[@]}" timeout 20 "$kelvor" "$@" > "../$name.out" 2> "../$name.err" ||
    status=$?
}
nothing_left() {
  [[ -z $(ls -A) ]] || fail "$1 left files behind: $(ls -A)"
}

for asked in --help -h "--com1=none --help"; do
  # shellcheck disable=SC2086
  run help KELVOR_COM1=listen:127.0.0.1:0 -- $asked
  [[ $status == 0 ]] || fail "$asked: status $status"
  head -n 1 ../help.out | grep -q '^Usage: kelvor ' || fail "$asked: no usage text"
  grep -q -- '--com1=LINE' ../help.out || fail "$asked: the usage text lacks --com1"
  [[ ! -s ../help.err ]] || fail "$asked: standard error: $(cat ../help.err)"
  nothing_left "$asked"
done

run version KELVOR_COM1=listen:127.0.0.1:0 -- --version
[[ $status == 0 ]] || fail "--version: status $status"
[[ $(wc -l < ../version.out) == 1 ]] || fail "--version: more than one line"
grep -Eq '^kelvor [0-9]+\.[0-9]+\.[0-9]+( |$)' ../version.out || fail "--version: $(cat ../version.out)"
nothing_left --version

for wrong in --bogus --com1 --help=1 --com9=none; do
  run wrong -- "$wrong" /S X
  [[ $status == 2 ]] || fail "$wrong: status $status, expected 2"
  [[ ! -s ../wrong.out ]] || fail "$wrong: wrote to standard output"
  head -n 1 ../wrong.err | grep -q "^kelvor: .*${wrong%%=*}" || fail "$wrong: $(cat ../wrong.err)"
  nothing_left "$wrong"
done

# --com1=none /S X is KELVOR_COM1=none /S X, also when KELVOR_COM1 says otherwise.
touch X
run by-variable KELVOR_COM1=none -- /S X
expected_status=$status
[[ $expected_status == 1 ]] || fail "KELVOR_COM1=none /S X: status $status"
grep -q "No Carrier Established." ../by-variable.out || fail "KELVOR_COM1=none: no carrier check"
run by-option KELVOR_COM1=listen:127.0.0.1:0 -- --com1=none /S X
[[ $status == "$expected_status" ]] || fail "--com1=none: status $status"
cmp -s ../by-variable.out ../by-option.out || fail "--com1=none does not run as KELVOR_COM1=none"
# --fossil is KELVOR_FOSSIL=1: the FOSSIL back end's default rate.
run fossil -- --fossil --com1=none -- /S X
tr -d '\r' < ../fossil.out | grep -x "Baud Rate: 1200" > /dev/null || fail "--fossil: not on the FOSSIL back end"
rm X

# "/?" is the help screen of a run without arguments, with its status, and makes no file.
run no-arguments -- 
run question -- "/?"
[[ $status == 1 ]] || fail "/?: status $status"
cmp -s ../no-arguments.out ../question.out || fail "/? differs from the run without arguments"
grep -q "Press any key for parameters" ../question.out || fail "/?: no help screen"
nothing_left "/?"
