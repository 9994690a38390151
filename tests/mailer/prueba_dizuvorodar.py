"""dizuvorodar against a real SMTP server on 127.0.0.1.

Usage: /usr/bin/python3 prueba_dizuvorodar.py PATH/TO/dizuvorodar [TestClass...]
"""
import email
import email.header
import email.policy
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
sys.path.insert(0, FIXTURES)
from rele_smtp import Rele  # noqa: E402

# faketime through the wrapper that clears a killed one's leftovers.
FAKETIME = os.path.join(FIXTURES, "faketime")

BINARIO = None
CON_SANITIZADORES = False


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Registrador:
    """Records every message; optionally refuses at RCPT or DATA."""

    def __init__(self, rcpt=None, data=None):
        self.rcpt = rcpt
        self.data = data
        self.mensajes = []

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.rcpt:
            return self.rcpt
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.data:
            return self.data
        self.mensajes.append((envelope.mail_from, list(envelope.rcpt_tos),
                              envelope.original_content))
        return "250 2.0.0 Ok: queued as QEL42"


class Servidor:
    def __init__(self, clave=None, **kwargs):
        self.handler = Registrador(**kwargs)
        self.puerto = puerto_libre()
        opciones = {}
        if clave:
            # Plain-text AUTH is acceptable on the loopback interface only.
            def autentica(server, session, envelope, mechanism, auth_data):
                return AuthResult(success=(auth_data.login, auth_data.password) == clave,
                                  handled=False)
            opciones = dict(authenticator=autentica, auth_require_tls=False)
        self.controller = Controller(self.handler, hostname="127.0.0.1", port=self.puerto,
                                     **opciones)

    def __enter__(self):
        self.controller.start()
        return self

    def __exit__(self, *exc):
        self.controller.stop()


def espera_midiendo(p, limite):
    """Waits for process `p` at most `limite` seconds (killing it then) and
    returns its exit status and its peak resident memory in KB. The peak is
    the program's own (VmHWM, which starts afresh at exec): the rusage of a
    child forked from Python would count Python's memory too."""
    fin = time.monotonic() + limite
    nombre = os.path.basename(p.args[0])[:15]  # the name the kernel keeps
    pico = 0
    while p.poll() is None:
        try:
            with open(f"/proc/{p.pid}/status") as f:
                campos = dict(linea.split(":", 1) for linea in f if ":" in linea)
            if campos["Name"].strip() == nombre:  # not Python's fork before the exec
                pico = max(pico, int(campos["VmHWM"].split()[0]))
        except (OSError, KeyError, ValueError):
            pass  # not there yet, or already gone
        if time.monotonic() > fin:
            p.kill()
            p.wait()
            raise subprocess.TimeoutExpired(p.args, limite)
        time.sleep(0.002)
    return p.returncode, pico


class ServidorCrudo:
    """A hand-written SMTP server for one connection, for what aiosmtpd will
    not do: replies of any bytes, silence at a chosen step, and a message of
    any size read and thrown away.

    Each step (saludo, EHLO, MAIL, RCPT, DATA, fin: the end of the data,
    QUIT) answers with the bytes given for it, or with silence from then on
    when given None."""

    RESPUESTAS = {"saludo": b"220 prueba ESMTP", "EHLO": b"250 prueba", "MAIL": b"250 OK",
                  "RCPT": b"250 OK", "DATA": b"354 adelante", "fin": b"250 OK: queued",
                  "QUIT": b"221 adios"}
    GUARDA = 64 * 1024  # bytes kept of the message's head and of its tail

    def __init__(self, **respuestas):
        self.respuestas = dict(self.RESPUESTAS, **respuestas)
        self.escucha = socket.socket()
        self.escucha.bind(("127.0.0.1", 0))
        self.escucha.listen(1)
        self.puerto = self.escucha.getsockname()[1]
        self.bytes = None  # size of the message received (no dot-stuffing expected)
        self.cabeza = self.cola = b""
        self.fin = threading.Event()
        self.hilo = threading.Thread(target=self._atiende, daemon=True)

    def __enter__(self):
        self.hilo.start()
        return self

    def __exit__(self, *exc):
        self.fin.set()
        self.escucha.close()
        self.hilo.join(10)

    def _responde(self, conn, paso):
        respuesta = self.respuestas[paso]
        if respuesta is None:
            self.fin.wait()
            return False
        conn.sendall(respuesta + b"\r\n")
        return True

    def _datos(self, conn, resto):
        # `previo`: the last bytes already seen, where the final CRLF . CRLF
        # may begin; at first the line end before the data.
        total, previo = 0, b"\r\n"
        while True:
            trozo = resto or conn.recv(1 << 18)
            resto = b""
            if not trozo:
                return b""
            visto = previo + trozo
            fin = visto.find(b"\r\n.\r\n")
            # What is message in this piece: up to the line end before the
            # final dot (less than nothing when that began in `previo`).
            util = len(trozo) if fin < 0 else fin + 2 - len(previo)
            if total < self.GUARDA:
                self.cabeza = (self.cabeza + trozo[:util])[:self.GUARDA] if util >= 0 \
                    else self.cabeza[:util]
            self.cola = (self.cola + trozo[:util])[-self.GUARDA:] if util >= 0 else self.cola[:util]
            total += util
            if fin >= 0:
                self.bytes = total
                return visto[fin + 5:]
            previo = visto[-4:]

    def _atiende(self):
        self.escucha.settimeout(60)
        try:
            conn, _ = self.escucha.accept()
        except OSError:
            return
        with conn:
            if not self._responde(conn, "saludo"):
                return
            pendiente = b""
            while True:
                while b"\r\n" not in pendiente:
                    trozo = conn.recv(4096)
                    if not trozo:
                        return
                    pendiente += trozo
                linea, pendiente = pendiente.split(b"\r\n", 1)
                orden = linea[:4].upper().decode("ascii", "replace")
                paso = {"HELO": "EHLO"}.get(orden, orden)
                if paso not in self.respuestas:
                    conn.sendall(b"502 no\r\n")
                    continue
                if not self._responde(conn, paso):
                    return
                if paso == "QUIT":
                    return
                if paso == "DATA" and self.respuestas["DATA"].startswith(b"354"):
                    pendiente = self._datos(conn, pendiente)
                    if not self._responde(conn, "fin"):
                        return


