#!/usr/bin/python3
"""The TDS test server seen by an independent client, python3-tds (pytds),
under TDS 7.4 and 7.1."""

import os
import sys
import tempfile
import unittest

import pytds
import pytds.tds_base

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tds_fixture  # noqa: E402

VERSIONS = {"7.4": pytds.tds_base.TDS74, "7.1": pytds.tds_base.TDS71}
server = None
tmp = None


def setUpModule():
    global server, tmp
    tmp = tempfile.TemporaryDirectory()
    server = tds_fixture.Server(tmp.name).__enter__()


def tearDownModule():
    server.__exit__(None, None, None)
    tmp.cleanup()


def connect(version, database="qel", login_timeout=10):
    return pytds.connect(dsn="127.0.0.1", port=server.port, database=database, user="sa",
                         password="x", tds_version=VERSIONS[version], autocommit=True,
                         login_timeout=login_timeout, timeout=10)


class ServerTest(unittest.TestCase):
    def setUp(self):
        for table in ("xw_logmto", "xm_cuerpo", "xm_adjunto"):
            server.query("delete from %s" % table)

    def each_version(self, body):
        for version in VERSIONS:
            with self.subTest(tds=version), connect(version) as conn:
                body(conn.cursor())

    def test_rows_keep_types_and_non_ascii_text(self):
        def body(cur):
            cur.execute("delete from xw_logmto")
            cur.execute("insert into xw_logmto (fecha, hora, accion, resultado) "
                        "values ('2026/03/01', '10:00:00', 'Muñoz', N'Évora')")
            self.assertEqual(cur.rowcount, 1)
            cur.execute("select * from xw_logmto (nolock) where accion = 'muñoz'")
            rows = cur.fetchall()
            self.assertEqual(len(rows), 1)
            self.assertIsInstance(rows[0][0], int)
            self.assertEqual(list(rows[0][1:]), ["2026/03/01", "10:00:00", "Muñoz", "Évora"])
            cur.execute("select count(*) as conta from xw_logmto with (nolock)")
            self.assertEqual(cur.fetchall(), [(1,)])
            cur.execute("select 2.5 as f, x'00ff10' as b, null as n")
            self.assertEqual(cur.fetchall(), [(2.5, b"\x00\xff\x10", None)])
        self.each_version(body)

    def test_text_and_image_follow_textsize(self):
        text = "ñ" + "x" * 9999
        blob = bytes(range(256)) * 40

        def body(cur):
            cur.execute("delete from xm_cuerpo")
            cur.execute("delete from xm_adjunto")
            cur.execute("insert into xm_cuerpo (identi, TEXTO1, TEXTO2) values (1, '%s', NULL)"
                        % text)
            cur.execute("insert into xm_adjunto (identi, IMAGEN) values (1, x'%s')" % blob.hex())
            cur.execute("select TEXTO1, TEXTO2 from xm_cuerpo where identi = 1")
            self.assertEqual(cur.fetchall(), [(text[:4096], None)])  # the server's default
            cur.execute("set textsize 2147483647")
            cur.execute("select TEXTO1 from xm_cuerpo where identi = 1")
            self.assertEqual(cur.fetchall(), [(text,)])
            cur.execute("select IMAGEN from xm_adjunto where identi = 1")
            self.assertEqual(cur.fetchall(), [(blob,)])
        self.each_version(body)

    def test_server_messages(self):
        cases = [  # statement, message number, class of error
            ("select * from nothere", 208, pytds.ProgrammingError),
            ("select nocolumn from xw_logmto", 207, pytds.ProgrammingError),
            ("selec * from xw_logmto", 102, pytds.ProgrammingError),
            ("sp_dboption 'qel', 'select into/bulkcopy', 'true'", 2812, pytds.ProgrammingError),
            ("insert into xw_logmto (identi) values (7)", 2601, pytds.IntegrityError),
            ("use nothere", 911, pytds.OperationalError),
        ]

        def body(cur):
            cur.execute("delete from xw_logmto")
            cur.execute("insert into xw_logmto (identi) values (7)")
            for sql, number, error in cases:
                with self.subTest(sql=sql):
                    with self.assertRaises(pytds.Error) as ctx:
                        cur.execute(sql)
                    self.assertEqual(ctx.exception.msg_no, number)
                    self.assertIsInstance(ctx.exception, error)
            cur.execute("select name from sysobjects (nolock) where name = 'xw_registro_web' "
                        "and type = 'U'")
            self.assertEqual(cur.fetchall(), [("xw_registro_web",)])
        self.each_version(body)

    def test_batch_stops_at_an_aborting_error_only(self):
        def body(cur):
            cur.execute("delete from xw_logmto")
            with self.assertRaises(pytds.Error) as ctx:
                cur.execute("insert into xw_logmto (identi) values (1); "
                            "insert into xw_logmto (identi) values (1); "
                            "insert into xw_logmto (identi) values (2); "
                            "select * from nothere; insert into xw_logmto (identi) values (3)")
                while cur.nextset():
                    pass
            self.assertEqual(ctx.exception.msg_no, 2601)
            with self.assertRaises(pytds.Error) as ctx:
                while cur.nextset():
                    pass
            self.assertEqual(ctx.exception.msg_no, 208)
            cur.execute("select identi from xw_logmto order by identi")
            self.assertEqual(cur.fetchall(), [(1,), (2,)])
        self.each_version(body)

    def test_cancel_with_rows_pending_then_sessions_interleave(self):
        server.query("delete from xw_logmto")
        for i in range(1, 6):
            server.query("insert into xw_logmto (identi, accion) values (?, 'a')", (i,))
        for version in VERSIONS:
            with self.subTest(tds=version), connect(version) as one, connect(version) as two:
                c1, c2 = one.cursor(), two.cursor()
                c1.execute("select identi from xw_logmto order by identi")
                self.assertEqual(c1.fetchone(), (1,))
                c2.execute("update xw_logmto set accion = 'b' where identi = 5")
                self.assertEqual(c1.fetchone(), (2,))
                c1.cancel()
                c1.execute("select accion from xw_logmto where identi = 5")
                self.assertEqual(c1.fetchall(), [("b",)])
                c2.execute("update xw_logmto set accion = 'a' where identi = 5")

    def test_login_to_a_missing_database_fails(self):
        with self.assertRaises(pytds.Error) as ctx:
            connect("7.4", database="nothere", login_timeout=1)  # pytds retries this one
        self.assertIn(ctx.exception.msg_no, (4060, 18456))


class OlderServerTest(unittest.TestCase):
    def test_sp_dboption_accepted_when_asked(self):
        with tempfile.TemporaryDirectory() as d, \
                tds_fixture.Server(d, extra_args=["--sp-dboption", "accept"]) as older:
            with pytds.connect(dsn="127.0.0.1", port=older.port, database="qel", user="sa",
                               password="x", autocommit=True, login_timeout=10) as conn:
                cur = conn.cursor()
                cur.execute("sp_dboption 'qel', 'select into/bulkcopy', 'true'")
                self.assertEqual(cur.return_value, 0)
                with self.assertRaises(pytds.Error) as ctx:
                    cur.execute("exec sp_otro 1")
                self.assertEqual(ctx.exception.msg_no, 2812)


if __name__ == "__main__":
    unittest.main(verbosity=2)
