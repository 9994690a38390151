#!/usr/bin/env bash
# The main job on the embedded default, from a fresh checkout:
#   installs what is needed, builds, prepares ./demo-run, drops two PDF
#   security jobs into the web application's job directory, runs the PDF
#   batch service in a window that closes by itself, and shows the result;
#   then plans a PHP job for the current minute and runs the scheduler
#   through that minute; then sends a small campaign and a single mail in
#   mail mode.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# faketime through the wrapper that clears a killed one's leftovers.
faketime=$root/tests/fixtures/faketime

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

# The embedded database the end-hour maintenance works on, with a few rows
# older than every retention and a few of today.
sqlite3 "$run/db/qeldemo.db" < schema/sqlite.sql
old=$(date -d '-100 days' +%Y/%m/%d)
today=$(date +%Y/%m/%d)
sqlite3 "$run/db/qeldemo.db" <<SQL
insert into xw_logmto (fecha, hora, accion, resultado) values
  ('$old', '20:00:00', 'Borrado tmp', 'Iniciado el borrado tmp/temp'),
  ('$today', '08:00:00', 'Borrado tmp', 'Iniciado el borrado tmp/temp');
insert into xw_logimpre (fecha_alta, descripcion) values ('$old', 'impresion vieja'), ('$today', 'impresion de hoy');
insert into xw_logmail (fecha_alta, descripcion) values ('$old', 'correo viejo'), ('$today', 'correo de hoy');
insert into xw_logcabe (identi, fecha, estado, descripcion) values
  (1, '$old', 'Ok', 'cabecera vieja'), (2, '$today', 'Ok', 'cabecera de hoy');
insert into xw_loglista (identicabe, texto) values (1, 'linea vieja'), (2, 'linea de hoy');
insert into xw_listados (lisinterno, descripcion, fecha, disponible, papelera) values
  (1, 'listado viejo', '$old', 'S', 'N'), (2, 'listado de hoy', '$today', 'S', 'N');
insert into xw_indices (tipo, lisinterno, idocu, fecha1) values
  ('L', 1, 'FAC', '$today'), ('L', 2, 'FAC', '$today'), ('D', 0, 'FAC', '$old');
insert into xw_documentos (idocu, descripcion, caducidad) values ('FAC', 'facturas', 1);
SQL

