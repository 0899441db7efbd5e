#!/usr/bin/env bash
# Starts and stops a three-node MariaDB Galera cluster on loopback for the cluster tests and
# benchmarks, privately for one checkout.
#
#   scripts/cluster.sh start        a fresh cluster (data of an earlier one is removed); waits
#                                   until all three nodes are ready
#   scripts/cluster.sh stop         stops every node started here; nothing stays behind
#   scripts/cluster.sh status       one line per node; exit 0 when all three are ready
#   scripts/cluster.sh kill N [SIG] sends SIG (default KILL) to node N, waits for its end and
#                                   until the other nodes go on without it
#   scripts/cluster.sh restart N    (re)starts node N (recovering its position after a kill) and
#                                   waits until it has rejoined
#   scripts/cluster.sh env          prints the path of the env file
#
# State and data live in $CORBEL_CLUSTER_DIR (default: build/cluster of this checkout), or in the
# directory given with -d DIR before the command. Ports are drawn at random as one block of
# twelve free ones, and the cluster name is unique per start, so that clusters of different
# checkouts never meet. Everything listens on 127.0.0.1 only.
#
# The directory holds odbc/odbc.ini and odbc/odbcinst.ini with one DSN per node
# (corbel_node1..3, user corbel, password corbel, database corbel_test), client_ports (three
# lines) and env.sh, which exports them.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
STATE=${CORBEL_CLUSTER_DIR:-$ROOT/build/cluster}
if [[ ${1:-} == -d ]]; then
  STATE=$2
  shift 2
fi
mkdir -p "$STATE"
STATE=$(cd "$STATE" && pwd)
DB_NAME=corbel_test
MY_USER=corbel
MY_PASSWORD=corbel
GALERA=/usr/lib/galera/libgalera_smm.so
ODBC_LIB_DIR=/usr/lib/x86_64-linux-gnu/odbc
READY_SECONDS=${CORBEL_CLUSTER_READY_SECONDS:-120}

log() { echo "cluster: $*" >&2; }
is_root() { [[ $(id -u) -eq 0 ]]; }
# Under root the server runs as mysql: the rsync state transfer refuses to run as root.
if is_root; then RUN_USER=mysql; else RUN_USER=$(id -un); fi

STARTING=0
die() {
  log "$*"
  ((STARTING)) && stop_all
  exit 1
}

pid_runs() { [[ -n ${1:-} && $(readlink "/proc/$1/exe" 2>/dev/null) == */mariadbd ]]; }
port_in_use() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }
read_state() { [[ -f $STATE/$1 ]] && cat "$STATE/$1"; }

