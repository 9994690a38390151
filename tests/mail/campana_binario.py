"""A campaign sent end to end: the real qelpdftk in QELMAIL mode under
faketime, the real mailer dizuvorodar, and a real SMTP server on 127.0.0.1;
the messages are parsed back and the records read from the database.

usage: campana_binario.py <qelpdftk> <dizuvorodar> <source dir>

QEL_DB_DIR and QEL_SERVIDOR, when set, name the directory of the database
file and the server that serves it (the same run over FreeTDS).
"""
import email
import email.policy
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from escenario import Escenario, comprueba, consola_de, termina  # noqa: E402
from servidor_smtp import Recoge, en_marcha  # noqa: E402

binario, mailer, fuente = (os.path.abspath(a) for a in sys.argv[1:4])


ADJUNTO = bytes(range(256)) * 40 + b"\r\n.\r\n"  # more than two 4,000-byte pieces
CUERPO = ("<html><body><p>Hola #NOMBRE#, #NOMBRE#: tu talla es #TALLA#.</p>\n"
          "<img src=\"../img/logo.png\">\n"
          "<p>Gracias, #CIUDAD#</p></body></html>")
CONTACTOS = [  # identi, nombre, email, idioma, telefono (position 9: field CIUDAD)
    (5, "Íñigo", "Inigo@Example.com", 2, "Logroño"),
    (7, "María José", "mj@example.com", 3, "Cádiz"),
    (9, "O'Brien $(touch trampa) `touch trampa`", "obrien@example.com", 0, "Dublín"),
]

