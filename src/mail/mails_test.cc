/*
 * Runs procesa_mails over a test database and checks what becomes of each pending xm_mail row.
 * Each test queues its mails through Mail, which also adds the xm_maillog row, and stores bodies
 * in xm_cuerpo and attachments in xm_adjunto before calling procesa_mails once or more. Results
 * are read back as '|'-joined rows from xm_mail, xm_maildeta, xm_maillog and xq_envio_curso, along
 * with the fixture's recorded mailer calls, console output, log lines and leftover temporary
 * files. Tests that call MailerReal send through the real mailer to a test SMTP server and inspect
 * what it received.
 */
#include "mail/mails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/prueba_mail.h"
#include "mail/prueba_smtp.h"

namespace qel::mail {
namespace {

using prueba::Q;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Defaults for one xm_mail row: a subject whose #NOMBRE# tag is filled by the single field NOMBRE,
// body C1, and attachment slots holding @NINGUNO or nothing. Each test changes only what it
// checks.
struct DatosMail {
  std::string mail_de = "remite@example.com";
  std::string mail_para = "ana@example.com";
  std::string mail_cco;
  std::string asunto = "Hola #NOMBRE#";
  std::string cuerpo = "C1";
  std::string adjunto1 = "@NINGUNO";
  std::string adjunto2;
  std::string adjunto3 = "@NINGUNO";
  std::string campos = "NOMBRE";
  std::string valores = "Ana";
};

// SetUp fixes the SMTP variables the mailer reads. smtp_vars_ lists every variable that SetUp and
// MailerReal set.
class MailsTest : public prueba::PruebaMail {
 protected:
  void SetUp() override {
    PruebaMail::SetUp();
    smtp_vars_.Set("SMTP_TLS", "no");
    smtp_vars_.Set("SMTP_TIMEOUT", "30");
    smtp_vars_.Set("SMTP_REMITENTE", "Avisos <avisos@example.com>");
    // Port, user and password are given no value, whatever the environment holds.
    for (const char* v : {"SMTP_PUERTO", "SMTP_USUARIO", "SMTP_CLAVE"}) smtp_vars_.Set(v, std::nullopt);
  }

  // The real mailer in <base>/basico, sending to a real SMTP server.
  void MailerReal() {
    servidor_ = std::make_unique<prueba::ServidorSmtp>(Trabajo("smtp"));
    // The old link is removed first because std::filesystem::create_symlink fails when the link
    // path already exists.
    std::filesystem::remove(Trabajo("basico/dizuvorodar"));
    std::filesystem::create_symlink(prueba::MailerReal(), Trabajo("basico/dizuvorodar"));
    smtp_vars_.Set("SMTP_SERVIDOR", servidor_->direccion());
  }

