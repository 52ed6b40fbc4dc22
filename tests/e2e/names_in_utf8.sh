#!/usr/bin/env bash
# Names from the user's world over TCP loopback, three pairs side by side (/T for pace): a DOS-style
# send of MÜLLER.TXT (announced in code page 437, stored in UTF-8) into a start directory of UTF-8
# letters and a blank; a local file whose name holds a lone CSI byte, shown escaped and stored as
# the code page's letter; and --keep-names with Übersicht.txt. Every file arrives, and nothing
# either end shows (console, standard error) is other than printable UTF-8.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send-dos" "$work/send-csi" "$work/send-keep"
printf 'Müller' > "$work/send-dos/MÜLLER.TXT"
csi_name="$(printf 'B\x9b2J.TXT')"
printf 'data' > "$work/send-csi/$csi_name"
printf 'overview' > "$work/send-keep/Übersicht.txt"

run_kelvor "Загрузки ß" listen:127.0.0.1:0 /T /R /M
run_kelvor "csi ß" listen:127.0.0.1:0 /T /R /M
run_kelvor "keep ß" listen:127.0.0.1:0 --keep-names /T /R /M
run_kelvor send-dos "tcp:127.0.0.1:$(listen_port "Загрузки ß")" /T /S /M MÜLLER.TXT
run_kelvor send-csi "tcp:127.0.0.1:$(listen_port "csi ß")" /T /S /M '*.TXT'
run_kelvor send-keep "tcp:127.0.0.1:$(listen_port "keep ß")" --keep-names /T /S /M Übersicht.txt

for side in send-dos "Загрузки ß" send-csi "csi ß" send-keep "keep ß"; do expect_complete "$side"; done
expect_same "$work/send-dos/MÜLLER.TXT" "$work/Загрузки ß/MÜLLER.TXT"
expect_same "$work/send-csi/$csi_name" "$work/csi ß/B¢2J.TXT"
expect_same "$work/send-keep/Übersicht.txt" "$work/keep ß/Übersicht.txt"
expect_console send-dos 'Filename: MÜLLER.TXT'
expect_console "Загрузки ß" 'ß\MÜLLER.TXT'
expect_console send-csi 'Filename: B\x9B2J.TXT'
expect_console "keep ß" 'ß\Übersicht.txt'

for shown in "$work"/*.console "$work"/*.err; do
  iconv -f UTF-8 -t UTF-8 "$shown" > /dev/null 2>&1 || fail "$shown is not UTF-8: $(cat -v "$shown")"
  # Line ends aside, no C0 control, DEL or C1 control (as a UTF-8 character) is shown.
  if LC_ALL=C.UTF-8 grep -qP '[\x{00}-\x{09}\x{0B}\x{0C}\x{0E}-\x{1F}\x{7F}-\x{9F}]' "$shown"; then
    fail "$shown holds a control: $(cat -v "$shown")"
  fi
done
