/*
 * Exercises the maintenance tasks on the shared test database that PruebaConBase provides, with
 * the clock set by Hora and settings passed through vars_. Each test fills tables with Exec and
 * runs a task. It then compares the table contents read by Filas, the xw_logmto rows from LogMto,
 * the service log lines and the console output. The cases pin down the cut-off dates, unset or
 * non-numeric retention settings, failures that end the process with status 1, and the order of
 * the end-hour sequence across 29 February.
 */
#include "maintenance/mantenimiento.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/conexion.h"
#include "db/consulta.h"
#include "db/dblib.h"
#include "frame/settings.h"
#include "maintenance/prueba_bd.h"

namespace qel::maintenance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class MantenimientoTest : public prueba::PruebaConBase {
 protected:
  // Each log table with one row on its default cut-off and one the day
  // after (today 2026-03-10).
  void LlenaLogs() {
    // With the defaults on 2026-03-10, the cut-offs are 2026/02/28 for impre, 2026/02/18 for mail
    // and 2026/02/08 for mto and cabe. A row on its cut-off is deleted and the next day's row is
    // kept. Header 3 is dated today and is still 'En proceso', and each xw_loglista row hangs on a
    // header through identicabe.
    Exec(R"(
      insert into xw_logimpre (fecha_alta) values ('2026/02/28'), ('2026/03/01');
      insert into xw_logmail (fecha_alta) values ('2026/02/18'), ('2026/02/19');
      insert into xw_logmto (fecha, accion) values ('2026/02/08', 'old'), ('2026/02/09', 'kept');
      insert into xw_logcabe (identi, fecha, estado) values
        (1, '2026/02/08', 'Ok'), (2, '2026/02/09', 'Ok'), (3, '2026/03/10', 'En proceso');
      insert into xw_loglista (identicabe, texto) values (1, 'a'), (2, 'b'), (3, 'c');
    )");
  }
};

TEST_F(MantenimientoTest, RegistraMtoWritesTodaysDateAndTheTextsAsGiven) {
  // The date and time come from the fake clock. The quotes in the second call must reach the table
  // exactly as written.
  Hora(2026, 3, 1, 0, 0, 5);
  registra_mto("Borrado tmp", "Iniciado el borrado tmp/temp");
  registra_mto("Prueba 'citada'", "O'Brien");
  EXPECT_THAT(Filas("select fecha, hora, accion, resultado from xw_logmto order by identi"),
              ElementsAre("2026/03/01|00:00:05|Borrado tmp|Iniciado el borrado tmp/temp",
                          "2026/03/01|00:00:05|Prueba 'citada'|O'Brien"));
}