  // Queues a mail with its xm_maillog row, as the application does.
  void Mail(int identi, const DatosMail& m, const std::string& valores_sql = "") {
    std::string id = std::to_string(identi);
    // valores_sql lets a test pass a raw SQL expression in place of the quoted value, as the
    // nul-byte test does. Estado 'Pendiente' is what procesa_mails selects, and fecha and hora
    // start empty so only the closing update fills them.
    Exec("insert into xm_mail (identi, web, fecha_alta, hora_alta, mail_de, mail_para, "
         "mail_cco, asunto, cuerpo, adjunto1, adjunto2, adjunto3, campos, valores, estado, "
         "fecha, hora) values (" + id + ", 'W1', '2026/03/10', '09:00', " + Q(m.mail_de) +
         ", " + Q(m.mail_para) + ", " + Q(m.mail_cco) + ", " + Q(m.asunto) + ", " +
         Q(m.cuerpo) + ", " + Q(m.adjunto1) + ", " + Q(m.adjunto2) + ", " + Q(m.adjunto3) +
         ", " + Q(m.campos) + ", " + (valores_sql.empty() ? Q(m.valores) : valores_sql) +
         ", 'Pendiente', '', '')");
    // Empty situacion and estado, so a row that nothing touched reads "|" through Maillog.
    Exec("insert into xm_maillog (identi, situacion, estado) values (" + id + ", '', '')");
  }
  // The size column gets the text's length, so the body counts as having text. The body-failure
  // test inserts a row with size 0 instead.
  void Cuerpo(const std::string& nombre, const std::string& texto, const std::string& empresa = "E1") {
    Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values ('W1', " +
         Q(empresa) + ", " + Q(nombre) + ", " + Q(texto) + ", " +
         std::to_string(texto.size()) + ")");
  }
  // Filas joins each row's columns with '|', e.g. "1|Ok|<fecha>|<hora>".
  std::vector<std::string> Estados() {
    return Filas("select identi, estado, fecha, hora from xm_mail order by identi");
  }
  std::vector<std::string> Detalles() {
    return Filas("select identimail, web, email, fecha, estado from xm_maildeta order by identi");
  }
  // [0] relies on the row that Mail always inserts.
  std::string Maillog(int identi) {
    return Filas("select situacion, estado from xm_maillog where identi = " +
                 std::to_string(identi))[0];
  }
  std::unique_ptr<prueba::ServidorSmtp> servidor_;
  platform::ScopedVars smtp_vars_{{"SMTP_SERVIDOR", "SMTP_TLS", "SMTP_TIMEOUT", "SMTP_REMITENTE",
                                   "SMTP_PUERTO", "SMTP_USUARIO", "SMTP_CLAVE"}};
};

TEST_F(MailsTest, FieldsAndValuesPersonaliseTheSubject) {
  // Besides the commented case, the expectations show that a name given with its hashes still
  // fills #NOMBRE# while ##NOMBRE## stays, that a lowercase tag matches, and that only the first
  // of two equal tags is replaced. With no names and "uno~dos", the one empty name takes "uno", so
  // "a##b" becomes "aunob".
  struct Caso {
    std::string campos, valores, asunto;
    std::string esperado;
  } casos[] = {
      {"NOMBRE~CIUDAD", "Ana~Lugo", "Hola #NOMBRE# de #CIUDAD#", "Hola Ana de Lugo"},
      {"#NOMBRE#", "Ana", "Hola #NOMBRE#, ##NOMBRE##", "Hola Ana, ##NOMBRE##"},
      {"NOMBRE", "Ana", "Hola #nombre#", "Hola Ana"},
      {"NOMBRE", "Ana", "#NOMBRE# y #NOMBRE#", "Ana y #NOMBRE#"},
      // A trailing '~' is one more, empty, name; ## is its tag.
      {"A~B~", "1~2~3", "[#A#|#B#|##]", "[1|2|3]"},
      {"", "uno~dos", "a##b", "aunob"},
      {"A~B~C", "1", "[#A#|#B#|#C#]", "[1||]"},
  };
  // Identis start at 1 and the queue is read in identi order, so case i is mail i+1 and mailer
  // call i.
  int identi = 0;
  for (const Caso& c : casos) {
    DatosMail m;
    m.campos = c.campos;
    m.valores = c.valores;
    m.asunto = c.asunto;
    Mail(++identi, m);
  }
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  procesa_mails();

  auto llamadas = Llamadas();
  // One call per case: no mail is held back by its fields. After "1~2~3", the case "A~B~C" with
  // "1" still gives empty B and C, so no earlier mail's values carry over.
  ASSERT_EQ(llamadas.size(), std::size(casos));
  for (size_t i = 0; i < std::size(casos); ++i) {
    EXPECT_THAT(llamadas[i].args, Contains(casos[i].esperado)) << casos[i].asunto;
  }
  // carga_campos prints these "Valores n [name] - [value]" lines in field order, one per stored
  // field.
  EXPECT_THAT(fake_.out(), HasSubstr("Valores 0 [NOMBRE] - [Ana]\nValores 1 [CIUDAD] - [Lugo]\n"));
  EXPECT_THAT(fake_.out(), HasSubstr("Valores 0 [A] - [1]\nValores 1 [B] - [2]\nValores 2 [] - [3]\n"));
  EXPECT_THAT(fake_.out(), HasSubstr("Valores 0 [A] - [1]\nValores 1 [B] - []\nValores 2 [C] - []\n"));
  // The body of the first is personalised with the mail's own fields.
  EXPECT_EQ(llamadas[0].cuerpo, "<p>Hola Ana</p>\n");
  // Every mail is closed Ok, with the fixture clock's date and time written by the closing update.
  for (const std::string& e : Estados()) EXPECT_THAT(e, HasSubstr("|Ok|2026/03/10|10:00:00"));
}

// Empty mail_de falls back to SMTP_REMITENTE. The blind copy must reach the envelope yet appear in
// no header or raw text. The attachment row belongs to another company and is still found.
TEST_F(MailsTest, DeliveredWithBlindCopyDefaultSenderAndAttachmentByWebAndName) {
  MailerReal();
  DatosMail m;
  m.mail_de = "";
  m.mail_cco = "oculto@example.com";
  m.asunto = "Factura de #NOMBRE#";
  m.campos = "NOMBRE~IMPORTE";
  m.valores = "Begoña~12,50 €";
  m.adjunto1 = "factura";
  m.adjunto2 = "";
  Mail(1, m);
  Cuerpo("C1", "<p>Hola #NOMBRE#, debe #IMPORTE#</p>\n<img src=\"../logo.png\">\n");
  // Found by web and name whatever the company; a campaign's company plays no part.
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'OTRA', 'factura', 'pdf', X'25504446000AFF')");
  procesa_mails();

