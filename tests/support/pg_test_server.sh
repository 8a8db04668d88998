#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server for tests: data and Unix socket in DIR, no TCP
# port, user "tolvrin" trusted. Run as root (as CI does), the server runs as
# "nobody", since PostgreSQL refuses to run as root.
#   pg_test_server.sh start DIR    make a new cluster in DIR and start it
#   pg_test_server.sh stop DIR     stop it, keeping its data
#   pg_test_server.sh resume DIR   start a stopped one again
#   pg_test_server.sh remove DIR   stop it and delete DIR
set -euo pipefail

action="${1:?usage: pg_test_server.sh start|stop|resume|remove DIR}"
dir="${2:?usage: pg_test_server.sh start|stop|resume|remove DIR}"
bin="${TOLVRIN_PG_BIN:-/usr/lib/postgresql/15/bin}"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

start_server() {
  # Fast and unsafe on a crash, which a test server may be.
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
}

cd /
case "$action" in
  start)
    if [ -e "$dir/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown nobody "$dir"; fi
    as_owner "$bin/initdb" -D "$dir/data" -U tolvrin -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    start_server
    ;;
  resume)
    start_server
    ;;
  stop)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  remove)
    if [ -e "$dir/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "pg_test_server.sh: unknown action $action" >&2
    exit 2
    ;;
esac
