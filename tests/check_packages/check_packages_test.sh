#!/bin/sh
# Runs scripts/check-packages on the project's packages.txt (it must pass) and on copies that each
# lack one package: each copy must be refused with the line that names the package and its use,
# and with no other package named.
set -u
root=$1
check=$root/scripts/check-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package left out | the start of the line that must name it
cat >"$work/cases" <<'CASES'
fonts-dejavu-extra|packages.txt lacks fonts-dejavu-extra: the build reads /usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf (assets/CMakeLists.txt)
iproute2|packages.txt lacks iproute2: the tests run ip (tests/
libcjson-dev|packages.txt lacks libcjson-dev: the build uses the pkg-config module libcjson (
python3-websockets|packages.txt lacks python3-websockets: the tests import the Python module websockets (tests/
gkermit|packages.txt lacks gkermit: the build reads /usr/bin/gkermit (tests/sl_updater/
CASES

# The runs read the package database only: side by side they take the time of one.
{ "$check" >"$work/own.out" 2>&1; echo $? >"$work/own.rc"; } &
n=0
while IFS='|' read -r package line; do
  n=$((n + 1))
  grep -vx "$package" "$root/packages.txt" >"$work/list$n"
  { "$check" --packages "$work/list$n" >"$work/out$n" 2>&1; echo $? >"$work/rc$n"; } &
done <"$work/cases"
wait

failed=0
if [ "$(cat "$work/own.rc")" != 0 ]; then
  echo "the project's own packages.txt was refused:"
  cat "$work/own.out"
  failed=1
fi
n=0
while IFS='|' read -r package line; do
  n=$((n + 1))
  if [ "$(cat "$work/rc$n")" != 1 ] || ! grep -qF "$line" "$work/out$n"; then
    echo "without $package: expected exit 1 and a line starting \"$line\", got exit $(cat "$work/rc$n"):"
    cat "$work/out$n"
    failed=1
  elif grep "^packages.txt lacks" "$work/out$n" | grep -vqF "lacks $package:"; then
    echo "without $package: a listed package was named too:"
    cat "$work/out$n"
    failed=1
  fi
done <"$work/cases"
exit $failed
