/*
 * Tests for sending one message and for the queue and campaign runs around it. They cover the
 * detail rows and console lines that envia_mensaje writes, the unsubscribe arguments that
 * linea_mailer builds, and the argument-size refusals and stop handling in procesa_mails and
 * procesa_envios. EnvioTest supplies the data each test needs: a script mailer whose result files
 * the test chooses, a plain message, a body record and queued mails. Each case clears the console
 * first, so the "Estado: " lines it checks belong to that case alone.
 */
#include "mail/envio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mail/campanas.h"
#include "mail/mails.h"
#include "mail/prueba_mail.h"

namespace qel::mail {
namespace {

using prueba::Q;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The "Estado: " lines of the console, in order.
std::vector<std::string> Estados(const std::string& consola) {
  // Each match is cut at the next line feed. When none follows, find gives npos and the
  // subtraction runs past the end, so substr takes the rest of the console.
  std::vector<std::string> v;
  // The search resumes one past the last match, so each "Estado: " is taken once.
  for (size_t p = consola.find("Estado: "); p != std::string::npos;
       p = consola.find("Estado: ", p + 1)) {
    v.push_back(consola.substr(p, consola.find('\n', p) - p));
  }
  return v;
}

// Helpers that set up the mailer, the message and the database rows that the sending tests share.
class EnvioTest : public prueba::PruebaMail {
 protected:
  // A mailer that leaves as its result files those of <work>/fuente, or
  // none where that has none.
  void MailerDeFicheros() {
    // The loop copies only the files present in $FUENTE. The closing "exit 0" keeps the script's
    // status at success even when the last test failed, so a missing resul.txt is reported by the
    // missing file and not by the exit code.
    platform::WriteTestFile(Trabajo("basico/dizuvorodar"),
                            "#!/bin/sh\n"
                            "for f in envio.txt resul.txt; do\n"
                            "  [ -e \"$FUENTE/$f\" ] && cp \"$FUENTE/$f\" \"$TEMP/$f\"\n"
                            "done\n"
                            "exit 0\n",
                            /*executable=*/true);
    // The script finds the source directory through this variable.
    vars_fuente_.Set("FUENTE", Trabajo("fuente"));
    platform::MakeTestDir(Trabajo("fuente"));
  }
  // Removing first means a nullopt case leaves no file behind from the previous case.
  void Fuente(const char* nombre, const std::optional<std::string>& contenido) {
    std::filesystem::remove(Trabajo("fuente/") + nombre);
    if (contenido) platform::WriteTestFile(Trabajo("fuente/") + nombre, *contenido);
  }
  // All three attachment slots hold kSinAdjunto, so the message has a body file but no attachment
  // to load.
  Mensaje Simple(const std::string& destino = "ana@example.com") {
    platform::WriteTestFile(Temp("cuerpo.htm"), "<p>Hola</p>\n");
    Mensaje m;
    m.destino = destino;
    m.asunto = "Aviso";
    m.cuerpo = Temp("cuerpo.htm");
    m.adjuntos = {kSinAdjunto, kSinAdjunto, kSinAdjunto};
    return m;
  }
  // Body record C1 of W1/E1 has only TEXTO1, sized 11, the length of "<p>Hola</p>".
  void Cuerpo() {
    Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values ('W1', "
         "'E1', 'C1', '<p>Hola</p>', 11)");
  }
  // Queues a pending single mail that uses body C1 and no attachments, with its xm_maillog row,
  // both under the same identi.
  void MailEnCola(int identi, const std::string& de, const std::string& para,
                  const std::string& cco, const std::string& asunto) {
    std::string id = std::to_string(identi);
    Exec("insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, "
         "adjunto1, adjunto2, adjunto3, campos, valores, estado) values (" + id + ", 'W1', " +
         Q(de) + ", " + Q(para) + ", " + Q(cco) + ", " + Q(asunto) +
         ", 'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', '', '', 'Pendiente')");
    Exec("insert into xm_maillog (identi, situacion, estado) values (" + id + ", '', '')");
  }

