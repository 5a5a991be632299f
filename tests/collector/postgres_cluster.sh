#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the collector's tests, from Debian's postgresql package: its
# own folder, an unprivileged account, 127.0.0.1 and a free port only.
#
#   postgres_cluster.sh start         makes and starts a cluster; prints "FOLDER URI" on one line
#   postgres_cluster.sh halt FOLDER   stops the server (fast shutdown), keeping the cluster
#   postgres_cluster.sh resume FOLDER starts a halted server again on the same port
#   postgres_cluster.sh stop FOLDER   stops the server and removes the folder
#
# The URI names a role that may create databases and its own database
# (postgresql://tallybook_test:PASSWORD@127.0.0.1:PORT/tallybook_test); a test that wants a clean
# database makes one of its own. As root the server runs as the
# system account tbtest (made when missing), otherwise as the calling account. The server keeps
# fsync and synchronous commit on, as a real one does; only its memory is small.
set -euo pipefail

bindir=${TALLYBOOK_PG_BINDIR:-}
if [[ -z $bindir ]]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [[ -x $candidate/initdb ]] && bindir=$candidate
  done
fi
if [[ -z $bindir || ! -x $bindir/initdb ]]; then
  echo "postgres_cluster.sh: no initdb under /usr/lib/postgresql (install Debian's postgresql)" >&2
  exit 1
fi

account=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  account=tbtest
  if ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
  fi
fi

# as_account COMMAND...: runs the command as the cluster's account.
as_account() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$account" -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# server_start FOLDER: starts the server with the port kept in FOLDER/port; waits until it accepts.
server_start() {
  local folder=$1 port
  port=$(<"$folder/port")
  as_account "$bindir/pg_ctl" start -w -t 60 -D "$folder/data" -l "$folder/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $folder/socket" >/dev/null
}

start() {
  local folder password port started=0
  folder=$(mktemp -d /tmp/tallybook-pg.XXXXXX)
  mkdir "$folder/socket"
  password=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
  printf '%s\n' "$password" >"$folder/password"
  chmod 0700 "$folder"
  chmod 0600 "$folder/password"
  [[ $(id -u) -eq 0 ]] && chown -R "$account:" "$folder"
  # The bootstrap superuser reaches the server only through the socket in the private folder;
  # over TCP every role needs its password.
  as_account "$bindir/initdb" -D "$folder/data" -U "$account" --auth-local=trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 --no-instructions --no-sync >"$folder/initdb.log" 2>&1 || {
    cat "$folder/initdb.log" >&2
    rm -rf "$folder"
    return 1
  }
  cat >>"$folder/data/postgresql.conf" <<EOF
shared_buffers = 16MB
max_connections = 200
fsync = on
synchronous_commit = on
full_page_writes = on
logging_collector = off
EOF
  # A port found free may be taken before the server binds it: a few tries.
  for _ in 1 2 3; do
    port=$(free_port)
    echo "$port" >"$folder/port"
    if server_start "$folder" 2>>"$folder/start.log"; then
      started=1
      break
    fi
  done
  if ((!started)); then
    cat "$folder/start.log" "$folder/server.log" >&2 || true
    rm -rf "$folder"
    return 1
  fi
  as_account "$bindir/psql" -X -q -h "$folder/socket" -p "$port" -U "$account" -d postgres -v ON_ERROR_STOP=1 \
    -c "create role tallybook_test login createdb password '$password'" \
    -c "create database tallybook_test owner tallybook_test" >/dev/null
  echo "$folder postgresql://tallybook_test:$password@127.0.0.1:$port/tallybook_test"
}

checked_folder() {
  local folder=${1:-}
  if [[ -z $folder || ! -d $folder/data ]]; then
    echo "postgres_cluster.sh: ${folder:-(none)} is not a cluster folder of ours" >&2
    exit 2
  fi
  echo "$folder"
}

case ${1:-} in
  start) start ;;
  halt)
    folder=$(checked_folder "${2:-}")
    as_account "$bindir/pg_ctl" stop -w -t 60 -m fast -D "$folder/data" >/dev/null
    ;;
  resume)
    folder=$(checked_folder "${2:-}")
    server_start "$folder"
    ;;
  stop)
    folder=$(checked_folder "${2:-}")
    as_account "$bindir/pg_ctl" stop -w -t 60 -m fast -D "$folder/data" >/dev/null 2>&1 || true
    rm -rf "$folder"
    ;;
  *)
    echo "usage: postgres_cluster.sh start | halt FOLDER | resume FOLDER | stop FOLDER" >&2
    exit 2
    ;;
esac
