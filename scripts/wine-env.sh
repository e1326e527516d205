# Sourced by the test and demo scripts: a private, fresh Wine prefix for one run.
wine_prefix_start() {
  # Wine turns Windows file names into Unix ones through the locale's character set; without
  # a UTF-8 locale a name such as café.txt cannot be created at all.
  export LC_ALL=C.UTF-8
  WINE_RUN_DIR=$(mktemp -d /tmp/veko-wine.XXXXXX)
  export WINE_RUN_DIR
  export WINEPREFIX="$WINE_RUN_DIR/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Programs never start a server of their own (see _wine_server_watch): one that finds none
  # fails at once.
  export WINESERVER=/bin/false
  # The recycle bin of the Wine build is the freedesktop trash under XDG_DATA_HOME.
  export XDG_DATA_HOME="$WINE_RUN_DIR/xdg-data"
  mkdir -p "$XDG_DATA_HOME" "$WINEPREFIX"
  # One server for the whole run, kept up by the watch below.
  _wine_server_watch </dev/null >/dev/null &
  wine_server_wait
  # The first start builds the prefix; its service processes keep inherited pipes open,
  # so nothing of it goes through a pipe.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# Waits (up to half a minute) until the run's server takes programs: after a crash the new
# server can find the prefix locked for a while.
wine_server_wait() {
  local tries
  for tries in $(seq 300); do
    [ -S "/proc/$(cat "$WINE_RUN_DIR/server.pid" 2>/dev/null)/cwd/socket" ] && return 0
    sleep 0.1
  done
  return 1
}

wine_prefix_stop() {
  touch "$WINE_RUN_DIR/stopping"
  if [ -f "$WINE_RUN_DIR/server-crashes" ]; then
    echo "Wine server crashes during this run: $(wc -l <"$WINE_RUN_DIR/server-crashes")" >&2
  fi
  if [ -f "$WINE_RUN_DIR/reruns" ]; then
    echo "Windows tests run once more:" >&2
    cat "$WINE_RUN_DIR/reruns" >&2
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINE_RUN_DIR"
}

# Keeps the run's server up, started before any program and never by one: a server that a
# program starts ends with the last program (Debian's wineserver passes -p0), and a program
# that meets it going down hangs. Wine 8's server can also crash (a segmentation fault, seen
# about once in three hundred test programs on a loaded machine); every program of the prefix
# then waits for ever, since one of its threads waits on a pipe it holds both ends of. The
# watch notes each crash in $WINE_RUN_DIR/server-crashes (for scripts/wine-test.sh), ends the
# programs left waiting, so that they fail at once instead of at their time limit, and starts
# a new server.
_wine_server_watch() {
  set +e
  local status
  while [ ! -e "$WINE_RUN_DIR/stopping" ]; do
    wineserver -f -p </dev/null >/dev/null 2>&1 &
    echo $! > "$WINE_RUN_DIR/server.pid"
    wait $!
    status=$?
    [ -e "$WINE_RUN_DIR/stopping" ] && break
    # Right after a crash the new server can find the prefix still locked for a moment.
    if [ $status -eq 2 ]; then sleep 0.2; continue; fi
    echo "$(date +%s) status $status" >> "$WINE_RUN_DIR/server-crashes"
    echo "wine-env: the Wine server of $WINEPREFIX ended by itself (status $status); its programs are ended and a new server is started" >&2
    _wine_prefix_programs | xargs -r kill -9
  done
}

# The processes of Wine (programs and servers) that belong to this run's prefix. Each thread
# is asked: a program whose main thread has ended keeps its environment in the others only.
_wine_prefix_programs() {
  local environ task
  grep -lsxzF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/task/[0-9]*/environ | while read -r environ; do
    task=${environ%/environ}
    case "$(readlink "$task/exe")" in /usr/lib/wine/*) task=${task#/proc/}; echo "${task%%/*}" ;; esac
  done | sort -u
}
