#!/usr/bin/python3
"""A TDS server for the test suite, backed by SQLite files.

Database NAME is the file DIR/NAME.db (build it from schema/sqlite.sql).
It speaks TDS 7.1 to 7.4 without encryption, answers SQL batches in the
dialect the service sends, reports SQLite's failures as SQL Server's
messages and serves several sessions at once. It listens on 127.0.0.1, on
a free port unless told one, prints the port on its first output line and
runs until it is stopped (or until the process named by --watch-pid ends).

  tds_server.py --dir DIR [--types schema/sqlserver.sql]
                [--sp-dboption missing|accept] [--password PW]
                [--port N] [--port-file F] [--pid-file F] [--log F] [--daemon]
                [--watch-pid PID] [--silent-on TEXT]

--sp-dboption: SQL Server 2012 and later no longer have sp_dboption and
answer message 2812 (the default, "missing"); "accept" answers like the
older servers that had it.
--silent-on: a session stops answering at the first batch whose text holds
TEXT (in any case): it reads whatever comes and answers nothing, like a
server that hangs in the middle of a run.
"""

import argparse
import itertools
import os
import socket
import socketserver
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tds_dialect as d  # noqa: E402
import tds_wire as w  # noqa: E402

SERVER_NAME = "QELTDS"
PRODUCT = "Microsoft SQL Server"
DEFAULT_TEXTSIZE = 4096
MASTER = "master"


def _compare_folded(a, b):
    a, b = a.casefold(), b.casefold()
    return (a > b) - (a < b)


class Reply:
    """The tokens of one reply, with the DONE bookkeeping."""

    def __init__(self, ver72):
        self.ver72 = ver72
        self.parts = []

    def add(self, data):
        self.parts.append(data)

    def info(self, number, text, state=1):
        self.add(w.message(False, number, state, 0, text, SERVER_NAME, 1, self.ver72))

    def error(self, msg):
        self.add(w.message(msg.severity > 10, msg.number, msg.state, msg.severity, msg.text,
                           SERVER_NAME, 1, self.ver72))
        if msg.terminated:
            self.info(3621, "The statement has been terminated.", state=0)

    def done(self, status, curcmd=w.CMD_NONE, rowcount=0):
        self.add(w.done(status, curcmd, rowcount, self.ver72))

    def bytes(self):
        return b"".join(self.parts)


