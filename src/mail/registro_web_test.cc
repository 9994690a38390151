#include "mail/registro_web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/conexion.h"
#include "db/consulta.h"
#include "mail/prueba_mail.h"
#include "mail/servicio_mail.h"
#include "platform/fake_env.h"

namespace qel::mail {
namespace {

using prueba::Q;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Parada {};

class RegistroWebTest : public prueba::PruebaMail {
 protected:
  void SetUp() override {
    PruebaMail::SetUp();
    vars_registro_.Set("MAILAVISOS", std::nullopt);
    vars_registro_.Set("ID_WEB", std::nullopt);
  }
  void Solicitud(int identi, const std::string& idweb, const std::string& email,
                 const std::string& fsolicitud, const std::string& estado) {
    Exec("insert into xw_registro_web values (" + std::to_string(identi) + ", " + Q(idweb) +
         ", " + Q(email) + ", " + Q(fsolicitud) + ", " + Q(estado) + ")");
  }
  std::vector<std::string> Avisos() {
    return Filas("select web, fecha_alta, hora_alta, mail_de, mail_para, mail_cco, asunto, "
                 "cuerpo, adjunto1 || adjunto2 || adjunto3 || campos || valores, estado, "
                 "fecha || hora from xm_mail order by identi");
  }
  std::vector<std::string> Quedan() {
    return Filas("select identi from xw_registro_web order by identi");
  }
  // A stand-in interpreter in <base>/basico: one line per run with what it
  // was given; its output goes where the command line sends it.
  std::string Php(const std::string& base) {
    std::string registro = Trabajo("php.log");
    platform::WriteTestFile(base + "/basico/php",
                            "#!/bin/sh\n"
                            "echo \"ID_WEB[$ID_WEB] PHPRC[$PHPRC] PID[$PID] cwd[$(pwd)] "
                            "args[$*]\" >> '" + registro + "'\n"
                            "echo \"generada $ID_WEB\"\n",
                            /*executable=*/true);
    return registro;
  }

  platform::ScopedVars vars_registro_{{"MAILAVISOS", "ID_WEB", "PHPRC", "PID"}};
};

TEST_F(RegistroWebTest, TheTableIsLookedForOnceAndAnAbsentOneIsNeverTouched) {
  EXPECT_EQ(comprueba_registro_web(), 1);
  EXPECT_THAT(fake_.out(), HasSubstr("[0]=xw_registro_web\nExiste...\n"
                                     "Determina si existe xw_registro_web. existe=1\n"));

  Exec("drop table xw_registro_web");
  fake_.ClearOutput();
  int pasadas = 0;
  fake_.OnSleep([&](long ms) {
    if (ms == kPausaPasada && ++pasadas == 2) throw Parada{};
  });
  EXPECT_THROW(servicio_mail(), Parada);
  EXPECT_THAT(fake_.out(),
              HasSubstr("rc=1  sql=[select name from sysobjects  (nolock) where name = "
                        "'xw_registro_web' and type = 'U']\n"
                        "tras fetch rc=-2 NO_MORE_ROWS=-2 sql=[select name from sysobjects  "
                        "(nolock) where name = 'xw_registro_web' and type = 'U']\n"
                        "[0]=\nNo existe...\nDetermina si existe xw_registro_web. existe=0\n"));
  EXPECT_THAT(fake_.out(), HasSubstr("from xm_mail (nolock)"));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("from xw_registro_web")));
  // Decided once, before the first pass.
  EXPECT_EQ(fake_.out().find("  sql=[select name from sysobjects"),
            fake_.out().rfind("  sql=[select name from sysobjects"));
}