with Escenario("campana_binario_", fuente) as esc:
    shutil.copy(mailer, os.path.join(esc.basico, "dizuvorodar"))

    with esc.base_de_datos("qelmail") as db:
        db.execute("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, "
                   "asunto1, asunto2, asunto3, adjunto1, adjunto2, adjunto3, cuerpo) values "
                   "(1, 'W1', 'E1', 'Campaña d''otoño', 'remite@example.com', 'Pendiente', 'L1', "
                   "'Hola #NOMBRE#, #NOMBRE#', 'Kaixo #NOMBRE#', '', 'catálogo', '@NINGUNO', "
                   "'@NINGUNO', 'C1')")
        db.execute("insert into xm_listas (web, empresa, lista, estado) values ('W1', 'E1', 'L1', 'S')")
        for orden, contacto in [(3, 5), (1, 5), (2, 7), (4, 9)]:
            db.execute("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                       "values ('W1', 'E1', 'L1', ?, ?)", (orden, contacto))
        for orden, nombre in [(2, "TALLA"), (1, "CIUDAD")]:
            db.execute("insert into xm_definecampos (web, empresa, nombre, orden) "
                       "values ('W1', 'E1', ?, ?)", (nombre, orden))
        for identi, nombre, correo, idioma, telefono in CONTACTOS:
            db.execute("insert into xm_contactos (identi, web, empresa, nombre, email, idioma, "
                       "telefono, movil) values (?, 'W1', 'E1', ?, ?, ?, ?, 'XL')",
                       (identi, nombre, correo, idioma, telefono))
        db.execute("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) "
                   "values ('W1', 'E1', 'C1', ?, ?)", (CUERPO, len(CUERPO)))
        db.execute("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN_SIZE, IMAGEN) "
                   "values ('W1', 'E1', 'catálogo', 'pdf', ?, ?)", (len(ADJUNTO), ADJUNTO))

    registrador = Recoge()
    with en_marcha(registrador) as puerto:
        entorno = esc.entorno(
            quita=("TEST", "TMP", "SMTP_USUARIO", "SMTP_CLAVE", "SMTP_REMITENTE"),
            TMP=os.path.join(esc.raiz, "no-existe"),  # the mailer must not use it
            SMTP_SERVIDOR="127.0.0.1", SMTP_PUERTO=str(puerto), SMTP_TLS="no",
            SMTP_TIMEOUT="30", SMTP_WEB="www.example.com")
        # A few seconds before the window closes at 10:00: one pass sends the
        # campaign, and a pass that starts at 10:01 ends the process.
        proc = esc.corre(binario, "2026-03-10 10:00:45", "0800", "1000", "qelmail", "QELMAIL",
                         entorno)
    consola = proc.stdout

    comprueba(proc.returncode == 1, "exit status %d, expected 1" % proc.returncode)
    comprueba(consola.count("Estado: OK\n") == 3, "three mailer runs expected")
    mensajes = registrador.mensajes
    comprueba([m[1] for m in mensajes] == [["inigo@example.com"], ["mj@example.com"],
                                          ["obrien@example.com"]],
              "recipients %r" % [m[1] for m in mensajes])
    asuntos = ["Kaixo Íñigo", "Hola María José, #NOMBRE#",
               "Hola O'Brien $(touch trampa) `touch trampa`, #NOMBRE#"]
    for (identi, nombre, correo, idioma, telefono), asunto, (de, para, crudo) in zip(
            CONTACTOS, asuntos, mensajes):
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        comprueba(de == "remite@example.com", "sender %r" % de)
        comprueba(str(msg["subject"]) == asunto, "subject %r" % str(msg["subject"]))
        partes = list(msg.walk())
        html = [p for p in partes if p.get_content_type() == "text/html"]
        adjuntos = [p for p in partes if p.get_filename()]
        comprueba(len(html) == 1, "one HTML part")
        if html:
            esperado = (CUERPO.replace("#NOMBRE#", nombre, 1).replace("#TALLA#", "XL")
                        .replace("#CIUDAD#", telefono)
                        .replace('img src="../', 'img src="http://www.example.com/web/'))
            comprueba(html[0].get_content().replace("\r\n", "\n") == esperado,
                      "body for %s: %r" % (correo, html[0].get_content()))
        comprueba([(a.get_filename(), a.get_payload(decode=True)) for a in adjuntos] ==
                  [("catálogo.pdf", ADJUNTO)], "attachment for %s" % correo)
    comprueba(not os.path.exists(os.path.join(esc.raiz, "trampa")), "a value ran as a command")

    with sqlite3.connect(esc.ruta_bd("qelmail")) as db:
        logmail = db.execute("select nombre, fecha, situacion, nenvios, nok, nbad, tiempo "
                             "from xm_logmail").fetchall()
        detalle = db.execute("select idconta, email, estado, envio, resul from xm_logmaildeta "
                             "order by identi").fetchall()
        envios = db.execute("select estado, fecha from xm_envios").fetchall()
    comprueba(len(logmail) == 1 and logmail[0][:6] == ("Campaña d'otoño", "2026/03/10", "Ok", 3,
                                                        3, 0), "xm_logmail %r" % logmail)
    comprueba(len(logmail) == 1 and logmail[0][6] in ("00:00:00", "00:00:01", "00:00:02"),
              "tiempo %r" % logmail)
    comprueba([(d[0], d[1], d[2]) for d in detalle] ==
              [(5, "inigo@example.com", "OK"), (7, "mj@example.com", "OK"),
               (9, "obrien@example.com", "OK")], "xm_logmaildeta %r" % detalle)
    for d in detalle:
        comprueba("Asunto: " in d[3] and "250 2.0.0 Ok: queued" in d[4],
                  "result files of %s: %r" % (d[1], d[3:]))
    comprueba("O'Brien" in detalle[2][3] if len(detalle) == 3 else False,
              "apostrophe in the stored record")
    comprueba(envios == [("Ok", "2026/03/10")], "xm_envios %r" % envios)
    restos = sorted(set(os.listdir(esc.temp)) - {"envio.txt", "resul.txt"})
    comprueba(restos == [], "temporary files left: %r" % restos)

    termina(consola_de(proc))