// On 2026-03-10, DELDIAS unset (20 days) and DELPAPE 30: cut-offs
// 2026/02/18 and 2026/02/08.
TEST_F(MantenimientoTest, TraspasarPapeleraTrashesPurgesAndDropsOrphans) {
  Hora(2026, 3, 10);
  vars_.Set("DELPAPE", "30");
  Exec(R"(
    insert into xw_listados (lisinterno, descripcion, fecha, disponible, papelera) values
      (1, 'on cut-off A', '2026/02/18', 'S', 'N'),
      (2, 'recent', '2026/02/19', 'S', 'N'),
      (3, 'old', '2026/02/08', 'S', 'N'),
      (4, 'in trash, recent', '2026/02/09', 'S', 'S'),
      (5, 'blocked', '2020/01/01', 'B', 'S'),
      (6, 'blocked, not in the trash', '2020/01/01', 'B', 'N');
    insert into xw_indices (tipo, lisinterno, idocu, fecha1) values
      ('L', 1, 'a', '2026/01/01'), ('L', 3, 'b', '2026/01/01'),
      ('D', 3, 'c', '2026/01/01'), ('L', 99, 'd', '2026/01/01');
    insert into xw_imagen (lisinterno) values (1), (3), (50);
    insert into xw_imagent (lisinterno) values (99), (4);
  )");

  traspasar_papelera();

  // Listados 1 and 3 are on or before 2026/02/18 and move to the trash, which gives the count 2.
  // Listado 3 is also on or before 2026/02/08 and is deleted in the same run. Listado 4 is in the
  // trash but is newer, and the blocked 5 and 6 keep their flags.
  EXPECT_THAT(Filas("select lisinterno, papelera from xw_listados order by lisinterno"),
              ElementsAre("1|S", "2|N", "4|S", "5|S", "6|N"));
  // Of the index rows, only type L rows whose listado is gone are deleted: those for 3 and 99. The
  // D row for 3 stays.
  EXPECT_THAT(Filas("select tipo, lisinterno from xw_indices order by identi"),
              ElementsAre("L|1", "D|3"));
  EXPECT_THAT(Filas("select lisinterno from xw_imagen order by identi"), ElementsAre("1", "3"));
  EXPECT_THAT(Filas("select lisinterno from xw_imagent order by identi"), ElementsAre("4"));
  EXPECT_THAT(LogMto(),
              ElementsAre("Listados a papelera|Fecha <= 2026/02/18. Listados afectados 2.",
                          "Listados borrados|Fecha <= 2026/02/08. Listados borrados 1.",
                          "Indices borrados|Indices borrados por no estar en listados 2."));
  // The service log repeats the xw_logmto texts with the inputs of each cut-off, showing today as
  // month/day/year.
  EXPECT_THAT(
      LineasLog(),
      ElementsAre("inicio traspasar_papelera",
                  "A papelera: Fecha actual [03/10/26]  dias [20]  Fecha calculo <= [2026/02/18]",
                  "Listados a papelera. Fecha <= 2026/02/18. Listados afectados 2.",
                  "Borrados: Fecha actual [03/10/26]  dias [30]  Fecha calculo <= [2026/02/08]", "",
                  "Listados borrados. Fecha <= 2026/02/08. Listados borrados 1.",
                  "Indices borrados. Indices borrados por no estar en listados 2."));
}

// Nothing on or before either cut-off: each phase still says so, with 0.
TEST_F(MantenimientoTest, TraspasarPapeleraWithNothingToDoLogsZeroCounts) {
  Hora(2026, 3, 10);
  vars_.Set("DELPAPE", "30");
  // Listado 1 is newer than both cut-offs and listado 2 is already in the trash, so neither
  // changes.
  Exec(R"(insert into xw_listados (lisinterno, fecha, disponible, papelera) values
            (1, '2026/03/01', 'S', 'N'), (2, '2026/03/01', 'S', 'S');)");

  traspasar_papelera();

  EXPECT_THAT(Filas("select lisinterno, papelera from xw_listados order by lisinterno"),
              ElementsAre("1|N", "2|S"));
  EXPECT_THAT(LogMto(),
              ElementsAre("Listados a papelera|Fecha <= 2026/02/18. Listados afectados 0.",
                          "Listados borrados|Fecha <= 2026/02/08. Listados borrados 0.",
                          "Indices borrados|Indices borrados por no estar en listados 0."));
}

// Read as 0 days, such a value would empty the whole trash, reports moved
// there in the same run included.
TEST_F(MantenimientoTest, TraspasarPapeleraWithoutDelpapeKeepsTheTrash) {
  // Unset, empty, non-numeric and negative DELPAPE values all leave the old row 1 in the trash.
  // They skip the deletion phase entirely, which is why only two xw_logmto rows appear.
  for (const char* delpape : {static_cast<const char*>(nullptr), "", "abc", "-3"}) {
    SCOPED_TRACE(delpape ? delpape : "unset");
    prueba::BaseCompartida::Get().Reinicia();
    if (delpape) {
      vars_.Set("DELPAPE", delpape);
    } else {
      vars_.Set("DELPAPE", std::nullopt);
    }
    Hora(2026, 3, 10);
    Exec(R"(insert into xw_listados (lisinterno, fecha, disponible, papelera) values
              (1, '2020/01/01', 'S', 'S'), (2, '2026/03/10', 'S', 'N');)");

    traspasar_papelera();

    EXPECT_THAT(Filas("select lisinterno, papelera from xw_listados order by lisinterno"),
                ElementsAre("1|S", "2|N"));
    EXPECT_THAT(LogMto(),
                ElementsAre("Listados a papelera|Fecha <= 2026/02/18. Listados afectados 0.",
                            "Indices borrados|Indices borrados por no estar en listados 0."));
  }
  EXPECT_THAT(LineasLog(), testing::Contains(HasSubstr("DELPAPE sin valor")));
}

