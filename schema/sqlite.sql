-- The application's tables for the embedded engine.
-- Column order is a contract: several tables are read with "select *" and
-- their values taken by position. Dates are text YYYY/MM/DD, times hh:mm:ss.

CREATE TABLE IF NOT EXISTS XW_COLA (
  IDENTI INTEGER PRIMARY KEY,
  WEB TEXT COLLATE NOCASE,
  DESCRIPCION TEXT COLLATE NOCASE,
  COLA TEXT COLLATE NOCASE,
  ACTIVO TEXT COLLATE NOCASE,
  PRIORIDAD INTEGER
);

CREATE TABLE IF NOT EXISTS XW_PLANI (
  IDENTI INTEGER PRIMARY KEY,
  WEB TEXT COLLATE NOCASE,
  EMPRESA TEXT COLLATE NOCASE,
  USUARIO TEXT COLLATE NOCASE,
  PERIODO TEXT COLLATE NOCASE,
  NOMBRE TEXT COLLATE NOCASE,
  DESCRIPCION TEXT COLLATE NOCASE,
  PROGRAMA TEXT COLLATE NOCASE,
  COLA TEXT COLLATE NOCASE,
  HORA INTEGER,
  UFECHA TEXT COLLATE NOCASE,
  UHORA INTEGER
);
-- The scheduler looks plans up by web, queue and minute every three seconds
-- for each active queue; without this every lookup reads the whole table.
CREATE INDEX IF NOT EXISTS XW_PLANI_COLA_HORA ON XW_PLANI (WEB, COLA, HORA);

