#!/bin/sh
# deepsift-dump-all.sh DUMP OUT DB...: writes OUT/NAME.jsonl, the rows deepsift-dump recovers from
# every table of each DB (names taken from its schema). Run it before and after a change to the
# carver and compare the two folders with `diff -r`: recovery must not change row for row.
set -eu
dump=$1 out=$2
shift 2
mkdir -p "$out"
for db in "$@"; do
    tables=$(sqlite3 -readonly "file:$db?immutable=1" \
        "select name from sqlite_master where type='table' and name not like 'sqlite_%' order by name")
    # shellcheck disable=SC2086
    "$dump" "$db" $tables > "$out/$(basename "$db").jsonl"
done