TEST_F(MantenimientoTest, DesincorporarDeletesIndexRowsOlderThanEachRetention) {
  Hora(2026, 3, 10);
  Exec(R"(
    insert into xw_documentos (idocu, descripcion, caducidad) values
      ('FAC', 'three months', 3), ('O''K', 'one month', 1),
      ('SIN', 'nothing old', 12), ('CERO', 'kept for ever', 0);
    insert into xw_indices (tipo, lisinterno, idocu, fecha1) values
      ('D', 1, 'FAC', '2025/12/09'), ('D', 2, 'FAC', '2025/12/10'),
      ('D', 3, 'O''K', '2026/02/09'), ('D', 4, 'O''K', '2026/02/10'),
      ('D', 5, 'SIN', '2025/03/10'), ('D', 6, 'CERO', '2000/01/01');
  )");

  desincorporar_documentos();

  // FAC, with 3 months, loses row 1, and O'K, with 1 month, loses row 3. SIN, with 12 months, has
  // its cut-off at 2025/03/10, so row 5, dated that very day, stays and no xw_logmto row is
  // written for it. CERO is never read, since the query wants caducidad above zero.
  EXPECT_THAT(Filas("select lisinterno from xw_indices order by lisinterno"),
              ElementsAre("2", "4", "5", "6"));
  EXPECT_THAT(LogMto(),
              ElementsAre("Desincorporar|Data desincorporacio 2025/12/10. Documents esborrats 1.",
                          "Desincorporar|Data desincorporacio 2026/02/10. Documents esborrats 1."));
  EXPECT_THAT(fake_.out(), HasSubstr("Documento: FAC caducidad [3]\n"));
  EXPECT_THAT(fake_.out(), HasSubstr("Documento: SIN caducidad [12]\n"));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("CERO")));
  // The quote in O'K appears doubled in the delete, and rc=1 is what ejecuta_sentencia returned
  // for it.
  EXPECT_THAT(fake_.out(), HasSubstr("Ejecuta: rc=1 [delete from xw_indices where idocu = 'O''K' "
                                     "and fecha1 < '2026/02/10']\n"));
}

// Placed in the statement, the key would end at its NUL byte and the
// index rows of document FAC would go.
TEST_F(MantenimientoTest, DesincorporarSkipsADocumentWhoseKeyHoldsNul) {
  Hora(2026, 3, 10);
  Exec(R"(
    insert into xw_documentos (identi, idocu, caducidad) values
      (7, 'FAC' || char(0) || 'X', 1), (8, 'ALB', 1);
    insert into xw_indices (tipo, lisinterno, idocu, fecha1) values
      ('D', 1, 'FAC', '2000/01/01'), ('D', 2, 'FAC' || char(0) || 'X', '2000/01/01'),
      ('D', 3, 'ALB', '2000/01/01');
  )");

  desincorporar_documentos();

  // Document 7's rows and the plain FAC row stay, and only ALB's row 3 goes. The skipped document
  // is named in the service log by identi, not by its key.
  EXPECT_THAT(Filas("select lisinterno from xw_indices order by lisinterno"),
              ElementsAre("1", "2"));
  EXPECT_THAT(LogMto(),
              ElementsAre("Desincorporar|Data desincorporacio 2026/02/10. Documents esborrats 1."));
  EXPECT_THAT(LineasLog(),
              ElementsAre("Documento 7 no tratado: idocu contiene un caracter nulo"));
}

