#!/bin/sh
# Without a GPU the CUDA build refuses the run: exact message, exit status 1.
out=$("$1" missing.dat run_ 3 8 6 0.5 0.1 10.4 0.004 0 10 10 5 0)
status=$?
if [ "$status" -ne 1 ]; then
  echo "exit status $status, expected 1"
  exit 1
fi
if [ "$out" != "Device ID '0' not present!" ]; then
  echo "unexpected output: $out"
  exit 1
fi
echo "refused as expected"
