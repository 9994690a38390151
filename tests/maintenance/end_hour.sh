#!/usr/bin/env bash
# Runs build/qelpdftk in PDFTK mode with a clock that starts ten seconds
# before the end hour and runs twenty times fast (faketime also shortens the
# sleeps), on an embedded database with old and new rows. The end-hour
# maintenance must run its whole sequence in order, and the process must
# then leave its window and end with status 1. Runs against a database
# that does not exist and a server that is down must end at the connection,
# with the error file, before touching anything.
#   end_hour.sh <qelpdftk> <schema/sqlite.sql>
# QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
# file and the server that serves it (the same run over another backend).
set -uo pipefail
bin=$(realpath "$1")
schema=$(realpath "$2")
# faketime through the wrapper that clears a killed one's leftovers.
faketime=$(realpath "$(dirname "$0")/../fixtures/faketime")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=${QEL_DB_DIR:-$work/db}
servidor_bd=${QEL_SERVIDOR:-sqlite:$db}
fail() { echo "FAIL: $*" >&2; echo "--- console:" >&2; cat "$work/out.txt" >&2; exit 1; }

mkdir -p "$work/base/qeldis/log" "$work/base/basico" "$db" "$work/temp/sub" \
         "$work/www/tmp/pdftk" "$work/inicio/sub"
touch "$work/temp/a.txt" "$work/temp/.oculto" "$work/temp/sub/b.txt" \
      "$work/www/tmp/pdftk/1.bat" "$work/www/tmp/.web" \
      "$work/inicio/a.txt" "$work/inicio/.oculto" "$work/inicio/sub/b.txt"
sqlite3 "$db/qel.db" < "$schema"
sqlite3 "$db/qel.db" <<'SQL'
insert into xw_logmto (fecha, hora, accion, resultado) values
  ('2026/01/01', '10:00:00', 'viejo', 'x'), ('2026/03/09', '10:00:00', 'nuevo', 'x');
insert into xw_logimpre (fecha_alta) values ('2026/01/01'), ('2026/03/09');
insert into xw_logmail (fecha_alta) values ('2026/01/01'), ('2026/03/09');
insert into xw_logcabe (identi, fecha, estado) values (1, '2026/01/01', 'Ok'), (2, '2026/03/09', 'Ok');
insert into xw_loglista (identicabe, texto) values (1, 'vieja'), (2, 'nueva');
insert into xw_listados (lisinterno, fecha, disponible, papelera) values
  (1, '2026/01/01', 'S', 'N'), (2, '2026/03/09', 'S', 'N');
insert into xw_indices (tipo, lisinterno, idocu, fecha1) values
  ('L', 1, 'FAC', '2026/03/09'), ('D', 2, 'FAC', '2025/01/01'), ('D', 3, 'FAC', '2026/03/09');
insert into xw_documentos (idocu, caducidad) values ('FAC', 6);
SQL

run() {
  # Started from a directory of its own, which no clean-up may touch.
  cd "$work/inicio" || exit 1
  # faketime preloads itself, which a sanitizer build must be told to accept.
  env -u TMP ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      TEMP="$work/temp" TEST=2 SERVIDOR="${servidor:-$servidor_bd}" WWW_ROOT="$work/www" \
      DELPAPE=30 CMDCOPIA="echo hecha > '$work/copia.txt'" \
      "$faketime" -f '@2026-03-10 19:59:50 x20' \
      "$bin" "BASE$work/base" HINI1000 HFIN2000 PDFTK "$@" > "$work/out.txt" 2>&1
}

run NOMBREBDqel
status=$?
[[ $status -eq 1 ]] || fail "exit status $status, expected 1"

q() { sqlite3 "$db/qel.db" "$1" | tr '\n' ' '; }
expected="Borrado tmp Desincorporar Listados a papelera Listados borrados Indices borrados Borrado xw_logimpre Borrado xw_logmail Borrado xw_logmto Borrado xw_logcabe Copia seguridad Copia seguridad "
got=$(q "select accion from xw_logmto where fecha = '2026/03/10' order by identi")
[[ $got == "$expected" ]] || fail "xw_logmto actions: [$got]"
[[ $(q "select accion from xw_logmto where fecha < '2026/03/10' order by identi") == "nuevo " ]] ||
  fail "old xw_logmto rows"
[[ $(q "select fecha_alta from xw_logimpre") == "2026/03/09 " ]] || fail "xw_logimpre"
[[ $(q "select fecha_alta from xw_logmail") == "2026/03/09 " ]] || fail "xw_logmail"
[[ $(q "select texto from xw_loglista") == "nueva " ]] || fail "xw_loglista"
[[ $(q "select lisinterno, papelera from xw_listados") == "2|N " ]] || fail "xw_listados"
[[ $(q "select identi from xw_indices order by identi") == "3 " ]] || fail "xw_indices"
[[ ! -e $work/temp/a.txt && ! -e $work/temp/.oculto && ! -e $work/temp/sub/b.txt ]] ||
  fail "temporary directory not emptied"
[[ -d $work/temp/sub ]] || fail "temporary subdirectory removed"
[[ ! -e $work/www/tmp/pdftk/1.bat && -e $work/www/tmp/.web ]] || fail "web temporary directory"
[[ -s $work/copia.txt ]] || fail "backup command did not run"
grep -q 'Sale de borrar_tmp' "$work"/base/qeldis/log/qelpdftk_20260310_1959*.log ||
  fail "service log"
# The sequence's own traces, in order, and the end after the pause.
grep -n -e '^Tareas mantenimiento$' -e '^Final tareas mantenimiento. sleep(60000)$' \
  "$work/out.txt" | cut -d: -f2 | tr '\n' '|' | grep -qx 'Tareas mantenimiento|Final tareas mantenimiento. sleep(60000)|' ||
  fail "sequence traces"

# A database that does not exist, and a server that is down: refused at
# the connection, with the error file, before any task has run.
for fallo in "$servidor_bd NOMBREBDnoexiste" "127.0.0.1:1 NOMBREBDqel"; do
  read -r servidor nombre <<< "$fallo"
  touch "$work/temp/a.txt"
  rm -f "$work/copia.txt" "$work"/temp/error_*.txt
  servidor=$servidor run "$nombre"
  status=$?
  [[ $status -eq 1 ]] || fail "$fallo: exit status $status, expected 1"
  ls "$work"/temp/error_*.txt > /dev/null 2>&1 || fail "$fallo: no error file"
  [[ -e $work/temp/a.txt && ! -e $work/copia.txt ]] || fail "$fallo: tasks ran"
done
[[ -e $work/inicio/a.txt && -e $work/inicio/.oculto && -e $work/inicio/sub/b.txt ]] ||
  fail "files deleted in the directory the service was started from"
echo "ok"
