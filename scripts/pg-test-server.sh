#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests: initdb and pg_ctl in a folder of
# its own, listening on 127.0.0.1 only, run as the postgres user the Debian
# package creates (the server refuses to run as root).
#   pg-test-server.sh start DIR PORT   prints nothing; DIR/pgpass holds the
#                                      superuser's password in libpq's format
#   pg-test-server.sh stop DIR
#   pg-test-server.sh restart DIR      (after a stop: the same folder and port)
set -euo pipefail
cmd=$1 dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ]; then
  echo "pg-test-server: PostgreSQL is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
as_postgres() {
  if [ "$(id -un)" = postgres ]; then "$@"; else runuser -u postgres -- "$@"; fi
}
case "$cmd" in
  start)
    port=$3
    mkdir -p "$dir"
    chown postgres "$dir" 2>/dev/null || true
    chmod 700 "$dir"
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/password"
    chown postgres "$dir/password" 2>/dev/null || true
    as_postgres "$bin/initdb" -D "$dir/data" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
      --pwfile="$dir/password" -E UTF8 >"$dir/initdb.log" 2>&1
    echo "$port" >"$dir/port"
    printf '127.0.0.1:%s:*:postgres:%s\n' "$port" "$(cat "$dir/password")" >"$dir/pgpass"
    chmod 600 "$dir/pgpass"
    "$0" restart "$dir"
    ;;
  restart)
    port=$(cat "$dir/port")
    as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -c listen_addresses=127.0.0.1 -k $dir" start >/dev/null
    ;;
  stop)
    as_postgres "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    ;;
  *)
    echo "usage: pg-test-server.sh start DIR PORT | stop DIR | restart DIR" >&2
    exit 2
    ;;
esac
