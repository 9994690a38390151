-- The application's tables for SQL Server.
-- Column order is a contract: several tables are read with "select *" and
-- their values taken by position. Dates are varchar YYYY/MM/DD, times hh:mm:ss.

IF OBJECT_ID('XW_COLA', 'U') IS NULL
CREATE TABLE XW_COLA (
  IDENTI numeric(18,0) identity(1,1) not null primary key,
  WEB varchar(255) null,
  DESCRIPCION varchar(1000) null,
  COLA varchar(255) null,
  ACTIVO varchar(255) null,
  PRIORIDAD int null
);
GO

IF OBJECT_ID('XW_PLANI', 'U') IS NULL
CREATE TABLE XW_PLANI (
  IDENTI numeric(18,0) identity(1,1) not null primary key,
  WEB varchar(255) null,
  EMPRESA varchar(255) null,
  USUARIO varchar(255) null,
  PERIODO varchar(255) null,
  NOMBRE varchar(255) null,
  DESCRIPCION varchar(1000) null,
  PROGRAMA varchar(255) null,
  COLA varchar(255) null,
  HORA int null,
  UFECHA varchar(255) null,
  UHORA int null
);
GO

-- The scheduler looks plans up by web, queue and minute every few seconds.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'XW_PLANI_COLA_HORA')
CREATE INDEX XW_PLANI_COLA_HORA ON XW_PLANI (WEB, COLA, HORA);
GO

IF OBJECT_ID('xm_envios', 'U') IS NULL
CREATE TABLE xm_envios (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  descripcion varchar(1000) null,
  usuario varchar(255) null,
  mail_de varchar(255) null,
  estado varchar(255) null,
  lista varchar(255) null,
  asunto1 varchar(1000) null,
  asunto2 varchar(1000) null,
  asunto3 varchar(1000) null,
  asunto4 varchar(1000) null,
  asunto5 varchar(1000) null,
  asunto6 varchar(1000) null,
  asunto7 varchar(1000) null,
  asunto8 varchar(1000) null,
  adjunto1 varchar(255) null,
  adjunto2 varchar(255) null,
  adjunto3 varchar(255) null,
  cuerpo text null,
  fecha varchar(255) null,
  hora varchar(255) null
);
GO

IF OBJECT_ID('xm_logmail', 'U') IS NULL
CREATE TABLE xm_logmail (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  fecha varchar(255) null,
  hora varchar(255) null,
  tiempo varchar(255) null,
  situacion varchar(1000) null,
  nenvios int null,
  nok int null,
  nbad int null
);
GO

IF OBJECT_ID('xm_definecampos', 'U') IS NULL
CREATE TABLE xm_definecampos (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  orden int null,
  descripcion varchar(1000) null
);
GO

IF OBJECT_ID('xm_listas', 'U') IS NULL
CREATE TABLE xm_listas (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  lista varchar(255) null,
  descripcion varchar(1000) null,
  estado varchar(255) null
);
GO

IF OBJECT_ID('xm_listas_rela', 'U') IS NULL
CREATE TABLE xm_listas_rela (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  lista varchar(255) null,
  orden int null,
  idcontacto int null,
  fecha_alta varchar(255) null
);
GO

IF OBJECT_ID('xm_contactos', 'U') IS NULL
CREATE TABLE xm_contactos (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  grupo varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  apellidos varchar(255) null,
  cargo varchar(255) null,
  email varchar(255) null,
  activo varchar(255) null,
  telefono varchar(255) null,
  movil varchar(255) null,
  direccion varchar(1000) null,
  idioma int null,
  poblacion varchar(255) null,
  provincia varchar(255) null,
  cpostal varchar(255) null,
  pais varchar(255) null,
  nif varchar(255) null,
  fecha_alta varchar(255) null,
  campo1 varchar(255) null,
  campo2 varchar(255) null,
  campo3 varchar(255) null,
  campo4 varchar(255) null,
  campo5 varchar(255) null,
  campo6 varchar(255) null,
  campo7 varchar(255) null,
  campo8 varchar(255) null,
  campo9 varchar(255) null,
  campo10 varchar(255) null,
  campo11 varchar(255) null,
  campo12 varchar(255) null
);
GO

