#!/bin/sh
# Prints the package family name of each registered package of the given
# name, one a line, as the desktop program's registration check reads it:
#   get-appx-package.sh -Name OrvekWidget
# Exit code 0 when the registry could be read (also when nothing is registered).

set -u

[ $# -eq 2 ] && [ "$1" = "-Name" ] || { echo "usage: $0 -Name <package name>" >&2; exit 2; }
name=$2
case "$name" in */*|.*|"") echo "bad package name" >&2; exit 2 ;; esac

case "${LOCALAPPDATA:-}" in
  /*) root=$LOCALAPPDATA ;;
  *) case "${XDG_DATA_HOME:-}" in /*) root=$XDG_DATA_HOME ;; *) root=$HOME/.local/share ;; esac ;;
esac

registration=$root/AppxRegistry/$name
[ -f "$registration" ] || exit 0
sed -n 's/^PackageFamilyName=//p' "$registration"
