"""The SQL Server dialect the service speaks, brought to SQLite.

Splits a batch into statements, peels the session statements (`use`, `set`)
that FreeTDS and the service send in front of others, recognises procedure
calls, rewrites the few T-SQL forms SQLite does not know, maps SQLite's
failures to SQL Server's messages, and chooses the wire type of each result
column.
"""

import re

import tds_wire as w


# ---- splitting ------------------------------------------------------------

def _segments(text):
    """Yields (is_code, piece): string literals and quoted names are not code."""
    i, n, start = 0, len(text), 0
    while i < n:
        c = text[i]
        if c in "'\"[":
            if i > start:
                yield True, text[start:i]
            close = "]" if c == "[" else c
            j = i + 1
            while j < n:
                if text[j] == close:
                    if j + 1 < n and text[j + 1] == close:
                        j += 2
                        continue
                    break
                j += 1
            yield False, text[i:j + 1]
            i = start = j + 1
        elif text.startswith("--", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            if i > start:
                yield True, text[start:i]
            i = start = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            if i > start:
                yield True, text[start:i]
            i = start = j
        else:
            i += 1
    if start < n:
        yield True, text[start:]


def split_batch(text):
    """Top-level statements of a batch, split on `;` outside literals."""
    statements, current = [], []
    for is_code, piece in _segments(text):
        if not is_code:
            current.append(piece)
            continue
        parts = piece.split(";")
        current.append(parts[0])
        for p in parts[1:]:
            statements.append("".join(current))
            current = [p]
    statements.append("".join(current))
    return [s for s in statements if s.strip()]


# ---- session statements and procedure calls --------------------------------

_USE = re.compile(r"\s*use\s+(\[[^\]]*\]|\"[^\"]*\"|[^\s;]+)", re.I)
_SET_ONE = re.compile(
    r"\s*set\s+(textsize|dateformat|datefirst|language|quoted_identifier|ansi_\w+|nocount|"
    r"arithabort|arithignore|concat_null_yields_null|xact_abort|implicit_transactions|"
    r"lock_timeout|deadlock_priority|numeric_roundabort|cursor_close_on_commit|rowcount)"
    r"\s+([^\s;]+)", re.I)
_SET_LINE = re.compile(r"\s*set\s+(\w+)([^\n]*)", re.I)
_PROC = re.compile(r"\s*(?:exec(?:ute)?\s+)?(?:[\w\[\]]+\.\.|(?:\[?dbo\]?\.))?((?:sp|xp)_\w+)\b(.*)\Z",
                   re.I | re.S)


def _unquote_name(name):
    if name[:1] in "[\"" and len(name) >= 2:
        return name[1:-1]
    return name


def peel(statement):
    """Splits off the leading session statements.

    Returns (session, rest): `session` is a list of ("use", db) and
    ("set", option, value) in order; `rest` is what remains (maybe blank).
    """
    session = []
    rest = statement
    while True:
        m = _USE.match(rest)
        if m:
            session.append(("use", _unquote_name(m.group(1))))
            rest = rest[m.end():]
            continue
        m = _SET_ONE.match(rest) or _SET_LINE.match(rest)
        if m:
            session.append(("set", m.group(1).lower(), m.group(2).strip()))
            rest = rest[m.end():]
            continue
        return session, rest


def procedure_call(statement):
    """(name, argument text) when the statement calls a procedure, else None."""
    m = _PROC.match(statement)
    if not m:
        return None
    return m.group(1).lower(), m.group(2)


def string_arguments(text):
    """The quoted literals of a procedure's argument list, unquoted."""
    return [piece[1:-1].replace("''", "'") for is_code, piece in _segments(text)
            if not is_code and piece.startswith("'")]


# ---- rewriting ---------------------------------------------------------------

_NOLOCK = re.compile(r"(\bwith\s*)?\(\s*nolock\s*\)", re.I)
_DBO = re.compile(r"\b(?:\[?dbo\]?)\.", re.I)
_BINARY = re.compile(r"\b0x([0-9a-f]*)\b", re.I)
_TOP = re.compile(r"^\s*select\s+top\s+(\d+)\s+", re.I)


def rewrite(statement, session_vars):
    """The statement in SQLite's dialect."""
    out = []
    limit = None
    m = _TOP.match(statement)
    if m:
        limit = m.group(1)
        statement = "select " + statement[m.end():]
    for is_code, piece in _segments(statement):
        if not is_code:
            if piece.startswith("'") and out and out[-1] and re.search(r"(^|[^\w])N$", out[-1]):
                out[-1] = out[-1][:-1]  # N'...' literals are plain ones here
            out.append(piece)
            continue
        piece = _NOLOCK.sub(" ", piece)
        piece = _BINARY.sub(lambda b: "x'%s%s'" % ("0" * (len(b.group(1)) % 2), b.group(1)), piece)
        piece = _DBO.sub("", piece)
        piece = re.sub(r"\bisnull\s*\(", "ifnull(", piece, flags=re.I)
        piece = re.sub(r"\blen\s*\(", "length(", piece, flags=re.I)
        piece = re.sub(r"\bdatalength\s*\(", "length(", piece, flags=re.I)
        piece = re.sub(r"\bgetdate\s*\(\s*\)", "datetime('now','localtime')", piece, flags=re.I)
        # The key of the row inserted last on this connection.
        piece = re.sub(r"\bscope_identity\s*\(\s*\)", "last_insert_rowid()", piece, flags=re.I)
        piece = re.sub(r"@@identity\b", "last_insert_rowid()", piece, flags=re.I)
        piece = re.sub(r"@@(\w+)", lambda v: session_vars.get(v.group(1).lower(), "NULL"), piece)
        out.append(piece)
    text = "".join(out)
    if limit is not None:
        text = text.rstrip() + " limit " + limit
    return text


def current_command(statement):
    verb = statement.lstrip().split(None, 1)[0].lower() if statement.strip() else ""
    return {"select": w.CMD_SELECT, "insert": w.CMD_INSERT, "delete": w.CMD_DELETE,
            "update": w.CMD_UPDATE}.get(verb, w.CMD_NONE)


# ---- SQLite's failures as SQL Server's messages ------------------------------

class ServerMessage:
    def __init__(self, number, severity, text, aborts, state=1, terminated=False):
        self.number = number
        self.severity = severity
        self.text = text
        self.aborts = aborts        # the rest of the batch is not run
        self.state = state
        self.terminated = terminated  # followed by 3621 "The statement has been terminated."


def message_for(exc, statement):
    text = str(exc)
    m = re.match(r"UNIQUE constraint failed: ([\w.]+)", text)
    if m:
        table = m.group(1).split(".")[0]
        return ServerMessage(2601, 14, "Cannot insert duplicate key row in object 'dbo.%s' with "
                             "unique index 'UX_%s'." % (table, m.group(1).replace(".", "_")),
                             aborts=False, terminated=True)
    m = re.match(r"NOT NULL constraint failed: (\w+)\.(\w+)", text)
    if m:
        return ServerMessage(515, 16, "Cannot insert the value NULL into column '%s', table "
                             "'dbo.%s'; column does not allow nulls. INSERT fails."
                             % (m.group(2), m.group(1)), aborts=False, terminated=True)
    m = re.match(r"no such table: (?:\w+\.)?([\w$#@]+)", text)
    if m:
        return ServerMessage(208, 16, "Invalid object name '%s'." % m.group(1), aborts=True)
    m = re.match(r"(?:no such column: |table \w+ has no column named )([\w.$#@]+)", text)
    if m:
        return ServerMessage(207, 16, "Invalid column name '%s'." % m.group(1).split(".")[-1],
                             aborts=True)
    m = re.match(r'near "([^"]*)": syntax error', text)
    if m or "incomplete input" in text or "one statement at a time" in text:
        near = m.group(1) if m else statement.strip().split()[-1][-30:]
        return ServerMessage(102, 15, "Incorrect syntax near '%s'." % near, aborts=True)
    if text.startswith("CHECK constraint failed"):
        return ServerMessage(547, 16, "The statement conflicted with a CHECK constraint.",
                             aborts=False, terminated=True)
    return ServerMessage(50000, 16, text, aborts=True)


def unknown_procedure(name):
    return ServerMessage(2812, 16, "Could not find stored procedure '%s'." % name,
                         aborts=True, state=62)


def unknown_database(name):
    return ServerMessage(911, 16, "Database '%s' does not exist. Make sure that the name is "
                         "entered correctly." % name, aborts=True)


# ---- result column types ----------------------------------------------------

class SchemaTypes:
    """Column types of the SQL Server schema file, so that a column that is
    `text` or `image` there reaches the client as TEXT or IMAGE."""

    def __init__(self, path=None):
        self.by_table = {}
        self.by_name = {}
        if path:
            self._load(open(path, encoding="utf-8").read())

    def _load(self, sql):
        for table, body in re.findall(r"CREATE TABLE\s+(\w+)\s*\((.*?)\n\)", sql, re.S | re.I):
            for line in body.splitlines():
                parts = line.strip().split()
                if len(parts) < 2 or parts[0].upper() in ("PRIMARY", "CONSTRAINT", "UNIQUE"):
                    continue
                col, sqltype = parts[0].lower(), parts[1].lower().rstrip(",")
                self.by_table[(table.lower(), col)] = sqltype
                self.by_name.setdefault(col, set()).add(sqltype)

    def lookup(self, table, column, declared=None):
        """The column's SQL Server type: from the schema file for its table,
        else as the SQLite table declares it (`declared`: name -> type),
        else from the schema file when only one type goes by that name."""
        column = column.lower()
        if table and (table.lower(), column) in self.by_table:
            return self.by_table[(table.lower(), column)]
        if declared and declared.get(column):
            return declared[column].lower()
        types = self.by_name.get(column, set())
        return next(iter(types)) if len(types) == 1 else None


_FROM = re.compile(r"\bfrom\s+\[?(\w+)\]?", re.I)


def source_table(statement):
    m = _FROM.search(statement)
    return m.group(1) if m else ""


def _encode_text(v):
    if isinstance(v, bytes):
        return v
    if isinstance(v, float) and v.is_integer():
        v = int(v)
    return str(v).encode(w.CODEPAGE, "replace")


def _int_size(values):
    return 4 if all(-2**31 <= v < 2**31 for v in values) else 8


def build_columns(names, rows, table, schema, textsize, declared_types=None):
    """Chooses each column's wire type; returns (columns, encoded rows)."""
    columns, encoders = [], []
    for i, name in enumerate(names):
        values = [r[i] for r in rows if r[i] is not None]
        declared = schema.lookup(table, name, declared_types) or ""
        kinds = {type(v) for v in values}
        col, enc = _choose(name, declared, kinds, values, table, textsize)
        columns.append(col)
        encoders.append(enc)
    encoded = [[None if v is None else enc(v) for v, enc in zip(r, encoders)] for r in rows]
    return columns, encoded


def _choose(name, declared, kinds, values, table, textsize):
    def truncated(v):
        return _encode_text(v)[:textsize]

    if declared in ("text", "ntext"):
        return w.Column(name, w.TYPE_TEXT, table=table), truncated
    if declared == "image":
        return w.Column(name, w.TYPE_IMAGE, table=table), \
            (lambda v: (v if isinstance(v, bytes) else _encode_text(v))[:textsize])
    numeric = declared.startswith(("int", "bigint", "smallint", "tinyint", "numeric", "decimal"))
    if kinds and kinds <= {int} and (numeric or not declared):
        wide = declared.startswith(("bigint", "numeric", "decimal"))
        return w.Column(name, w.TYPE_INTN, 8 if wide else _int_size(values)), int
    if not kinds and numeric:
        return w.Column(name, w.TYPE_INTN, 8 if declared.startswith(("bigint", "numeric")) else 4), int
    if kinds and kinds <= {int, float} and (declared.startswith(("float", "real")) or not declared):
        return w.Column(name, w.TYPE_FLTN, 8), float
    if kinds == {bytes} and not declared.startswith(("varchar", "char", "nvarchar", "nchar")):
        longest = max(len(v) for v in values)
        if longest > w.MAX_VARCHAR:
            return w.Column(name, w.TYPE_IMAGE, table=table), lambda v: v[:textsize]
        return w.Column(name, w.TYPE_BIGVARBIN, max(longest, 1)), bytes
    encoded = [_encode_text(v) for v in values]
    longest = max((len(v) for v in encoded), default=0)
    m = re.search(r"\((\d+)\)", declared)
    size = max(int(m.group(1)) if m else 255, longest, 1)
    if size > w.MAX_VARCHAR:
        return w.Column(name, w.TYPE_TEXT, table=table), truncated
    return w.Column(name, w.TYPE_BIGVARCHR, size), _encode_text
