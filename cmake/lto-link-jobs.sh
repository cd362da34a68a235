#!/bin/sh
# Link launcher of the builds with link-time optimisation: runs the link it is given, and when
# that link optimises across files (an -flto option among its arguments), bounds the jobs of
# its link-time pass to half of the build's job setting (CMAKE_BUILD_PARALLEL_LEVEL, or the
# cores when it is not set), at least one: two such links run at once at most (the
# vemra_lto_link pool), so their jobs together stay within the setting.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
case $jobs in
'' | *[!0-9]*) jobs=$(nproc 2>/dev/null || echo 2) ;;
esac
each=$((jobs / 2))
[ "$each" -ge 1 ] || each=1
for argument in "$@"; do
  case $argument in
  -flto | -flto=*) exec "$@" "-flto=$each" ;;
  esac
done
exec "$@"