TEST_F(MantenimientoTest, DesincorporarDoesNothingOnTheTwentyNinthOfFebruary) {
  // 2028 is a leap year. On its 29 February not even the document query runs, so the console stays
  // empty.
  Hora(2028, 2, 29);
  Exec(R"(insert into xw_documentos (idocu, caducidad) values ('FAC', 1);
          insert into xw_indices (tipo, idocu, fecha1) values ('D', 'FAC', '2000/01/01');)");
  desincorporar_documentos();
  EXPECT_THAT(Filas("select idocu from xw_indices"), ElementsAre("FAC"));
  EXPECT_THAT(LogMto(), IsEmpty());
  EXPECT_EQ(fake_.out(), "");
}

TEST_F(MantenimientoTest, BorrarLogsWithDefaultRetentions) {
  Hora(2026, 3, 10);
  LlenaLogs();

  borrar_logs();

  // Each table keeps only the row dated the day after its cut-off. Header 3, although dated today,
  // goes as well because it is 'En proceso'. It is not part of the count of 1, and its xw_loglista
  // row c goes with it.
  EXPECT_THAT(Filas("select fecha_alta from xw_logimpre"), ElementsAre("2026/03/01"));
  EXPECT_THAT(Filas("select fecha_alta from xw_logmail"), ElementsAre("2026/02/19"));
  EXPECT_THAT(Filas("select identi from xw_logcabe"), ElementsAre("2"));
  EXPECT_THAT(Filas("select texto from xw_loglista"), ElementsAre("b"));
  // The row announcing the xw_logmto purge is dated today and survives it.
  EXPECT_THAT(LogMto(),
              ElementsAre("kept|",
                          "Borrado xw_logimpre|Fecha <= 2026/02/28. Entradas log impre borradas 1.",
                          "Borrado xw_logmail|Fecha <= 2026/02/18. Entradas log mail borradas 1.",
                          "Borrado xw_logmto|Fecha <= 2026/02/08. Entradas log mto borradas 1.",
                          "Borrado xw_logcabe|Fecha <= 2026/02/08. Entradas log_cabe borradas 1."));
}

TEST_F(MantenimientoTest, BorrarLogsSettings) {
  Hora(2026, 3, 10);
  frame::settings().nivel_traza = 2;
  vars_.Set("DELIMPRE", "0");
  vars_.Set("DELMAIL", "-1");
  vars_.Set("DELMTO", "10000");  // reaches back before 2000
  vars_.Set("DELCABE", "0");
  LlenaLogs();

  borrar_logs();

  // DELIMPRE 0 and DELMAIL -1 skip those purges, with no xw_logmto row and no trace. DELMTO 10000
  // gives the cut-off 1998/10/23, which deletes nothing. DELCABE 0 gives today as the cut-off and
  // removes all three headers and their lines.
  EXPECT_THAT(Filas("select count(*) from xw_logimpre"), ElementsAre("2"));
  EXPECT_THAT(Filas("select count(*) from xw_logmail"), ElementsAre("2"));
  EXPECT_THAT(Filas("select count(*) from xw_logcabe"), ElementsAre("0"));
  EXPECT_THAT(Filas("select count(*) from xw_loglista"), ElementsAre("0"));
  EXPECT_THAT(LogMto(),
              ElementsAre("old|", "kept|",
                          "Borrado xw_logmto|Fecha <= 1998/10/23. Entradas log mto borradas 0.",
                          "Borrado xw_logcabe|Fecha <= 2026/03/10. Entradas log_cabe borradas 3."));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("xw_logimpre")));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("xw_logmail ")));
}