TEST_F(RegistroWebTest, PendingRequestsOfAnEarlierDayAreCancelledWithANotice) {
  struct Caso {
    const char* formato;
    platform::LocalTime hoy;
    const char* fsolicitud;
    bool anulada;
  } casos[] = {
      {"AAAAMMDD", {2012, 5, 31, 9, 30, 0}, "2012/05/30 10:15", true},
      {"AAAAMMDD", {2012, 5, 30, 23, 59, 0}, "2012/05/30 10:15", false},
      {"DDMMAAAA", {2012, 5, 30, 23, 59, 0}, "30/05/2012 10:15", false},
      {"DDMMAAAA", {2012, 5, 31, 9, 30, 0}, "30/05/2012 10:15", true},
      // A date in another order never equals today.
      {"AAAAMMDD", {2012, 5, 30, 9, 30, 0}, "30/05/2012 10:15", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.formato) + " " + c.fsolicitud);
    Exec("delete from xw_registro_web; delete from xm_mail");
    frame::settings().formato_fecha = c.formato;
    fake_.SetTime(c.hoy);
    Solicitud(7, "web7", "ana@example.com", c.fsolicitud, "Pendiente");
    revisa_registro_web();
    EXPECT_EQ(Quedan().size(), c.anulada ? 0u : 1u);
    EXPECT_EQ(Avisos().size(), c.anulada ? 1u : 0u);
  }
}

// As written, an apostrophe in the requester's address broke the notice's
// insert, and the process ended.
TEST_F(RegistroWebTest, TheNoticeIsQueuedWhateverTheAddressHolds) {
  frame::settings().nivel_traza = 0;
  Php(Trabajo());
  fake_.SetTime({2012, 5, 31, 9, 30, 0});
  vars_registro_.Set("MAILAVISOS", "Altas <altas@example.com>");
  Solicitud(1, "web1", "o'brien@example.com", "2012/05/30 10:15", "Pendiente");
  Solicitud(2, "web2", "hoy@example.com", "2012/05/31 08:00", "Pendiente");
  Solicitud(3, "web3", "activa@example.com", "2012/05/01 08:00", "Activada");
  // An address that would cut the insert short stays where it is, said once.
  Exec("insert into xw_registro_web values (4, 'web4', cast(X'6100272962' as text), "
       "'2012/05/30 10:15', 'Pendiente')");
  revisa_registro_web();

  EXPECT_THAT(Avisos(), ElementsAre("QELNOVA|2012/05/31|09:30|Altas <altas@example.com>|"
                                    "o'brien@example.com||Anulacion generacion de web "
                                    "automatica - DOZOVI|Microsoft||Pendiente|"));
  EXPECT_THAT(Quedan(), ElementsAre("2", "3", "4"));
  // Printed whatever the trace level.
  EXPECT_EQ(fake_.out(),
            "[web1] [o'brien@example.com] Fecha=[2012/05/30][2012/05/31]  hora=[10:15] [09:30]  "
            "mail=[o'brien@example.com]\n"
            "xw_registro_web [4]: un valor contiene un caracter nulo, no se trata\n"
            "[web2] [hoy@example.com] Fecha=[2012/05/31][2012/05/31]  hora=[08:00] [09:30]  "
            "mail=[hoy@example.com]\n");

  // Without the setting the notice has no sender: the mailer's own is used.
  vars_registro_.Set("MAILAVISOS", std::nullopt);
  fake_.SetTime({2012, 6, 1, 9, 30, 0});
  revisa_registro_web();
  EXPECT_EQ(Filas("select mail_para, mail_de from xm_mail where identi = 2"),
            std::vector<std::string>{"hoy@example.com|"});
  EXPECT_THAT(Quedan(), ElementsAre("3", "4"));
  EXPECT_THAT(LineasLog(),
              ElementsAre("xw_registro_web [4]: un valor contiene un caracter nulo, no se trata"));
}

// The process ending between the notice and the removal of the request
// (here the removal refused, which ends it through the handler) must leave
// neither: the next run queues the notice once.
TEST_F(RegistroWebTest, AnEndBetweenNoticeAndRemovalLeavesNeither) {
  fake_.SetTime({2012, 5, 31, 9, 30, 0});
  Solicitud(1, "web1", "ana@example.com", "2012/05/30 10:15", "Pendiente");
  Exec("create trigger no_borra before delete on xw_registro_web begin "
       "select raise(abort, 'borrado rechazado'); end");

  EXPECT_THROW(revisa_registro_web(), platform::ExitRequested);
  EXPECT_THAT(Avisos(), IsEmpty());
  EXPECT_THAT(Quedan(), ElementsAre("1"));

  // What the end of the process does to its connection's open work.
  {
    db::ToleraMensajes tolera;
    db::sentencia = "rollback transaction";
    db::ejecuta_sentencia(db::dbproc2);
  }
  Exec("drop trigger no_borra");
  revisa_registro_web();
  EXPECT_EQ(Avisos().size(), 1u);
  EXPECT_THAT(Quedan(), IsEmpty());
}