  platform::ScopedVars vars_fuente_{{"FUENTE"}};
};

// Whatever the mailer leaves, nothing at all included, the detail row is
// written whole (values doubled where they must be), and the console says
// the outcome once it is known.
TEST_F(EnvioTest, AnyResultFilesGiveAWellFormedDetailRow) {
  // From here on, the mailer's result files are whatever each case puts in the source directory.
  MailerDeFicheros();
  const std::string larga(450, 'x');
  // guardado_envio and guardado_resul are what the detail row is expected to hold. For example, a
  // file of only NULs is stored as empty, and a file that cannot be opened is stored as "Imposible
  // abrir: " plus its path.
  struct Caso {
    const char* nombre;
    std::optional<std::string> envio, resul;
    const char* estado;
    std::string guardado_envio, guardado_resul;
  } casos[] = {
      {"ambos vacios", "", "", "OK", "", ""},
      {"envio vacio", "", "250 Ok\n", "OK", "", "250 Ok\n"},
      {"resul vacio", "MAIL FROM\n", "", "OK", "MAIL FROM\n", ""},
      {"solo nulos", std::string("\0\0", 2), std::string("\0", 1), "OK", "", ""},
      {"comillas", "O'Brien\n'\n", "''", "OK", "O'Brien\n'\n", "''"},
      {"sin salto final", "a\nb", "250", "OK", "a\nb", "250"},
      {"linea larga", larga + "\n", larga, "OK", larga + "\n", larga},
      {"barras y punto y coma", "C:\\tmp\\;", "\\'); drop table xm_mail; --", "OK",
       "C:\\tmp\\;", "\\'); drop table xm_mail; --"},
      {"octetos altos", "\xc3\xb1\xff\n", "\x80", "OK", "\xc3\xb1\xff\n", "\x80"},
      {"sin resul", "", std::nullopt, "ERROR", "", "Imposible abrir: " + Temp("resul.txt")},
      {"sin ninguno", std::nullopt, std::nullopt, "ERROR",
       "Imposible abrir: " + Temp("envio.txt"), "Imposible abrir: " + Temp("resul.txt")},
  };
  // n gives each case its own identimail and idconta, so one case's rows never match another
  // case's select.
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ++n;
    Fuente("envio.txt", c.envio);
    Fuente("resul.txt", c.resul);
    // The expected row is estado, envio and resul joined by '|', the form in which the checks
    // compare rows.
    std::string fila = std::string(c.estado) + "|" + c.guardado_envio + "|" + c.guardado_resul;

    // As the queue does before it sends a mail.
    reclamos().reclama(kCursoMail, std::to_string(n));
    // Clearing the console here lets Estados see only this case's output.
    fake_.ClearOutput();
    EXPECT_EQ(envia_mensaje(Simple(), DetalleMail{std::to_string(n), "W1", "2026/03/10", 0}),
              c.estado);
    EXPECT_THAT(Filas("select estado, envio, resul from xm_maildeta where identimail = " +
                      std::to_string(n)),
                ElementsAre(fila));
    // Exactly one "Estado: " line, carrying the same outcome that envia_mensaje returned.
    EXPECT_THAT(Estados(fake_.out()), ElementsAre(std::string("Estado: ") + c.estado));

    // The same files are read again for a campaign's message, whose row goes to xm_logmaildeta
    // keyed by idconta.
    EXPECT_EQ(envia_mensaje(Simple(), DetalleCampana{"W1", "E1", "7", n, "2026/03/10", "", 0}),
              c.estado);
    EXPECT_THAT(Filas("select estado, envio, resul from xm_logmaildeta where idconta = " +
                      std::to_string(n)),
                ElementsAre(fila));
  }
  // Once values holding quotes, backslashes and statement text have been stored, the queue table
  // still answers and is empty.
  EXPECT_EQ(Filas("select count(*) from xm_mail"), std::vector<std::string>{"0"});
}

// The unsubscribe address goes to the mailer, and into the trace, with a
// campaign's message only: a single mail (a notice among them) is no
// mailing a recipient leaves.
TEST_F(EnvioTest, OnlyACampaignsMessageCarriesItsUnsubscribeAddress) {
  // The quote written as %27 and the '&' check that the address reaches argv and the quoted trace
  // text unchanged.
  const std::string url = "https://x.es/b?i=7&n=O%27Neil";
  struct Caso {
    const char* que;
    Variante variante;
    std::string baja;
    bool lleva;
  } casos[] = {
      {"campana", Variante::kCampana, url, true},
      {"campana sin direccion", Variante::kCampana, "", false},
      {"mail", Variante::kMail, url, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    Mensaje m = Simple();
    m.baja = c.baja;
    LineaMailer l = linea_mailer(m, c.variante);
    // The unsubscribe option, when present, is expected as the last two arguments.
    std::vector<std::string> cola(l.argv.end() - 2, l.argv.end());
    if (c.lleva) {
      EXPECT_THAT(cola, ElementsAre("-baja", url));
      EXPECT_TRUE(l.texto.ends_with(" -baja \"" + url + "\"")) << l.texto;
    } else {
      // Neither the arguments nor the trace may mention the option, not even with an empty
      // address.
      EXPECT_THAT(l.argv, Not(Contains("-baja")));
      EXPECT_THAT(l.texto, Not(HasSubstr("-baja")));
    }
  }
}

// An argument longer than the system lets a program have (or all of them
// with the environment beyond its total) would keep the mailer from
// starting: the message is not sent, its detail row says why, and a single
// mail closes 'ERROR'.
TEST_F(EnvioTest, ArgumentsTheSystemWouldRefuseAreNotSent) {
  // This is the longest argument accepted, 131071 bytes according to the expected messages. One
  // byte more is refused.
  const size_t maximo = platform::kMaxArgStrlen - 1;
  const std::string de = "remite@example.com", para = "ana@example.com";
  struct Caso {
    const char* nombre;
    std::string de, para, cco, asunto;
    bool relleno;         // an environment beyond the system's total
    const char* motivo;   // empty: sent
  } casos[] = {
      {"asunto de 1 MiB", de, para, "", std::string(1 << 20, 's'), false,
       "El asunto ocupa 1048576 bytes y un argumento del mailer admite 131071 como mucho: el "
       "mensaje no se envia"},
      {"asunto en el limite", de, para, "", std::string(maximo, 's'), false, ""},
      {"asunto un byte mas", de, para, "", std::string(maximo + 1, 's'), false,
       "El asunto ocupa 131072 bytes y un argumento del mailer admite 131071 como mucho: el "
       "mensaje no se envia"},
      {"destino", de, std::string(200000, 'd') + "@x.es", "", "Aviso", false,
       "La direccion de destino ocupa 200005 bytes y un argumento del mailer admite 131071 como "
       "mucho: el mensaje no se envia"},
      {"remitente", std::string(maximo + 1, 'r'), para, "", "Aviso", false,
       "El remitente ocupa 131072 bytes y un argumento del mailer admite 131071 como mucho: el "
       "mensaje no se envia"},
      {"copia oculta", de, para, std::string(maximo + 1, 'c'), "Aviso", false,
       "La copia oculta ocupa 131072 bytes y un argumento del mailer admite 131071 como mucho: "
       "el mensaje no se envia"},
      {"entorno enorme", de, para, "", "Aviso", true,
       "Los argumentos del mailer con su entorno superan lo que el sistema admite: el mensaje "
       "no se envia"},
  };
  // Every queued mail uses body C1, so only the argument sizes differ between cases.
  Cuerpo();
  int identi = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ++identi;
    // The recorded calls and their counter are cleared, so each case sees only its own calls.
    std::filesystem::remove(registro_);
    std::filesystem::remove(registro_ + ".n");
    fake_.ClearOutput();
    MailEnCola(identi, c.de, c.para, c.cco, c.asunto);
    // Each variable within what one may hold, all of them past the most
    // any stack limit gives.
    constexpr int kRellenos = platform::kMaxArgTotal / 100000 + 1;
    std::vector<std::string> nombres;
    for (int k = 0; k < kRellenos; ++k) nombres.push_back("RELLENO" + std::to_string(k));
    // The variables are created in every case but filled only when relleno is set, so the other
    // cases run with a normal environment.
    platform::ScopedVars relleno(nombres);
    if (c.relleno) {
      for (const std::string& nombre : nombres) relleno.Set(nombre, std::string(100000, 'e'));
    }
    procesa_mails();

    std::string id = std::to_string(identi);
    // The worked sizes: 1 << 20 is 1048576; 200000 'd's plus "@x.es" is 200005; maximo + 1 is
    // 131072. Each is past 131071.
    std::string motivo = c.motivo;
    if (motivo.empty()) {
      // A sent mail makes one mailer call and closes Ok, and its detail row carries the mailer's
      // result.
      EXPECT_EQ(Llamadas().size(), 1u);
      EXPECT_THAT(Filas("select estado from xm_mail where identi = " + id), ElementsAre("Ok"));
      EXPECT_THAT(Filas("select estado, resul from xm_maildeta where identimail = " + id),
                  ElementsAre("OK|resul 1\n"));
      continue;
    }
    EXPECT_THAT(Llamadas(), IsEmpty());
    EXPECT_THAT(Filas("select estado from xm_mail where identi = " + id), ElementsAre("ERROR"));
    // A refused message stores the same reason in both envio and resul.
    EXPECT_THAT(Filas("select estado, envio, resul from xm_maildeta where identimail = " + id),
                ElementsAre("ERROR|" + motivo + "|" + motivo));
    // (The console holds the whole argument: only what matters is shown.)
    EXPECT_THAT(Estados(fake_.out()), ElementsAre("Estado: ERROR"));
    // The reason is printed immediately before the single status line.
    EXPECT_NE(fake_.out().find(motivo + "\nEstado: ERROR\n"), std::string::npos);
    // A refused mail leaves no row marking a mail as being sent.
    EXPECT_THAT(Filas("select count(*) from xq_envio_curso"), ElementsAre("0"));
  }
}

// A campaign's message whose subject, personalised for its contact, could
// not reach the mailer is counted as a failure; the others are sent and the
// campaign closes as before.
TEST_F(EnvioTest, ACampaignCountsARefusedContactAsAFailure) {
  Cuerpo();
  // The subject is personalised per contact with #NOMBRE#. With contact 2's name it becomes "Hola
  // " plus 140000 bytes, 140005 in all, past 131071.
  Exec("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, asunto1, "
       "adjunto1, adjunto2, adjunto3, cuerpo) values (1, 'W1', 'E1', 'Otono', "
       "'remite@example.com', 'Pendiente', 'L1', 'Hola #NOMBRE#', '@NINGUNO', '@NINGUNO', "
       "'@NINGUNO', 'C1')");
  Exec("insert into xm_listas (web, empresa, lista, estado) values ('W1', 'E1', 'L1', 'S')");
  const std::string largo = std::string(140000, 'l');
  int i = 0;
  // The contacts follow list order 1, 2, 3, and the long name is contact 2.
  for (const std::string& nombre : {std::string("Ana"), largo, std::string("Eva")}) {
    std::string id = std::to_string(++i);
    Exec("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) values ('W1', "
         "'E1', 'L1', " + id + ", " + id + ")");
    Exec("insert into xm_contactos (identi, web, empresa, nombre, email, idioma) values (" +
         id + ", 'W1', 'E1', " + Q(nombre) + ", 'c" + id + "@x.es', 1)");
  }
  procesa_envios();

  // Only contacts 1 and 3 reach the mailer.
  EXPECT_EQ(Llamadas().size(), 2u);
  EXPECT_THAT(Filas("select estado from xm_envios"), ElementsAre("Ok"));
  // Three messages are counted, two of them sent and one failed. The campaign still closes Ok.
  EXPECT_THAT(Filas("select situacion, nenvios, nok, nbad from xm_logmail"),
              ElementsAre("Ok|3|2|1"));
  // Contact 3 receives "resul 2" because the refused contact made no call, so its message was the
  // second call.
  EXPECT_THAT(Filas("select idconta, estado, resul from xm_logmaildeta order by idconta"),
              ElementsAre("1|OK|resul 1\n",
                          "2|ERROR|El asunto ocupa 140005 bytes y un argumento del mailer "
                          "admite 131071 como mucho: el mensaje no se envia",
                          "3|OK|resul 2\n"));
}

// A stop asked for while a mailer runs: its message is recorded and its
// mail closed, and the service ends before the next one is recorded as
// being sent, which the next run sends.
TEST_F(EnvioTest, AStopEndsTheServiceBeforeTheNextMessageIsRecorded) {
  Cuerpo();
  // Three pending mails, each to its own address so the calls can be told apart afterwards.
  for (int i = 1; i <= 3; ++i) {
    MailEnCola(i, "remite@example.com", "m" + std::to_string(i) + "@x.es", "", "Aviso");
  }
  int llamadas = 0;
  // The hook counts mailer calls. On the second call it requests SIGTERM, so the stop arrives
  // while mail 2's mailer runs.
  lento_->antes_ = [&] {
    if (++llamadas == 2) fake_.RequestStop(SIGTERM);
  };
  // The run is expected to end through ExitRequested with status 1 rather than return.
  try {
    procesa_mails();
    ADD_FAILURE() << "the stop did not end the service";
  } catch (const platform::ExitRequested& e) {
    EXPECT_EQ(e.status, 1);
  }
  // On failure, the last 600 characters of the console at most are shown.
  EXPECT_TRUE(fake_.out().ends_with(platform::StopLine(SIGTERM)))
      << fake_.out().substr(fake_.out().size() - std::min<size_t>(fake_.out().size(), 600));
  // Mail 2, the one in flight, is closed. Mail 3 is never started.
  EXPECT_THAT(Filas("select identi, estado from xm_mail order by identi"),
              ElementsAre("1|Ok", "2|Ok", "3|Pendiente"));
  EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());

  // The second run starts after RequestStop(0) and must send only what is still pending.
  fake_.RequestStop(0);
  procesa_mails();
  std::vector<std::string> destinos;
  for (const prueba::Llamada& l : Llamadas()) {
    // The recipient is the argument after "-to", or empty when "-to" is missing or last.
    auto to = std::find(l.args.begin(), l.args.end(), "-to");
    destinos.push_back(to != l.args.end() && to + 1 != l.args.end() ? *(to + 1) : "");
  }
  // Three calls across both runs: mails 1 and 2 are not sent again.
  EXPECT_THAT(destinos, ElementsAre("m1@x.es", "m2@x.es", "m3@x.es"));
  EXPECT_THAT(Filas("select identimail, estado from xm_maildeta order by identimail"),
              ElementsAre("1|OK", "2|OK", "3|OK"));
  EXPECT_THAT(Filas("select identi, estado from xm_mail order by identi"),
              ElementsAre("1|Ok", "2|Ok", "3|Ok"));
}

}  // namespace
}  // namespace qel::mail
