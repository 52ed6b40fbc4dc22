#!/usr/bin/env bash
# What a Linux user's command line holds, on the real program: an absolute path outside the start
# directory, handed over as a bulletin board hands it, is sent (never the start directory's own
# files); more names than a run takes, as the shell expands a pattern, are a usage error that
# opens no line and touches no file; and every top-level directory of the host starts a file
# name, never an option.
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

# Every top-level directory of this system as the start of an argument, single and batch sends:
# a path under it that does not exist says it matches no file and sends nothing (never the start
# directory's own files in its place); a file that exists under it is sent. No run waits on its
# line: the missing ones end before the line matters (/C on a line with nothing attached), the
# others have a peer at once.
tops=(bin boot dev etc home lib media mnt opt proc root run sbin srv sys tmp usr var)
while IFS= read -r -d '' top; do tops+=("$(basename "$top")"); done < <(find / -mindepth 1 -maxdepth 1 -print0)
mapfile -t tops < <(printf '%s\n' "${tops[@]}" | sort -u)
mkdir -p "$work/start"
echo "the node's own users" > "$work/start/USERS.DAT"
index=0
for top in "${tops[@]}"; do
  for mode in single batch; do
    index=$((index + 1))
    options=(/S /C)
    [[ $mode == single ]] || options+=(/M)
    missing="/$top/kelvor no such ä/GAME.ZIP"
    mkdir -p "$work/missing-$index"
    cp "$work/start/USERS.DAT" "$work/missing-$index/"
    echo "$missing" > "$work/missing-$index.argument"
    run_kelvor "missing-$index" none -q "${options[@]}" "$missing"
  done
done
for ((i = 1; i <= index; i++)); do
  missing="$(cat "$work/missing-$i.argument")"
  expect_status "missing-$i" 1 20
  expect_one_reason "missing-$i" " matches no file in "
  grep -qxF "kelvor: $missing matches no file in ${missing%/*}" "$work/missing-$i.err" ||
    fail "$missing: no clear reason: $(cat "$work/missing-$i.err")"
  expect_console "missing-$i" "Unable to locate: $missing"
  ! grep -q "USERS.DAT\|Filename:" "$work/missing-$i.console" ||
    fail "$missing: the start directory's files were offered in its place"
  # Checked: out of the way of what a later failure shows.
  rm -rf "$work/missing-$i" "$work/missing-$i".*
done

# A small, settled file under each directory, named as a DOS name can be (the pseudo-files of
# /proc and /sys say nothing true about their size, so they are left out).
pick_file() {
  case "$1" in proc | sys) return ;; esac
  find -H "/$1" -maxdepth 3 -xdev -type f -readable -size +0 -size -32k ! -newermt "10 minutes ago" \
    -regextype posix-extended -regex '[A-Za-z0-9_./+-]*/[A-Za-z0-9_-]{1,8}(\.[A-Za-z0-9]{1,3})?' \
    -print -quit 2> /dev/null || true
}
sent=()
for top in "${tops[@]}"; do
  file="$(pick_file "$top")"
  if [[ -z $file ]]; then
    echo "arguments: no small settled file under /$top; only the missing path is tried there"
    continue
  fi
  sent+=("$file")
  for mode in single batch; do
    name="sent-$mode-${#sent[@]}"
    if [[ $mode == single ]]; then
      run_kelvor "$name-recv" listen:127.0.0.1:0 -q /R /T GOT.BIN
      run_kelvor "$name" "tcp:127.0.0.1:$(listen_port "$name-recv")" -q /S /T "$file"
    else
      run_kelvor "$name-recv" listen:127.0.0.1:0 -q /R /M /T
      run_kelvor "$name" "tcp:127.0.0.1:$(listen_port "$name-recv")" -q /S /M /T "$file"
    fi
  done
done
((${#sent[@]} >= 5)) || fail "only ${#sent[@]} top-level directories had a file to send"
for ((i = 1; i <= ${#sent[@]}; i++)); do
  file="${sent[i - 1]}"
  for mode in single batch; do
    name="sent-$mode-$i"
    expect_status "$name" 0 30
    expect_status "$name-recv" 0 30
    # The console shows the name's last part in capitals, as DOS names are shown.
    shown="${file##*/}"
    expect_console "$name" "Filename: ${file%/*}/${shown^^}"
    received=("$work/$name-recv"/*)
    ((${#received[@]} == 1)) || fail "$file ($mode): received ${received[*]}"
    expect_same "$file" "${received[0]}"
  done
done