// Read as 0 days, "'30'" would purge the log headers up to today and
// "veinte" send today's reports to the trash: such a value takes the
// task's default and the service log names it.
TEST_F(MantenimientoTest, RetentionThatIsNotANumberTakesTheDefault) {
  Hora(2026, 3, 10);
  vars_.Set("DELDIAS", "veinte");
  vars_.Set("DELCABE", "'30'");
  vars_.Set("DELIMPRE", "10d");
  vars_.Set("DELMTO", " +30 ");  // a number, blanks and sign allowed
  LlenaLogs();
  Exec(R"(insert into xw_listados (lisinterno, fecha, disponible, papelera) values
            (1, '2026/02/18', 'S', 'N'), (2, '2026/03/10', 'S', 'N');)");

  traspasar_papelera();
  borrar_logs();

  // veinte falls back to 20 days, so listado 1 on 2026/02/18 goes to the trash. '30' falls back to
  // 30, which keeps header 2. 10d falls back to 10, which keeps the 2026/03/01 print row. " +30 "
  // is read as 30 with no log line.
  EXPECT_THAT(Filas("select lisinterno, papelera from xw_listados order by lisinterno"),
              ElementsAre("1|S", "2|N"));
  EXPECT_THAT(Filas("select identi from xw_logcabe"), ElementsAre("2"));
  EXPECT_THAT(Filas("select fecha_alta from xw_logimpre"), ElementsAre("2026/03/01"));
  EXPECT_THAT(Filas("select resultado from xw_logmto where accion = 'Borrado xw_logmto'"),
              ElementsAre("Fecha <= 2026/02/08. Entradas log mto borradas 1."));
  auto lineas = LineasLog();
  EXPECT_THAT(lineas, testing::Contains("DELDIAS no es un numero de dias [veinte]: se toma 20"));
  EXPECT_THAT(lineas, testing::Contains("DELCABE no es un numero de dias ['30']: se toma 30"));
  EXPECT_THAT(lineas, testing::Contains("DELIMPRE no es un numero de dias [10d]: se toma 10"));
  EXPECT_THAT(lineas, Not(testing::Contains(HasSubstr("DELMTO"))));
}

TEST_F(MantenimientoTest, BorrarLogsDefaultTraceShowsThePrintLogCutOff) {
  Hora(2026, 3, 10);
  frame::settings().nivel_traza = 2;
  // From 2026-03-10 the default print-log retention of 10 days gives 2026/02/28, and trace level 2
  // prints the inputs.
  borrar_logs();
  EXPECT_THAT(fake_.out(), HasSubstr("Borrado xw_logimpre: Fecha actual [03/10/26]  dias [10]  "
                                     "Fecha calculo <= [2026/02/28]\n"));
}

