#!/usr/bin/env bash
# One Wine server for the whole Windows suite, in the suite's own prefix (WINEPREFIX, which must
# be set):
#   wine_server.sh start WINESERVER PIDFILE WINE...   starts it, persistent, with Wine's own
#                                                     services, and waits until they run; WINE...
#                                                     is the command that runs a Windows program;
#   wine_server.sh stop WINESERVER PIDFILE            ends every Wine process of the prefix and
#                                                     the server, and fails if any is left.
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
# waited for.
end_prefix() {
  "$server" -k 2>/dev/null
  "$server" -w 2>/dev/null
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
  # A server of the prefix's own may still be running (the one that made the prefix, say);
  # this one could not listen beside it.
  end_prefix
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
  "$@" cmd /c exit 2>/dev/null
  exit 0
  ;;
stop)
  server=$2 pidfile=$3
  rm -f "$pidfile"
  end_prefix
  # Killed processes may take a moment to go.
  for _ in $(seq 100); do
    left=$(prefix_processes)
    [ -z "$left" ] && exit 0
    sleep 0.1
  done
  echo "Wine processes of $WINEPREFIX are still running after the server was ended:" >&2
  echo "$left" >&2
  echo "$left" | while read -r pid _; do kill -9 "$pid" 2>/dev/null; done
  exit 1
  ;;
esac
echo "usage: wine_server.sh start WINESERVER PIDFILE WINE... | stop WINESERVER PIDFILE" >&2
exit 2
