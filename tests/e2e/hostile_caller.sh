#!/usr/bin/env bash
# What a caller nobody vouches for can try against a bulletin board's upload command: store the
# program's own argument file to steer the next call, flood a telnet line with negotiation while
# reading nothing back, and announce a name that a FIFO holds in the upload directory.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# The take-over: the caller uploads a KELVOR.DAT that would make the next upload call send a file
# from outside the upload directory. The upload refuses the name; the next call receives again.
mkdir -p "$work/upload" "$work/caller-1/offer" "$work/private"
echo "the board's secret" > "$work/private/SECRET.TXT"
printf '/S\r\n/M\r\n%s\r\n' "$work/private/SECRET.TXT" > "$work/caller-1/offer/KELVOR.DAT"
ln -s upload "$work/upload-1"
run_kelvor upload-1 listen:127.0.0.1:0 /R /M
run_kelvor caller-1 "tcp:127.0.0.1:$(listen_port upload-1)" /S /M 'offer\KELVOR.DAT'
expect_status upload-1 1 60
[[ ! -e $work/upload/KELVOR.DAT && ! -e $work/upload/kelvor.dat ]] ||
  fail "the caller stored KELVOR.DAT in the upload directory"
grep -q "KELVOR.DAT: the sender may not store one of this program's own files" "$work/upload-1.err" ||
  fail "no reason for the refused name: $(cat "$work/upload-1.err")"
ln -s upload "$work/upload-2"
run_kelvor upload-2 listen:127.0.0.1:0 /R /M
run_kelvor caller-2 "tcp:127.0.0.1:$(listen_port upload-2)" /R /M
# Still the upload command it was called as: it receives, and sends nothing.
tries=100
until grep -q "Kelvor Multi-File Receive Session Beginning." "$work/upload-2.console"; do
  ((tries-- > 0)) || fail "the second call is no upload: $(cat "$work/upload-2.console")"
  sleep 0.1
done

# A telnet peer that toggles options without end and never reads: the program's memory stays
# bounded while it floods (it once took 1.5 GB in 14 s).
run_kelvor flooded listen:127.0.0.1:0,telnet /R /M
flood_port=$(listen_port flooded)
in_group bash -c "yes \$'\\xff\\xfb\\x03\\xff\\xfc\\x03\\xff\\xfb\\x01' | tr -d '\\n' |
  socat -u STDIN TCP:127.0.0.1:$flood_port"
largest=0
for _ in $(seq 1 80); do
  sleep 0.1
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$(cat "$work/flooded.pid")/status" 2> /dev/null || echo 0)
  if ((rss > largest)); then largest=$rss; fi
done
# The sanitizer build's own bookkeeping sits well below this; the unbounded backlog was far above.
((largest < 200000)) || fail "the flooded receiver grew to $largest kB"
[[ ! -s $work/flooded.status ]] || fail "the flooded receiver ended: $(cat "$work/flooded.err")"

# A FIFO under the announced name: refused as a name that cannot be created, never waited on.
mkdir -p "$work/fifo" "$work/fifo-caller"
mkfifo "$work/fifo/data.bin"
random_file "$work/fifo-caller/DATA.BIN" 300
run_kelvor fifo listen:127.0.0.1:0 /R /M /V
run_kelvor fifo-caller "tcp:127.0.0.1:$(listen_port fifo)" /S /M DATA.BIN
expect_status fifo 1 60
expect_console fifo "Unable to Create File."
[[ -p $work/fifo/data.bin ]] || fail "the FIFO was replaced"
