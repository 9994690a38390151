#include "mail/servicio_mail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mail/prueba_mail.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::mail {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

struct Parada {};

class ServicioMailTest : public prueba::PruebaMail {
 protected:
  // Runs the loop until it ends the process or has made `max_pasadas`
  // passes. Returns the exit status, or -1 when it was stopped.
  int Corre(int max_pasadas = 5) {
    int pasadas = 0;
    fake_.OnSleep([&](long ms) {
      if (ms == kPausaPasada && ++pasadas >= max_pasadas) throw Parada{};
    });
    try {
      servicio_mail();
    } catch (const platform::ExitRequested& e) {
      return e.status;
    } catch (const Parada&) {
    }
    return -1;
  }
  int Pasadas() const {
    int n = 0;
    const std::string cola = "from xm_envios (nolock) where estado = 'Pendiente' order by";
    for (size_t p = 0; (p = fake_.out().find(cola, p)) != std::string::npos; ++p) ++n;
    return n;
  }
  void Ventana(int hini, int hfin) {
    frame::settings().hini = hini;
    frame::settings().hfin = hfin;
  }
};

TEST_F(ServicioMailTest, WindowBoundsBelongToTheWindow) {
  struct Caso {
    int hini, hfin;
    int h, m, s;
    int pasadas;  // passes made before the process ends; -1: still running
  } casos[] = {
      {800, 2000, 20, 0, 58, 1},   // 20:00 still runs; 20:01 ends
      {800, 2000, 7, 59, 59, 0},   // started outside
      {800, 2000, 8, 0, 0, -1},
      {2200, 600, 6, 0, 58, 1},    // 06:00 still runs; 06:01 ends
      {2200, 600, 21, 59, 59, 0},
      {2200, 600, 23, 59, 58, -1}, // through midnight
      {2200, 600, 5, 59, 59, -1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.hini << "-" << c.hfin << " at " << c.h << ":" << c.m);
    fake_.ClearOutput();
    Ventana(c.hini, c.hfin);
    Hora(2026, 3, 10, c.h, c.m, c.s);
    int estado = Corre(3);
    if (c.pasadas < 0) {
      EXPECT_EQ(estado, -1);
      EXPECT_EQ(Pasadas(), 3);
    } else {
      EXPECT_EQ(estado, 1);
      EXPECT_EQ(Pasadas(), c.pasadas);
      EXPECT_EQ(fake_.sleeps().back(), kPausaFinVentana);
    }
  }
}

TEST_F(ServicioMailTest, StartedOutsideItsWindowReadsNoQueue) {
  Ventana(1500, 2300);
  EXPECT_EQ(Corre(), 1);
  EXPECT_THAT(fake_.sleeps(), ElementsAre(kPausaFinVentana));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("xm_")));
}

TEST_F(ServicioMailTest, ASecondServiceOnTheSameTemporaryDirectoryStops) {
  // Another process holds the directory, as a mail service running does.
  std::string pid = Trabajo("pid");
  ASSERT_EQ(std::system(("exec 9<'" + Temp() + "'; flock 9 && exec sleep 600 </dev/null "
                         ">/dev/null 2>&1 9<&9 & echo $! > '" + pid + "'")
                            .c_str()),
            0);
  while (platform::PosixEnv()->RunArgv({"flock", "-n", Temp(), "true"}) == 0) {
    platform::PosixEnv()->SleepMs(10);
  }
  Exec("insert into xm_mail (web, mail_para, asunto, cuerpo, estado) values ('w', 'a@x.es', "
       "'s', 'c', 'Pendiente')");
  int estado = Corre();
  platform::PosixEnv()->RunShell("kill $(cat '" + pid + "')");
  EXPECT_EQ(estado, 1);
  EXPECT_THAT(fake_.out(), HasSubstr("ya lo usa otro servicio de correo: fin del servicio."));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("xm_mail")));
  EXPECT_TRUE(Llamadas().empty());
}

// 13:40: the clean-up and the backup once, then the pending mail; the PDF
// service's pending job survives the clean-up.
TEST_F(ServicioMailTest, HousekeepingAt1340Once) {
  Ventana(800, 1340);
  Hora(2026, 3, 10, 13, 39, 58);
  vars_.Set("WWW_ROOT", Trabajo("www"));
  for (const char* f : {"pdftk/7.bat", "pdftk/7.bat.ya", "pdftk/8.bat", "viejo.txt"}) {
    platform::WriteTestFile(Trabajo("www/tmp/") + f, "x");
  }
  platform::WriteTestFile(Temp("viejo.tmp"), "x");

  EXPECT_EQ(Corre(), 1);

  EXPECT_THAT(fake_.sleeps(), ElementsAre(kPausaPasada, kPausaLimpieza, kPausaPasada,
                                          kPausaFinVentana));
  EXPECT_EQ(Pasadas(), 2);
  auto log = LineasLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Va a borrar_tmp"), 1);
  EXPECT_THAT(log, Contains("Va a copia_seguridad "));
  EXPECT_TRUE(std::filesystem::exists(Trabajo("www/tmp/pdftk/7.bat")));
  EXPECT_TRUE(std::filesystem::exists(Trabajo("www/tmp/pdftk/7.bat.ya")));
  EXPECT_FALSE(std::filesystem::exists(Trabajo("www/tmp/pdftk/8.bat")));
  EXPECT_FALSE(std::filesystem::exists(Trabajo("www/tmp/viejo.txt")));
  EXPECT_FALSE(std::filesystem::exists(Temp("viejo.tmp")));
}

