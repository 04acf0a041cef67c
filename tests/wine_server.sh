#!/usr/bin/env bash
# One Wine server for the whole Windows suite, in the suite's own prefix (WINEPREFIX, which must
# be set):
#   wine_server.sh start WINESERVER PIDFILE WINE...   ends every Wine process of the prefix, then
#                                                     starts it, persistent, with Wine's own
#                                                     services, and waits until they run; WINE...
#                                                     is the command that runs a Windows program;
#   wine_server.sh stop WINESERVER PIDFILE            ends every Wine process of the prefix and
#                                                     the server, and fails if any is left.
# What the server says goes to PIDFILE's name with .log for .pid, and is shown when it fails.
# With the server held, no case starts one of its own or meets one that is shutting down, which
# once cut a case's output short on a loaded machine. The server and the services that the first
# program starts stay until the end, so they must hold none of the descriptors that this script
# inherits: CTest starts cases side by side, and a case's output pipe held open by them would
# keep CTest waiting for its end for ever.
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  # Wine's default prefix is the user's own; its programs are not the suite's to end.
  echo "wine_server.sh: WINEPREFIX is not set" >&2
  exit 2
fi

# The Wine processes of this prefix still running (the server, the services, programs), as
# "pid name" lines: every process of a Wine binary whose environment names the prefix.
prefix_processes() {
  local dir pid exe
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    case "${exe##*/}" in
    wine*) ;;
    *) continue ;;
    esac
    if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    fi
  done
}

# Ends every Wine process of the prefix: the server kills its clients, then exits, and is
# waited for. A program that no server knows yet lives on (one of the prefix started beside the
# suite and still starting, say) and starts a server of its own when it connects, so servers are
# ended until no process of the prefix is left; a server that is ending holds the lock in its
# folder until it is gone, even once /proc no longer shows what it runs, and -w waits for that.
# What is still there after 10 seconds is killed and listed; the status is 1 then, and 2 if
# anything is left even so.
end_prefix() {
  local left killed
  local deadline=$((SECONDS + 10))
  while :; do
    "$server" -k 2>/dev/null
    "$server" -w 2>/dev/null
    left=$(prefix_processes)
    [ -z "$left" ] && return 0
    [ $SECONDS -ge $deadline ] && break
    sleep 0.1
  done
  killed=$left
  echo "$left" | while read -r pid _; do kill -9 "$pid" 2>/dev/null; done
  # Killed processes may take a moment to go.
  for _ in $(seq 50); do
    left=$(prefix_processes)
    [ -z "$left" ] && break
    sleep 0.1
  done
  "$server" -w 2>/dev/null
  echo "Wine processes of $WINEPREFIX were still running after the server was ended:" >&2
  echo "$killed" >&2
  [ -z "$left" ] && return 1
  echo "and these are still running after they were killed:" >&2
  echo "$left" >&2
  return 2
}

case "${1:-}" in
start)
  server=$2 pidfile=$3
  shift 3
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    exit 0 # still held from an earlier run that did not stop it
  fi
  exec </dev/null >/dev/null
  for fd in $(ls /proc/$$/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  # A server of the prefix may still be running or ending (the one that made the prefix, or
  # the one that listed the unit tests, say), or a program of the prefix may still be starting
  # one: while another server holds the lock in the server's folder, this one exits at once.
  # What had to be killed for that is listed, and only what is left even so ends the start.
  end_prefix
  [ $? -eq 2 ] && exit 1
  log=${pidfile%.pid}.log
  setsid "$server" -f -p 2>"$log" &
  pid=$!
  echo "$pid" >"$pidfile"
  # The server changes into its own folder and listens on the socket there.
  for _ in $(seq 200); do
    [ -S "/proc/$pid/cwd/socket" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! [ -S "/proc/$pid/cwd/socket" ]; then
    if kill -0 "$pid" 2>/dev/null; then
      echo "the Wine server did not listen within 10 seconds" >&2
      kill -9 "$pid"
    else
      wait "$pid"
      status=$?
      # The server exits with 2, silently, when another one holds the lock in its folder.
      echo "the Wine server did not start: it ended with the status $status" >&2
    fi
    if [ -s "$log" ]; then
      echo "It said:" >&2
      cat "$log" >&2
    fi
    left=$(prefix_processes)
    if [ -n "$left" ]; then
      echo "Wine processes of $WINEPREFIX running now:" >&2
      echo "$left" >&2
    fi
    exit 1
  fi
  # The first program starts Wine's services, here rather than in a case.
  "$@" cmd /c exit 2>/dev/null
  exit 0
  ;;
stop)
  server=$2 pidfile=$3
  rm -f "$pidfile"
  end_prefix || exit 1
  exit 0
  ;;
esac
echo "usage: wine_server.sh start WINESERVER PIDFILE WINE... | stop WINESERVER PIDFILE" >&2
exit 2
