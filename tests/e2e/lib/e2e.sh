# Shared by the end-to-end scripts: a scratch directory, Kelvor processes run in the background
# with their consoles, exit statuses and process ids kept as files, and checks that print both
# consoles when they fail. Source it with the kelvor binary's path as $1.
#
# Every process a script starts in the background runs in a process group of its own, so that
# the clean-up can end the program itself and whatever it started (socat's commands, a subshell's
# kelvor), not just the shell around it. The clean-up runs on every way out: a check that fails,
# a command that fails under `set -e`, the end of the script, and SIGINT, SIGTERM or SIGHUP.
set -euo pipefail

kelvor="$(realpath "$1")"
# Where the program's users keep their files: a path with blanks and letters beyond ASCII.
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvor e2e Загрузки ß.XXXXXX")"
process_groups=()

# in_group COMMAND...: runs COMMAND (a program or a function) in the background in a new process
# group, standard input from /dev/null, and sets group_pid to its process id, which is also the
# group's id.
in_group() {
  set -m
  "$@" < /dev/null &
  group_pid=$!
  set +m
  process_groups+=("$group_pid")
}

# run_waited COMMAND...: runs COMMAND as in_group does and waits for it, giving its exit status.
# Unlike a command in the foreground, the wait gives way to a signal at once, so the clean-up is
# not held up by a long run.
run_waited() {
  in_group "$@"
  local status=0
  wait "$group_pid" || status=$?
  return "$status"
}

