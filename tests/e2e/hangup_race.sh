#!/usr/bin/env bash
# A peer that calls and hangs up at once, before the first file: however the hang-up falls
# against the sender's start (the carrier seen or not at its check, lost before or after the file
# began), the sender fails with status 1 and says why in exactly one line. Repeated, since the
# moment is the host's to choose.
source "$(dirname "$0")/lib/e2e.sh" "$1"

runs=${KELVOR_HANGUP_RUNS:-12}
for ((run = 1; run <= runs; run++)); do
  name="send-$run"
  mkdir -p "$work/$name"
  random_file "$work/$name/a.bin" 5000
  run_kelvor "$name" listen:127.0.0.1:0 -q /S a.bin
  # Connects, sends nothing, and closes at once.
  socat -u /dev/null "TCP:127.0.0.1:$(listen_port "$name")" 2> /dev/null || true
  expect_status "$name" 1 60
  expect_one_reason "$name" '^kelvor: (no carrier on COM1: |sending a\.bin failed: carrier lost)'
done
