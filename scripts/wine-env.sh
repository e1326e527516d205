# Sourced by the test and demo scripts: a private, fresh Wine prefix for one run.
wine_prefix_start() {
  # Wine turns Windows file names into Unix ones through the locale's character set; without
  # a UTF-8 locale a name such as café.txt cannot be created at all.
  export LC_ALL=C.UTF-8
  WINE_RUN_DIR=$(mktemp -d /tmp/veko-wine.XXXXXX)
  export WINEPREFIX="$WINE_RUN_DIR/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The recycle bin of the Wine build is the freedesktop trash under XDG_DATA_HOME.
  export XDG_DATA_HOME="$WINE_RUN_DIR/xdg-data"
  mkdir -p "$XDG_DATA_HOME"
  # The first start builds the prefix; its service processes keep inherited pipes open,
  # so nothing of it goes through a pipe. Then the server stays up for the whole run.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  wineserver -p >/dev/null 2>&1 || true
}
wine_prefix_stop() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINE_RUN_DIR"
}
