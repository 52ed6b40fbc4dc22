#!/usr/bin/env bash
# Every signal whose default action would end the process, the faults too, sent to a run waiting
# on its line: the run ends with 128 + the signal's number, says which signal ended it, and puts
# back what it changed. Once with a pseudo-terminal as the serial line (its settings come back
# exactly), once with a terminal as the standard streams (its settings come back, and O_NONBLOCK
# is cleared again on the open file that the shell shares with the program). SIGPIPE and SIGXFSZ
# sent by another process count too: only the kernel's own, for a failed write, are the write's
# failure.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# signal(7): the signals whose default action is Term or Core, the faults (ABRT, SEGV, BUS, FPE,
# ILL, TRAP, SYS) among them, as `kill` sends them from outside; then every real-time signal. (A
# fault of the program's own is FaultRestoreTest's.)
names=(HUP INT QUIT USR1 USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM PROF IO PWR
  ABRT SEGV BUS FPE ILL TRAP SYS)
numbers=()
for name in "${names[@]}"; do numbers+=("$(kill -l "$name")"); done
for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do numbers+=("$n"); done

pty_pair cable ""
stty -F "$work/cable-b" sane
line_before="$(stty -F "$work/cable-b" -g)"
pty_pair console ""
stty -F "$work/console-b" sane
exec 7<> "$work/console-b"
stdio_before="$(stty -F "$work/console-b" -g)"

# side NAME LINE ARGS...: Kelvor in $work/NAME with KELVOR_COM1=LINE, every signal at its default
# action (a shell starts a background command with SIGINT and SIGQUIT ignored); with LINE stdio,
# both standard streams are descriptor 7, this shell's own open terminal.
side() {
  local name=$1 line=$2
  shift 2
  mkdir -p "$work/$name"
  cd "$work/$name"
  if [[ $line == stdio ]]; then
    KELVOR_COM1=stdio env --default-signal "$kelvor" "$@" <&7 >&7 2> "$work/$name.err" &
  else
    KELVOR_COM1="$line" env --default-signal "$kelvor" "$@" > /dev/null 2> "$work/$name.err" &
  fi
  echo $! > "$work/$name.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/$name.status"
}

# until_changed TERMINAL SETTINGS NAME: waits until the run has taken its terminal over.
until_changed() {
  local tries=200
  while [[ $(stty -F "$1" -g) == "$2" ]]; do
    ((tries-- > 0)) || fail "$3 never set its terminal up"
    [[ ! -s $work/$3.status ]] || fail "$3 ended before the signal: $(cat "$work/$3.err")"
    sleep 0.02
  done
}

# check_end NAME NUMBER: the run ended by the signal, and said so in its one reason line.
check_end() {
  local name=$1 n=$2 expected
  expect_status "$name" $((128 + n)) 5
  if ((n >= $(kill -l RTMIN))); then
    expected="SIGRTMIN$( ((n == $(kill -l RTMIN))) || echo "\\+$((n - $(kill -l RTMIN)))")"
  else
    expected="SIG$(kill -l "$n")"
    # The same signal under its other name.
    [[ $expected != SIGIO ]] || expected="SIG(IO|POLL)"
  fi
  expect_one_reason "$name" "^kelvor: ended by $expected($|; )"
}

swept=0
for n in "${numbers[@]}"; do
  # Both runs at once: the serial line's and the stdio terminal's.
  in_group side "line-$n" "$work/cable-b" -q /R never.bin
  in_group side "stdio-$n" stdio -q /R never.bin
  wait_for_file "$work/line-$n.pid" 10
  wait_for_file "$work/stdio-$n.pid" 10
  until_changed "$work/cable-b" "$line_before" "line-$n"
  until_changed "$work/console-b" "$stdio_before" "stdio-$n"
  kill "-$n" "$(cat "$work/line-$n.pid")" "$(cat "$work/stdio-$n.pid")"
  check_end "line-$n" "$n"
  check_end "stdio-$n" "$n"
  [[ $(stty -F "$work/cable-b" -g) == "$line_before" ]] ||
    fail "signal $n: the line's settings were not put back"
  [[ $(stty -F "$work/console-b" -g) == "$stdio_before" ]] ||
    fail "signal $n: the terminal's settings were not put back"
  flags=$((8#$(sed -n 's/^flags:\t*//p' "/proc/$$/fdinfo/7")))
  ((!(flags & 8#4000))) || fail "signal $n: O_NONBLOCK was left on the shared standard streams"
  [[ ! -e $work/line-$n/NEVER.BIN && ! -e $work/stdio-$n/NEVER.BIN ]] ||
    fail "signal $n: a run that never started made a file"
  swept=$((swept + 1))
done
((swept >= 47)) || fail "only $swept signals swept"
exec 7<&-

# SIGPIPE and SIGXFSZ that the program's parent ignores stay ignored, though the program ignores
# both for its own writes too: sent from outside, they do not end the run; SIGTERM still does.
ignoring() {
  mkdir -p "$work/ignoring"
  cd "$work/ignoring"
  KELVOR_COM1="$work/cable-b" env --default-signal --ignore-signal=PIPE,XFSZ "$kelvor" -q /R never.bin \
    > /dev/null 2> "$work/ignoring.err" &
  echo $! > "$work/ignoring.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/ignoring.status"
}
in_group ignoring
wait_for_file "$work/ignoring.pid" 10
until_changed "$work/cable-b" "$line_before" ignoring
for name in PIPE XFSZ; do
  kill "-$name" "$(cat "$work/ignoring.pid")"
  # The program's answer to a signal it watches comes at once; a run still up after this time
  # did not take it as an end.
  sleep 0.5
  [[ ! -s $work/ignoring.status ]] ||
    fail "SIG$name, ignored by the parent, ended the run: $(cat "$work/ignoring.status")"
done
kill -TERM "$(cat "$work/ignoring.pid")"
check_end ignoring 15
[[ $(stty -F "$work/cable-b" -g) == "$line_before" ]] || fail "the line's settings were not put back"