// A table the task needs is missing: the handler ends the process with
// the error file; what was done before stays done.
TEST_F(MantenimientoTest, MissingTableEndsTheRunWithTheErrorFile) {
  Hora(2026, 3, 10);
  LlenaLogs();
  // With xw_logmail dropped, the task ends after the xw_logimpre purge and before the xw_logcabe
  // one. FAIL is reached only if borrar_logs returns normally.
  Exec("drop table xw_logmail");
  try {
    borrar_logs();
    FAIL() << "borrar_logs returned";
  } catch (const platform::ExitRequested& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_THAT(Filas("select fecha_alta from xw_logimpre"), ElementsAre("2026/03/01"));
  EXPECT_THAT(Filas("select count(*) from xw_logcabe"), ElementsAre("3"));
  // The error file must name the missing table.
  std::ifstream error(Trabajo("temp/error_4120.txt"));
  std::string texto((std::istreambuf_iterator<char>(error)), std::istreambuf_iterator<char>());
  EXPECT_THAT(texto, HasSubstr("xw_logmail"));
}

// Handlers that let every failure through, so that the failing call
// returns its failure to the task.
int TolerantErr(db::DbProcess*, int, int, int, const char*, const char*) { return db::kIntCancel; }
int TolerantMsg(db::DbProcess*, long, int, int, const char*, const char*, const char*, int) {
  return 0;
}

TEST_F(MantenimientoTest, FailedChangeStatementEndsTheRunWithItsMessage) {
  struct Caso {
    void (*tarea)();
    const char* trigger;
    const char* mensaje;
  } casos[] = {
      {borrar_logs, "before delete on xw_logimpre", "Error SQL-Server (35)\n"},
      {borrar_logs, "before delete on xw_logmail", "Error SQL-Server (36)\n"},
      {borrar_logs, "before delete on xw_logmto", "Error SQL-Server (37)\n"},
      {borrar_logs, "before delete on xw_logcabe when old.estado = 'Ok'", "Error SQL-Server (38)\n"},
      {borrar_logs, "before delete on xw_logcabe when old.estado = 'En proceso'",
       "Error SQL-Server (39)\n"},
      {borrar_logs, "before delete on xw_loglista", "Error SQL-Server (38)\n"},
      {traspasar_papelera, "before update on xw_listados", "Error SQL-Server (32)\n"},
      {traspasar_papelera, "before delete on xw_listados", "Error SQL-Server (33)\n"},
      {traspasar_papelera, "before delete on xw_indices", "Error SQL-Server (34)\n"},
      {traspasar_papelera, "before delete on xw_imagen", "Error SQL-Server (34)\n"},
      {traspasar_papelera, "before delete on xw_imagent", "Error SQL-Server (34)\n"},
  };
  // Each case installs a trigger that aborts one change statement, and the console message number
  // tells which statement failed. Some statements share a number: 38 for the 'Ok' header delete
  // and the xw_loglista delete, and 34 for the three orphan deletes.
  vars_.Set("DELPAPE", "30");
  Hora(2026, 3, 10);
  // The tolerant handlers stand in for the default ones, so the failure comes back to the task,
  // which then ends with status 1 itself.
  db::dberrhandle(TolerantErr);
  db::dbmsghandle(TolerantMsg);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.trigger);
    // The previous case's trigger goes first, so exactly one statement fails in each case.
    Exec("drop trigger if exists falla");
    prueba::BaseCompartida::Get().Reinicia();
    LlenaLogs();
    // The old listado, the orphan index row and the orphan image rows give every guarded statement
    // a row to act on, so its trigger fires.
    Exec(R"(insert into xw_listados (lisinterno, fecha, disponible, papelera) values
              (1, '2026/01/01', 'S', 'N');
            insert into xw_indices (tipo, lisinterno) values ('L', 7);
            insert into xw_imagen (lisinterno) values (9);
            insert into xw_imagent (lisinterno) values (8);)");
    Exec(std::string("create trigger falla ") + c.trigger +
         " begin select raise(abort, 'refused'); end");
    fake_.ClearOutput();
    int estado = -1;
    try {
      c.tarea();
    } catch (const platform::ExitRequested& e) {
      estado = e.status;
    }
    EXPECT_EQ(estado, 1);
    EXPECT_THAT(fake_.out(), HasSubstr(c.mensaje));
  }
  Exec("drop trigger if exists falla");
  // The default handlers are put back so that later tests see failures handled as usual.
  db::dberrhandle(db::err_handler);
  db::dbmsghandle(db::msg_handler);
}

TEST_F(MantenimientoTest, TareasMantenimientoRunsTheWholeSequenceInOrder) {
  for (int nivel : {0, 2}) {
    SCOPED_TRACE(nivel);
    prueba::BaseCompartida::Get().Reinicia();
    fake_.ClearOutput();
    Hora(2026, 3, 10, 20, 0, 0);
    frame::settings().nivel_traza = nivel;
    std::filesystem::create_directories(Trabajo("www/tmp"));
    vars_.Set("WWW_ROOT", Trabajo("www"));
    vars_.Set("CMDCOPIA", "echo hecha > " + Trabajo("copia.txt"));
    Exec(R"(insert into xw_documentos (idocu, caducidad) values ('FAC', 1);
            insert into xw_indices (tipo, lisinterno, idocu, fecha1) values ('D', 1, 'FAC', '2000/01/01');)");

    tareas_mantenimiento();

    // The xw_logmto rows come in this order: clean-up, expiry, trash, the four log purges, then
    // the backup's two rows. With DELPAPE unset there is no Listados borrados row.
    EXPECT_THAT(Filas("select accion from xw_logmto order by identi"),
                ElementsAre("Borrado tmp", "Desincorporar", "Listados a papelera",
                            "Indices borrados", "Borrado xw_logimpre", "Borrado xw_logmail",
                            "Borrado xw_logmto", "Borrado xw_logcabe", "Copia seguridad",
                            "Copia seguridad"));
    EXPECT_TRUE(std::filesystem::exists(Trabajo("copia.txt")));
    // The last sleep is the one-minute pause of 60000 ms.
    EXPECT_EQ(fake_.sleeps().back(), 60000);
    // At trace level 2 the console opens with the start line and shows the closing one, and at
    // level 0 it shows neither.
    EXPECT_EQ(fake_.out().find("Tareas mantenimiento\n") == 0, nivel == 2);
    EXPECT_EQ(fake_.out().find("Final tareas mantenimiento. sleep(60000)\n") != std::string::npos,
              nivel == 2);
  }
}

