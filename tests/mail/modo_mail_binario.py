"""The whole mail mode in one run of the real qelpdftk (QELMAIL) under
faketime: a campaign, single mails and web registrations in the first pass,
the cancellation notice sent by the next, then the window closing (status
1). The real mailer sends to a real SMTP server on 127.0.0.1; the site
generator is a PHP script run by the real interpreter.

usage: modo_mail_binario.py <qelpdftk> <dizuvorodar> <source dir>

QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
file and the server that serves it (the same run over FreeTDS).
"""
import email
import email.policy
import json
import os
import re
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, consola_de, termina  # noqa: E402
from servidor_smtp import Recoge, en_marcha  # noqa: E402

binario, mailer, fuente = (os.path.abspath(a) for a in sys.argv[1:4])


def html(msg):
    return msg.get_body(preferencelist=("html",)).get_content().replace("\r\n", "\n")


with Escenario("modo_mail_binario_", fuente) as esc:
    basico = esc.basico
    shutil.copy(mailer, os.path.join(basico, "dizuvorodar"))
    os.symlink(shutil.which("php"), os.path.join(basico, "php"))
    shutil.copy(os.path.join(fuente, "tests", "mail", "ejecuta_web.php"), basico)
    registro_web = os.path.join(esc.raiz, "ejecuta_web.jsonl")

    with esc.base_de_datos("qelmail") as db:
        # A campaign of one contact.
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', "
                   "'Otoño', 'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', "
                   "'@NINGUNO', '@NINGUNO', '@NINGUNO', 'C1')")
        db.execute("insert into xm_listas (web, empresa, lista, estado) values ('W1', 'E1', 'L1', 'S')")
        db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                   "values ('W1', 'E1', 'L1', 1, 5)")
        db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) "
                   "values (5, 'W1', 'E1', 'Íñigo', 'inigo@example.com', 1)")
        cuerpos = [("W1", "E1", "C1", "<p>Hola #NOMBRE#</p>\n"),
                   ("W1", "", "AVISO", "<p>Su pedido #PEDIDO# ha salido, #NOMBRE#.</p>\n"),
                   ("QELNOVA", "", "Microsoft", "<p>Su solicitud de web se ha anulado.</p>\n")]
        for web, empresa, nombre, texto in cuerpos:
            db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                       "values (?, ?, ?, ?, ?)", (web, empresa, nombre, texto, len(texto)))
        # The attachment of a single mail, found by web and name alone.
        db.execute("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN_SIZE, "
                   "IMAGEN) values ('W1', 'OTRA', 'albarán', 'pdf', 5, ?)", (b"%PDF\x00",))
        # Two single mails: one with a blind copy and an attachment, one
        # naming an attachment that does not exist (not sent at all).
        mails = [(11, "tienda@example.com", "o'brien@example.com", "copia@example.com",
                  "Pedido #PEDIDO#", "AVISO", "albarán", "PEDIDO~NOMBRE", "A-17~Seán"),
                 (12, "", "luis@example.com", "", "Pedido #pedido#", "AVISO", "/etc/passwd",
                  "PEDIDO", "B-2")]
        for identi, de, para, cco, asunto, cuerpo, adjunto, campos, valores in mails:
            db.execute("insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, "
                       "cuerpo, adjunto1, adjunto2, adjunto3, campos, valores, estado) values "
                       "(?, 'W1', ?, ?, ?, ?, ?, ?, '', '@NINGUNO', ?, ?, 'Pendiente')",
                       (identi, de, para, cco, asunto, cuerpo, adjunto, campos, valores))
            db.execute("insert into xm_maillog (identi, situacion, estado) values (?, '', '')",
                       (identi,))
        # Registrations: one of an earlier day, one of today, one activated.
        for identi, idweb, correo, fsolicitud, estado in [
                (1, "web-vieja", "d'arcy@example.com", "2026/03/09 18:00", "Pendiente"),
                (2, "web-hoy", "hoy@example.com", "2026/03/10 09:00", "Pendiente"),
                (3, "web-activa", "activa@example.com", "2026/03/01 09:00", "Activada")]:
            db.execute("insert into xw_registro_web values (?, ?, ?, ?, ?)",
                       (identi, idweb, correo, fsolicitud, estado))

    registrador = Recoge()
    with en_marcha(registrador) as puerto:
        entorno = esc.entorno(
            quita=("TEST", "TMP", "SMTP_USUARIO", "SMTP_CLAVE", "PHPRC", "ID_WEB"),
            SMTP_SERVIDOR="127.0.0.1", SMTP_PUERTO=str(puerto), SMTP_TLS="no",
            SMTP_TIMEOUT="30", SMTP_REMITENTE="sistema@example.com",
            MAILAVISOS="altas@example.com", REGISTRO_WEB=registro_web)
        # Ten seconds before the window closes at 10:00: the first pass sends
        # the queues, the next ones (3 seconds apart) the notice the first
        # queued, and a pass that starts at 10:01 ends the process.
        proc = esc.corre(binario, "2026-03-10 10:00:50", "0800", "1000", "qelmail", "QELMAIL",
                         entorno)
    mensajes = [(de, para, email.message_from_bytes(crudo, policy=email.policy.default))
                for de, para, crudo in registrador.mensajes]

    comprueba(proc.returncode == 1, "exit status %d, expected 1" % proc.returncode)
    por_destino = {tuple(m[1]): m for m in mensajes}
    comprueba(sorted(por_destino) == sorted([("inigo@example.com",),
                                             ("o'brien@example.com", "copia@example.com"),
                                             ("d'arcy@example.com",)]),
              "recipients %r" % [m[1] for m in mensajes])
    orden = [m[1][0] for m in mensajes]
    comprueba(orden[:2] == ["inigo@example.com", "o'brien@example.com"],
              "campaign first, then the single mails: %r" % orden)

    m = por_destino.get(("o'brien@example.com", "copia@example.com"))
    if m:
        de, _, msg = m
        comprueba(de == "tienda@example.com", "sender %r" % de)
        comprueba(str(msg["subject"]) == "Pedido A-17", "subject %r" % str(msg["subject"]))
        comprueba("copia" not in msg.as_string(), "the blind copy shows in the message")
        comprueba(html(msg) == "<p>Su pedido A-17 ha salido, Seán.</p>\n", "body %r" % html(msg))
        adjuntos = [(a.get_filename(), a.get_payload(decode=True)) for a in msg.iter_attachments()]
        comprueba(adjuntos == [("albarán.pdf", b"%PDF\x00")], "attachment %r" % adjuntos)
    m = por_destino.get(("d'arcy@example.com",))
    if m:
        de, _, msg = m
        comprueba(de == "altas@example.com", "notice sender %r" % de)
        comprueba(str(msg["subject"]) == "Anulacion generacion de web automatica - DOZOVI",
                  "notice subject %r" % str(msg["subject"]))

    with sqlite3.connect(esc.ruta_bd("qelmail")) as db:
        envios = db.execute("select estado from xm_envios").fetchall()
        estados = db.execute("select identi, web, mail_para, estado, fecha from xm_mail "
                             "order by identi").fetchall()
        detalle = db.execute("select identimail, email, estado, resul from xm_maildeta "
                             "order by identi").fetchall()
        maillog = db.execute("select identi, situacion, estado from xm_maillog "
                             "order by identi").fetchall()
        registros = db.execute("select identi from xw_registro_web order by identi").fetchall()
    comprueba(envios == [("Ok",)], "xm_envios %r" % envios)
    comprueba(estados[:2] == [(11, "W1", "o'brien@example.com", "Ok", "2026/03/10"),
                              (12, "W1", "luis@example.com", "ERROR", "2026/03/10")],
              "xm_mail %r" % estados)
    comprueba(len(estados) == 3 and estados[2][1:] == ("QELNOVA", "d'arcy@example.com", "Ok",
                                                       "2026/03/10"),
              "the notice %r" % estados[2:])
    comprueba([(d[1], d[2]) for d in detalle] ==
              [("o'brien@example.com", "OK"), ("luis@example.com", "ERROR"),
               ("d'arcy@example.com", "OK")], "xm_maildeta %r" % detalle)
    comprueba(len(detalle) == 3 and detalle[1][3] == "Error. Adjunto /etc/passwd inexistente",
              "why mail 12 was not sent: %r" % detalle[1:2])
    comprueba(maillog == [(11, "", ""), (12, "Error. Adjunto /etc/passwd inexistente", "ERROR")],
              "xm_maillog %r" % maillog)
    comprueba(registros == [(2,), (3,)], "xw_registro_web %r" % registros)

    ejecuciones = []
    if os.path.exists(registro_web):
        with open(registro_web) as f:
            ejecuciones = [json.loads(l) for l in f if l.strip()]
    comprueba(len(ejecuciones) >= 2, "the generator ran %d times" % len(ejecuciones))
    for e in ejecuciones:
        comprueba(e.get("ID_WEB") == "web-activa" and e.get("PHPRC") == basico and
                  e.get("cwd") == basico and e.get("args") == [] and
                  re.fullmatch(r"\d+", e.get("PID") or ""), "generator run %r" % e)
    if ejecuciones:
        salida = os.path.join(esc.temp, "ejecuta_web_%s.txt" % ejecuciones[-1]["PID"])
        comprueba(os.path.exists(salida) and open(salida).read() == "generada web-activa\n",
                  "the generator's output file")
    restos = sorted(set(os.listdir(esc.temp)) - {"envio.txt", "resul.txt"})
    comprueba(all(r.startswith("ejecuta_web_") for r in restos),
              "temporary files left: %r" % restos)

    termina(consola_de(proc))