  auto recibidos = servidor_->Mensajes();
  ASSERT_EQ(recibidos.size(), 1u);
  const prueba::Recibido& r = recibidos[0];
  // Envelope order: sender, then recipient, then blind copy.
  EXPECT_THAT(r.sobre, ElementsAre("avisos@example.com", "ana@example.com", "oculto@example.com"));
  EXPECT_EQ(r.cabeceras.at("Subject"), "Factura de Begoña");
  EXPECT_EQ(r.cabeceras.at("From"), "Avisos <avisos@example.com>");
  EXPECT_EQ(r.cabeceras.count("Bcc") + r.cabeceras.count("Cc"), 0u);
  EXPECT_THAT(r.crudo, Not(HasSubstr("oculto")));
  EXPECT_THAT(r.html, HasSubstr("Hola Begoña, debe 12,50 €"));
  // The relative image path in the body comes out as an absolute address.
  EXPECT_THAT(r.html, HasSubstr("img src=\"http://www.example.com/web/logo.png\""));
  // The attachment arrives byte for byte, named from its nombre and IMAGEN_TIPO.
  EXPECT_EQ(r.adjuntos.at("factura.pdf"), std::string("%PDF\0\n\xff", 7));

  EXPECT_THAT(Estados(), ElementsAre("1|Ok|2026/03/10|10:00:00"));
  EXPECT_THAT(Detalles(), ElementsAre("1|W1|ana@example.com|2026/03/10|OK"));
  auto resul = Filas("select envio, resul from xm_maildeta")[0];
  EXPECT_THAT(resul, AllOf(HasSubstr("Factura de Begoña"), HasSubstr("factura.pdf")));
  // Success leaves the xm_maillog row untouched. Sending also leaves no temporary file behind.
  EXPECT_EQ(Maillog(1), "|");
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// The unsubscribe address is a campaign's: a single mail, a registration
// notice among them, goes without it whatever MAILBAJA holds.
TEST_F(MailsTest, ASingleMailNeverCarriesAnUnsubscribeAddress) {
  platform::ScopedVars baja{{"MAILBAJA"}};
  baja.Set("MAILBAJA", "https://baja.example.com/b?i=#IDENTI#&n=#NOMBRE#");
  Mail(1, DatosMail{});
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  procesa_mails();

  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  // Neither the mailer's arguments nor anything printed on the console carry the unsubscribe
  // option.
  EXPECT_THAT(llamadas[0].args, Not(Contains("-baja")));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("-baja")));
  EXPECT_THAT(Estados(), ElementsAre("1|Ok|2026/03/10|10:00:00"));
}

