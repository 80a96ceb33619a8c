#!/bin/sh
# Installs or upgrades the widget package from this folder for the current
# user, as the desktop program asks it to:
#   widget-install.sh -LogDir <folder> [-ForceShutdown] [-SkipRetryIfGame] [-PackageOnStdin]
# With -PackageOnStdin the package is read from standard input: the desktop
# program hands over the bytes it checked, so a package swapped in this
# folder after the check is never installed.
# Every line goes to <folder>/widget-install.log; the last line of a run
# states its outcome ("KURULDU:", "zaten kurulu", "HATA:", "MSIX yok").
# Exit code 0 means installed or already current.
#
# The package manager here is a folder tree below the per-user application
# data folder: "Packages/<family>" is the package's folder (it exists while
# the package is installed) and "AppxRegistry/<name>" its registration. The
# package file is an archive of the widget's manifest and executable.

set -u

NAME=OrvekWidget
FAMILY=OrvekWidget_8wq3kz6hn0tdp
PACKAGE_FILE=OrvekWidget_1.1.0.0_x64.msix
IN_USE_HRESULT=0x80073D02

here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
log_dir=""
force_shutdown=0
skip_retry_if_game=0
package_on_stdin=0
while [ $# -gt 0 ]; do
  case "$1" in
    -LogDir) [ $# -ge 2 ] || { echo "-LogDir needs a folder" >&2; exit 2; }; log_dir=$2; shift 2 ;;
    -ForceShutdown) force_shutdown=1; shift ;;
    -SkipRetryIfGame) skip_retry_if_game=1; shift ;;
    -PackageOnStdin) package_on_stdin=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$log_dir" ] || { echo "-LogDir is required" >&2; exit 2; }
log_file=$log_dir/widget-install.log

log() {
  printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >>"$log_file"
}

# The same folder the desktop program reads (LOCALAPPDATA, XDG_DATA_HOME, ~/.local/share).
data_root() {
  case "${LOCALAPPDATA:-}" in /*) printf '%s' "$LOCALAPPDATA"; return ;; esac
  case "${XDG_DATA_HOME:-}" in /*) printf '%s' "$XDG_DATA_HOME"; return ;; esac
  printf '%s/.local/share' "$HOME"
}

# "1.1.0.0" from "OrvekWidget_1.1.0.0_x64.msix".
shipped_version() {
  v=${PACKAGE_FILE#"$NAME"_}
  printf '%s' "${v%%_*}"
}

# True (0) when version $1 is older than version $2 (dotted numbers).
older_than() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    na = split(a, x, "."); nb = split(b, y, ".");
    n = na > nb ? na : nb;
    for (i = 1; i <= n; i++) { p = x[i] + 0; q = y[i] + 0; if (p < q) exit 0; if (p > q) exit 1 }
    exit 1 }'
}

# Process ids of widget apps started from the installed package (they hold
# the package while they run).
widget_pids() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$package_dir/orvek-widget" 2>/dev/null |
    sed 's|^/proc/\([0-9]*\)/exe$|\1|'
}

game_running() {
  grep -qxE 'VALORANT\.exe|valorant\.exe|VALORANT-Win64-S.*' /proc/[0-9]*/comm 2>/dev/null
}

root=$(data_root)
package_dir=$root/Packages/$FAMILY
registration=$root/AppxRegistry/$NAME
version=$(shipped_version)

log "widget kurulumu başlıyor: $PACKAGE_FILE (ForceShutdown=$force_shutdown, SkipRetryIfGame=$skip_retry_if_game)"

if [ ! -f "$here/$PACKAGE_FILE" ]; then
  log "MSIX yok: $here/$PACKAGE_FILE"
  exit 1
fi

installed_version=""
if [ -f "$registration" ] && [ -d "$package_dir" ]; then
  installed_version=$(sed -n 's/^Version=//p' "$registration" | head -n 1)
fi
if [ -n "$installed_version" ] && ! older_than "$installed_version" "$version"; then
  log "zaten kurulu ($installed_version)"
  exit 0
fi

dependencies=0
for dep in "$here"/*.appx "$here"/*.APPX; do
  [ -f "$dep" ] && dependencies=$((dependencies + 1))
done
log "bağımlılık paketi: $dependencies"

attempt() {
  pids=$(widget_pids)
  if [ -n "$pids" ]; then
    if [ "$force_shutdown" -eq 1 ]; then
      log "-ForceApplicationShutdown: paketi tutan uygulamalar kapatılıyor"
      for pid in $pids; do kill "$pid" 2>/dev/null; done
      sleep 1
    else
      return 1
    fi
  fi
  mkdir -p "$package_dir" "$root/AppxRegistry" || return 2
  if [ "$package_on_stdin" -eq 1 ]; then
    tar -xf - -C "$package_dir" || return 2
  else
    tar -xf "$here/$PACKAGE_FILE" -C "$package_dir" || return 2
  fi
  tmp=$registration.tmp.$$
  printf 'PackageFamilyName=%s\nVersion=%s\n' "$FAMILY" "$version" >"$tmp" && mv "$tmp" "$registration" || return 2
  return 0
}

attempt
result=$?
if [ "$result" -eq 1 ]; then
  if [ "$skip_retry_if_game" -eq 1 ] && game_running; then
    log "oyun açık — ikinci deneme yapılmıyor (-SkipRetryIfGame)"
  else
    log "paket kullanımda — ikinci deneme"
    sleep 2
    attempt
    result=$?
  fi
fi

case "$result" in
  0)
    log "KURULDU: $NAME $version"
    exit 0
    ;;
  1)
    log "HATA: Deployment failed with HRESULT: $IN_USE_HRESULT, the package is in use. The following applications need to be closed ${NAME}_${installed_version:-$version}_x64__${FAMILY#"$NAME"_}."
    exit 1
    ;;
  *)
    log "HATA: paket klasörü yazılamadı ($package_dir)"
    exit 1
    ;;
esac