// Databases made before the record of messages in flight get it at start;
// where it cannot be made, the mode runs as before and says so once.
TEST_F(ServicioMailTest, TheRecordOfMessagesInFlightIsMadeAtStartOrDoneWithout) {
  Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values ('W1', 'E1', "
       "'C1', 'x', 1)");
  const std::string tabla = "select name from sqlite_master where name = 'xq_envio_curso'";
  const std::string sin_tabla =
      "No se puede crear la tabla xq_envio_curso: los envios interrumpidos no se reanudaran";
  for (bool rechazada : {false, true}) {
    SCOPED_TRACE(rechazada ? "creation refused" : "table missing");
    fake_.ClearOutput();
    Exec("drop table xq_envio_curso");
    // A view of that name makes the creation fail.
    if (rechazada) Exec("create view xq_envio_curso as select 1 as x");
    Exec("delete from xm_mail");
    Exec("insert into xm_mail (identi, web, mail_para, cuerpo, adjunto1, adjunto2, adjunto3, "
         "campos, valores, estado) values (1, 'W1', 'ana@example.com', 'C1', '@NINGUNO', "
         "'@NINGUNO', '@NINGUNO', 'N', 'v', 'Pendiente')");

    EXPECT_EQ(Corre(2), -1);

    const std::string out = fake_.out();
    EXPECT_THAT(Filas("select estado from xm_mail"), ElementsAre("Ok"));
    if (rechazada) {
      EXPECT_THAT(out, HasSubstr(sin_tabla + "\n"));
      auto log = LineasLog();
      EXPECT_EQ(std::count(log.begin(), log.end(), sin_tabla), 1);
      EXPECT_THAT(out, Not(HasSubstr("into xq_envio_curso")));
      Exec("drop view xq_envio_curso");
      qel::prueba::BaseCompartida::Get().Reinicia();
    } else {
      EXPECT_THAT(out, HasSubstr("Creada la tabla xq_envio_curso\n"));
      EXPECT_THAT(Filas(tabla), ElementsAre("xq_envio_curso"));
      EXPECT_THAT(out, HasSubstr("insert into xq_envio_curso"));
    }
  }
}

// A table of messages in flight made by a version that kept no signature
// gets the column at start; what it holds is taken up as before.
TEST_F(ServicioMailTest, AnEarlierTableOfMessagesInFlightGetsItsSignatureColumn) {
  Exec("drop table xq_envio_curso");
  Exec("create table xq_envio_curso (tipo char(1) not null, idenvio numeric(18,0) not null, "
       "idconta numeric(18,0) not null, idlogmail numeric(18,0) null, estado varchar(10) not "
       "null, fallo int not null, primary key (tipo, idenvio, idconta))");
  Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values ('W1', 'E1', "
       "'C1', 'x', 1)");
  for (int id : {1, 2}) {
    Exec("insert into xm_mail (identi, web, mail_para, cuerpo, adjunto1, adjunto2, adjunto3, "
         "campos, valores, estado) values (" + std::to_string(id) + ", 'W1', 'm" +
         std::to_string(id) + "@example.com', 'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', 'N', "
         "'v', 'Pendiente')");
  }
  // Mail 1 was handed to the mailer by a run of that version.
  Exec("insert into xq_envio_curso values ('M', 1, 0, NULL, 'Enviando', 0)");

  EXPECT_EQ(Corre(2), -1);

  EXPECT_THAT(fake_.out(), HasSubstr("Actualizada la tabla xq_envio_curso (columna firma)\n"));
  EXPECT_EQ(Llamadas().size(), 1u);
  EXPECT_THAT(Filas("select identi, estado from xm_mail order by identi"),
              ElementsAre("1|ERROR", "2|Ok"));
  EXPECT_THAT(Filas("select identimail, resul from xm_maildeta order by identimail"),
              ElementsAre("1|Interrumpido: estado desconocido", "2|resul 1\n"));

  // Once is enough.
  fake_.ClearOutput();
  EXPECT_EQ(Corre(1), -1);
  EXPECT_THAT(fake_.out(), Not(HasSubstr("Actualizada la tabla")));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("No se puede")));
  Exec("drop table xq_envio_curso");
  qel::prueba::BaseCompartida::Get().Reinicia();
}

}  // namespace
}  // namespace qel::mail