// The notice goes to the requester alone: a value that is not one address
// gets none; the notice is closed 'ERROR' at once, its detail row says why,
// and the request goes as for any other.
TEST_F(RegistroWebTest, ARequesterWithoutExactlyOneAddressGetsNoNotice) {
  struct Caso {
    const char* email;
    const char* motivo;  // nullptr: the notice is queued
  } casos[] = {
      {"ana@example.com", nullptr},
      {"a@x.es, b@y.es", "contiene ','"},
      {"a@x.es;b@y.es", "contiene ';'"},
      {"Ana <b@y.es>, a@x.es", "contiene ','"},
      {"a@b@x.es", "mas de una @"},
      {"ana @x.es", "contiene blancos"},
      {"", "vacia"},
  };
  fake_.SetTime({2012, 5, 31, 9, 30, 0});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.email);
    Exec("delete from xw_registro_web; delete from xm_mail; delete from xm_maildeta");
    Solicitud(7, "web7", c.email, "2012/05/30 10:15", "Pendiente");
    revisa_registro_web();

    EXPECT_THAT(Quedan(), IsEmpty());
    auto avisos = Filas("select identi, mail_para, estado, fecha, hora from xm_mail");
    ASSERT_EQ(avisos.size(), 1u);
    std::string identi = avisos[0].substr(0, avisos[0].find('|'));
    if (!c.motivo) {
      EXPECT_EQ(avisos[0], identi + "|" + c.email + "|Pendiente||");
      EXPECT_THAT(Filas("select * from xm_maildeta"), IsEmpty());
      continue;
    }
    EXPECT_EQ(avisos[0], identi + "|" + c.email + "|ERROR|2012/05/31|09:30:00");
    const std::string motivo = std::string("Direccion no valida: ") + c.motivo;
    EXPECT_THAT(Filas("select identimail, web, email, fecha, estado, envio, resul from "
                      "xm_maildeta"),
                ElementsAre(identi + "|QELNOVA|" + c.email + "|2012/05/31|ERROR||" + motivo));
    EXPECT_THAT(LineasLog(), Contains("xw_registro_web [7]: " + motivo + ", aviso no enviado"));
  }
}

TEST_F(RegistroWebTest, EachActivatedRequestRunsTheGeneratorWithItsOwnWeb) {
  // Paths with blanks and quotes reach the shell as data.
  std::string base = Trabajo("base d'x");
  frame::settings().base = base;
  std::string registro = Php(base);
  Solicitud(1, "web'1 $(touch trampa)", "a@example.com", "2012/05/01 08:00", "Activada");
  Solicitud(2, "web2", "b@example.com", "2012/05/02 08:00", "Activada");
  Solicitud(3, "web3", "c@example.com", "2012/05/03 08:00", "Baja");
  revisa_registro_web();

  std::string basico = base + "/basico";
  auto lineas = platform::ReadTestFile(registro).value_or("");
  EXPECT_EQ(lineas, "ID_WEB[web'1 $(touch trampa)] PHPRC[" + basico + "] PID[4120] cwd[" +
                        basico + "] args[ejecuta_web.php]\n"
                        "ID_WEB[web2] PHPRC[" + basico + "] PID[4120] cwd[" + basico +
                        "] args[ejecuta_web.php]\n");
  // Both write the same output file, the second replacing the first.
  EXPECT_EQ(platform::ReadTestFile(Temp("ejecuta_web_4120.txt")), "generada web2\n");
  EXPECT_THAT(fake_.out(), HasSubstr("putenv: PHPRC=" + basico + "\nputenv: ID_WEB=web2\n"
                                     "putenv: PID=4120\nejecuta: cd '" + Trabajo("base d'\\''x") +
                                     "/basico' && '"));
  // The rows stay: their state is the generator's business.
  EXPECT_THAT(Quedan(), ElementsAre("1", "2", "3"));
  EXPECT_FALSE(std::filesystem::exists(basico + "/trampa"));
  EXPECT_THAT(Avisos(), IsEmpty());
}

}  // namespace
}  // namespace qel::mail