IF OBJECT_ID('xw_registro_web', 'U') IS NULL
CREATE TABLE xw_registro_web (
  identi numeric(18,0) identity(1,1) not null primary key,
  idweb varchar(255) null,
  email varchar(255) null,
  fsolicitud varchar(255) null,
  estado varchar(255) null
);
GO

IF OBJECT_ID('xw_logmto', 'U') IS NULL
CREATE TABLE xw_logmto (
  identi numeric(18,0) identity(1,1) not null primary key,
  fecha varchar(255) null,
  hora varchar(255) null,
  accion varchar(255) null,
  resultado varchar(1000) null
);
GO

IF OBJECT_ID('xw_listados', 'U') IS NULL
CREATE TABLE xw_listados (
  identi numeric(18,0) identity(1,1) not null primary key,
  lisinterno int null,
  descripcion varchar(1000) null,
  fecha varchar(255) null,
  disponible varchar(255) null,
  papelera varchar(255) null
);
GO

IF OBJECT_ID('xw_indices', 'U') IS NULL
CREATE TABLE xw_indices (
  identi numeric(18,0) identity(1,1) not null primary key,
  tipo varchar(255) null,
  lisinterno int null,
  idocu varchar(255) null,
  fecha1 varchar(255) null
);
GO

IF OBJECT_ID('xw_imagen', 'U') IS NULL
CREATE TABLE xw_imagen (
  identi numeric(18,0) identity(1,1) not null primary key,
  lisinterno int null,
  imagen image null
);
GO

IF OBJECT_ID('xw_imagent', 'U') IS NULL
CREATE TABLE xw_imagent (
  identi numeric(18,0) identity(1,1) not null primary key,
  lisinterno int null,
  imagen image null
);
GO

IF OBJECT_ID('xw_documentos', 'U') IS NULL
CREATE TABLE xw_documentos (
  identi numeric(18,0) identity(1,1) not null primary key,
  idocu varchar(255) null,
  descripcion varchar(1000) null,
  caducidad int null
);
GO

IF OBJECT_ID('xw_logimpre', 'U') IS NULL
CREATE TABLE xw_logimpre (
  identi numeric(18,0) identity(1,1) not null primary key,
  fecha_alta varchar(255) null,
  descripcion varchar(1000) null
);
GO

IF OBJECT_ID('xw_logmail', 'U') IS NULL
CREATE TABLE xw_logmail (
  identi numeric(18,0) identity(1,1) not null primary key,
  fecha_alta varchar(255) null,
  descripcion varchar(1000) null
);
GO

IF OBJECT_ID('xw_logcabe', 'U') IS NULL
CREATE TABLE xw_logcabe (
  identi numeric(18,0) identity(1,1) not null primary key,
  fecha varchar(255) null,
  estado varchar(255) null,
  descripcion varchar(1000) null
);
GO

IF OBJECT_ID('xw_loglista', 'U') IS NULL
CREATE TABLE xw_loglista (
  identi numeric(18,0) identity(1,1) not null primary key,
  identicabe int null,
  texto text null
);
GO

IF OBJECT_ID('xm_mail', 'U') IS NULL
CREATE TABLE xm_mail (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  fecha_alta varchar(255) null,
  hora_alta varchar(255) null,
  mail_de varchar(255) null,
  mail_para varchar(255) null,
  mail_cco varchar(255) null,
  asunto varchar(1000) null,
  cuerpo text null,
  adjunto1 varchar(255) null,
  adjunto2 varchar(255) null,
  adjunto3 varchar(255) null,
  campos text null,
  valores text null,
  estado varchar(255) null,
  fecha varchar(255) null,
  hora varchar(255) null
);
GO

