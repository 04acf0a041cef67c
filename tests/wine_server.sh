#!/usr/bin/env bash
# One Wine server for the whole Windows suite, in the suite's own prefix (WINEPREFIX):
#   wine_server.sh start WINESERVER PIDFILE   starts it, persistent, with Wine's own services,
#                                             and waits until they run;
#   wine_server.sh stop PIDFILE               stops the one started, by its process id.
# With the server held, no case starts one of its own or meets one that is shutting down, which
# once cut a case's output short on a loaded machine. The server and the services that the first
# program starts stay until the end, so they must hold none of the descriptors that this script
# inherits: CTest starts cases side by side, and a case's output pipe held open by them would
# keep CTest waiting for its end for ever.
set -u
case "$1" in
start)
  server=$2 wine=/usr/lib/wine/wine64 pidfile=$3
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    exit 0 # still held from an earlier run that did not stop it
  fi
  exec </dev/null >/dev/null
  for fd in $(ls /proc/$$/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  setsid "$server" -f -p 2>/dev/null &
  pid=$!
  echo "$pid" >"$pidfile"
  # The server changes into its own folder and listens on the socket there.
  for _ in $(seq 200); do
    [ -S "/proc/$pid/cwd/socket" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! [ -S "/proc/$pid/cwd/socket" ]; then
    echo "the Wine server did not start" >&2
    exit 1
  fi
  # The first program starts Wine's services, here rather than in a case.
  "$wine" cmd /c exit 2>/dev/null
  exit 0
  ;;
stop)
  pidfile=$2
  [ -f "$pidfile" ] || exit 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  kill "$pid" 2>/dev/null || exit 0
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || exit 0
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null
  exit 0
  ;;
esac
echo "usage: wine_server.sh start WINESERVER PIDFILE | stop PIDFILE" >&2
exit 2