# The members of a process group that still run (a zombie has already ended).
group_alive() {
  ps -eo pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# end_groups: SIGTERM to every group, so that a Kelvor closes its port and gives its device back
# as at any end; SIGKILL to whatever still runs two seconds later.
end_groups() {
  local group tries=40 live
  for group in "${process_groups[@]}"; do kill -TERM -- "-$group" 2> /dev/null || true; done
  while ((tries-- > 0)); do
    live=0
    for group in "${process_groups[@]}"; do
      if group_alive "$group"; then live=1; fi
    done
    ((live)) || break
    sleep 0.05
  done
  for group in "${process_groups[@]}"; do kill -KILL -- "-$group" 2> /dev/null || true; done
  wait 2> /dev/null || true
}

cleanup() {
  trap - EXIT INT TERM HUP
  set +e
  end_groups
  rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the script with the status a shell gives it; the EXIT trap then cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "FAIL: $*" >&2
  local side
  for side in "$work"/*.console; do
    [[ -e $side ]] || continue
    echo "---- $(basename "$side" .console): console and standard error" >&2
    tr -d '\r' < "$side" | sed 's/Bytes Transferred: [0-9]* *//g' | tail -25 >&2 || true
    [[ ! -s ${side%.console}.err ]] || cat "${side%.console}.err" >&2
  done
  exit 1
}

# A file of `size` bytes that no other run shares.
random_file() { head -c "$2" /dev/urandom > "$1"; }
# A file of `size` bytes all 0xFF, the byte telnet must double.
ff_file() { head -c "$2" /dev/zero | tr '\0' '\377' > "$1"; }

# run_kelvor NAME LINE ARGS...: runs Kelvor in $work/NAME with KELVOR_COM1=LINE in the
# background. Its console goes to $work/NAME.console, standard error to $work/NAME.err, its
# process id to $work/NAME.pid and, once it ends, its exit status to $work/NAME.status.
run_kelvor() {
  local name=$1
  mkdir -p "$work/$name"
  in_group kelvor_side "$@"
  wait_for_file "$work/$name.pid" 10
}
kelvor_side() {
  local name=$1 line=$2
  shift 2
  cd "$work/$name"
  KELVOR_COM1="$line" "$kelvor" "$@" > "$work/$name.console" 2> "$work/$name.err" &
  echo $! > "$work/$name.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/$name.status"
}

# wait_for_file PATH SECONDS: until the file exists and is not empty.
wait_for_file() {
  local path=$1 tries=$(($2 * 20))
  while [[ ! -s $path ]]; do
    ((tries-- > 0)) || fail "no $path after $2 s"
    sleep 0.05
  done
}

# listen_port NAME: the port a listening Kelvor reports on standard error.
listen_port() {
  local tries=200 port=""
  while [[ -z $port ]]; do
    ((tries-- > 0)) || fail "$1 did not report a listening port"
    port="$(sed -n 's/.*waiting for a connection on .* port \([0-9]*\)$/\1/p' "$work/$1.err")"
    [[ -n $port ]] || sleep 0.05
  done
  echo "$port"
}

# expect_status NAME STATUS [SECONDS]: waits for the run to end and checks its exit status.
expect_status() {
  local name=$1 expected=$2 seconds=${3:-150}
  local tries=$((seconds * 10))
  while [[ ! -s $work/$name.status ]]; do
    if ((tries-- <= 0)); then
      kill "$(cat "$work/$name.pid")" 2>/dev/null || true
      fail "$name still running after $seconds s"
    fi
    sleep 0.1
  done
  local status
  status="$(cat "$work/$name.status")"
  [[ $status == "$expected" ]] || fail "$name ended with status $status, expected $expected"
}

# expect_console NAME TEXT: the console of NAME shows TEXT.
expect_console() {
  grep -qF -- "$2" "$work/$1.console" || fail "$1's console lacks: $2"
}

# expect_one_reason NAME PATTERN: standard error of NAME holds exactly one reason line (a line
# behind "kelvor: " other than a listen: line's announcement), and it matches PATTERN (grep -E).
expect_one_reason() {
  local reasons
  reasons="$(grep '^kelvor: ' "$work/$1.err" | grep -v ': waiting for a connection on ' || true)"
  [[ $(printf '%s' "$reasons" | grep -c '^') == 1 ]] ||
    fail "$1: not exactly one reason line on standard error: $(cat "$work/$1.err")"
  grep -Eq -- "$2" <<< "$reasons" || fail "$1: the reason does not match $2: $reasons"
}

expect_same() {
  cmp -s "$1" "$2" || fail "$2 differs from $1"
}

# A transfer that went through: status 0 and both closing lines.
expect_complete() {
  expect_status "$1" 0
  expect_console "$1" "Transfer Complete."
  expect_console "$1" "Exit Code: 0"
}

# pty_pair NAME [OPTIONS]: a pseudo-terminal pair joined by socat, reached at $work/NAME-a and
# $work/NAME-b, as a null-modem cable joins two serial ports.
pty_pair() {
  local name=$1 options=${2:-,raw,echo=0}
  in_group socat "pty,link=$work/$name-a$options" "pty,link=$work/$name-b$options" \
    2> "$work/socat-$name.err"
  echo "$group_pid" > "$work/socat-$name.pid"
  local tries=200
  until [[ -e $work/$name-a && -e $work/$name-b ]]; do
    ((tries-- > 0)) || fail "socat made no pseudo-terminals"
    sleep 0.05
  done
}

# sh_quote TEXT: TEXT in single quotes for /bin/sh, whatever it holds (blanks, letters beyond
# ASCII, which bash's %q may quote in a form only bash reads).
sh_quote() {
  local text=${1//\'/\'\\\'\'}
  printf "'%s'" "$text"
}

# socat_escape TEXT: TEXT with a backslash before each character socat's address parser takes
# for itself (its own quotes and escapes, the option comma, the colon, brackets), so that a
# SYSTEM: command reaches the shell as written.
socat_escape() {
  printf '%s' "$1" | sed -e 's/[]\\"'"'"',:!()[{}]/\\&/g'
}

# stdio_pair NAME-A NAME-B ARGS-A -- ARGS-B: runs both ends under one socat with KELVOR_COM1 set
# to $stdio_line (stdio unless set), each in $work/NAME with its console (standard error) in
# $work/NAME.console; a hex dump of what passed between them in $work/socat-NAME-A.err.
# $stdio_address (",pipes", say) is added to both of socat's SYSTEM addresses: by default each
# command's standard input and output are one socket.
stdio_pair() {
  local a=$1 b=$2
  shift 2
  local args_a=() args_b=()
  while [[ $1 != -- ]]; do args_a+=("$1"); shift; done
  shift
  args_b=("$@")
  mkdir -p "$work/$a" "$work/$b"
  side() {
    local name=$1 command argument
    shift
    command="cd $(sh_quote "$work/$name") && $(sh_quote "$kelvor")"
    for argument in "$@"; do command+=" $(sh_quote "$argument")"; done
    command+=" 2> $(sh_quote "$work/$name.console"); echo \$? > $(sh_quote "$work/$name.status")"
    socat_escape "$command"
  }
  # socat starts each command with standard input and output on its end of the link; when one
  # side ends, the other sees the end of its input within socat's half-close timeout.
  KELVOR_COM1="${stdio_line:-stdio}" in_group socat -x -t 30 "SYSTEM:$(side "$a" "${args_a[@]}")${stdio_address:-}" \
    "SYSTEM:$(side "$b" "${args_b[@]}")${stdio_address:-}" 2> "$work/socat-$a.err"
  echo "$group_pid" > "$work/$a.pid"
  echo "$group_pid" > "$work/$b.pid"
}

# socat_bytes DUMP: the bytes a `socat -x` dump shows passing, both directions run together.
socat_bytes() {
  grep -v '^[<>] ' "$1" | xxd -r -p
}

# relay NAME PORT [SOCAT-OPTIONS]: a TCP relay to 127.0.0.1:PORT, as a network between two
# machines; sets relay_port to the port it listens on. Its process id is in $work/relay-NAME.pid
# and its log (with -x, a hex dump of what passed) in $work/relay-NAME.err.
relay() {
  local name=$1 port=$2
  shift 2
  # The log exists before the relay starts, so that reading it for the port never races socat.
  : > "$work/relay-$name.err"
  in_group socat -d -d "$@" TCP-LISTEN:0,bind=127.0.0.1 "TCP:127.0.0.1:$port" \
    > /dev/null 2> "$work/relay-$name.err"
  echo "$group_pid" > "$work/relay-$name.pid"
  local tries=200
  relay_port=""
  while [[ -z $relay_port ]]; do
    ((tries-- > 0)) || fail "relay $name did not listen"
    relay_port="$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/relay-$name.err")"
    [[ -n $relay_port ]] || sleep 0.05
  done
}
