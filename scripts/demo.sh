#!/usr/bin/env bash
# The main job on the embedded default, from a fresh checkout:
#   installs what is needed, builds, prepares ./demo-run, drops two PDF
#   security jobs into the web application's job directory, runs the PDF
#   batch service in a window that closes by itself, and shows the result.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"

run=$root/demo-run
rm -rf "$run"
base=$run/base         # BASE: basico/entorno.ini, qeldis/log
www=$run/www           # WWW_ROOT: the web application's tmp/pdftk job directory
out=$run/salida        # where the jobs leave the secured PDFs
mkdir -p "$base/basico" "$base/qeldis/log" "$www/tmp/pdftk" "$out" "$run/temp" "$run/db"
cp tests/fixtures/muestra.pdf "$run/muestra.pdf"

# The embedded database the end-hour maintenance works on.
sqlite3 "$run/db/qeldemo.db" < schema/sqlite.sql

# The environment file: name in columns 1-10, value from column 11.
cat > "$base/basico/entorno.ini" <<INI
# qelpdftk demo
WWW_ROOT  $www
TPDFTK    1000
SERVIDOR  sqlite:$run/db
USERBD    demo
PASSWD    demo
INI

# Two jobs as the web application writes them: the command file first, then
# its ready marker.
job() {  # job N USER_PASSWORD KEY_LENGTH RESTRICTIONS...
  local n=$1 pw=$2 bits=$3
  shift 3
  printf '%s\n' \
    "# PDF security job $n, written by the web application" \
    "qpdf --encrypt '$pw' 'propietario$n' $bits $* -- '$run/muestra.pdf' '$out/contrato_$n.pdf'" \
    > "$www/tmp/pdftk/$n.bat"
  : > "$www/tmp/pdftk/$n.bat.ya"
}
job 1 lector 256 --print=none --modify=none
job 2 cliente 128 --use-aes=y --extract=n

# A window that ends at 19:59, started ten seconds before that minute with a
# clock that runs ten times faster: the jobs run at once, the end-hour minute
# brings the maintenance and its one-minute pause (six real seconds), and at
# 20:00 the service ends by itself with status 1.
echo "== qelpdftk BASE$base HINI0800 HFIN1959 NOMBREBDqeldemo PDFTK  (clock from 19:58:50, x10)"
set +e
TEMP=$run/temp TEST=2 faketime -f "@$(date +%F) 19:58:50 x10" \
  build/qelpdftk "BASE$base" HINI0800 HFIN1959 NOMBREBDqeldemo PDFTK \
  > "$run/consola.txt" 2>&1
status=$?
set -e
cat "$run/consola.txt"
echo "== exit status: $status"

echo "== secured PDFs"
for n in 1 2; do
  f=$out/contrato_$n.pdf
  if [[ -f $f ]]; then
    pw=$([[ $n == 1 ]] && echo lector || echo cliente)
    echo "-- $f"
    qpdf --show-encryption --password="$pw" "$f"
  else
    echo "-- $f is missing"
  fi
done
echo "== job directory now (markers gone, command files stay until the clean-up)"
ls -la "$www/tmp/pdftk"
echo "== service log"
cat "$base"/qeldis/log/*.log 2>/dev/null || echo "(no lines: nothing was logged in this run)"