# Unix socket paths are limited to about 107 bytes; a deep checkout puts them in /tmp.
socket_dir() {
  if [[ -f $STATE/socket_dir ]]; then
    cat "$STATE/socket_dir"
    return
  fi
  local dir=$STATE/run
  ((${#dir} > 80)) && dir=$(mktemp -d /tmp/corbel-cluster.XXXXXX)
  mkdir -p "$dir"
  chmod 755 "$dir"
  is_root && chown "$RUN_USER" "$dir"
  echo "$dir" >"$STATE/socket_dir"
  echo "$dir"
}

# Port layout from the base B: client B+N, group communication B+10+N, incremental state
# transfer B+20+N, full state transfer B+30+N.
base_port() { read_state base_port; }
client_port() { echo $(($(base_port) + $1)); }
gcomm_port() { echo $(($(base_port) + 10 + $1)); }
ist_port() { echo $(($(base_port) + 20 + $1)); }
sst_port() { echo $(($(base_port) + 30 + $1)); }

pick_ports() {
  local base n ok
  for _ in $(seq 1 100); do
    base=$((20000 + (RANDOM % 3900) * 10))
    ok=1
    for n in 1 2 3; do
      for off in 0 10 20 30; do
        port_in_use $((base + off + n)) && ok=0
      done
    done
    if ((ok)); then
      echo "$base" >"$STATE/base_port"
      return 0
    fi
  done
  return 1
}

node_dir() { echo "$STATE/node$1"; }
node_pid() { read_state "node$1/pid"; }
node_sock() { echo "$(socket_dir)/node$1.sock"; }

admin() {
  local n=$1
  shift
  mariadb --no-defaults --socket="$(node_sock "$n")" -u root --connect-timeout=2 "$@"
}

write_node_config() {
  local n=$1 dir
  dir=$(node_dir "$n")
  cat >"$dir/my.cnf" <<EOF
[mysqld]
user=$RUN_USER
datadir=$dir/data
socket=$(node_sock "$n")
port=$(client_port "$n")
bind-address=127.0.0.1
log-error=$dir/server.log
skip-name-resolve
innodb_buffer_pool_size=32M
innodb_log_file_size=16M
innodb_flush_log_at_trx_commit=0
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
wsrep_on=ON
wsrep_provider=$GALERA
wsrep_cluster_name=$(read_state cluster_name)
wsrep_cluster_address=gcomm://127.0.0.1:$(gcomm_port 1),127.0.0.1:$(gcomm_port 2),127.0.0.1:$(gcomm_port 3)
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:$(gcomm_port "$n")
wsrep_node_incoming_address=127.0.0.1:$(client_port "$n")
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:$(sst_port "$n")
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:$(gcomm_port "$n");ist.recv_addr=127.0.0.1:$(ist_port "$n");gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S"
EOF
}

# Starts node N in the background with extra server options; records its pid.
launch() {
  local n=$1 dir pid
  shift
  dir=$(node_dir "$n")
  rm -f "$(node_sock "$n")"
  mariadbd --defaults-file="$dir/my.cnf" "$@" </dev/null >>"$dir/server.log" 2>&1 9>&- &
  pid=$!
  echo "$pid" >"$dir/pid"
}

# One node's wsrep status as "ready size state", or nothing when it does not answer.
node_state() {
  local out
  out=$(admin "$1" -N -B -e "SHOW STATUS WHERE Variable_name IN
    ('wsrep_ready','wsrep_cluster_size','wsrep_local_state_comment')" 2>/dev/null) || return 1
  awk '{v[$1]=$2} END {print v["wsrep_ready"], v["wsrep_cluster_size"], v["wsrep_local_state_comment"]}' \
    <<<"$out"
}

node_ready() {
  pid_runs "$(node_pid "$1")" && [[ $(node_state "$1") == "ON 3 Synced" ]]
}

# Waits until node N is alive, Synced and sees `size` members.
wait_node() {
  local n=$1 size=$2 deadline=$((SECONDS + READY_SECONDS))
  while ((SECONDS < deadline)); do
    pid_runs "$(node_pid "$n")" || return 1
    [[ $(node_state "$n") == "ON $size Synced" ]] && return 0
    sleep 0.2
  done
  return 1
}

# Stops node N: a clean shutdown (or the given signal), SIGKILL when it hangs.
stop_node() {
  local n=$1 sig=${2:-TERM} pid
  pid=$(node_pid "$n") || return 0
  if pid_runs "$pid"; then
    kill "-$sig" "$pid" 2>/dev/null
    for _ in $(seq 1 600); do
      pid_runs "$pid" || break
      sleep 0.05
    done
    pid_runs "$pid" && kill -KILL "$pid" 2>/dev/null
    for _ in $(seq 1 100); do
      pid_runs "$pid" || break
      sleep 0.05
    done
  fi
  wait "$pid" 2>/dev/null
  rm -f "$(node_dir "$n")/pid"
  # A state transfer's rsync daemon dies with its node; make sure.
  pkill_transfer "$n"
}

# The rsync daemon of a state transfer of node N, found by its pid file in the data dir.
pkill_transfer() {
  local f pid
  for f in "$(node_dir "$1")"/data/rsync_sst.pid "$(node_dir "$1")"/data/stunnel.pid; do
    [[ -f $f ]] || continue
    pid=$(cat "$f" 2>/dev/null)
    [[ -n $pid && $(readlink "/proc/$pid/exe" 2>/dev/null) == */rsync ]] && kill -KILL "$pid" 2>/dev/null
    rm -f "$f"
  done
}

stop_all() {
  # The last node stopped is the one a restart of the whole cluster would begin with.
  local n
  for n in 3 2 1; do stop_node "$n"; done
}

write_config() {
  local odbc=$STATE/odbc drv n tmp=$STATE/env.sh.tmp
  drv=$ODBC_LIB_DIR/libmaodbc.so
  [[ -f $drv ]] || drv=$(dpkg -L odbc-mariadb 2>/dev/null | grep -m1 '/libmaodbc.so$')
  [[ -n $drv && -f $drv ]] || die "MariaDB ODBC driver missing"
  mkdir -p "$odbc"
  printf '[MariaDB]\nDescription=MariaDB Connector/ODBC\nDriver=%s\nThreading=0\nUsageCount=1\n' \
    "$drv" >"$odbc/odbcinst.ini"
  : >"$odbc/odbc.ini"
  : >"$STATE/client_ports"
  for n in 1 2 3; do
    printf '[corbel_node%d]\nDriver=MariaDB\nServer=127.0.0.1\nPort=%d\nDatabase=%s\nUser=%s\nPassword=%s\n\n' \
      "$n" "$(client_port "$n")" "$DB_NAME" "$MY_USER" "$MY_PASSWORD" >>"$odbc/odbc.ini"
    client_port "$n" >>"$STATE/client_ports"
  done
  cat >"$tmp" <<EOF
# Written by scripts/cluster.sh start; source it before running the cluster tests.
export CORBEL_CLUSTER_DIR='$STATE'
export CORBEL_CLUSTER_ODBCSYSINI='$odbc'
export CORBEL_CLUSTER_ODBCINI='$odbc/odbc.ini'
export CORBEL_CLUSTER_PORTS='$(paste -sd, "$STATE/client_ports")'
export CORBEL_CLUSTER_USER='$MY_USER'
export CORBEL_CLUSTER_PASSWORD='$MY_PASSWORD'
export CORBEL_CLUSTER_DATABASE='$DB_NAME'
EOF
  mv "$tmp" "$STATE/env.sh"
}

cmd_start() {
  local n all_up=1
  for n in 1 2 3; do node_ready "$n" || all_up=0; done
  if ((all_up)); then
    log "already running (client ports $(paste -sd' ' "$STATE/client_ports"))"
    return 0
  fi
  STARTING=1
  stop_all
  [[ -x $(command -v mariadbd) && -f $GALERA ]] || die "mariadb-server or galera-4 missing"
  command -v rsync >/dev/null || die "rsync missing"
  rm -rf "$STATE"/node1 "$STATE"/node2 "$STATE"/node3 "$STATE/env.sh" "$STATE/client_ports"
  pick_ports || die "no free block of ports"
  echo "corbel_$$_$RANDOM" >"$STATE/cluster_name"
  for n in 1 2 3; do
    mkdir -p "$(node_dir "$n")/data"
    write_node_config "$n"
    is_root && chown -R "$RUN_USER" "$(node_dir "$n")"
  done
  local dir1
  dir1=$(node_dir 1)
  mariadb-install-db --defaults-file="$dir1/my.cnf" --skip-test-db --skip-name-resolve \
    --auth-root-authentication-method=socket >"$dir1/install.log" 2>&1 ||
    die "mariadb-install-db failed, see $dir1/install.log"
  launch 1 --wsrep-new-cluster
  wait_node 1 1 || die "node 1 did not start, see $dir1/server.log"
  admin 1 -e "
    CREATE DATABASE IF NOT EXISTS $DB_NAME CHARACTER SET utf8mb4;
    CREATE USER IF NOT EXISTS '$MY_USER'@'localhost' IDENTIFIED BY '$MY_PASSWORD';
    CREATE USER IF NOT EXISTS '$MY_USER'@'127.0.0.1' IDENTIFIED BY '$MY_PASSWORD';
    GRANT ALL ON *.* TO '$MY_USER'@'localhost';
    GRANT ALL ON *.* TO '$MY_USER'@'127.0.0.1';" || die "could not create the test user"
  launch 2
  launch 3
  for n in 2 3; do
    wait_node "$n" 3 || die "node $n did not join, see $(node_dir "$n")/server.log"
  done
  wait_node 1 3 || die "node 1 does not see three nodes"
  write_config
  STARTING=0
  log "ready (client ports $(paste -sd' ' "$STATE/client_ports")); env: $STATE/env.sh"
}

# Stops node N with a signal and waits until the other running nodes have formed a primary
# component without it (they refuse writes until then).
cmd_kill() {
  local n=$1 sig=${2:-KILL} m others=() deadline
  pid_runs "$(node_pid "$n")" || { log "node $n is not running"; return 1; }
  stop_node "$n" "$sig"
  for m in 1 2 3; do
    ((m != n)) && pid_runs "$(node_pid "$m")" && others+=("$m")
  done
  deadline=$((SECONDS + 60))
  for m in "${others[@]}"; do
    until [[ $(node_state "$m") == "ON ${#others[@]} Synced" ]]; do
      ((SECONDS < deadline)) || { log "node $m did not leave node $n behind"; return 1; }
      sleep 0.1
    done
  done
  log "node $n stopped with SIG$sig"
}

# After a kill the node's position is recovered first, so that it rejoins by an incremental
# transfer instead of a full copy.
cmd_restart() {
  local n=$1 dir pos
  dir=$(node_dir "$n")
  [[ -f $dir/my.cnf ]] || die "no cluster here: run scripts/cluster.sh start"
  pid_runs "$(node_pid "$n")" && stop_node "$n"
  if grep -q '^seqno: *-1' "$dir/data/grastate.dat" 2>/dev/null; then
    mariadbd --defaults-file="$dir/my.cnf" --wsrep-recover --log-error="$dir/recover.log" \
      </dev/null >/dev/null 2>&1 9>&-
    pos=$(grep -o 'Recovered position: [^ ]*' "$dir/recover.log" | tail -1 | awk '{print $3}')
    rm -f "$dir/recover.log"
  fi
  if [[ -n ${pos:-} ]]; then launch "$n" --wsrep_start_position="$pos"; else launch "$n"; fi
  wait_node "$n" 3 || die "node $n did not rejoin, see $dir/server.log"
  log "node $n rejoined"
}

cmd_status() {
  local n rc=0 pid
  for n in 1 2 3; do
    pid=$(node_pid "$n")
    if pid_runs "$pid"; then
      echo "node$n: pid $pid port $(client_port "$n") $(node_state "$n" || echo 'no answer')"
    else
      echo "node$n: down"
    fi
    node_ready "$n" || rc=1
  done
  return $rc
}

node_arg() {
  [[ ${1:-} =~ ^[123]$ ]] || { echo "usage: $0 $2 1|2|3" >&2; exit 2; }
}

exec 9>"$STATE/.lock"
case ${1:-} in
  start) flock 9; cmd_start ;;
  stop)
    flock 9
    stop_all
    rm -f "$STATE/env.sh"
    log "stopped"
    ;;
  status) cmd_status ;;
  kill) node_arg "${2:-}" kill; flock 9; cmd_kill "$2" "${3:-KILL}" ;;
  restart) node_arg "${2:-}" restart; flock 9; cmd_restart "$2" ;;
  env)
    [[ -f $STATE/env.sh ]] || die "not started: run scripts/cluster.sh start"
    echo "$STATE/env.sh"
    ;;
  *) echo "usage: $0 [-d DIR] start|stop|status|kill N [SIG]|restart N|env" >&2; exit 2 ;;
esac
