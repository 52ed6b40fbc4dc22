#!/usr/bin/env bash
# The program's own files are known by what they are, not by how their names are spelt: a
# caller cannot store the DSZLOG file when the board names it through a linked or bind-mounted
# path to the upload directory, nor replace the trace (with /V or without). What the DSZLOG
# file says stays true: bytes on disk under a file-size limit, names with blanks as one field.
source "$(dirname "$0")/lib/e2e.sh" "$1"

forged="R 999999 115200 bps 9999 cps   0 errors     0  255 /etc/shadow -1"

# upload_from CALLER NODE ARGS...: the caller in $work/CALLER sends its offer to a node listening
# in $work/NODE with ARGS (DSZLOG and KELVOR_TRACE as exported); both must end.
upload_from() {
  local caller=$1 node=$2
  shift 2
  run_kelvor "$node" listen:127.0.0.1:0 "$@"
  run_kelvor "$caller" "tcp:127.0.0.1:$(listen_port "$node")" /S /M "*.*"
  expect_status "$node" 1 60
  wait_for_file "$work/$caller.status" 60
}

# The board's own line that it keeps in DSZLOG before the call, and the caller's forged one.
mkdir -p "$work/up nöde" "$work/caller/offer"
ln -s "up nöde" "$work/node-link"
printf '%s\r\n' "$forged" > "$work/caller/DSZ.LOG"
printf 'S    100  9600 bps   80 cps   0 errors     0  255 /srv/EARLIER.ZIP -1\r\n' > "$work/up nöde/DSZ.LOG"
cp "$work/up nöde/DSZ.LOG" "$work/board.log"
for options in "/R /M" "/R /M /V"; do
  # The node starts in the link, and its DSZLOG is named through the link too ($PWD as a shell
  # gives it), while the process's own directory is the real one.
  DSZLOG="$work/node-link/DSZ.LOG" upload_from caller node-link $options
  grep -q "DSZ.LOG: the sender may not store one of this program's own files" "$work/node-link.err" ||
    fail "$options: the DSZLOG file through a linked directory was not refused: $(cat "$work/node-link.err")"
  ! grep -q "/etc/shadow" "$work/up nöde/DSZ.LOG" || fail "$options: the caller's line is in DSZLOG"
  head -1 "$work/up nöde/DSZ.LOG" | cmp -s - "$work/board.log" ||
    fail "$options: the board's earlier line was lost"
  rm -f "$work/node-link.status" "$work/caller.status"
done

# The same directory bind-mounted elsewhere, where this system lets a test mount.
mkdir -p "$work/bound"
if mount --bind "$work/up nöde" "$work/bound" 2> /dev/null; then
  cleanup_mount() { umount "$work/bound" 2> /dev/null || true; }
  trap 'cleanup_mount; cleanup' EXIT
  DSZLOG="$work/bound/DSZ.LOG" upload_from caller node-link /R /M /V
  grep -q "DSZ.LOG: the sender may not store one of this program's own files" "$work/node-link.err" ||
    fail "the DSZLOG file through a bind mount was not refused"
  ! grep -q "/etc/shadow" "$work/up nöde/DSZ.LOG" || fail "the caller's line is in DSZLOG (bind mount)"
  umount "$work/bound"
  rm -f "$work/node-link.status" "$work/caller.status"
else
  echo "own_files: this system lets no bind mount be made here; the bind-mounted DSZLOG is not tried"
fi

# The trace in the upload directory: the caller's file of the same name, with /V, is refused, and
# the trace is the run's own to the end.
mkdir -p "$work/traced" "$work/caller-2"
echo "not a trace" > "$work/caller-2/TRACE.TXT"
KELVOR_TRACE="$work/traced/trace.txt" upload_from caller-2 traced /R /M /V
# Standard error names the file the name stands for by its host path.
grep -qF "kelvor: cannot create $work/traced/trace.txt: the sender may not store one of this program's own files" "$work/traced.err" ||
  fail "the trace's name was not refused: $(cat "$work/traced.err")"
grep -q "run ends with exit status 1" "$work/traced/trace.txt" || fail "the trace was replaced"
! grep -q "not a trace" "$work/traced/trace.txt" || fail "the caller's text is in the trace"