CREATE TABLE IF NOT EXISTS xm_envios (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE,
  usuario TEXT COLLATE NOCASE,
  mail_de TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE,
  lista TEXT COLLATE NOCASE,
  asunto1 TEXT COLLATE NOCASE,
  asunto2 TEXT COLLATE NOCASE,
  asunto3 TEXT COLLATE NOCASE,
  asunto4 TEXT COLLATE NOCASE,
  asunto5 TEXT COLLATE NOCASE,
  asunto6 TEXT COLLATE NOCASE,
  asunto7 TEXT COLLATE NOCASE,
  asunto8 TEXT COLLATE NOCASE,
  adjunto1 TEXT COLLATE NOCASE,
  adjunto2 TEXT COLLATE NOCASE,
  adjunto3 TEXT COLLATE NOCASE,
  cuerpo TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_logmail (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE,
  tiempo TEXT COLLATE NOCASE,
  situacion TEXT COLLATE NOCASE,
  nenvios INTEGER,
  nok INTEGER,
  nbad INTEGER
);

CREATE TABLE IF NOT EXISTS xm_definecampos (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  orden INTEGER,
  descripcion TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_listas (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  lista TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_listas_rela (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  lista TEXT COLLATE NOCASE,
  orden INTEGER,
  idcontacto INTEGER,
  fecha_alta TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_contactos (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  grupo TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  apellidos TEXT COLLATE NOCASE,
  cargo TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  activo TEXT COLLATE NOCASE,
  telefono TEXT COLLATE NOCASE,
  movil TEXT COLLATE NOCASE,
  direccion TEXT COLLATE NOCASE,
  idioma INTEGER,
  poblacion TEXT COLLATE NOCASE,
  provincia TEXT COLLATE NOCASE,
  cpostal TEXT COLLATE NOCASE,
  pais TEXT COLLATE NOCASE,
  nif TEXT COLLATE NOCASE,
  fecha_alta TEXT COLLATE NOCASE,
  campo1 TEXT COLLATE NOCASE,
  campo2 TEXT COLLATE NOCASE,
  campo3 TEXT COLLATE NOCASE,
  campo4 TEXT COLLATE NOCASE,
  campo5 TEXT COLLATE NOCASE,
  campo6 TEXT COLLATE NOCASE,
  campo7 TEXT COLLATE NOCASE,
  campo8 TEXT COLLATE NOCASE,
  campo9 TEXT COLLATE NOCASE,
  campo10 TEXT COLLATE NOCASE,
  campo11 TEXT COLLATE NOCASE,
  campo12 TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_registro_web (
  identi INTEGER PRIMARY KEY,
  idweb TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  fsolicitud TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_logmto (
  identi INTEGER PRIMARY KEY,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE,
  accion TEXT COLLATE NOCASE,
  resultado TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_listados (
  identi INTEGER PRIMARY KEY,
  lisinterno INTEGER,
  descripcion TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  disponible TEXT COLLATE NOCASE,
  papelera TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_indices (
  identi INTEGER PRIMARY KEY,
  tipo TEXT COLLATE NOCASE,
  lisinterno INTEGER,
  idocu TEXT COLLATE NOCASE,
  fecha1 TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_imagen (
  identi INTEGER PRIMARY KEY,
  lisinterno INTEGER,
  imagen BLOB
);

CREATE TABLE IF NOT EXISTS xw_imagent (
  identi INTEGER PRIMARY KEY,
  lisinterno INTEGER,
  imagen BLOB
);

CREATE TABLE IF NOT EXISTS xw_documentos (
  identi INTEGER PRIMARY KEY,
  idocu TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE,
  caducidad INTEGER
);

CREATE TABLE IF NOT EXISTS xw_logimpre (
  identi INTEGER PRIMARY KEY,
  fecha_alta TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_logmail (
  identi INTEGER PRIMARY KEY,
  fecha_alta TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_logcabe (
  identi INTEGER PRIMARY KEY,
  fecha TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xw_loglista (
  identi INTEGER PRIMARY KEY,
  identicabe INTEGER,
  texto TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_mail (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  fecha_alta TEXT COLLATE NOCASE,
  hora_alta TEXT COLLATE NOCASE,
  mail_de TEXT COLLATE NOCASE,
  mail_para TEXT COLLATE NOCASE,
  mail_cco TEXT COLLATE NOCASE,
  asunto TEXT COLLATE NOCASE,
  cuerpo TEXT COLLATE NOCASE,
  adjunto1 TEXT COLLATE NOCASE,
  adjunto2 TEXT COLLATE NOCASE,
  adjunto3 TEXT COLLATE NOCASE,
  campos TEXT COLLATE NOCASE,
  valores TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_maillog (
  identi INTEGER PRIMARY KEY,
  situacion TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_cuerpo (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE,
  TEXTO1 TEXT COLLATE NOCASE,
  TEXTO2 TEXT COLLATE NOCASE,
  TEXTO3 TEXT COLLATE NOCASE,
  TEXTO4 TEXT COLLATE NOCASE,
  TEXTO5 TEXT COLLATE NOCASE,
  TEXTO6 TEXT COLLATE NOCASE,
  TEXTO7 TEXT COLLATE NOCASE,
  TEXTO8 TEXT COLLATE NOCASE,
  TEXTO1_SIZE INTEGER,
  TEXTO2_SIZE INTEGER,
  TEXTO3_SIZE INTEGER,
  TEXTO4_SIZE INTEGER,
  TEXTO5_SIZE INTEGER,
  TEXTO6_SIZE INTEGER,
  TEXTO7_SIZE INTEGER,
  TEXTO8_SIZE INTEGER,
  SIZE1 INTEGER GENERATED ALWAYS AS (TEXTO1_SIZE) VIRTUAL
);

CREATE TABLE IF NOT EXISTS xm_adjunto (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  nombre TEXT COLLATE NOCASE,
  descripcion TEXT COLLATE NOCASE,
  IMAGEN_TIPO TEXT COLLATE NOCASE,
  IMAGEN_SIZE INTEGER,
  IMAGEN BLOB
);

CREATE TABLE IF NOT EXISTS xm_logmaildeta (
  identi INTEGER PRIMARY KEY,
  web TEXT COLLATE NOCASE,
  empresa TEXT COLLATE NOCASE,
  idlogmail INTEGER,
  idconta INTEGER,
  email TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE,
  envio TEXT COLLATE NOCASE,
  resul TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS xm_maildeta (
  identi INTEGER PRIMARY KEY,
  identimail INTEGER,
  web TEXT COLLATE NOCASE,
  email TEXT COLLATE NOCASE,
  fecha TEXT COLLATE NOCASE,
  hora TEXT COLLATE NOCASE,
  estado TEXT COLLATE NOCASE,
  envio TEXT COLLATE NOCASE,
  resul TEXT COLLATE NOCASE
);

-- The mail service's own record of the messages it hands to the mailer, so
-- that a run that stops half-way is resumed without mailing anyone twice.
-- Not the application's: the service creates it at start when missing.
-- tipo: 'E' a campaign (idenvio its xm_envios identi, idlogmail its current
-- run record), 'C' a campaign's message (idconta the contact), 'M' a single
-- mail (idenvio its xm_mail identi). estado: 'Enviando' while its mailer
-- runs, then 'OK' or 'ERROR'. firma: on 'E' and 'M' rows, a digest of the
-- values that tell that campaign or mail apart from a later one under the
-- same key (the service adds the column to a table made without it).
CREATE TABLE IF NOT EXISTS xq_envio_curso (
  tipo CHAR(1) NOT NULL,
  idenvio INTEGER NOT NULL,
  idconta INTEGER NOT NULL,
  idlogmail INTEGER,
  estado TEXT NOT NULL,
  fallo INTEGER NOT NULL,
  firma TEXT,
  PRIMARY KEY (tipo, idenvio, idconta)
);

-- The mail services' claims: the holder of each campaign ('E') or single
-- mail ('M') being sent, and the beat its renewals move on.
-- Not the application's: the service creates it at start when missing.
CREATE TABLE IF NOT EXISTS xq_reclamo (
  tipo CHAR(1) NOT NULL,
  idenvio INTEGER NOT NULL,
  titular TEXT NOT NULL,
  latido INTEGER NOT NULL,
  PRIMARY KEY (tipo, idenvio)
);