TEST_F(MailsTest, BodyFailuresAreRecordedAndTheMailStillGoesOut) {
  MailerReal();
  DatosMail sin_cuerpo;
  sin_cuerpo.cuerpo = "NOHAY";
  sin_cuerpo.adjunto1 = "factura";
  Mail(1, sin_cuerpo);
  DatosMail sin_texto;
  sin_texto.cuerpo = "VACIO";
  Mail(2, sin_texto);
  // A body row with size 0 and no text, so mail 2 gets the missing-text reason instead of the
  // missing-body one.
  Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1_SIZE) values ('W1', 'E1', 'VACIO', 0)");
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'E1', 'factura', 'pdf', 'x')");
  // A body file left by an earlier run under this process id never goes
  // out as a mail's body.
  platform::WriteTestFile(Temp("cuerpo_4120_1.htm"), "viejo");
  procesa_mails();

  EXPECT_EQ(Maillog(1), "Cuerpo asociado NOHAY no existe|ERROR");
  EXPECT_EQ(Maillog(2), "Cuerpo asociado VACIO con texto CASTELLANO no definido|ERROR");
  EXPECT_THAT(fake_.out(), HasSubstr("estado = 'ERROR' where identi = 2]"));
  // The mailer ran for the second and refused the missing body file; the
  // first, whose attachment was never written, was not handed to it.
  EXPECT_THAT(Detalles(), ElementsAre("1|W1|ana@example.com|2026/03/10|ERROR",
                                      "2|W1|ana@example.com|2026/03/10|ERROR"));
  EXPECT_THAT(servidor_->Mensajes(), IsEmpty());
  auto estados = Estados();
  ASSERT_EQ(estados.size(), 2u);
  // Both mails are closed ERROR with the fixture's date. The time is not checked here.
  EXPECT_THAT(estados[0], HasSubstr("1|ERROR|2026/03/10|"));
  EXPECT_THAT(estados[1], HasSubstr("2|ERROR|2026/03/10|"));
}

TEST_F(MailsTest, RefusedByTheServerTheMailIsStillOk) {
  MailerReal();
  DatosMail m;
  m.mail_para = "rechaza@example.com";
  Mail(1, m);
  Cuerpo("C1", "<p>Hola</p>\n");
  procesa_mails();

  // The refusal shows only in the detail row, whose resul carries the server's 550 reply. The mail
  // itself closes Ok, and its xm_maillog row stays untouched.
  EXPECT_THAT(Detalles(), ElementsAre("1|W1|rechaza@example.com|2026/03/10|ERROR"));
  EXPECT_THAT(Filas("select resul from xm_maildeta")[0], HasSubstr("550"));
  EXPECT_THAT(Estados()[0], HasSubstr("1|Ok|"));
  EXPECT_EQ(Maillog(1), "|");
}

