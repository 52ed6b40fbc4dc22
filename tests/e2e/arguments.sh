#!/usr/bin/env bash
# What a Linux user's command line holds, on the real program: an absolute path outside the start
# directory, handed over as a bulletin board hands it, is sent (never the start directory's own
# files); more names than a run takes, as the shell expands a pattern, are a usage error that
# opens no line and touches no file.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/node" "$work/srv files"
echo "the node's own users" > "$work/node/USERS.DAT"
random_file "$work/srv files/GAME.ZIP" 4000

run_kelvor recv listen:127.0.0.1:0 /R /M /T
run_kelvor node "tcp:127.0.0.1:$(listen_port recv)" /S /M /T "$work/srv files/GAME.ZIP"
expect_complete node
expect_complete recv
expect_console node "Filename: $work/srv files/GAME.ZIP"
expect_same "$work/srv files/GAME.ZIP" "$work/recv/GAME.ZIP"
[[ $(ls "$work/recv") == GAME.ZIP ]] || fail "received more than GAME.ZIP: $(ls "$work/recv")"

# 45 names from a pattern: nothing is done, and standard error names what would be left out.
mkdir -p "$work/many"
for i in $(seq 1 45); do echo "$i" > "$work/many/F$i.TXT"; done
status=0
(cd "$work/many" && exec "$kelvor" --com1=listen:127.0.0.1:0 /S /M F*.TXT) \
  > "$work/many.console" 2> "$work/many.err" < /dev/null || status=$?
[[ $status == 2 ]] || fail "45 names: exit status $status, expected 2"
grep -q "^kelvor: 45 file names, more than the 40 a run takes; left out would be: " \
  "$work/many.err" || fail "45 names: standard error: $(cat "$work/many.err")"
! grep -q "waiting for a connection" "$work/many.err" || fail "45 names: a line was opened"
[[ $(ls "$work/many" | wc -l) == 45 ]] || fail "45 names: the directory changed: $(ls "$work/many")"
