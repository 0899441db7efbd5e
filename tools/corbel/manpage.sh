#!/bin/sh
# Writes the manual page of the corbel tool at $2 from the --help of the tool at $1: the
# overview from the tool's own help, then one section per subcommand with its options.
set -eu
tool=$1
out=$2
include=$out.include
{
  echo "[SUBCOMMANDS]"
  for sub in check ddl init status dump import save stored-queries "dsn create"; do
    echo ".SS corbel $sub"
    echo ".nf"
    # shellcheck disable=SC2086  # "dsn create" is two words on purpose
    "$tool" $sub --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./'
    echo ".fi"
  done
} >"$include"
help2man --no-info --name "corbel framework command-line tool" --include "$include" \
  --output "$out" "$tool"
rm -f "$include"