// As written, the raw column went to the mailer as a file path: a mail
// naming /etc/passwd mailed that file out. Nor does the mail go out
// without it.
TEST_F(MailsTest, AnAttachmentNotWrittenForTheMailIsNeverSent) {
  MailerReal();
  DatosMail m;
  // Not a row of xm_adjunto, so nothing is written for it and the mail stops there, even though
  // folleto exists.
  m.adjunto1 = "/etc/passwd";
  m.adjunto2 = "folleto";
  Mail(1, m);
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'E1', 'folleto', 'txt', 'f')");
  procesa_mails();

  EXPECT_THAT(servidor_->Mensajes(), IsEmpty());
  // The reason names the column as it stood, and the temp-file check below shows that whatever was
  // written for the mail is removed.
  EXPECT_EQ(Maillog(1), "Error. Adjunto /etc/passwd inexistente|ERROR");
  EXPECT_THAT(Detalles(), ElementsAre("1|W1|ana@example.com|2026/03/10|ERROR"));
  EXPECT_THAT(Estados()[0], HasSubstr("1|ERROR|"));
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// A notice without the document it announces is worse than no notice: a
// mail whose attachment cannot be found or written is not sent, and its
// detail row says which attachment; the queue goes on.
TEST_F(MailsTest, AMailWhoseAttachmentIsNotWrittenDoesNotGoOut) {
  // One mail per case, each to its own address m<identi>, so the single call and each detail row
  // can be matched to their case. In the no-body case cargar_tmp never runs, so envia_mail falls
  // back to "no cargado" while xm_maillog keeps the body reason.
  struct Caso {
    const char* que;
    std::string cuerpo, adjunto1, adjunto2;
    std::string resul;    // of the detail row; empty: sent
    std::string maillog;  // situacion|estado
  } casos[] = {
      {"not found", "C1", "falta", "", "Error. Adjunto falta inexistente",
       "Error. Adjunto falta inexistente|ERROR"},
      {"the second not found", "C1", "folleto", "falta", "Error. Adjunto falta inexistente",
       "Error. Adjunto falta inexistente|ERROR"},
      {"cannot be written", "C1", "bloqueado", "@NINGUNO",
       "Error. Imposible abrir: " + Temp("bloqueado.pdf"),
       "Error. Imposible abrir: " + Temp("bloqueado.pdf") + "|ERROR"},
      {"never looked for: no body", "NOHAY", "@NINGUNO", "folleto",
       "Error. Adjunto folleto no cargado", "Cuerpo asociado NOHAY no existe|ERROR"},
      {"all written", "C1", "folleto", "mail_factura", "", "|"},
  };
  int identi = 0;
  for (const Caso& c : casos) {
    DatosMail m;
    m.mail_para = "m" + std::to_string(++identi) + "@example.com";
    m.cuerpo = c.cuerpo;
    m.adjunto1 = c.adjunto1;
    m.adjunto2 = c.adjunto2;
    Mail(identi, m);
  }
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'E1', 'folleto', 'txt', 'f'), ('W1', 'E1', 'mail_factura', 'pdf', 'm'), "
       "('W1', 'E1', 'bloqueado', 'pdf', 'b')");
  // Where its file would go stands something that is not ours to replace.
  std::filesystem::create_directories(Temp("bloqueado.pdf"));

  procesa_mails();

  // The test removes its own directory so the empty-temp check at the end is not hit by it.
  std::filesystem::remove(Temp("bloqueado.pdf"));
  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_THAT(llamadas[0].args, Contains("m5@example.com"));
  // The only call, the fifth mail's, carried both attachments.
  EXPECT_EQ(AdjuntoRecibido(1, "folleto.txt"), "f");
  EXPECT_EQ(AdjuntoRecibido(1, "mail_factura.pdf"), "m");
  identi = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    std::string id = std::to_string(++identi);
    auto detalle = Filas("select email, estado, envio, resul from xm_maildeta where identimail = " + id);
    std::string para = "m" + id + "@example.com";
    EXPECT_THAT(detalle, ElementsAre(c.resul.empty() ? para + "|OK|envio 1\nO'Brien|resul 1\n"
                                                     : para + "|ERROR||" + c.resul));
    EXPECT_THAT(Filas("select estado from xm_mail where identi = " + id),
                ElementsAre(c.resul.empty() ? "Ok" : "ERROR"));
    EXPECT_EQ(Maillog(identi), c.maillog);
    if (!c.resul.empty()) {
      EXPECT_THAT(fake_.out(), HasSubstr("Mail " + id + " no enviado: " + c.resul + "\n"));
    }
  }
  // Every mail, sent or refused, cleared its in-progress row.
  EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// A mail handed to the mailer by a run that did not close it is closed by
// the next run, never sent again: as that run would have closed it when its
// outcome was written, 'ERROR' with a detail row saying so when not.
TEST_F(MailsTest, AMailAnInterruptedRunHandedToTheMailerIsNeverSentAgain) {
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  for (int id : {1, 2, 3, 4}) {
    DatosMail m;
    m.mail_para = "m" + std::to_string(id) + "@example.com";
    Mail(id, m);
  }
  // Sent by an earlier run, outcome written: to close 'Ok', and 'ERROR'.
  // Rows of a version that wrote no signature are taken as they are.
  Exec("insert into xq_envio_curso (tipo, idenvio, idconta, idlogmail, estado, fallo) values "
       "('M', 2, 0, NULL, 'OK', 0), ('M', 3, 0, NULL, 'ERROR', 1)");
  // The throw stops procesa_mails during mail 1, so mails 2 to 4 are never reached in this run.
  lento_->antes_ = [] { throw 1; };  // the run ends while mail 1's mailer runs
  EXPECT_THROW(procesa_mails(), int);
  // Only mail 1 gained a row, left at 'Enviando'. The rows of mails 2 and 3 are still those
  // inserted above.
  EXPECT_THAT(Filas("select tipo, idenvio, estado from xq_envio_curso order by idenvio"),
              ElementsAre("M|1|Enviando", "M|2|OK", "M|3|ERROR"));

  lento_->antes_ = nullptr;
  fake_.ClearOutput();
  // Second run: mail 1 has an unknown outcome and closes ERROR with an interrupted detail row;
  // mail 2 closes Ok and mail 3 closes ERROR from their written outcomes. Rows without a signature
  // count as the same mail, so only mail 4 reaches the mailer.
  procesa_mails();

  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_THAT(llamadas[0].args, Contains("m4@example.com"));
  EXPECT_THAT(Filas("select identi, estado from xm_mail order by identi"),
              ElementsAre("1|ERROR", "2|Ok", "3|ERROR", "4|Ok"));
  EXPECT_THAT(Filas("select identimail, email, estado, resul from xm_maildeta order by identi"),
              ElementsAre("1|m1@example.com|ERROR|Interrumpido: estado desconocido",
                          "4|m4@example.com|OK|resul 1\n"));
  // Closing each mail removed its in-progress row.
  EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
  EXPECT_THAT(fake_.out(),
              AllOf(HasSubstr("Mail 1 interrumpido con estado desconocido: no se envia de nuevo\n"),
                    HasSubstr("Mail 2 ya enviado por una ejecucion interrumpida: no se envia de "
                              "nuevo\n")));
}