class Base(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.temp = os.path.join(self.dir, "temp")
        os.mkdir(self.temp)
        self.cuerpo = self.escribe("cuerpo_1_0.htm", "<html><body><p>Hola</p></body></html>\n")

    def tearDown(self):
        self._dir.cleanup()

    def escribe(self, nombre, datos):
        ruta = os.path.join(self.temp, nombre)
        with open(ruta, "wb") as f:
            f.write(datos.encode() if isinstance(datos, str) else datos)
        return ruta

    def ejecuta(self, args, servidor=None, limite=60, **entorno):
        # Generous: only the silent-server case waits for the time-out, and it
        # sets its own; a loaded machine must not turn a slow reply into 75.
        env = {"PATH": "/usr/bin:/bin", "TEMP": self.temp, "SMTP_TIMEOUT": "30"}
        if servidor is not None:
            env["SMTP_SERVIDOR"] = servidor
        env.update(entorno)
        env = {k: v for k, v in env.items() if v is not None}
        p = subprocess.run([BINARIO] + args, env=env, cwd=self.dir, capture_output=True,
                           timeout=limite)
        return p.returncode, p.stderr.decode(errors="replace")

    def ejecuta_medido(self, args, servidor, memoria=None, limite=120, **entorno):
        """Like ejecuta, under an address-space limit of `memoria` bytes
        (left out under the sanitizers, which reserve far more); also
        returns the run's peak resident memory in KB."""
        env = {"PATH": "/usr/bin:/bin", "TEMP": self.temp, "SMTP_TIMEOUT": "30",
               "SMTP_SERVIDOR": servidor, "ASAN_OPTIONS": "quarantine_size_mb=4", **entorno}
        limita = None
        if memoria and not CON_SANITIZADORES:
            def limita():
                resource.setrlimit(resource.RLIMIT_AS, (memoria, memoria))
        with tempfile.TemporaryFile() as err:
            p = subprocess.Popen([BINARIO] + args, env=env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                 stderr=err, preexec_fn=limita)
            rc, kb = espera_midiendo(p, limite)
            err.seek(0)
            return rc, err.read().decode(errors="replace"), kb

    def registro(self):
        def lee(nombre):
            with open(os.path.join(self.temp, nombre), "rb") as f:
                datos = f.read()
            self.assertTrue(datos.endswith(b"\n"), nombre + " must end with a line feed")
            return datos.decode("utf-8")
        return lee("envio.txt"), lee("resul.txt")

    def opciones(self, to="dest@example.com", subject="Prueba", extra=()):
        return ["-from", "remite@example.com", "-to", to, "-subject", subject,
                "-descri", self.cuerpo] + list(extra)


def cabeceras_y_lineas(crudo):
    """Headers block as text, and checks every line of the wire form."""
    lineas = crudo.split(b"\r\n")
    return crudo.split(b"\r\n\r\n", 1)[0].decode("ascii"), lineas


class Entrega(Base):
    def test_mensaje_completo(self):
        asunto = ("Campaña de otoño: canción, pingüino, ÁÉÍÓÚ ñ Ñ — y un asunto bastante largo "
                  "para que haya que plegarlo en varias líneas")
        html = ("<html><head><title>t</title><style>p {color: red}</style></head><body>\n"
                "<p>Estimado se&ntilde;or Mu&ntilde;oz, ya est&aacute; su pedido.</p>\n"
                ".una línea que empieza con punto\n"
                ".\n"
                "<p>" + "x" * 3000 + "</p>\n"
                "<a href=\"https://example.com/baja\">Darse de baja</a>\n"
                "</body></html>\n")
        self.cuerpo = self.escribe("cuerpo_7_0.htm", html)
        binario = bytes(range(256)) * 40 + b"\r\n.\r\n\x00\x00"
        ficheros = [("informe.pdf", binario),
                    ("presupuesto año 2026 — ñandú.xlsx", os.urandom(5000)),
                    ("notas.txt", b"linea 1\r\n.linea 2\n")]
        rutas = [self.escribe(n, d) for n, d in ficheros]
        extra = []
        for r in rutas:
            extra += ["-attach", r]
        extra += ["-cco", "oculto@example.org"]
        with Servidor() as srv:
            rc, err = self.ejecuta(self.opciones(subject=asunto, extra=extra),
                                   f"127.0.0.1:{srv.puerto}")
            self.assertEqual(rc, 0, err)
            self.assertEqual(len(srv.handler.mensajes), 1)
            mail_from, rcpts, crudo = srv.handler.mensajes[0]

        self.assertEqual(mail_from, "remite@example.com")
        self.assertEqual(rcpts, ["dest@example.com", "oculto@example.org"])
        cabeceras, lineas = cabeceras_y_lineas(crudo)
        self.assertNotIn("oculto", cabeceras)
        self.assertNotIn(b"oculto", crudo)
        for linea in lineas:
            self.assertLessEqual(len(linea), 998)
            self.assertNotIn(b"\n", linea)  # no bare line feeds
        for linea in cabeceras.split("\r\n"):
            self.assertLessEqual(len(linea), 78, linea)

        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        self.assertEqual(str(msg["subject"]), asunto)
        self.assertEqual(msg["to"], "dest@example.com")
        self.assertIsNone(msg["bcc"])
        self.assertEqual(msg.get_content_type(), "multipart/mixed")
        alternativa, *adjuntos = msg.iter_parts()
        self.assertEqual(alternativa.get_content_type(), "multipart/alternative")
        texto, parte_html = alternativa.iter_parts()
        self.assertEqual(parte_html.get_content_type(), "text/html")
        self.assertEqual(parte_html.get_content().replace("\r\n", "\n"), html)
        self.assertEqual(texto.get_content_type(), "text/plain")
        plano = texto.get_content()
        self.assertIn("Estimado señor Muñoz, ya está su pedido.", plano)
        self.assertIn("Darse de baja (https://example.com/baja)", plano)
        self.assertNotIn("<", plano)
        self.assertNotIn("color: red", plano)

        self.assertEqual([(a.get_filename(), a.get_payload(decode=True)) for a in adjuntos], ficheros)
        self.assertEqual(adjuntos[0].get_content_type(), "application/pdf")

        envio, resul = self.registro()
        self.assertIn("Asunto: " + asunto + "\n", envio)
        self.assertIn("Destinatarios: dest@example.com, oculto@example.org\n", envio)
        self.assertIn(f"Adjunto: informe.pdf ({len(binario)} bytes)\n", envio)
        self.assertIn("Adjunto: presupuesto año 2026 — ñandú.xlsx (5000 bytes)\n", envio)
        self.assertIn(f"Mensaje: {len(crudo)} bytes\n", envio)
        self.assertIn("Message-ID: " + msg["message-id"] + "\n", envio)
        self.assertIn("Remitente: remite@example.com\n", envio)
        self.assertIn("250 2.0.0 Ok: queued as QEL42", resul)

    def test_remitente_de_los_ajustes_y_lista_de_copias(self):
        with Servidor() as srv:
            rc, err = self.ejecuta(["-to", "a@example.com", "-subject", "", "-descri", self.cuerpo,
                                    "-attach", "", "-cco", "b@example.com; c@example.com"],
                                   f"127.0.0.1:{srv.puerto}",
                                   SMTP_REMITENTE="Señora Pérez <perez@example.com>")
            self.assertEqual(rc, 0, err)
            mail_from, rcpts, crudo = srv.handler.mensajes[0]
        self.assertIn("-attach", err)  # the skipped empty attachment is warned about
        self.assertEqual(mail_from, "perez@example.com")
        self.assertEqual(rcpts, ["a@example.com", "b@example.com", "c@example.com"])
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        self.assertEqual(msg["from"].addresses[0].display_name, "Señora Pérez")
        self.assertEqual(msg.get_content_type(), "multipart/alternative")


class DatosHostiles(Base):
    def test_nada_llega_a_un_shell(self):
        trampa = os.path.join(self.dir, "PWNED")
        asunto = f"O'Brien \"jefe\" $(touch {trampa}); `touch {trampa}` | touch {trampa} & ñ"
        destino = "o'brien`id`$HOME@example.com"
        with Servidor() as srv:
            rc, err = self.ejecuta(self.opciones(to=destino, subject=asunto),
                                   f"127.0.0.1:{srv.puerto}")
            self.assertEqual(rc, 0, err)
            _, rcpts, crudo = srv.handler.mensajes[0]
        self.assertFalse(os.path.exists(trampa))
        self.assertEqual(rcpts, [destino])
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        self.assertEqual(str(msg["subject"]), asunto)
        envio, _ = self.registro()
        self.assertIn("Asunto: " + asunto + "\n", envio)

    def test_saltos_de_linea_no_crean_cabeceras(self):
        asunto = "Hola\r\nBcc: espia@example.com\nX-Extra: 1"
        with Servidor() as srv:
            rc, err = self.ejecuta(self.opciones(subject=asunto), f"127.0.0.1:{srv.puerto}")
            self.assertEqual(rc, 0, err)
            _, rcpts, crudo = srv.handler.mensajes[0]
        self.assertEqual(rcpts, ["dest@example.com"])
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        self.assertIsNone(msg["bcc"])
        self.assertIsNone(msg["x-extra"])

    def test_nombres_citados_y_largos(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        largo = '"\\' * 300
        citado = '"' + largo.replace("\\", "\\\\").replace('"', '\\"') + '"'
        rc, err = self.ejecuta(["-from", citado + " <r@example.com>",
                                "-to", '"Pérez \\"JP\\"" <a@example.com>', "-subject", "x",
                                "-descri", self.cuerpo], "file:" + buzon)
        self.assertEqual(rc, 0, err)
        (nombre,) = os.listdir(buzon)
        with open(os.path.join(buzon, nombre), "rb") as f:
            crudo = f.read()
        for linea in crudo.split(b"\r\n"):
            self.assertLessEqual(len(linea), 998)
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        self.assertEqual(msg["to"].addresses[0].display_name, 'Pérez "JP"')
        # The legacy decoder joins adjacent encoded words as RFC 2047 says;
        # the default policy's address parser puts a blank between them.
        de = email.message_from_bytes(crudo)["from"]
        self.assertEqual(str(email.header.make_header(email.header.decode_header(de))),
                         largo + " <r@example.com>")

    def test_direccion_con_salto_de_linea_es_error_de_uso(self):
        with Servidor() as srv:
            rc, _ = self.ejecuta(self.opciones(to="a@example.com\r\nRCPT TO:<b@example.com>"),
                                 f"127.0.0.1:{srv.puerto}")
            self.assertEqual(rc, 64)
            self.assertEqual(srv.handler.mensajes, [])


class Grandes(Base):
    """Inputs of a size the web application may well store."""

    def memoria_kb(self):
        """Resident memory a run may take whatever the attachment's size;
        the sanitizers' own bookkeeping takes more."""
        return (96 if CON_SANITIZADORES else 32) * 1024

    def grande(self, nombre, megas):
        ruta = os.path.join(self.temp, nombre)
        with open(ruta, "wb") as f:
            f.truncate(megas << 20)  # sparse: no disk, no time
        return ruta

    def test_adjunto_grande_en_memoria_acotada(self):
        # Under a limit far below the attachment, as a service may run it;
        # the record of an earlier message must not survive.
        for f in ("envio.txt", "resul.txt"):
            self.escribe(f, "de otro mensaje\n")
        adjunto = self.grande("grande.bin", 200)
        with ServidorCrudo() as srv:
            rc, err, kb = self.ejecuta_medido(self.opciones(extra=["-attach", adjunto]),
                                              f"127.0.0.1:{srv.puerto}", memoria=192 << 20)
        self.assertEqual(rc, 0, err)
        self.assertLess(kb, self.memoria_kb())
        envio, resul = self.registro()
        self.assertIn(f"Adjunto: grande.bin ({200 << 20} bytes)\n", envio)
        self.assertIn(f"Mensaje: {srv.bytes} bytes\n", envio)
        self.assertIn("(0)", resul)
        self.assertIn(b"\r\nSubject: Prueba\r\n", srv.cabeza)
        self.assertIn(b"A" * 76 + b"\r\nAAA=\r\n--=_mix_", srv.cola)  # 200 MB = 57 * n + 2
        self.assertRegex(srv.cola[-60:], rb"\r\n--=_mix_[0-9a-f]{32}--\r\n$")

    def test_adjunto_grande_a_fichero(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        adjunto = self.grande("grande.pdf", 64)
        rc, err, kb = self.ejecuta_medido(self.opciones(extra=["-attach", adjunto]),
                                          "file:" + buzon, memoria=192 << 20)
        self.assertEqual(rc, 0, err)
        self.assertLess(kb, self.memoria_kb())
        (nombre,) = os.listdir(buzon)
        envio, _ = self.registro()
        self.assertIn(f"Mensaje: {os.path.getsize(os.path.join(buzon, nombre))} bytes\n", envio)

    def test_cuerpo_que_no_cabe_en_memoria(self):
        if CON_SANITIZADORES:
            self.skipTest("no address-space limit under the sanitizers")
        for f in ("envio.txt", "resul.txt"):
            self.escribe(f, "de otro mensaje\n")
        self.cuerpo = self.grande("cuerpo_9_0.htm", 300)
        rc, err, _ = self.ejecuta_medido(self.opciones(subject="Cuerpo enorme"),
                                         f"127.0.0.1:{puerto_libre()}", memoria=192 << 20)
        self.assertEqual(rc, 75, err)  # not killed: a failure like any other
        envio, resul = self.registro()
        self.assertIn("Asunto: Cuerpo enorme\n", envio)
        self.assertIn("(75)", resul)

    def test_texto_plano_de_un_cuerpo_de_ampersands(self):
        # 5 MB of '&' without ';': each '&' used to be searched for its ';'
        # to the end of the body.
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        self.cuerpo = self.escribe("cuerpo_3_0.htm", "a & b && c &x &#12 " * 275000)
        rc, err = self.ejecuta(self.opciones(), "file:" + buzon)
        self.assertEqual(rc, 0, err)
        (nombre,) = os.listdir(buzon)
        with open(os.path.join(buzon, nombre), "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.default)
        texto, _ = msg.iter_parts()
        self.assertEqual(texto.get_content().count("&"), 5 * 275000)


class Rechazos(Base):
    CASOS = [
        # (where the server refuses, its reply, exit status)
        ("rcpt", "450 4.2.1 Mailbox busy, try later", 75),
        ("rcpt", "550 5.1.1 No such user here", 69),
        ("data", "451 4.3.0 Local error in processing", 75),
        ("data", "554 5.7.1 Message rejected as spam", 69),
    ]

    def test_respuestas_del_servidor(self):
        for fase, respuesta, esperado in self.CASOS:
            with self.subTest(fase=fase, respuesta=respuesta):
                with Servidor(**{fase: respuesta}) as srv:
                    rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{srv.puerto}")
                self.assertEqual(rc, esperado, err)
                envio, resul = self.registro()
                self.assertIn(respuesta, resul)
                self.assertIn(f"({esperado})", resul)
                self.assertIn("Destinatarios: dest@example.com\n", envio)


class Respuestas(Base):
    def test_solo_texto_utf8_en_el_registro(self):
        # Stray bytes from the server, a Latin-1 attachment name, a byte
        # above 0x7F in an address: the files are stored as text.
        crudo = b"550 5.1.1 caf\xc3\xa9\t\xff\x00 \x1b[31mrojo"
        adjunto = self.escribe(b"caf\xe9.pdf".decode("utf-8", "surrogateescape"), b"%PDF")
        with ServidorCrudo(RCPT=crudo) as srv:
            rc, err = self.ejecuta(self.opciones(to="d\udcff@example.com", extra=["-attach", adjunto]),
                                   f"127.0.0.1:{srv.puerto}")
        self.assertEqual(rc, 69, err)
        envio, resul = self.registro()  # decoded as UTF-8, or the test fails
        self.assertIn("Servidor: 550 5.1.1 café\t\\xFF\\x00 \\x1B[31mrojo\n", resul)
        self.assertIn("Destinatarios: d\\xFF@example.com\n", envio)
        self.assertIn("Adjunto: caf\\xE9.pdf (4 bytes)\n", envio)


    def test_cada_rechazo_con_el_codigo_y_el_texto_del_servidor(self):
        casos = [
            # (step, the server's reply, exit status, the step as the error names it)
            ("saludo", b"554 5.3.2 sin servicio", 69, "la conexión"),
            ("EHLO", b"421 4.3.2 cerrando", 75, "el saludo"),
            ("MAIL", b"451 4.3.0 espere", 75, "MAIL FROM"),
            ("RCPT", b"550 5.1.1 no existe", 69, "RCPT TO"),
            ("DATA", b"452 4.3.1 sin sitio", 75, "(DATA)"),
            ("fin", b"451 4.3.0 error local", 75, "el mensaje"),
            ("fin", b"554-5.7.1 rechazado\r\n554 5.7.1 por spam", 69, "el mensaje"),
        ]
        for paso, respuesta, esperado, nombre in casos:
            with self.subTest(paso=paso, respuesta=respuesta):
                with ServidorCrudo(**{paso: respuesta}) as srv:
                    rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{srv.puerto}",
                                           SMTP_TLS="no")
                self.assertEqual(rc, esperado, err)
                _, resul = self.registro()
                (error,) = [l for l in resul.splitlines() if l.startswith("Error: ")]
                self.assertIn(respuesta.decode().replace("\r\n", " "), error)
                self.assertIn(nombre, error)
                for linea in respuesta.decode().split("\r\n"):
                    self.assertIn("Servidor: " + linea + "\n", resul)


class Acceso(Base):
    def test_usuario_y_clave(self):
        clave = (b"remitente", b"cl@ve con blancos ")
        casos = [
            # (SMTP_USUARIO, SMTP_CLAVE, exit status)
            ("remitente", "cl@ve con blancos ", 0),
            ("remitente", "otra", 69),   # 535 authentication failed
        ]
        for usuario, contrasena, esperado in casos:
            with self.subTest(contrasena=contrasena):
                with Servidor(clave=clave) as srv:
                    rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{srv.puerto}",
                                           SMTP_USUARIO=usuario, SMTP_CLAVE=contrasena,
                                           SMTP_TLS="no")
                    self.assertEqual(rc, esperado, err)
                    self.assertEqual(len(srv.handler.mensajes), 1 if esperado == 0 else 0)
                _, resul = self.registro()
                self.assertIn(f"({esperado})", resul)

    def test_starttls_exigido_y_no_ofrecido(self):
        with Servidor() as srv:
            rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{srv.puerto}", SMTP_TLS="starttls")
            self.assertEqual(rc, 69, err)
            self.assertEqual(srv.handler.mensajes, [])


class SinServidor(Base):
    def test_nadie_escucha(self):
        rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{puerto_libre()}")
        self.assertEqual(rc, 75, err)
        _, resul = self.registro()
        self.assertIn("(75)", resul)
        self.assertIn("Error: ", resul)

    def test_servidor_mudo_agota_el_plazo(self):
        with socket.socket() as mudo:
            mudo.bind(("127.0.0.1", 0))
            mudo.listen(1)
            inicio = time.monotonic()
            rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{mudo.getsockname()[1]}",
                                   SMTP_TIMEOUT="1")
        self.assertEqual(rc, 75, err)
        self.assertLess(time.monotonic() - inicio, 30)
        _, resul = self.registro()
        self.assertIn("(75)", resul)


class Plazos(Base):
    def test_un_servidor_callado_se_espera_una_vez(self):
        casos = [
            # (the server's replies, SMTP_TIMEOUT, exit status, seconds it may take)
            # Silent after the data: one time-out, no second one for QUIT.
            ({"fin": None}, 6, 75, 10),
            # Silent at QUIT after a message accepted or refused: 5 seconds.
            ({"QUIT": None}, 30, 0, 15),
            ({"RCPT": b"550 5.1.1 no existe", "QUIT": None}, 30, 69, 15),
        ]
        for respuestas, plazo, esperado, maximo in casos:
            with self.subTest(respuestas=respuestas):
                with ServidorCrudo(**respuestas) as srv:
                    inicio = time.monotonic()
                    rc, err = self.ejecuta(self.opciones(), f"127.0.0.1:{srv.puerto}",
                                           SMTP_TIMEOUT=str(plazo))
                    duracion = time.monotonic() - inicio
                self.assertEqual(rc, esperado, err)
                self.assertLess(duracion, maximo)


class Fichero(Base):
    def test_un_eml_por_ejecucion(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        adjunto = self.escribe("factura.pdf", b"%PDF-1.4\n" + os.urandom(100))
        for n in range(2):
            rc, err = self.ejecuta(self.opciones(subject=f"Número {n}",
                                                 extra=["-attach", adjunto, "-cco", "x@example.com"]),
                                   "file:" + buzon)
            self.assertEqual(rc, 0, err)
            _, resul = self.registro()
            self.assertIn("Guardado en: " + buzon + "/", resul)
        emls = sorted(os.listdir(buzon))
        self.assertEqual(len(emls), 2)
        asuntos = set()
        for nombre in emls:
            self.assertTrue(nombre.endswith(".eml"))
            with open(os.path.join(buzon, nombre), "rb") as f:
                crudo = f.read()
            self.assertNotIn(b"x@example.com", crudo)
            msg = email.message_from_bytes(crudo, policy=email.policy.default)
            asuntos.add(str(msg["subject"]))
            adj = list(msg.iter_attachments())
            self.assertEqual(adj[0].get_filename(), "factura.pdf")
        self.assertEqual(asuntos, {"Número 0", "Número 1"})

    def test_fecha_local_y_cuerpo_en_codigo_windows(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        self.cuerpo = self.escribe("cuerpo_2_0.htm", "<p>Señor Muñoz €</p>\n".encode("cp1252"))
        # Under the sanitizers libfaketime is loaded ahead of the ASan runtime.
        env = {"TZ": "Europe/Madrid", "ASAN_OPTIONS": "verify_asan_link_order=0"}
        # A frozen clock (-f): a running one starts when faketime does, so a
        # start-up slower than a second under load would read 10:00:01.
        p = subprocess.run([FAKETIME, "-f", "2026-03-01 10:00:00", BINARIO] + self.opciones(),
                           env={"PATH": "/usr/bin:/bin", "TEMP": self.temp,
                                "SMTP_SERVIDOR": "file:" + buzon, **env},
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        (nombre,) = os.listdir(buzon)
        self.assertTrue(nombre.startswith("20260301_100000_"), nombre)
        with open(os.path.join(buzon, nombre), "rb") as f:
            crudo = f.read()
        self.assertIn(b"\r\nDate: Sun, 1 Mar 2026 10:00:00 +0100\r\n", b"\r\n" + crudo)
        msg = email.message_from_bytes(crudo, policy=email.policy.default)
        texto, html = msg.iter_parts()
        self.assertEqual(html.get_content().replace("\r\n", "\n"), "<p>Señor Muñoz €</p>\n")
        self.assertEqual(texto.get_content().replace("\r\n", "\n"), "Señor Muñoz €\n")
        envio, _ = self.registro()
        self.assertTrue(envio.startswith("Fecha: 2026/03/01 10:00:00\n"), envio)

    def test_directorio_inexistente(self):
        rc, _ = self.ejecuta(self.opciones(), "file:" + os.path.join(self.dir, "no-existe"))
        self.assertEqual(rc, 78)


class Errores(Base):
    def test_codigos_de_salida(self):
        falta = os.path.join(self.temp, "no-existe.pdf")
        servidor = f"127.0.0.1:{puerto_libre()}"  # never reached in these cases
        casos = [
            # (name, arguments, settings, exit status)
            ("sin -to", ["-subject", "x", "-descri", self.cuerpo], {}, 64),
            ("opción desconocida", self.opciones(extra=["-bcc", "a@example.com"]), {}, 64),
            ("valor que falta", self.opciones(extra=["-attach"]), {}, 64),
            ("dirección no válida", self.opciones(to="sin-arroba"), {}, 64),
            ("sin remitente", ["-to", "a@example.com", "-subject", "x", "-descri", self.cuerpo],
             {}, 64),
            ("sin servidor", self.opciones(), {"SMTP_SERVIDOR": None}, 78),
            ("TLS desconocido", self.opciones(), {"SMTP_TLS": "quizá"}, 78),
            ("puerto contradictorio", self.opciones(), {"SMTP_PUERTO": "1"}, 78),
            ("usuario sin clave", self.opciones(), {"SMTP_USUARIO": "u"}, 78),
            ("cuerpo ilegible", self.opciones()[:-1] + [os.path.join(self.temp, "x.htm")], {}, 66),
            ("adjunto ilegible", self.opciones(extra=["-attach", falta]), {}, 66),
        ]
        for nombre, args, ajustes, esperado in casos:
            with self.subTest(nombre):
                for f in ("envio.txt", "resul.txt"):
                    if os.path.exists(os.path.join(self.temp, f)):
                        os.remove(os.path.join(self.temp, f))
                entorno = {"SMTP_SERVIDOR": servidor}
                entorno.update(ajustes)
                rc, err = self.ejecuta(args, **entorno)
                self.assertEqual(rc, esperado, err)
                self.assertTrue(err.strip(), "the problem is printed")
                # The record is always left, so the service never stores the
                # record of an earlier message in its place.
                _, resul = self.registro()
                self.assertIn(f"({esperado})", resul)

    def test_solo_ficheros_regulares(self):
        # A FIFO would wait for a writer for ever, a device give no end or
        # nothing: whatever is not a regular file is an input that is missing.
        fifo = os.path.join(self.temp, "fifo.pdf")
        os.mkfifo(fifo)
        servidor = f"127.0.0.1:{puerto_libre()}"  # never reached
        casos = [
            ("cuerpo FIFO", self.opciones()[:-1] + [fifo]),
            ("adjunto FIFO", self.opciones(extra=["-attach", fifo])),
            ("adjunto dispositivo", self.opciones(extra=["-attach", "/dev/null"])),
        ]
        for nombre, args in casos:
            with self.subTest(nombre):
                rc, err = self.ejecuta(args, servidor, limite=10)
                self.assertEqual(rc, 66, err)
                _, resul = self.registro()
                self.assertIn("(66)", resul)

    def test_ayuda_y_version(self):
        """Asked for at a terminal: status 0 and the text on standard output,
        and no record left, neither in TEMP nor, without it, in the current
        directory."""
        cabecera = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "CMakeLists.txt")
        with open(cabecera) as f:
            version = re.search(r"project\(qelpdftk VERSION (\S+)", f.read()).group(1)
        for args, con_temp, salida in (
                (["--help"], True, "uso: dizuvorodar "),
                (["--help"], False, "uso: dizuvorodar "),
                (["-h"], True, "uso: dizuvorodar "),
                (["--version"], True, f"dizuvorodar (qelpdftk) {version}\n"),
                (["--version"], False, f"dizuvorodar (qelpdftk) {version}\n")):
            with self.subTest(args=args, con_temp=con_temp):
                env = {"PATH": "/usr/bin:/bin"}
                if con_temp:
                    env["TEMP"] = self.temp
                p = subprocess.run([BINARIO] + args, env=env, cwd=self.dir, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(p.stdout.startswith(salida), p.stdout)
                self.assertEqual(sorted(os.listdir(self.temp)), ["cuerpo_1_0.htm"])
                self.assertEqual(os.listdir(self.dir), ["temp"])
        # Further on, the same words are a value: this subject is sent.
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        rc, err = self.ejecuta(self.opciones(subject="--help"), "file:" + buzon)
        self.assertEqual(rc, 0, err)
        (nombre,) = os.listdir(buzon)
        with open(os.path.join(buzon, nombre), "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.default)
        self.assertEqual(str(msg["subject"]), "--help")


def campo(valor):
    valor = valor.encode() if isinstance(valor, str) else valor
    return str(len(valor)).encode() + b":" + valor + b","


def peticion(id_, directorio, args):
    """A session's request: the number of fields, then each as a netstring."""
    return (str(len(args) + 2).encode() + b":" + campo(id_) + campo(directorio)
            + b"".join(campo(a) for a in args))


def sin_lo_que_varia(crudo):
    """The message without what differs from one run to the next: the
    date, the Message-ID and the part boundaries."""
    crudo = re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: -", b"\r\n" + crudo)
    crudo = re.sub(rb"\r\nMessage-ID: [^\r]*", b"\r\nMessage-ID: -", crudo)
    return re.sub(rb"=_(alt|mix)_[0-9a-f]{32}", rb"=_\1_-", crudo)


class Baja(Base):
    """-baja: the recipient's unsubscribe address, RFC 2369 and 8058."""

    def envia(self, extra):
        buzon = os.path.join(self.dir, "buzon")
        os.makedirs(buzon, exist_ok=True)
        for f in os.listdir(buzon):
            os.remove(os.path.join(buzon, f))
        rc, err = self.ejecuta(self.opciones(extra=extra), "file:" + buzon)
        crudo = None
        if rc == 0:
            (nombre,) = os.listdir(buzon)
            with open(os.path.join(buzon, nombre), "rb") as f:
                crudo = f.read()
        return rc, err, crudo

    def test_cabeceras_por_destinatario(self):
        largo = "https://web.example.com/baja?id=" + "7" * 300
        casos = [
            # (-baja, the List-Unsubscribe address, with List-Unsubscribe-Post)
            ("https://web.example.com/baja?c=17&e=o%27brien%40example.com",
             "https://web.example.com/baja?c=17&e=o%27brien%40example.com", True),
            ("HTTPS://web.example.com/b", "HTTPS://web.example.com/b", True),
            ("mailto:baja@example.com?subject=baja", "mailto:baja@example.com?subject=baja", False),
            # A value that was not URL-encoded: the blank, the accent and the
            # line break cannot stand in the header, the apostrophe can.
            ("https://web.example.com/b?n=José O'Brien\r\nBcc: espia@example.com",
             "https://web.example.com/b?n=Jos%C3%A9%20O'Brien%0D%0ABcc:%20espia@example.com", True),
            (largo, largo, True),
            (None, None, False),
        ]
        for baja, direccion, post in casos:
            with self.subTest(baja=baja):
                rc, err, crudo = self.envia(["-baja", baja] if baja is not None else [])
                self.assertEqual(rc, 0, err)
                cabeceras, _ = cabeceras_y_lineas(crudo)
                for linea in cabeceras.split("\r\n"):
                    # Folded before the address, which has no place to break.
                    if linea != " <" + str(direccion) + ">":
                        self.assertLessEqual(len(linea), 78, linea)
                msg = email.message_from_bytes(crudo, policy=email.policy.default)
                self.assertIsNone(msg["bcc"])
                if direccion is None:
                    self.assertIsNone(msg["list-unsubscribe"])
                else:
                    self.assertEqual(str(msg["list-unsubscribe"]).replace(" ", ""),
                                     "<" + direccion + ">")
                self.assertEqual(msg["list-unsubscribe-post"],
                                 "List-Unsubscribe=One-Click" if post else None)
                envio, _ = self.registro()
                if direccion:
                    self.assertIn("Baja: " + direccion + "\n", envio)
                else:
                    self.assertNotIn("Baja:", envio)

    def test_errores_de_uso(self):
        casos = [
            # (arguments, exit status, what the console says)
            (["-baja", "web.example.com/baja"], 64, "esquema"),
            (["-baja", "https://a.example/1", "-baja", "https://a.example/2"], 64, "-baja repetida"),
            (["-baja", "https://a.example/" + "x" * 1000], 64, "demasiado larga"),
            (["-baja", ""], 0, "-baja vacío"),
        ]
        for extra, esperado, texto in casos:
            with self.subTest(extra=extra[:2]):
                rc, err, crudo = self.envia(extra)
                self.assertEqual(rc, esperado, err)
                self.assertIn(texto, err)
                if crudo is not None:
                    self.assertNotIn(b"List-Unsubscribe", crudo)


class BaseRele(Base):
    def entorno_rele(self, rele, **extra):
        return {"SMTP_SERVIDOR": f"127.0.0.1:{rele.puerto}", "SMTP_CA": rele.ca,
                "SMTP_TLS": "starttls", "SMTP_USUARIO": rele.usuario, "SMTP_CLAVE": rele.clave,
                **extra}

    def peticiones(self, n, extra=()):
        """n requests, each with its own directory and body; gives the input
        and the directories."""
        entrada, directorios = b"", []
        for k in range(n):
            d = os.path.join(self.dir, f"hueco{k}")
            os.makedirs(d, exist_ok=True)
            cuerpo = os.path.join(d, "cuerpo.htm")
            with open(cuerpo, "w") as f:
                f.write(f"<p>Mensaje {k}</p>\n")
            args = ["-from", "remite@example.com", "-to", f"dest{k}@example.com",
                    "-subject", f"Número {k}", "-descri", cuerpo] + list(extra)
            entrada += peticion(f"m{k}", d, args) + b"\n"
            directorios.append(d)
        return entrada, directorios

    def sesion(self, entrada, conexiones=1, limite=120, **entorno):
        """Runs a session to its end; gives its exit status, its outcomes by
        id (exit status, connection, reply code) in the order they came, and
        its console."""
        env = {"PATH": "/usr/bin:/bin", "SMTP_TIMEOUT": "30", **entorno}
        env = {k: v for k, v in env.items() if v is not None}
        p = subprocess.run([BINARIO, "-sesion", str(conexiones)], input=entrada, env=env,
                           cwd=self.dir, capture_output=True, timeout=limite)
        resultados = {}
        for linea in p.stdout.decode().splitlines():
            id_, salida, conexion, codigo = linea.split(" ")
            self.assertNotIn(id_, resultados, "one outcome per request")
            resultados[id_] = (int(salida), int(conexion), int(codigo))
        return p.returncode, resultados, p.stderr.decode(errors="replace")

    def registro_de(self, directorio):
        anterior, self.temp = self.temp, directorio
        try:
            return self.registro()
        finally:
            self.temp = anterior


class Certificados(BaseRele):
    def test_ca_del_rele(self):
        with Rele() as rele:
            casos = [
                # (SMTP_CA, exit status)
                (rele.ca, 0),
                (None, 69),  # the relay's certificate is trusted by no one else
                (os.path.join(self.dir, "no-existe.pem"), 78),
            ]
            for ca, esperado in casos:
                with self.subTest(ca=ca):
                    rc, err = self.ejecuta(self.opciones(), **self.entorno_rele(rele, SMTP_CA=ca))
                    self.assertEqual(rc, esperado, err)
            self.assertEqual(len(rele.mensajes), 1)


class Sesion(BaseRele):
    """The session against local servers: its input, its outcomes, its files."""

    def test_mismo_mensaje_que_una_ejecucion_suelta(self):
        adjuntos = [self.escribe("informe.pdf", bytes(range(256)) * 20),
                    self.escribe("año 2026 — ñandú.txt", b"linea 1\r\n.linea 2\n")]
        args = self.opciones(subject="Campaña de otoño: canción y pingüino",
                             extra=["-attach", adjuntos[0], "-attach", adjuntos[1],
                                    "-cco", "oculto@example.org",
                                    "-baja", "https://web.example.com/baja?c=1&e=d%40example.com"])
        with Servidor() as srv:
            servidor = f"127.0.0.1:{srv.puerto}"
            rc, err = self.ejecuta(args, servidor)
            self.assertEqual(rc, 0, err)
            suelto = self.registro()
            rc, resultados, err = self.sesion(peticion("m1", self.temp, args), SMTP_SERVIDOR=servidor)
            self.assertEqual(rc, 0, err)
            self.assertEqual(resultados, {"m1": (0, 1, 250)})
            (de_1, para_1, crudo_1), (de_2, para_2, crudo_2) = srv.handler.mensajes
        self.assertEqual((de_1, para_1), (de_2, para_2))
        self.assertEqual(sin_lo_que_varia(crudo_1), sin_lo_que_varia(crudo_2))
        # The records too, but for the date, the Message-ID and the connection.
        envio, resul = self.registro()
        quita = lambda t: re.sub(r"(Fecha|Message-ID): [^\n]*", r"\1: -", t)
        self.assertEqual(quita(envio), quita(suelto[0]))
        self.assertEqual(resul, suelto[1] + "Conexion: 1\n")

    def test_cada_peticion_con_su_resultado_y_sus_ficheros(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        entrada, dirs = self.peticiones(5)
        cuerpo = os.path.join(dirs[0], "cuerpo.htm")
        casos = [
            # (id, arguments, exit status, what resul.txt says)
            ("uso", ["-subject", "sin destinatario", "-descri", cuerpo], 64, "falta -to"),
            ("cuerpo", ["-to", "a@example.com", "-subject", "x", "-descri",
                        os.path.join(self.dir, "no-existe.htm")], 66, "no se puede leer"),
            ("nulo", ["-to", "a@example.com", "-subject", "x\0y", "-descri", cuerpo], 64, "nulo"),
            # Bytes the framing must carry as they are: line ends, commas, colons.
            ("raro", ["-to", "a@example.com", "-subject", "1,2:3\n4\r\n5 ,", "-descri", cuerpo],
             0, "aceptado"),
        ]
        for id_, args, _, _ in casos:
            d = os.path.join(self.dir, id_)
            os.mkdir(d)
            entrada += peticion(id_, d, ["-from", "r@example.com"] + args)
        rc, resultados, err = self.sesion(entrada, conexiones=2, SMTP_SERVIDOR="file:" + buzon)
        self.assertEqual(rc, 0, err)
        for k, d in enumerate(dirs):
            self.assertEqual(resultados[f"m{k}"], (0, 0, 0))
            envio, resul = self.registro_de(d)
            self.assertIn(f"Asunto: Número {k}\n", envio)
            self.assertIn("Guardado en: " + buzon, resul)
        for id_, _, salida, texto in casos:
            self.assertEqual(resultados[id_][0], salida, id_)
            _, resul = self.registro_de(os.path.join(self.dir, id_))
            self.assertIn(texto, resul)
        self.assertEqual(len(os.listdir(buzon)), 6)
        asuntos = []
        for nombre in os.listdir(buzon):
            with open(os.path.join(buzon, nombre), "rb") as f:
                asuntos.append(str(email.message_from_bytes(f.read(), policy=email.policy.default)["subject"]))
        self.assertIn("1,2:3 4  5 ,", asuntos)

    def test_peticion_mal_formada_acaba_la_lectura(self):
        buzon = os.path.join(self.dir, "buzon")
        os.mkdir(buzon)
        primera, _ = self.peticiones(1)
        d = os.path.join(self.dir, "otra")
        os.mkdir(d)
        otra = peticion("otra", d, ["-to", "a@example.com", "-subject", "x", "-descri", "c.htm"])
        casos = [
            # (the bad bytes, what the console says)
            (b"x", "campos"),
            (b"05:", "campos"),
            (b"3:2:m2,1:/,2:-to,", "coma"),  # a field one byte longer than said
            (b"2:3:m 2,1:/,", "id no válido"),
            (b"2:2:m2,0:,", "directorio"),
            (b"3:2:m2,", "a media petición"),  # the input ends inside it
            (b"1:2:m2,", "al menos"),
            (b"2:999999:", "largo del campo"),
        ]
        for malo, texto in casos:
            with self.subTest(malo=malo):
                final = b"" if texto == "a media petición" else b"\n" + otra
                rc, resultados, err = self.sesion(primera + malo + final,
                                                  SMTP_SERVIDOR="file:" + buzon)
                self.assertEqual(rc, 64, err)
                self.assertIn(texto, err)
                self.assertEqual(resultados, {"m0": (0, 0, 0)})

    def test_numero_de_conexiones(self):
        for n in ("0", "65", "x", ""):
            with self.subTest(n=n):
                p = subprocess.run([BINARIO, "-sesion", n], input=b"", capture_output=True,
                                   timeout=60, env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(p.returncode, 64)
                self.assertIn(b"-sesion", p.stderr)

    def test_un_servidor_que_calla_al_despedirse_no_retiene_la_sesion(self):
        # QUIT is waited for 5 seconds at most, as in a one-shot run: at the
        # end of the session, and after a connection's last message.
        # SMTP_TIMEOUT would hold the session for 10 minutes.
        for maximo in (None, "1"):
            with self.subTest(SMTP_MAXMSG=maximo):
                entrada, _ = self.peticiones(1)
                with ServidorCrudo(QUIT=None) as srv:
                    rc, resultados, err = self.sesion(
                        entrada, SMTP_SERVIDOR=f"127.0.0.1:{srv.puerto}", SMTP_TLS="no",
                        SMTP_TIMEOUT="600", SMTP_MAXMSG=maximo, limite=120)
                self.assertEqual(rc, 0, err)
                self.assertEqual(resultados, {"m0": (0, 1, 250)})


class SesionRele(BaseRele):
    """The session through the test relay (STARTTLS, AUTH, a delayed network)."""

    def conexiones_de(self, dirs):
        numeros = []
        for d in dirs:
            _, resul = self.registro_de(d)
            numeros.append(int(re.search(r"\nConexion: (\d+)\n", resul).group(1)))
        return numeros

    def test_una_conexion_para_todos(self):
        entrada, dirs = self.peticiones(5)
        with Rele(retardo=0.01) as rele:
            rc, resultados, err = self.sesion(entrada, **self.entorno_rele(rele))
            self.assertEqual(rc, 0, err)
            self.assertEqual(rele.conexiones, 1)
            self.assertEqual(rele.despedidas, 1)  # QUIT once, at the end
            recibidos = sorted(para for _, _, para, _ in rele.mensajes)
        self.assertEqual(resultados, {f"m{k}": (0, 1, 250) for k in range(5)})
        self.assertEqual(recibidos, sorted([f"dest{k}@example.com"] for k in range(5)))
        self.assertEqual(self.conexiones_de(dirs), [1] * 5)

    def test_conexion_nueva_tras_maxmsg_un_rechazo_o_un_cierre(self):
        casos = [
            # (settings, relay, exit statuses, connections, messages the relay took)
            ({"SMTP_MAXMSG": "2"}, {}, [0] * 5, [1, 1, 2, 2, 3], 5),
            ({}, {"rechaza_cada": 3}, [0, 0, 75, 0, 0, 75, 0], [1, 1, 1, 2, 2, 2, 3], 5),
            # Closed by the relay as the next message began: that message goes
            # again on a new connection, and nobody gets it twice.
            ({}, {"cierra_tras": 2}, [0] * 5, [1, 1, 2, 2, 3], 5),
        ]
        for ajustes, como, salidas, conexiones, recibidos in casos:
            with self.subTest(ajustes=ajustes, rele=como):
                entrada, dirs = self.peticiones(len(salidas))
                with Rele(**como) as rele:
                    rc, resultados, err = self.sesion(entrada, **self.entorno_rele(rele, **ajustes))
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(rele.conexiones, max(conexiones))
                    self.assertEqual(len(rele.mensajes), recibidos)
                    self.assertEqual(len({para[0] for _, _, para, _ in rele.mensajes}), recibidos)
                self.assertEqual([resultados[f"m{k}"][0] for k in range(len(salidas))], salidas)
                self.assertEqual(self.conexiones_de(dirs), conexiones)
                for k, salida in enumerate(salidas):
                    if salida == 75:
                        self.assertEqual(resultados[f"m{k}"][2], 451)
                        self.assertIn("Servidor: 451 4.7.1", self.registro_de(dirs[k])[1])

    def test_varias_conexiones_a_la_vez(self):
        entrada, dirs = self.peticiones(9)
        with Rele(retardo=0.05) as rele:
            rc, resultados, err = self.sesion(entrada, conexiones=3, **self.entorno_rele(rele))
            self.assertEqual(rc, 0, err)
            self.assertLessEqual(rele.conexiones, 3)
            self.assertGreater(rele.simultaneas, 1)
            self.assertEqual(len(rele.mensajes), 9)
        self.assertEqual({r[0] for r in resultados.values()}, {0})
        self.assertGreater(len(set(self.conexiones_de(dirs))), 1)

    def test_421_mas_alla_de_las_conexiones_del_rele(self):
        entrada, dirs = self.peticiones(6)
        with Rele(retardo=0.05, max_conexiones=1) as rele:
            rc, resultados, err = self.sesion(entrada, conexiones=3, **self.entorno_rele(rele))
            self.assertEqual(rc, 0, err)
            recibidos = sorted(para[0] for _, _, para, _ in rele.mensajes)
        aceptados = sorted(f"dest{k}@example.com" for k in range(6) if resultados[f"m{k}"][0] == 0)
        self.assertEqual(recibidos, aceptados)
        rechazados = [k for k in range(6) if resultados[f"m{k}"][0] != 0]
        self.assertTrue(aceptados and rechazados, resultados)
        for k in rechazados:
            self.assertEqual(resultados[f"m{k}"][0::2], (75, 421))
            self.assertIn("Servidor: 421 4.7.0", self.registro_de(dirs[k])[1])


if __name__ == "__main__":
    BINARIO = os.path.abspath(sys.argv[1])
    with open(BINARIO, "rb") as f:
        CON_SANITIZADORES = b"__asan_init" in f.read()
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
