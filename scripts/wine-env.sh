# Sourced by the test and demo scripts: a private, fresh Wine prefix for one run.
wine_prefix_start() {
  # Wine turns Windows file names into Unix ones through the locale's character set; without
  # a UTF-8 locale a name such as café.txt cannot be created at all.
  export LC_ALL=C.UTF-8
  WINE_RUN_DIR=$(mktemp -d /tmp/veko-wine.XXXXXX)
  export WINEPREFIX="$WINE_RUN_DIR/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The recycle bin of the Wine build is the freedesktop trash under XDG_DATA_HOME.
  export XDG_DATA_HOME="$WINE_RUN_DIR/xdg-data"
  mkdir -p "$XDG_DATA_HOME" "$WINEPREFIX"
  # One server for the whole run, started before any Wine program so that it is the one every
  # program meets. A server that a program starts itself shuts the prefix down a few seconds
  # after the last program ends; the next program then starts it all again (seconds per test),
  # and one that arrives while the old server is going down can hang for good.
  wineserver -p </dev/null >/dev/null 2>&1 || echo "wineserver -p failed: each Wine program starts a server of its own" >&2
  # The first start builds the prefix; its service processes keep inherited pipes open,
  # so nothing of it goes through a pipe.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}
wine_prefix_stop() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINE_RUN_DIR"
}