# The environment file: name in columns 1-10, value from column 11.
cat > "$base/basico/entorno.ini" <<INI
# qelpdftk demo
WWW_ROOT  $www
TPDFTK    1000
SERVIDOR  sqlite:$run/db
USERBD    demo
PASSWD    demo
DELPAPE   30
CMDCOPIA  cp $run/db/qeldemo.db $run/copia_qeldemo.db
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
TEMP=$run/temp TEST=2 "$faketime" -f "@$(date +%F) 19:58:50 x10" \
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
echo "== job directory now (markers gone; the end-hour clean-up removed the command files)"
ls -la "$www/tmp/pdftk"
echo "== service log"
cat "$base"/qeldis/log/*.log 2>/dev/null || echo "(no lines: nothing was logged in this run)"
echo "== end-hour maintenance: xw_logmto (what it did, today's rows)"
sqlite3 -header -column "$run/db/qeldemo.db" \
  "select fecha, hora, accion, resultado from xw_logmto order by identi"
echo "== rows left (the old ones are gone)"
sqlite3 -header -column "$run/db/qeldemo.db" "
  select 'xw_logimpre' as tabla, descripcion from xw_logimpre
  union all select 'xw_logmail', descripcion from xw_logmail
  union all select 'xw_logcabe', descripcion from xw_logcabe
  union all select 'xw_loglista', texto from xw_loglista
  union all select 'xw_listados', descripcion || ' (papelera ' || papelera || ')' from xw_listados
  union all select 'xw_indices', tipo || ' ' || lisinterno || ' ' || fecha1 from xw_indices"
echo "== backup made by CMDCOPIA"
ls -l "$run/copia_qeldemo.db" 2>/dev/null || echo "(none)"

# The mailer the mail service runs for each message, installed where the
# service looks for it, in file: mode: the message lands in a directory
# instead of going to an SMTP server.
echo "== mailer: $base/basico/dizuvorodar, SMTP_SERVIDOR=file:$run/correo"
install -m 755 build/dizuvorodar "$base/basico/dizuvorodar"
mkdir -p "$run/correo"
printf '<html><body><p>Estimado cliente:</p><p>Le adjuntamos su contrato.</p></body></html>\n' \
  > "$run/temp/cuerpo_1_0.htm"
set +e
TEMP=$run/temp SMTP_SERVIDOR=file:$run/correo SMTP_REMITENTE='Notaría Pérez <notaria@example.com>' \
  "$base/basico/dizuvorodar" -to cliente@example.com -subject "Su contrato — año $(date +%Y)" \
  -descri "$run/temp/cuerpo_1_0.htm" -attach "$run/muestra.pdf" -cco archivo@example.com
status=$?
set -e
echo "== exit status: $status; envio.txt and resul.txt:"
cat "$run/temp/envio.txt" "$run/temp/resul.txt"
echo "== headers of the message written (the blind copy is in the envelope only)"
sed -n '1,/^\r*$/p' "$run"/correo/*.eml | tr -d '\r'

# ---- The scheduler (QELPLANI) on the same database and web root ----------
# One active queue and one plan due in the current minute of the day; the
# application's plan runner is a real PHP script that records what it got.
scripts=$www/zedozaveruzizu/php      # FPHP's default under the web root
mkdir -p "$scripts" "$www/tmp"
cat > "$scripts/xw_runplani.php" <<'PHP'
<?php
// Demo plan runner: writes down its variables, its directory and the
// command file that started it.
$r = "cwd:        " . getcwd() . "\n";
foreach (['DOZOVI', 'QELEMPRESA', 'NOMBRE', 'DESCRIPCION', 'COLA', 'PROGRAMA',
          'QELINI', 'QELPERFIL'] as $v) {
    $r .= sprintf("%-11s %s\n", $v . ':', var_export(getenv($v), true));
}
foreach (glob(getenv('WWW_ROOT') . '/tmp/lanza_*.bat') as $f) {
    $r .= "-- command file $f\n" . file_get_contents($f);
}
file_put_contents(getenv('PLANI_RECIBIDO'), $r, FILE_APPEND);
PHP
hh=$(date +%H) mm=$(date +%M)
minuto=$((10#$hh * 60 + 10#$mm))
sqlite3 "$run/db/qeldemo.db" <<SQL
insert into XW_COLA (WEB, DESCRIPCION, COLA, ACTIVO, PRIORIDAD) values ('demo', 'cola nocturna', 'NOCTURNA', 'S', 1);
insert into XW_PLANI (WEB, EMPRESA, USUARIO, PERIODO, NOMBRE, DESCRIPCION, PROGRAMA, COLA, HORA, UFECHA, UHORA)
  values ('demo', 'EMP01', 'admin', 'D', 'Cierre diario', 'it''s \$HOME and \`id\`', 'cierre.php', 'NOCTURNA',
          $minuto, '2000/01/01', -1);
SQL

# The window is this one minute, entered ten seconds before its end with a
# clock ten times faster: one or two passes find the plan (it runs once), and
# the next minute ends the service with status 1.
echo
echo "== qelpdftk BASE$base HINI$hh$mm HFIN$hh$mm NOMBREBDqeldemo QELPLANI  (clock from $hh:$mm:50, x10)"
set +e
TEMP=$run/temp QELPERFIL='perfil demo' PLANI_RECIBIDO=$run/plani_recibido.txt "$faketime" -f "@$(date +%F) $hh:$mm:50 x10" \
  build/qelpdftk "BASE$base" "HINI$hh$mm" "HFIN$hh$mm" NOMBREBDqeldemo QELPLANI \
  > "$run/consola_plani.txt" 2>&1
status=$?
set -e
cat "$run/consola_plani.txt"
echo "== exit status: $status"
echo "== what xw_runplani.php received"
cat "$run/plani_recibido.txt" 2>/dev/null || echo "(nothing: the plan did not run)"
echo "== $www/tmp now (each command file removes itself)"
ls -la "$www/tmp" | grep lanza_ || echo "(no lanza_*.bat left)"
echo "== the plan, marked as run today in this minute"
sqlite3 -header -column "$run/db/qeldemo.db" "select NOMBRE, HORA, UFECHA, UHORA from XW_PLANI"

# ---- The mail mode (QELMAIL) on the same database ---------------------------
# A campaign to three contacts with accented names and one attachment, and a
# single mail with a blind copy; the mailer in file: mode writes each message
# into a directory.
echo
correo=$run/correo_campana
mkdir -p "$correo"
folleto=$(od -An -tx1 -v "$run/muestra.pdf" | tr -d ' \n')
sqlite3 "$run/db/qeldemo.db" <<SQL
insert into xm_envios (web, empresa, nombre, mail_de, estado, lista, asunto1, asunto2, adjunto1, adjunto2, adjunto3, cuerpo)
  values ('demo', 'EMP01', 'Campaña de otoño', 'Notaría Pérez <notaria@example.com>', 'Pendiente', 'CLIENTES',
          'Hola #NOMBRE#: su contrato', 'Kaixo #NOMBRE#', 'contrato', '@NINGUNO', '@NINGUNO', 'OTONO');
insert into xm_listas (web, empresa, lista, descripcion, estado) values ('demo', 'EMP01', 'CLIENTES', 'clientes', 'S');
insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) values
  ('demo', 'EMP01', 'CLIENTES', 1, 101), ('demo', 'EMP01', 'CLIENTES', 2, 102),
  ('demo', 'EMP01', 'CLIENTES', 3, 101), ('demo', 'EMP01', 'CLIENTES', 4, 103);
insert into xm_contactos (identi, web, empresa, nombre, apellidos, email, idioma) values
  (101, 'demo', 'EMP01', 'Íñigo', 'Martínez', 'inigo@example.com', 2),
  (102, 'demo', 'EMP01', 'María José', 'Núñez', 'mariajose@example.com', 1),
  (103, 'demo', 'EMP01', 'Zoë', 'O''Brien', 'zoe@example.com', 1);
insert into xm_cuerpo (web, empresa, nombre, descripcion, TEXTO1, TEXTO1_SIZE, TEXTO2, TEXTO2_SIZE)
  values ('demo', 'EMP01', 'OTONO', 'otoño',
          '<p>Estimado/a #NOMBRE# #APELLIDOS#:</p><p>Le adjuntamos su contrato.</p><img src="../img/logo.png">', 90,
          '<p>Kaixo #NOMBRE#!</p>', 20);
insert into xm_adjunto (web, empresa, nombre, descripcion, IMAGEN_TIPO, IMAGEN_SIZE, IMAGEN)
  values ('demo', 'EMP01', 'contrato', 'contrato', 'pdf', $(stat -c %s "$run/muestra.pdf"), X'$folleto');
-- A single mail queued by the web application, with a blind copy, its fields
-- and values separated by '~', and its xm_maillog row.
insert into xm_cuerpo (web, empresa, nombre, descripcion, TEXTO1, TEXTO1_SIZE)
  values ('demo', '', 'CITA', 'cita', '<p>#NOMBRE#, su cita es el #DIA# a las #HORA#.</p>', 50);
insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, adjunto1, adjunto2, adjunto3, campos, valores, estado)
  values (501, 'demo', 'Notaría Pérez <notaria@example.com>', 'begona@example.com', 'archivo@example.com',
          'Su cita del #DIA#', 'CITA', '@NINGUNO', '', '', 'NOMBRE~DIA~HORA', 'Begoña~12 de marzo~10:30', 'Pendiente');
insert into xm_maillog (identi, situacion, estado) values (501, '', '');
SQL
hh=$(date +%H) mm=$(date +%M)
echo "== qelpdftk BASE$base HINI$hh$mm HFIN$hh$mm NOMBREBDqeldemo QELMAIL  (clock from $hh:$mm:55)"
set +e
TEMP=$run/temp SMTP_SERVIDOR=file:$correo SMTP_WEB=www.example.com "$faketime" -f "@$(date +%F) $hh:$mm:55" \
  build/qelpdftk "BASE$base" "HINI$hh$mm" "HFIN$hh$mm" NOMBREBDqeldemo QELMAIL \
  > "$run/consola_mail.txt" 2>&1
status=$?
set -e
cat "$run/consola_mail.txt"
echo "== exit status: $status"
echo "== the messages written by the mailer (headers decoded, then the HTML part)"
/usr/bin/python3 - "$correo" <<'PY'
import email, email.policy, glob, sys
for f in sorted(glob.glob(sys.argv[1] + "/*.eml")):
    m = email.message_from_binary_file(open(f, "rb"), policy=email.policy.default)
    print("--", f.rsplit("/", 1)[1])
    for h in ("From", "To", "Subject"):
        print("%s: %s" % (h, m[h]))
    for p in m.walk():
        if p.get_content_type() == "text/html":
            print(p.get_content().strip())
        elif p.get_filename():
            print("attachment: %s (%d bytes)" % (p.get_filename(), len(p.get_payload(decode=True))))
PY
echo "== xm_logmail and xm_logmaildeta"
sqlite3 -header -column "$run/db/qeldemo.db" \
  "select identi, nombre, fecha, hora, tiempo, situacion, nenvios, nok, nbad from xm_logmail"
sqlite3 -header -column "$run/db/qeldemo.db" \
  "select idlogmail, idconta, email, hora, estado, replace(substr(resul, 1, 40), char(10), ' ') as resul from xm_logmaildeta"
sqlite3 -header -column "$run/db/qeldemo.db" "select nombre, estado, fecha, hora from xm_envios"
echo "== the single mail: xm_mail, and its xm_maildeta row (envio.txt names the blind copy, which no header shows)"
sqlite3 -header -column "$run/db/qeldemo.db" "select identi, mail_para, mail_cco, estado, fecha, hora from xm_mail"
sqlite3 "$run/db/qeldemo.db" "select identimail, email, estado, envio from xm_maildeta"