// The application may delete a mail an interrupted run handed to the
// mailer and give its key to a new one (the embedded engine reuses the
// highest key deleted): the new one is sent like any other.
TEST_F(MailsTest, ANewMailUnderTheKeyOfAnInterruptedOneIsSent) {
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  // Queues a different mail, with another address, under the interrupted one's identi 1.
  auto nuevo = [this] {
    DatosMail m;
    m.mail_para = "nuevo@example.com";
    Mail(1, m);
  };
  // Deletes both the queue row and its xm_maillog row, as the application would.
  auto borra = [this] { Exec("delete from xm_mail; delete from xm_maillog"); };
  struct Caso {
    const char* nombre;
    std::function<void()> entre;  // the application and the new start
    size_t mensajes;
    const char* detalle;
    const char* estado;
  } casos[] = {
      {"borrado y otro con su identi",
       [&] {
         borra();
         nuevo();
         Arranque();
       },
       1, "1|nuevo@example.com|OK|resul 1\n", "Ok"},
      {"borrado antes del arranque y otro despues",
       [&] {
         borra();
         Arranque();
         nuevo();
       },
       1, "1|nuevo@example.com|OK|resul 1\n", "Ok"},
      // The same mail is never sent again.
      {"el mismo", [&] { Arranque(); }, 0, "1|viejo@example.com|ERROR|Interrumpido: estado "
       "desconocido", "ERROR"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each case starts from empty mail tables, then interrupts a run on the old mail, leaving its
    // in-progress row.
    borra();
    Exec("delete from xm_maildeta");
    DatosMail viejo;
    viejo.mail_para = "viejo@example.com";
    Mail(1, viejo);
    lento_->antes_ = [] { throw 1; };  // the run ends while its mailer runs
    EXPECT_THROW(procesa_mails(), int);
    lento_->antes_ = nullptr;
    c.entre();
    // Only the second run's calls are counted against mensajes.
    OlvidaLlamadas();

    procesa_mails();

    EXPECT_EQ(Llamadas().size(), c.mensajes);
    EXPECT_THAT(Filas("select identimail, email, estado, resul from xm_maildeta"),
                ElementsAre(c.detalle));
    EXPECT_THAT(Filas("select estado from xm_mail"), ElementsAre(c.estado));
    EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
  }
}

// As written, an apostrophe in a value broke the statements it went into.
TEST_F(MailsTest, HostileValuesStayText) {
  MailerReal();
  DatosMail m;
  m.mail_de = "o'neil@example.com";
  m.mail_para = "o'brien@example.com";
  m.mail_cco = "`touch${IFS}cco`@example.com";
  m.asunto = "it's #NOMBRE# $(touch asunto) `touch asunto2`";
  // busca_cuerpo doubles the quote through q, so the body named with an apostrophe is still found.
  m.cuerpo = "C'1";
  m.valores = "D'Arcy; touch valor";
  Mail(1, m);
  Cuerpo("C'1", "<p>#NOMBRE#</p>\n");
  procesa_mails();

  auto recibidos = servidor_->Mensajes();
  ASSERT_EQ(recibidos.size(), 1u);
  EXPECT_THAT(recibidos[0].sobre, ElementsAre("o'neil@example.com", "o'brien@example.com",
                                              "`touch${IFS}cco`@example.com"));
  // The subject keeps every character, with only #NOMBRE# replaced by the value.
  EXPECT_EQ(recibidos[0].cabeceras.at("Subject"),
            "it's D'Arcy; touch valor $(touch asunto) `touch asunto2`");
  EXPECT_THAT(Detalles(), ElementsAre("1|W1|o'brien@example.com|2026/03/10|OK"));
  EXPECT_THAT(Estados()[0], HasSubstr("1|Ok|"));
  // None of the files named by the touch texts appear in the work or temp directory.
  for (const char* f : {"cco", "asunto", "asunto2", "valor"}) {
    EXPECT_FALSE(std::filesystem::exists(Trabajo(f))) << f;
    EXPECT_FALSE(std::filesystem::exists(Temp(f))) << f;
  }
}

TEST_F(MailsTest, ANulByteClosesTheMailWithoutSendingIt) {
  DatosMail m;
  // The cast keeps the bytes as text, so the stored value holds a nul. fila_con_nul sees it before
  // anything is sent.
  Mail(1, m, "cast(X'416E6100272978' as text)");
  Mail(2, m);
  Cuerpo("C1", "<p>Hola</p>\n");
  procesa_mails();

  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  // Mail 1 is closed ERROR with no detail row and a single log line, and mail 2 is still sent.
  EXPECT_THAT(Estados(), ElementsAre("1|ERROR|2026/03/10|10:00:00", "2|Ok|2026/03/10|10:00:00"));
  EXPECT_THAT(Detalles(), ElementsAre("2|W1|ana@example.com|2026/03/10|OK"));
  EXPECT_THAT(LineasLog(), ElementsAre("Mail 1: un valor contiene un caracter nulo"));
}

TEST_F(MailsTest, MissingResultFilesAreRecordedAndTheQueueGoesOn) {
  DatosMail m;
  m.mail_para = "sinficheros@example.com";
  // For this address no result file can be opened after the mailer runs.
  Mail(1, m);
  DatosMail bien;
  Mail(2, bien);
  Cuerpo("C1", "<p>Hola</p>\n");
  procesa_mails();

  EXPECT_THAT(fake_.out(), HasSubstr("Imposible abrir: " + Temp("envio.txt") + "\n"));
  auto detalles = Filas("select identimail, estado, envio, resul from xm_maildeta order by identi");
  ASSERT_EQ(detalles.size(), 2u);
  // Both missing files are recorded in place of the results, yet mail 1 still closes Ok and mail 2
  // goes on to get its own call's results.
  EXPECT_EQ(detalles[0], "1|ERROR|Imposible abrir: " + Temp("envio.txt") +
                             "|Imposible abrir: " + Temp("resul.txt"));
  EXPECT_EQ(detalles[1], "2|OK|envio 2\nO'Brien|resul 2\n");
  EXPECT_THAT(Estados(), ElementsAre("1|Ok|2026/03/10|10:00:00", "2|Ok|2026/03/10|10:00:00"));
}

TEST_F(MailsTest, MoreFieldsThanTheTableHoldsAreLeftAsTheyStand) {
  std::string campos, valores;
  // 41 names, C0 to C40. carga_campos stores n = 0 to 39, and at n = 40 it logs and stops. So
  // #C40# stays in the subject, and no "Valores 40" line is printed.
  for (int i = 0; i <= 40; ++i) {
    campos += (i ? "~C" : "C") + std::to_string(i);
    valores += (i ? "~v" : "v") + std::to_string(i);
  }
  DatosMail m;
  m.campos = campos;
  m.valores = valores;
  m.asunto = "#C0# #C39# #C40#";
  Mail(1, m);
  Cuerpo("C1", "<p>Hola</p>\n");
  procesa_mails();

  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_THAT(llamadas[0].args, Contains("v0 v39 #C40#"));
  EXPECT_THAT(fake_.out(), Not(HasSubstr("Valores 40 ")));
  EXPECT_THAT(LineasLog(), ElementsAre("Mail 1: mas de 40 campos, [C40] y los siguientes no se "
                                       "sustituyen"));
}

// A key that is not a number cannot go unquoted into the closing update.
TEST_F(MailsTest, ANonNumericKeyIsReportedOnceAndLeftAlone) {
  // Recreated with a TEXT identi so that a non-numeric key can be stored at all.
  Exec("drop table xm_mail");
  Exec("create table xm_mail (identi TEXT, web TEXT, mail_de TEXT, mail_para TEXT, mail_cco TEXT, "
       "asunto TEXT, cuerpo TEXT, adjunto1 TEXT, adjunto2 TEXT, adjunto3 TEXT, campos TEXT, "
       "valores TEXT, estado TEXT, fecha TEXT, hora TEXT)");
  Exec("insert into xm_mail (identi, mail_para, estado) values ('1 or 1=1', 'a@example.com', "
       "'Pendiente')");
  procesa_mails();
  // The second pass shows avisa_una_vez writing the notice only once, while the row stays
  // Pendiente.
  procesa_mails();

  EXPECT_THAT(Llamadas(), IsEmpty());
  EXPECT_THAT(LineasLog(), ElementsAre("Mail con identi no numerico [1 or 1=1]: no se trata"));
  EXPECT_THAT(Filas("select estado from xm_mail"), ElementsAre("Pendiente"));
  Exec("drop table xm_mail");  // the schema's own comes back for the next test
}

TEST_F(MailsTest, SessionsCarrySeveralMailsEachWithItsOwnFilesThroughARetry) {
  InstalaMailerSesion();
  // Two connections, so procesa_mails hands mails to a Despacho and closes each when its outcome
  // comes back.
  mail_vars_.Set("MAILCONEX", "2");
  struct Caso {
    std::string para, adjunto1, adjunto2;
  } casos[] = {
      {"a@x.es", "folleto", "@NINGUNO"},
      {"temporal1@x.es", "factura", "@NINGUNO"},
      {"b@x.es", "falta", "@NINGUNO"},  // not sent: its attachment is missing
      {"c@x.es", "folleto", "factura"},
  };
  int identi = 0;
  for (const Caso& c : casos) {
    DatosMail m;
    m.mail_para = c.para;
    m.adjunto1 = c.adjunto1;
    m.adjunto2 = c.adjunto2;
    Mail(++identi, m);
  }
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>\n");
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'E1', 'folleto', 'txt', 'f'), ('W1', 'E1', 'factura', 'pdf', 'm')");

  procesa_mails();

  EXPECT_THAT(Filas("select identi, estado from xm_mail order by identi"),
              ElementsAre("1|Ok", "2|Ok", "3|ERROR", "4|Ok"));
  auto detalles = Filas("select identimail, email, estado, resul from xm_maildeta order by "
                        "identimail");
  ASSERT_EQ(detalles.size(), 4u);
  // The second mail went through on a second attempt, and the retry again carried its attachment.
  EXPECT_THAT(detalles[1], AllOf(HasSubstr("2|temporal1@x.es|OK|"), HasSubstr("Intentos: 2\n")));
  EXPECT_THAT(detalles[2], HasSubstr("3|b@x.es|ERROR|"));
  // What each call carried, found by its address.
  auto llamadas = Llamadas();
  ASSERT_EQ(llamadas.size(), 4u);
  std::map<std::string, std::vector<int>> por_destino;
  for (size_t n = 0; n < llamadas.size(); ++n) {
    EXPECT_NE(llamadas[n].sesion, "");
    // args[3] holds the recipient, and each address maps to its call numbers counted from 1, as
    // AdjuntoRecibido expects.
    por_destino[llamadas[n].args[3]].push_back(static_cast<int>(n) + 1);
  }
  ASSERT_EQ(por_destino["temporal1@x.es"].size(), 2u);
  for (int n : por_destino["temporal1@x.es"]) EXPECT_EQ(AdjuntoRecibido(n, "factura.pdf"), "m");
  EXPECT_EQ(AdjuntoRecibido(por_destino["a@x.es"][0], "folleto.txt"), "f");
  EXPECT_EQ(AdjuntoRecibido(por_destino["c@x.es"][0], "folleto.txt"), "f");
  EXPECT_EQ(AdjuntoRecibido(por_destino["c@x.es"][0], "factura.pdf"), "m");
  // Attachments never cross between mails: the first mail's call has no factura.
  EXPECT_EQ(AdjuntoRecibido(por_destino["a@x.es"][0], "factura.pdf"), std::nullopt);
  EXPECT_THAT(Filas("select count(*) from xq_envio_curso"), ElementsAre("0"));
  EXPECT_THAT(Filas("select count(*) from xq_reclamo"), ElementsAre("0"));
  // Every per-mail directory under Temp() is left empty once its mail is closed.
  for (const auto& e : std::filesystem::directory_iterator(Temp())) {
    if (e.is_directory()) {
      EXPECT_TRUE(std::filesystem::is_empty(e.path())) << e.path();
    }
  }
}

}  // namespace
}  // namespace qel::mail
