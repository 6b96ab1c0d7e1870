#!/bin/sh
# Runs one stage of `make test` and prints how long it took and how it ended.
# Usage: tools/stage.sh NAME COMMAND...
name=$1
shift
start=$(date +%s)
"$@"
status=$?
end=$(date +%s)
if [ "$status" -eq 0 ]; then
    echo "stage $name: passed in $((end - start)) s"
else
    echo "stage $name: FAILED (exit $status) after $((end - start)) s"
fi
exit "$status"