class Session:
    _spids = itertools.count(51)
    _spid_lock = threading.Lock()

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        with Session._spid_lock:
            self.spid = next(Session._spids)
        self.packet_size = 4096
        self.version = w.TDS74
        self.database = MASTER
        self.db = None
        self.textsize = DEFAULT_TEXTSIZE
        self.dateformat = "mdy"
        self.rowcount = 0
        self._open(None)

    @property
    def ver72(self):
        return self.version >= w.TDS72

    def log(self, text):
        self.server.log("%d: %s" % (self.spid, text))

    def send(self, payload):
        w.send_message(self.sock, w.PKT_REPLY, payload, self.packet_size, self.spid)

    # ---- databases ----

    def _open(self, name):
        """Makes `name` the current database; False when it has no file."""
        if name is None or name.lower() == MASTER:
            conn = sqlite3.connect(":memory:", isolation_level=None, check_same_thread=False)
            name = MASTER
        else:
            path = os.path.join(self.server.dir, name + ".db")
            if "/" in name or name.startswith(".") or not os.path.isfile(path):
                return False
            conn = sqlite3.connect(path, isolation_level=None, check_same_thread=False, timeout=10)
        # SQL Server's default collation ignores case beyond ASCII as well.
        conn.create_collation("NOCASE", _compare_folded)
        conn.execute(
            "CREATE TEMP VIEW sysobjects AS SELECT name, rowid AS id, 'U' AS xtype, 'U' AS type,"
            " 1 AS uid FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"
            " UNION ALL SELECT name, rowid, 'V', 'V', 1 FROM main.sqlite_master"
            " WHERE type = 'view'")
        if self.db is not None:
            self.db.close()
        self.db = conn
        self.database = name
        return True

    def use(self, reply, name):
        old = self.database
        if not self._open(name):
            reply.error(d.unknown_database(name))
            return False
        reply.add(w.envchange(1, self.database, old))
        reply.info(5701, "Changed database context to '%s'." % self.database, state=2)
        return True

    # ---- log-in ----

    def login(self):
        ptype, payload = w.read_message(self.sock)
        if ptype == w.PKT_PRELOGIN:
            self.send(w.prelogin_reply())
            ptype, payload = w.read_message(self.sock)
        if ptype != w.PKT_LOGIN7:
            raise w.ProtocolError("expected LOGIN7, got 0x%02x" % ptype)
        login = w.Login(payload)
        self.version = min(login.tds_version, w.TDS74) if login.tds_version >= w.TDS71 else w.TDS71
        if login.packet_size >= 512:
            self.packet_size = min(login.packet_size, 32767)
        reply = Reply(self.ver72)
        self.log("login user=%s app=%s database=%s tds=%08x" %
                 (login.user, login.app, login.database, self.version))
        if self.server.password is not None and login.password != self.server.password:
            reply.error(d.ServerMessage(18456, 14, "Login failed for user '%s'." % login.user,
                                        aborts=True))
            reply.done(w.DONE_ERROR)
            self.send(reply.bytes())
            return False
        if login.database and not self._open(login.database):
            reply.error(d.ServerMessage(4060, 11, 'Cannot open database "%s" requested by the '
                                        'login. The login failed.' % login.database, aborts=True))
            reply.error(d.ServerMessage(18456, 14, "Login failed for user '%s'." % login.user,
                                        aborts=True))
            reply.done(w.DONE_ERROR)
            self.send(reply.bytes())
            return False
        reply.add(w.envchange(1, self.database, MASTER))
        reply.info(5701, "Changed database context to '%s'." % self.database, state=2)
        reply.add(w.envchange_collation())
        reply.add(w.envchange(2, "us_english"))
        reply.info(5703, "Changed language setting to us_english.")
        reply.add(w.loginack(self.version, PRODUCT))
        reply.add(w.envchange(4, str(self.packet_size), str(self.packet_size)))
        reply.done(w.DONE_FINAL)
        self.send(reply.bytes())
        return True

    # ---- requests ----

    def serve(self):
        if not self.login():
            return
        while True:
            ptype, payload = w.read_message(self.sock)
            if ptype == w.PKT_ATTENTION:
                # Whatever we were answering has been sent whole; the client
                # discards it up to this acknowledgement.
                self.log("attention")
                self.send(w.done(w.DONE_ATTN, w.CMD_NONE, 0, self.ver72))
            elif ptype == w.PKT_SQL_BATCH:
                text = self._batch_text(payload)
                silent_on = self.server.silent_on
                if silent_on and silent_on.casefold() in text.casefold():
                    self.log("silent from: " + text.strip())
                    while True:  # until the client goes (EOFError)
                        w.read_message(self.sock)
                self.send(self.batch(text))
            elif ptype == w.PKT_TRANSACTION:
                # No transactions are kept: every statement commits itself.
                reply = Reply(self.ver72)
                reply.done(w.DONE_FINAL)
                self.send(reply.bytes())
            else:
                reply = Reply(self.ver72)
                reply.error(d.ServerMessage(50000, 16, "Request type 0x%02x is not supported by the "
                                            "test server." % ptype, aborts=True))
                reply.done(w.DONE_ERROR)
                self.send(reply.bytes())

    def _batch_text(self, payload):
        if self.ver72 and len(payload) >= 4:
            skip = int.from_bytes(payload[:4], "little")
            payload = payload[skip:]
        return payload.decode("utf-16-le", "replace")

    def batch(self, text):
        reply = Reply(self.ver72)
        statements = []
        for piece in d.split_batch(text):
            session, rest = d.peel(piece)
            statements += [("session", s) for s in session]
            if rest.strip():
                statements.append(("sql", rest))
        if not statements:
            reply.done(w.DONE_FINAL)
            return reply.bytes()
        for i, (kind, stmt) in enumerate(statements):
            more = w.DONE_MORE if i + 1 < len(statements) else 0
            self.log(repr(stmt) if kind == "session" else stmt.strip())
            if kind == "session":
                ok = self.session_statement(reply, stmt)
                reply.done(more | (0 if ok else w.DONE_ERROR))
                aborted = not ok
            else:
                aborted = self.statement(reply, stmt, more)
            if aborted:
                break
        return reply.bytes()

    def session_statement(self, reply, stmt):
        if stmt[0] == "use":
            return self.use(reply, stmt[1])
        option, value = stmt[1], stmt[2]
        if option == "textsize":
            try:
                self.textsize = max(int(value), 0) or DEFAULT_TEXTSIZE
            except ValueError:
                reply.error(d.ServerMessage(102, 15, "Incorrect syntax near '%s'." % value,
                                            aborts=True))
                return False
        elif option == "dateformat":
            if value.lower() not in ("mdy", "dmy", "ymd", "ydm", "myd", "dym"):
                reply.error(d.ServerMessage(2741, 16, "SET DATEFORMAT date order '%s' is "
                                            "invalid." % value, aborts=True))
                return False
            self.dateformat = value.lower()
        return True

    def declared_types(self, table):
        if not table:
            return {}
        try:
            info = self.db.execute("PRAGMA table_info(\"%s\")" % table.replace('"', '""'))
            return {r[1].lower(): r[2] for r in info.fetchall()}
        except sqlite3.Error:
            return {}

    def statement(self, reply, stmt, more):
        """Runs one statement; returns True when the batch is aborted."""
        call = d.procedure_call(stmt)
        if call:
            name, args = call
            if name == "sp_dboption" and self.server.sp_dboption == "accept":
                reply.add(w.returnstatus(0))
                reply.add(w.doneproc(more, 0, self.ver72))
                return False
            msg = d.unknown_procedure(name)
            reply.error(msg)
            reply.done(more | w.DONE_ERROR if not msg.aborts else w.DONE_ERROR)
            return msg.aborts
        sql = d.rewrite(stmt, {"spid": str(self.spid), "version": "'%s - test server'" % PRODUCT,
                               "servername": "'%s'" % SERVER_NAME, "trancount": "0",
                               "rowcount": str(self.rowcount)})
        try:
            cur = self.db.execute(sql)
            if cur.description is None:
                curcmd = d.current_command(sql)
                status = w.DONE_COUNT if curcmd != w.CMD_NONE else 0
                self.rowcount = max(cur.rowcount, 0)
                reply.done(more | status, curcmd, self.rowcount)
                return False
            names = [c[0] for c in cur.description]
            rows = cur.fetchall()
        except (sqlite3.Error, sqlite3.Warning) as exc:
            msg = d.message_for(exc, sql)
            self.log("  -> %d %s" % (msg.number, msg.text))
            reply.error(msg)
            reply.done((w.DONE_ERROR | (0 if msg.aborts else more)), d.current_command(sql), 0)
            self.rowcount = 0
            return msg.aborts
        table = d.source_table(sql)
        columns, encoded = d.build_columns(names, rows, table, self.server.types, self.textsize,
                                           self.declared_types(table))
        reply.add(w.colmetadata(columns, self.ver72))
        for r in encoded:
            reply.add(w.row(columns, r))
        self.rowcount = len(rows)
        reply.done(more | w.DONE_COUNT, w.CMD_SELECT, len(rows))
        return False


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        session = Session(self.server, self.request)
        try:
            session.serve()
        except (EOFError, ConnectionError):
            pass
        except w.ProtocolError as exc:
            session.log("protocol error: %s" % exc)
        finally:
            session.log("closed")
            if session.db is not None:
                session.db.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", args.port), Handler)
        self.dir = args.dir
        self.types = d.SchemaTypes(args.types)
        self.sp_dboption = args.sp_dboption
        self.password = args.password
        self.silent_on = args.silent_on
        self._log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self._log_lock = threading.Lock()

    def log(self, text):
        if self._log_file:
            with self._log_lock:
                self._log_file.write(text + "\n")
                self._log_file.flush()