// Two end hours in one run: the first, on 29 February, opens the
// connections and runs every task but the document expiry; the second,
// a day later, runs the expiry too, on the connections already open.
TEST_F(MantenimientoTest, EndHoursOnTheTwentyNinthOfFebruaryAndTheDayAfter) {
  platform::ScopedVars conexion({"SERVIDOR", "NOMBREBD"});
  // SERVIDOR and NOMBREBD point the run's own log-in at the shared test database. sesion_abierta
  // set to false lets the first end hour open its connections.
  conexion.Set("SERVIDOR", "sqlite:" + prueba::BaseCompartida::Get().dir());
  conexion.Set("NOMBREBD", prueba::kNombreBd);
  frame::settings().sesion_abierta = false;
  frame::settings().nivel_traza = 1;  // traces the log-in
  // The run logs in anew; the shared connections come back afterwards and
  // the run's own are closed, so that nothing of it outlives the test.
  struct Restaura {
    db::LoginRec* login = db::login;
    db::DbProcess* procs[3] = {db::dbproc, db::dbproc2, db::dbproc3};
    // The saved login and the three connections are taken at construction. The destructor closes
    // each connection not among them, frees a new login and puts the saved ones back.
    ~Restaura() {
      for (db::DbProcess* h : {db::dbproc, db::dbproc2, db::dbproc3}) {
        if (h != procs[0] && h != procs[1] && h != procs[2]) db::dbclose(h);
      }
      if (db::login != login) db::dbloginfree(db::login);
      db::login = login;
      db::dbproc = procs[0];
      db::dbproc2 = procs[1];
      db::dbproc3 = procs[2];
    }
  } restaura;
  std::filesystem::create_directories(Trabajo("www/tmp"));
  vars_.Set("WWW_ROOT", Trabajo("www"));
  Exec(R"(insert into xw_documentos (idocu, caducidad) values ('FAC', 1);
          insert into xw_indices (tipo, lisinterno, idocu, fecha1) values ('D', 1, 'FAC', '2000/01/01');)");

  // On 2028-02-29 the expiry is skipped. On 2028-03-01 it runs, and FAC's index row from 2000
  // goes.
  Hora(2028, 2, 29);
  tareas_mantenimiento();
  Hora(2028, 3, 1);
  tareas_mantenimiento();

  const std::vector<std::string> tareas = {"Borrado tmp",         "Listados a papelera",
                                           "Indices borrados",    "Borrado xw_logimpre",
                                           "Borrado xw_logmail",  "Borrado xw_logmto",
                                           "Borrado xw_logcabe"};
  EXPECT_EQ(Filas("select accion from xw_logmto where fecha = '2028/02/29' order by identi"),
            tareas);
  std::vector<std::string> con_caducidad = tareas;
  // The expiry row comes right after the clean-up, as in the full sequence.
  con_caducidad.insert(con_caducidad.begin() + 1, "Desincorporar");
  EXPECT_EQ(Filas("select accion from xw_logmto where fecha = '2028/03/01' order by identi"),
            con_caducidad);
  EXPECT_THAT(Filas("select count(*) from xw_indices"), ElementsAre("0"));
  // Counting the "Inicio dbopen" lines shows that the second end hour reused the connections the
  // first one opened.
  size_t aperturas = 0;
  for (size_t i = fake_.out().find("Inicio dbopen\n"); i != std::string::npos;
       i = fake_.out().find("Inicio dbopen\n", i + 1)) {
    ++aperturas;
  }
  EXPECT_EQ(aperturas, 1u);
  EXPECT_TRUE(frame::settings().sesion_abierta);
}

}  // namespace
}  // namespace qel::maintenance