# The console, or standard error, redirected to a file in the upload directory: the caller's file
# of that name, with /V, is refused, and the file keeps what the run wrote there.
for stream in 1 2; do
  node="console-$stream" caller="caller-console-$stream"
  mkdir -p "$work/$node" "$work/$caller"
  echo "the caller's text" > "$work/$caller/SESSION.LOG"
  if ((stream == 1)); then
    : > "$work/$node.err"
    redirect="> SESSION.LOG 2> $(sh_quote "$work/$node.err")"
  else
    : > "$work/$node/SESSION.LOG"
    ln -s "$work/$node/SESSION.LOG" "$work/$node.err"
    redirect="> $(sh_quote "$work/$node.console") 2> SESSION.LOG"
  fi
  in_group bash -c "cd $(sh_quote "$work/$node") && KELVOR_COM1=listen:127.0.0.1:0 \
    $(sh_quote "$kelvor") /R /M /V $redirect; echo \$? > $(sh_quote "$work/$node.status")"
  run_kelvor "$caller" "tcp:127.0.0.1:$(listen_port "$node")" /S /M SESSION.LOG
  expect_status "$node" 1 60
  wait_for_file "$work/$caller.status" 60
  grep -qF "kelvor: cannot create $work/$node/SESSION.LOG: the sender may not store one of this program's own files" \
    "$work/$node.err" || fail "standard stream $stream as SESSION.LOG was not refused: $(cat "$work/$node.err")"
  ! grep -q "the caller's text" "$work/$node/SESSION.LOG" ||
    fail "the caller's file replaced standard stream $stream"
  [[ -s $work/$node/SESSION.LOG ]] || fail "standard stream $stream lost what the run wrote"
done

# A file-size limit cuts a received file short: the DSZLOG line says what the file holds. The
# start directory's name holds a blank: the name in the line stays one field.
mkdir -p "$work/small one" "$work/caller-3"
random_file "$work/caller-3/BIG.BIN" 6000
# The log exists before the run starts, so that reading it for the port never races the shell.
: > "$work/limited.err"
in_group bash -c "ulimit -f 4; cd \"$work/small one\" && KELVOR_COM1=listen:127.0.0.1:0 DSZLOG=\"$work/dsz.log\" \
  \"$kelvor\" /R /M > \"$work/limited.console\" 2> \"$work/limited.err\"; echo \$? > \"$work/limited.status\""
listen_port limited > "$work/limited.port"
run_kelvor caller-3 "tcp:127.0.0.1:$(cat "$work/limited.port")" /S /M BIG.BIN
expect_status limited 2 60
on_disk=$(stat -c %s "$work/small one/BIG.BIN")
((on_disk == 4096)) || fail "the limited file holds $on_disk bytes"
read -r status bytes _ < "$work/dsz.log"
[[ $status == E && $bytes == "$on_disk" ]] ||
  fail "the DSZLOG line says $status $bytes, the file holds $on_disk: $(cat "$work/dsz.log")"
fields=$(head -1 "$work/dsz.log" | tr -d '\r' | awk '{ print NF }')
((fields == 12)) || fail "the DSZLOG line has $fields fields: $(cat "$work/dsz.log")"
grep -qF "/small\\x20one/BIG.BIN -1" "$work/dsz.log" || fail "the name is not one field: $(cat "$work/dsz.log")"

# A hard link in place of KELVOR.LOG (another name of someone else's file): an Opus run does not
# empty it, as it does not empty a symbolic link's target.
mkdir -p "$work/opus"
echo "someone else's" > "$work/precious.txt"
ln "$work/precious.txt" "$work/opus/KELVOR.LOG"
printf 'PORT 1\r\nBAUD 2400\r\nGET X.BIN\r\n' > "$work/opus/KELVOR.CTL"
run_kelvor opus none /O /C
expect_status opus 2 20
[[ $(cat "$work/precious.txt") == "someone else's" ]] || fail "the log's hard link was emptied"
expect_console opus "KELVOR.LOG: it has another name too (a hard link), so it is not written"