IF OBJECT_ID('xm_maillog', 'U') IS NULL
CREATE TABLE xm_maillog (
  identi numeric(18,0) identity(1,1) not null primary key,
  situacion varchar(1000) null,
  estado varchar(255) null
);
GO

IF OBJECT_ID('xm_cuerpo', 'U') IS NULL
CREATE TABLE xm_cuerpo (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  descripcion varchar(1000) null,
  TEXTO1 text null,
  TEXTO2 text null,
  TEXTO3 text null,
  TEXTO4 text null,
  TEXTO5 text null,
  TEXTO6 text null,
  TEXTO7 text null,
  TEXTO8 text null,
  TEXTO1_SIZE int null,
  TEXTO2_SIZE int null,
  TEXTO3_SIZE int null,
  TEXTO4_SIZE int null,
  TEXTO5_SIZE int null,
  TEXTO6_SIZE int null,
  TEXTO7_SIZE int null,
  TEXTO8_SIZE int null,
  SIZE1 as (TEXTO1_SIZE)
);
GO

IF OBJECT_ID('xm_adjunto', 'U') IS NULL
CREATE TABLE xm_adjunto (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  nombre varchar(255) null,
  descripcion varchar(1000) null,
  IMAGEN_TIPO varchar(255) null,
  IMAGEN_SIZE int null,
  IMAGEN image null
);
GO

IF OBJECT_ID('xm_logmaildeta', 'U') IS NULL
CREATE TABLE xm_logmaildeta (
  identi numeric(18,0) identity(1,1) not null primary key,
  web varchar(255) null,
  empresa varchar(255) null,
  idlogmail int null,
  idconta int null,
  email varchar(255) null,
  fecha varchar(255) null,
  hora varchar(255) null,
  estado varchar(255) null,
  envio text null,
  resul text null
);
GO

IF OBJECT_ID('xm_maildeta', 'U') IS NULL
CREATE TABLE xm_maildeta (
  identi numeric(18,0) identity(1,1) not null primary key,
  identimail int null,
  web varchar(255) null,
  email varchar(255) null,
  fecha varchar(255) null,
  hora varchar(255) null,
  estado varchar(255) null,
  envio text null,
  resul text null
);
GO

-- The mail service's own record of the messages it hands to the mailer, so
-- that a run that stops half-way is resumed without mailing anyone twice.
-- Not the application's: the service creates it at start when missing.
-- tipo: 'E' a campaign (idenvio its xm_envios identi, idlogmail its current
-- run record), 'C' a campaign's message (idconta the contact), 'M' a single
-- mail (idenvio its xm_mail identi). estado: 'Enviando' while its mailer
-- runs, then 'OK' or 'ERROR'. firma: on 'E' and 'M' rows, a digest of the
-- values that tell that campaign or mail apart from a later one under the
-- same key (the service adds the column to a table made without it).
IF OBJECT_ID('xq_envio_curso', 'U') IS NULL
CREATE TABLE xq_envio_curso (
  tipo char(1) not null,
  idenvio numeric(18,0) not null,
  idconta numeric(18,0) not null,
  idlogmail numeric(18,0) null,
  estado varchar(10) not null,
  fallo int not null,
  firma varchar(16) null,
  primary key (tipo, idenvio, idconta)
);
GO

-- The mail services' claims: the holder of each campaign ('E') or single
-- mail ('M') being sent, and the beat its renewals move on.
-- Not the application's: the service creates it at start when missing.
IF OBJECT_ID('xq_reclamo', 'U') IS NULL
CREATE TABLE xq_reclamo (
  tipo char(1) not null,
  idenvio numeric(18,0) not null,
  titular varchar(200) not null,
  latido numeric(18,0) not null,
  primary key (tipo, idenvio)
);