def watch(pid):
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass
        time.sleep(0.5)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="TDS test server backed by SQLite files")
    p.add_argument("--dir", required=True, help="directory holding NAME.db files")
    p.add_argument("--types", default=os.path.join(here, "..", "..", "schema", "sqlserver.sql"),
                   help="SQL Server schema whose text/image columns are sent as TEXT/IMAGE")
    p.add_argument("--sp-dboption", choices=("missing", "accept"), default="missing")
    p.add_argument("--password", help="the one password accepted (any, when not given)")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--pid-file", help="where the serving process writes its id")
    p.add_argument("--log")
    p.add_argument("--daemon", action="store_true",
                   help="go to the background once listening; the port is known on return")
    p.add_argument("--watch-pid", type=int, help="stop when this process ends")
    p.add_argument("--silent-on", help="stop answering at the first batch holding this text")
    args = p.parse_args()
    if args.types and not os.path.isfile(args.types):
        args.types = None

    server = Server(args)
    port = server.server_address[1]
    if args.daemon:
        ready_r, ready_w = os.pipe()
        if os.fork() > 0:
            os.close(ready_w)
            os.read(ready_r, 1)  # the child has written its pid file
            announce(port, args.port_file)
            os._exit(0)
        os.close(ready_r)
    if args.daemon:
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
    else:
        announce(port, args.port_file)
    if args.pid_file:
        with open(args.pid_file, "w") as f:
            f.write("%d\n" % os.getpid())
    if args.daemon:
        os.write(ready_w, b"1")
        os.close(ready_w)
    if args.watch_pid:
        threading.Thread(target=watch, args=(args.watch_pid,), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def announce(port, port_file):
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, port_file)
    print(port, flush=True)


if __name__ == "__main__":
    main()
