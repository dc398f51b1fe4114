#!/usr/bin/env bash
# Compiler launcher of build_time.sh: runs the compile and appends its user and system CPU
# seconds and its output file to $ZORV_CPU_LOG.
out=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = "-o" ] && out="${args[i + 1]}"
done
exec /usr/bin/time -f "%U %S $out" -a -o "${ZORV_CPU_LOG:?}" "$@"
