#!/usr/bin/env bash
# An end-to-end script that ends early leaves no process behind, whatever ended it: a failed
# check, a command failing under `set -e`, or SIGTERM, SIGINT or SIGHUP. The script under test
# starts what the others start (a Kelvor listening for a caller that never comes, one that a TCP
# relay joins to another, a pseudo-terminal pair with a Kelvor on one end, two Kelvors joined over
# their standard streams), all waiting for a sender, and then stops; afterwards no process may
# still run in its directory.
source "$(dirname "$0")/lib/e2e.sh" "$1"
lib="$(realpath "$(dirname "$0")/lib/e2e.sh")"

command -v socat > /dev/null || fail "socat is needed (scripts/test.sh installs it)"

cat > "$work/stops_early.sh" << 'EOF'
source "$1" "$2"
how=$3 report=$4
cd "$work"
echo "$work" > "$report.work"
run_kelvor lonely listen:127.0.0.1:0 /R never.bin
listen_port lonely > /dev/null
run_kelvor listener listen:127.0.0.1:0 /R never.bin
relay net "$(listen_port listener)"
run_kelvor caller "tcp:127.0.0.1:$relay_port" /R never.bin
pty_pair cable ""
run_kelvor device "$work/cable-b" /R never.bin
stdio_pair left right /R never.bin -- /R never.bin
wait_for_file "$work/listener.pid" 10
echo ready > "$report.ready"
case $how in
  fail) fail "stopping early on purpose" 2> /dev/null ;;
  error) false ;;
  *) while :; do sleep 0.1; done ;;
esac
EOF

# Processes whose directory or command line lies under DIR (a zombie has neither any more). One
# grep and one find over /proc, not a command per process: the machine may be busy.
processes_under() {
  local dir=$1 pid
  {
    grep -lsF -- "$dir" /proc/[0-9]*/cmdline || true
    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$dir*" 2> /dev/null || true
  } | sed -n 's|^/proc/\([0-9]*\)/.*|\1|p' | sort -u | while read -r pid; do
    [[ $pid != "$BASHPID" ]] || continue
    echo "$pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)"
  done
}

# how, and the status the script must end with.
cases=("fail 1" "error 1" "TERM 143" "INT 130" "HUP 129")
for entry in "${cases[@]}"; do
  read -r how expected <<< "$entry"
  report="$work/$how"
  in_group bash "$work/stops_early.sh" "$lib" "$kelvor" "$how" "$report" > "$report.out" 2>&1
  script_pid=$group_pid
  if [[ $how != fail && $how != error ]]; then
    wait_for_file "$report.ready" 20
    # To the script alone: its own clean-up must reach the rest.
    kill "-$how" "$script_pid"
  fi
  status=0
  wait "$script_pid" || status=$?
  [[ -s $report.ready ]] || { cat "$report.out" >&2; fail "$how: the script did not get going"; }
  [[ $status == "$expected" ]] || fail "$how: the script ended with $status, expected $expected"
  inner_work="$(cat "$report.work")"
  tries=20
  left="$(processes_under "$inner_work")"
  while [[ -n $left ]] && ((tries-- > 0)); do
    sleep 0.05
    left="$(processes_under "$inner_work")"
  done
  [[ -z $left ]] || fail "$how: processes left behind:"$'\n'"$left"
  [[ ! -e $inner_work ]] || fail "$how: the scratch directory was left behind"
done
