/*
 * Tests for procesa_envios, which sends campaigns from xm_envios. Each test seeds the shared test
 * database through the fixture's helpers: campaign row, list, contacts, body, attachments and
 * field definitions. It then runs the service once or twice and checks several results: the
 * recorded mailer calls, the run record in xm_logmail, the per-contact rows in xm_logmaildeta, the
 * campaign's estado and what is left in the temp directory. Interruption tests throw from the
 * lento_ hook just before a mailer call, advance the fake clock and run again, so resumption
 * through xq_envio_curso can be checked. The session fixture at the end puts several messages in
 * flight, governed by MAILCONEX, MAILREINT and MAILRITMO.
 */
#include "mail/campanas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mail/despacho.h"
#include "mail/extraccion.h"
#include "mail/mails.h"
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

// Defaults for one xm_envios row. CampanaSencilla builds the list, body and attachment these names
// point at, so a test changes a field here only together with the data it refers to.
struct DatosCampana {
  std::string identi = "1";
  std::string nombre = "Primavera";
  std::string mail_de = "remite@example.com";
  std::string lista = "L1";
  // Subject n is used for contacts of idioma n. The first subject repeats #NOMBRE# because only
  // its first occurrence is replaced: contact Ana gets "Hola Ana, #NOMBRE#".
  std::vector<std::string> asuntos = {"Hola #NOMBRE#, #NOMBRE#", "Hello #NOMBRE#"};
  std::string adjunto1 = "folleto";
  // "@NINGUNO" leaves an attachment slot empty, so no -attach goes to the mailer for it.
  std::string adjunto2 = "@NINGUNO";
  std::string adjunto3 = "@NINGUNO";
  std::string cuerpo = "C1";
};

// Every byte value, over more than two 4,000-byte pieces.
std::string Binario() {
  // 10000 bytes give the attachment more than two pieces of the size named above.
  std::string b;
  // Because 7 is odd, (i * 7) & 0xff runs through all 256 values in each 256 steps. For example, i
  // = 37 gives 259 & 255 = 3.
  for (int i = 0; i < 10000; ++i) b.push_back(static_cast<char>((i * 7) & 0xff));
  return b;
}

// Builds an SQL blob literal X'..' with two uppercase hex digits per byte, high nibble first: byte
// 0xAB becomes "AB". This lets any byte, NUL included, reach IMAGEN intact.
std::string Hex(const std::string& b) {
  static const char* d = "0123456789ABCDEF";
  std::string h = "X'";
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h + "'";
}

// The helpers write rows for web W1 and empresa E1 only, through Exec, and quote every text value
// with Q. The checks read back through Filas, Llamadas and the temp helpers of PruebaMail.
class CampanasTest : public prueba::PruebaMail {
 public:
  using PruebaMail::Exec;
  using PruebaMail::Arranque;
  // The values go in by position, with no column list. Their order must therefore follow the
  // table's columns: key, web, empresa, name, two fixed texts, sender, 'Pendiente', list, eight
  // subjects, three attachments, body and two empty trailing values.
  void Campana(const DatosCampana& c) {
    std::string asuntos;
    // The loop always writes exactly eight subjects. Subjects past c.asuntos' size are written as
    // empty strings, and entries beyond the eighth are ignored.
    for (size_t i = 0; i < 8; ++i) asuntos += ", " + Q(i < c.asuntos.size() ? c.asuntos[i] : "");
    Exec("insert into xm_envios values (" + c.identi + ", 'W1', 'E1', " + Q(c.nombre) +
         ", 'd', 'u', " + Q(c.mail_de) + ", 'Pendiente', " + Q(c.lista) + asuntos + ", " +
         Q(c.adjunto1) + ", " + Q(c.adjunto2) + ", " + Q(c.adjunto3) + ", " + Q(c.cuerpo) +
         ", '', '')");
  }
  // Writes the list header with its estado and then one xm_listas_rela row per entry. orden is the
  // entry's 1-based position, so duplicates such as {5, 7, 5, 9} are kept as separate rows.
  void Lista(const std::string& lista, const std::string& estado, const std::vector<int>& rela) {
    Exec("insert into xm_listas (web, empresa, lista, descripcion, estado) values ('W1', 'E1', " +
         Q(lista) + ", 'd', " + Q(estado) + ")");
    // Inserted back to front: the order is the column orden, not the rows'.
    for (size_t i = rela.size(); i-- > 0;) {
      Exec("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) values ('W1', "
           "'E1', " + Q(lista) + ", " + std::to_string(i + 1) + ", " +
           std::to_string(rela[i]) + ")");
    }
  }
  // Every contact gets activo 'S', apellidos 'Ruiz' and cargo 'jefa'. idioma is free text, so
  // tests can pass values outside the subject range.
  void Contacto(int id, const std::string& nombre, const std::string& email,
                const std::string& idioma, const std::string& campo1 = "") {
    Exec("insert into xm_contactos (identi, web, grupo, empresa, nombre, apellidos, cargo, "
         "email, activo, idioma, campo1) values (" + std::to_string(id) + ", 'W1', 'G', 'E1', " +
         Q(nombre) + ", 'Ruiz', 'jefa', " + Q(email) + ", 'S', " + Q(idioma) + ", " + Q(campo1) +
         ")");
  }
  // The *_SIZE columns are byte counts from std::string::size, so multibyte letters count twice.
  // The service decides whether a text exists by its size: the failure case that zeroes
  // TEXTO1_SIZE errors even though TEXTO1 still holds text.
  void Cuerpo(const std::string& nombre, const std::string& texto1, const std::string& texto2 = "") {
    Exec("insert into xm_cuerpo (web, empresa, nombre, descripcion, TEXTO1, TEXTO2, "
         "TEXTO1_SIZE, TEXTO2_SIZE) values ('W1', 'E1', " + Q(nombre) + ", 'd', " + Q(texto1) +
         ", " + Q(texto2) + ", " + std::to_string(texto1.size()) + ", " +
         std::to_string(texto2.size()) + ")");
  }
  // IMAGEN_SIZE is the byte length of datos, and IMAGEN is written as a hex blob so binary data
  // goes in unchanged.
  void Adjunto(const std::string& nombre, const std::string& tipo, const std::string& datos) {
    Exec("insert into xm_adjunto (web, empresa, nombre, descripcion, IMAGEN_TIPO, IMAGEN_SIZE, "
         "IMAGEN) values ('W1', 'E1', " + Q(nombre) + ", 'd', " + Q(tipo) + ", " +
         std::to_string(datos.size()) + ", " + Hex(datos) + ")");
  }
  // Each name becomes one company field with orden starting at 1. The tests accept 31 definitions
  // and reject 32.
  void Campos(const std::vector<std::string>& nombres) {
    for (size_t i = 0; i < nombres.size(); ++i) {
      Exec("insert into xm_definecampos (web, empresa, nombre, orden) values ('W1', 'E1', " +
           Q(nombres[i]) + ", " + std::to_string(i + 1) + ")");
    }
  }
  // A campaign whose list, body and three contacts are all in place.
  void CampanaSencilla(const DatosCampana& c = {}) {
    // The default attachment "folleto" of type pdf matches DatosCampana's adjunto1, so the
    // campaign finds it.
    Campana(c);
    Lista(c.lista, "S", {1, 2, 3});
    Cuerpo(c.cuerpo, "Hola #NOMBRE#\n");
    for (int id : {1, 2, 3}) Contacto(id, "N" + std::to_string(id), "c" + std::to_string(id) + "@x.es", "1");
    Adjunto("folleto", "pdf", "PDF");
  }
  // Returns "?" when no campaign has that key, which is how the tests see a deleted campaign.
  std::string Estado(const std::string& identi = "1") {
    auto f = Filas("select estado from xm_envios where identi = " + identi);
    return f.empty() ? "?" : f[0];
  }
  // Lets tests set or unset MAILBAJA through Set for the length of the fixture.
  platform::ScopedVars baja_{{"MAILBAJA"}};
  // Returns the newest run record as situacion|nenvios|nok|nbad, or "?" when there is none.
  std::string RunRecord() {
    auto f = Filas("select situacion, nenvios, nok, nbad from xm_logmail order by identi desc");
    return f.empty() ? "?" : f[0];
  }
};

TEST_F(CampanasTest, SendsOnePersonalisedMessagePerDistinctContact) {
  DatosCampana c;
  // Subject 3 is empty, so contact 7 (idioma 3) falls back to subject 1. Subject 2 uses the
  // company field #CIUDAD#.
  c.asuntos = {"Hola #NOMBRE#, #NOMBRE#", "Hello #NOMBRE# #CIUDAD#", ""};
  Campana(c);
  // Contact 5 appears twice, yet it gets one message: three calls for four list rows.
  Lista("L1", "S", {5, 7, 5, 9});
  // CIUDAD, the first defined field, takes its value from telefono. Contact 5 has none, so subject
  // 2 becomes "Hello Íñigo " with a trailing blank.
  Campos({"CIUDAD", "TALLA"});
  // TEXTO1 and TEXTO2 serve languages 1 and 2. Contact 5 (idioma 2) gets TEXTO2, and contact 9
  // (idioma 99) gets TEXTO1. The ../img/ sources are rewritten to absolute addresses, and the last
  // line keeps its missing newline.
  Cuerpo("C1",
         "<p>Hola #NOMBRE#, #NOMBRE# (#EMAIL#, #IDIOMA#) de #CIUDAD#</p>\n"
         "<img src=\"../img/logo.png\"><img src=\"../img/pie.png\">\n"
         "sin salto",
         "<p>Hello #NOMBRE#</p>");
  Contacto(5, "Íñigo", "Inigo@Example.COM", "2");
  Contacto(7, "Ana", "ana@example.com", "3");  // subject 3 empty: subject 1
  Contacto(9, "Zoë", "zoe@example.com", "99");  // outside 1-8: language 1
  // The fields beyond the fixed ones take the contact's own positions.
  Exec("update xm_contactos set telefono = 'Lugo' where identi = 9");
  Adjunto("folleto", "pdf", Binario());

  // One call sends every pending campaign, and this test has one.
  procesa_envios();

  auto ll = Llamadas();
  ASSERT_EQ(ll.size(), 3u);
  std::string programa = Trabajo("basico/dizuvorodar");
  // Argument order: sender, recipient, subject, then the body file written in the temp directory,
  // then each attachment named nombre.tipo.
  EXPECT_THAT(ll[0].args, ElementsAre("-from", "remite@example.com", "-to", "inigo@example.com",
                                      "-subject", "Hello Íñigo ", "-descri",
                                      Temp("cuerpo_4120_0.htm"), "-attach",
                                      Temp("folleto.pdf")));
  EXPECT_EQ(ll[0].cuerpo, "<p>Hello Íñigo</p>");
  EXPECT_EQ(ll[1].args[5], "Hola Ana, #NOMBRE#");
  EXPECT_EQ(ll[2].args[3], "zoe@example.com");
  EXPECT_EQ(ll[2].cuerpo,
            "<p>Hola Zoë, #NOMBRE# (zoe@example.com, 99) de Lugo</p>\n"
            "<img src=\"http://www.example.com/web/img/logo.png\">"
            "<img src=\"http://www.example.com/web/img/pie.png\">\n"
            "sin salto");
  // The mailer runs with TEMP pointing at the temp directory and TMP unset.
  EXPECT_EQ(ll[0].temp_tmp, "TEMP[" + Temp() + "] TMP[(unset)]");
  // The same binary attachment reaches the first and third messages byte for byte.
  EXPECT_EQ(AdjuntoRecibido(1, "folleto.pdf"), Binario());
  EXPECT_EQ(AdjuntoRecibido(3, "folleto.pdf"), Binario());
  // The service log shows the mailer's exit code and the command with quoted values. The double
  // blank before -attach is part of the expected text.
  EXPECT_THAT(fake_.out(),
              HasSubstr("Ejecuta: rc=0 [" + programa +
                        " -from remite@example.com -to inigo@example.com -subject \"Hello "
                        "Íñigo \" -descri \"" + Temp("cuerpo_4120_0.htm") + "\"  -attach \"" +
                        Temp("folleto.pdf") + "\" ]\n"));

  // The fake clock has not moved during the run, so tiempo is 00:00:00. All three messages count
  // as sent and none failed.
  EXPECT_THAT(Filas("select web, empresa, nombre, fecha, hora, tiempo, situacion, nenvios, nok, "
                    "nbad from xm_logmail"),
              ElementsAre("W1|E1|Primavera|2026/03/10|10:00:00|00:00:00|Ok|3|3|0"));
  auto id = Filas("select identi from xm_logmail")[0];
  // One detail row per distinct contact, in list order. envio and resul hold the texts of the
  // mailer's result files, and their apostrophes are kept as they are.
  EXPECT_THAT(Filas("select idlogmail, idconta, email, fecha, hora, estado, envio, resul from "
                    "xm_logmaildeta order by identi"),
              ElementsAre(id + "|5|inigo@example.com|2026/03/10|10:00:00|OK|envio 1\nO'Brien|"
                               "resul 1\n",
                          id + "|7|ana@example.com|2026/03/10|10:00:00|OK|envio 2\nO'Brien|"
                               "resul 2\n",
                          id + "|9|zoe@example.com|2026/03/10|10:00:00|OK|envio 3\nO'Brien|"
                               "resul 3\n"));
  // Closing sets the campaign to Ok and stamps it with the run's time.
  EXPECT_THAT(Filas("select estado, fecha, hora from xm_envios"),
              ElementsAre("Ok|2026/03/10|10:00:00"));
  // Body files and attachments are removed after the campaign.
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// What the run record and the campaign show for each way a campaign fails.
TEST_F(CampanasTest, FailuresEndTheCampaignAsTheyShould) {
  // One failure scenario: the change applied after CampanaSencilla, the expected number of mailer
  // calls, the estado and the run record.
  struct Caso {
    const char* nombre;
    std::function<void(CampanasTest&)> prepara;
    int mensajes;
    const char* estado;
    const char* registro;  // situacion|nenvios|nok|nbad
  } casos[] = {
      {"lista ausente", [](CampanasTest& t) { t.Exec("delete from xm_listas"); }, 3, "Ok",
       "Ok|3|3|0"},
      {"lista no S", [](CampanasTest& t) { t.Exec("update xm_listas set estado = 'N'"); }, 3,
       "Ok", "Ok|3|3|0"},
      {"cuerpo ausente", [](CampanasTest& t) { t.Exec("delete from xm_cuerpo"); }, 0, "ERROR",
       "Error. Cuerpo asociado C1 no existe|0|0|0"},
      {"cuerpo sin texto 1", [](CampanasTest& t) { t.Exec("update xm_cuerpo set TEXTO1_SIZE = 0"); },
       0, "ERROR", "Error. Cuerpo asociado C1 con texto CASTELLANO no definido|0|0|0"},
      {"adjunto ausente", [](CampanasTest& t) { t.Exec("delete from xm_adjunto"); }, 0, "ERROR",
       "Error. Adjunto folleto inexistente|0|0|0"},
      {"ultimo contacto ausente", [](CampanasTest& t) { t.Exec("delete from xm_contactos where identi = 3"); },
       2, "ERROR", "Error. Cuerpo asociado C1 no existe|2|2|0"},
      {"mailer rechaza uno",
       [](CampanasTest& t) { t.Exec("update xm_contactos set email = 'falla@x.es' where identi = 2"); },
       3, "Ok", "Ok|3|2|1"},
      {"sin ficheros de resultado",
       [](CampanasTest& t) { t.Exec("update xm_contactos set email = 'sinficheros@x.es' where identi = 1"); },
       3, "Ok", "Ok|3|2|1"},
      {"31 campos", [](CampanasTest& t) { t.Campos(std::vector<std::string>(31, "F")); }, 3, "Ok",
       "Ok|3|3|0"},
      {"32 campos", [](CampanasTest& t) { t.Campos(std::vector<std::string>(32, "F")); }, 0,
       "ERROR", "Error. Superado numero maximo de inombre (40)|0|0|0"},
  };
  // Every case starts from a reset database and from a fresh call log and service output, so
  // counts from earlier cases do not add up.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Reinicia resets the shared database, so the loop must seed it again for every case.
    qel::prueba::BaseCompartida::Get().Reinicia();
    // Deleting the registro_ files together with ClearOutput keeps Llamadas and fake_.out() to
    // this case's run.
    std::filesystem::remove(registro_);
    std::filesystem::remove(registro_ + ".n");
    fake_.ClearOutput();
    CampanaSencilla();
    // The change comes after the seeding, so every case alters a campaign that would otherwise
    // succeed.
    c.prepara(*this);

    procesa_envios();

    // The cases show that a missing or non-'S' list header does not stop sending. A missing body,
    // a missing body text or a missing attachment ends the campaign before any message. A contact
    // missing at the end ends it after the earlier messages, whose counts stay in the record.
    EXPECT_EQ(Llamadas().size(), static_cast<size_t>(c.mensajes));
    EXPECT_EQ(Estado(), c.estado);
    EXPECT_EQ(RunRecord(), c.registro);
    EXPECT_THAT(FicherosTemp(), IsEmpty());
  }
}

TEST_F(CampanasTest, MissingResultFilesAreRecordedAndTheQueueGoesOn) {
  // Campaign 2 below shares list L1, the body and the contacts, so contact 2 is mailed by both
  // campaigns.
  CampanaSencilla();
  // With this address the test mailer leaves no envio.txt or resul.txt. Each such message is
  // recorded as failed, and its campaign still closes Ok.
  Exec("update xm_contactos set email = 'sinficheros@x.es' where identi = 2");
  DatosCampana otra;
  otra.identi = "2";
  Campana(otra);

  procesa_envios();

  EXPECT_THAT(fake_.out(), HasSubstr("Imposible abrir: " + Temp("envio.txt") + "\n"));
  std::string fallido = "2|ERROR|Imposible abrir: " + Temp("envio.txt") +
                        "|Imposible abrir: " + Temp("resul.txt");
  // Two rows for contact 2, one per campaign, each naming the file that could not be opened.
  EXPECT_THAT(Filas("select idconta, estado, envio, resul from xm_logmaildeta where idconta = 2"),
              ElementsAre(fallido, fallido));
  // Three contacts times two campaigns: the failure does not stop the queue.
  EXPECT_EQ(Llamadas().size(), 6u);
  EXPECT_EQ(Estado("1"), "Ok");
  EXPECT_EQ(Estado("2"), "Ok");
}

// More fields than the table holds used to end the whole service: now only
// that campaign fails, and the next one is sent.
TEST_F(CampanasTest, TooManyFieldsFailOnlyThatCampaign) {
  CampanaSencilla();
  Campos(std::vector<std::string>(32, "F"));
  // Campaign 2 belongs to empresa E2, which has no field definitions, so only campaign 1 exceeds
  // the limit. Its list L2 has no rows.
  Exec("insert into xm_envios (identi, web, empresa, nombre, mail_de, estado, lista, asunto1, "
       "adjunto1, adjunto2, adjunto3, cuerpo) select 2, 'W1', 'E2', 'Otra', '', 'Pendiente', "
       "'L2', 'x', '', '@NINGUNO', '@NINGUNO', 'C2'");
  // Campaign 2's body is C2 under E2, with a one-byte TEXTO1.
  Exec("insert into xm_cuerpo (web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values ('W1', 'E2', "
       "'C2', 'b', 1)");

  procesa_envios();

  // The limit error goes to the service output, and the loop goes on to the next campaign.
  EXPECT_THAT(fake_.out(), HasSubstr("Superado numero maximo de inombre (40)\n"));
  EXPECT_EQ(Estado("1"), "ERROR");
  EXPECT_EQ(Estado("2"), "Ok");
}

TEST_F(CampanasTest, HostileValuesStayText) {
  DatosCampana c;
  // Apostrophes and shell substitutions appear in each value that reaches a statement or the
  // mailer's command line.
  c.nombre = "O'Neil $(touch trampa1) `touch trampa2`";
  c.asuntos = {"It's #NOMBRE# $(touch trampa3) `touch trampa4`"};
  c.mail_de = "o'brien@example.com";
  c.lista = "L'1";
  c.cuerpo = "C'1";
  // The attachment name holds a path, an apostrophe and a control byte. Its type "p/df" holds a
  // slash.
  c.adjunto1 = "../../x/mal'o\x01";
  // envio.txt is a name the service itself reads back as a result file, so this attachment must be
  // renamed.
  c.adjunto2 = "envio";
  Campana(c);
  Lista(c.lista, "S", {1});
  Cuerpo(c.cuerpo, "Hola #NOMBRE#");
  Contacto(1, "D'Arcy $(touch trampa5)", "o'brien@example.com", "1");
  Adjunto(c.adjunto1, "p/df", "uno");
  Adjunto("envio", "txt", "dos");
  // The working directory becomes Trabajo(), where the trampa checks look for files a shell would
  // have created.
  std::filesystem::current_path(Trabajo());

  procesa_envios();

  auto ll = Llamadas();
  ASSERT_EQ(ll.size(), 1u);
  // Each value arrives as one intact argument. The subject's #NOMBRE# takes the contact name
  // literally, substitutions included.
  EXPECT_THAT(ll[0].args, ElementsAre("-from", "o'brien@example.com", "-to",
                                      "o'brien@example.com", "-subject",
                                      "It's D'Arcy $(touch trampa5) $(touch trampa3) `touch "
                                      "trampa4`",
                                      "-descri", Temp("cuerpo_4120_0.htm"), "-attach",
                                      Temp("_.._.._x_mal'o_.p_df"), "-attach",
                                      Temp("adjunto_envio.txt")));
  EXPECT_EQ(AdjuntoRecibido(1, "_.._.._x_mal'o_.p_df"), "uno");
  EXPECT_EQ(AdjuntoRecibido(1, "adjunto_envio.txt"), "dos");
  EXPECT_EQ(Estado(), "Ok");
  EXPECT_EQ(RunRecord(), "Ok|1|1|0");
  // The run record keeps the campaign name with its apostrophe.
  EXPECT_THAT(Filas("select nombre from xm_logmail"), ElementsAre(c.nombre));
  EXPECT_THAT(Filas("select email from xm_logmaildeta"), ElementsAre("o'brien@example.com"));
  // No substitution ran anywhere, because none of these files exists.
  for (const char* t : {"trampa1", "trampa2", "trampa3", "trampa4", "trampa5"}) {
    EXPECT_FALSE(std::filesystem::exists(Trabajo(t))) << t;
  }
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// A NUL byte would cut a statement short: such a campaign is closed
// 'ERROR' with one service-log line, and the next one is sent.
TEST_F(CampanasTest, ValuesWithNulBytesNeverReachAStatement) {
  // Campaign 1's name gets a NUL byte, so it ends ERROR before any message and leaves no run
  // record.
  CampanaSencilla();
  Exec("update xm_envios set nombre = cast(X'410042' as text)");
  DatosCampana otra;
  otra.identi = "2";
  Campana(otra);
  // Campaign 2's third contact gets a NUL byte in its name, so campaign 2 sends contacts 1 and 2
  // and then ends ERROR. That accounts for the two mailer calls.
  Exec("update xm_contactos set nombre = cast(X'4E004E' as text) where identi = 3");

  procesa_envios();

  EXPECT_EQ(Estado("1"), "ERROR");
  EXPECT_EQ(Estado("2"), "ERROR");  // its last contact holds one
  EXPECT_EQ(Llamadas().size(), 2u);
  auto log = LineasLog();
  // One log line mentioning "nulo" per affected campaign.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("nulo") != std::string::npos; }),
            2);
  // Only campaign 2, whose own name is clean, has a run record.
  EXPECT_THAT(Filas("select nombre from xm_logmail"), ElementsAre("Primavera"));
}

// A key that is not a number cannot go unquoted into the closing update:
// the campaign is reported once in the run and left alone.
TEST_F(CampanasTest, NonNumericKeyReportedOnceAndLeftAlone) {
  // Replaces xm_envios with a bare table: a text key and 22 text columns. Three columns are then
  // renamed to those the service reads (estado, fecha, hora), so the row is still seen as pending.
  Exec("drop table xm_envios");
  std::string columnas = "identi TEXT";
  for (int i = 1; i <= 22; ++i) columnas += ", c" + std::to_string(i) + " TEXT";
  Exec("create table xm_envios (" + columnas + ")");
  // The key is not a number. The service reports it and leaves the row untouched.
  Exec("insert into xm_envios (identi, c7) values ('1 or 1=1', 'Pendiente')");
  Exec("alter table xm_envios rename column c7 to estado");
  Exec("alter table xm_envios rename column c20 to fecha");
  Exec("alter table xm_envios rename column c21 to hora");

  // Two runs in one process: the report appears once in the log, not once per run.
  procesa_envios();
  procesa_envios();

  auto log = LineasLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Campana con identi no numerico [1 or 1=1]: no se trata"), 1);
  // estado stays Pendiente, and no run record was made.
  EXPECT_THAT(Filas("select estado from xm_envios"), ElementsAre("Pendiente"));
  EXPECT_THAT(Filas("select * from xm_logmail"), IsEmpty());
  Exec("drop table xm_envios");  // the schema's own comes back for the next test
}

// Each case traces nombre_fichero_adjunto. Slashes and control bytes become '_'. A name starting
// with '.' gets a leading '_': "../../etc/passwd" gives "_.._.._etc_passwd.". The type always
// follows a dot, even when empty: ".." gives "_...". Names the service writes itself (resul.txt,
// envio.txt, cuerpo_<digits>_<digits>.htm, error_<digits>.txt) get "adjunto_" in front.
TEST_F(CampanasTest, AttachmentFileNamesAreMadeSafe) {
  struct {
    const char* nombre;
    const char* tipo;
    const char* fichero;
  } casos[] = {
      {"folleto", "pdf", "folleto.pdf"},
      {"../../etc/passwd", "", "_.._.._etc_passwd."},
      {"..", "", "_..."},
      {"a\nb\x7f", "t\tx", "a_b_.t_x"},
      {"resul", "txt", "adjunto_resul.txt"},
      {"cuerpo_1_0", "htm", "adjunto_cuerpo_1_0.htm"},
      {"error_77", "txt", "adjunto_error_77.txt"},
      {"cuerpo", "htm", "cuerpo.htm"},
      // Only a name the service itself writes for a message is prefixed:
      // the others reach the recipient as the application named them.
      {"mail_x", "y", "mail_x.y"},
      {"mail_factura", "pdf", "mail_factura.pdf"},
      {"envio", "txt", "adjunto_envio.txt"},
      {"envio", "pdf", "envio.pdf"},
      {"cuerpo_4120_0", "htm", "adjunto_cuerpo_4120_0.htm"},
      {"cuerpo_4120_0", "html", "cuerpo_4120_0.html"},
      {"cuerpo_1", "htm", "cuerpo_1.htm"},
      {"cuerpo_a_1", "htm", "cuerpo_a_1.htm"},
      {"cuerpo__1", "htm", "cuerpo__1.htm"},
      {"error", "txt", "error.txt"},
      {"error_", "txt", "error_.txt"},
      {"error_7a", "txt", "error_7a.txt"},
      {"adjunto_envio", "txt", "adjunto_envio.txt"},
  };
  // The function is called directly, without a campaign, so the database plays no part here.
  for (const auto& c : casos) {
    EXPECT_EQ(nombre_fichero_adjunto(c.nombre, c.tipo), c.fichero) << c.nombre;
  }
}

// The clean-up of the mailer's working files (mail_*.*) comes only once the
// campaign is closed: an attachment of that name goes with every message
// under its own name, and is gone afterwards.
TEST_F(CampanasTest, AnAttachmentNamedLikeTheMailersFilesGoesWithEveryMessage) {
  DatosCampana c;
  // The attachment's name has the mail_ prefix of the mailer's working files.
  c.adjunto1 = "mail_folleto";
  CampanaSencilla(c);
  Adjunto("mail_folleto", "pdf", "PDF del mail");

  procesa_envios();

  auto ll = Llamadas();
  // The attachment is not removed between messages: all three calls carry it.
  ASSERT_EQ(ll.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_THAT(ll[static_cast<size_t>(n - 1)].args, Contains(Temp("mail_folleto.pdf")));
    EXPECT_EQ(AdjuntoRecibido(n, "mail_folleto.pdf"), "PDF del mail") << n;
  }
  EXPECT_EQ(Estado(), "Ok");
  EXPECT_THAT(FicherosTemp(), IsEmpty());
}

// Those who watch a long campaign see its counters move: at most one
// update a second while it runs; an ERROR ending keeps what was sent.
TEST_F(CampanasTest, CountersFollowTheMessagesOncePerSecond) {
  // Each mailer call takes 600 ms on the fake clock. After one message the campaign is 600 ms in,
  // below the one-second interval, so the first counter update comes after the second message, at
  // 1200 ms.
  lento_->ms_ = 600;
  CampanaSencilla();
  // List row 9 names contact 4, which does not exist. Being last, it ends the campaign ERROR after
  // the three real contacts.
  Exec("insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) values ('W1', 'E1', "
       "'L1', 9, 4)");  // no such contact, last: the ERROR ending

  procesa_envios();

  const std::string out = fake_.out();
  // The mid-run update carries 2, and no update ever carries 1.
  EXPECT_THAT(out, HasSubstr("update xm_logmail set nenvios=2, nok=2, nbad=0 where identi = "));
  EXPECT_THAT(out, Not(HasSubstr("update xm_logmail set nenvios=1,")));
  EXPECT_EQ(Estado(), "ERROR");
  // The ERROR ending keeps the three messages sent.
  EXPECT_EQ(RunRecord(), "Error. Cuerpo asociado C1 no existe|3|3|0");
}

TEST_F(CampanasTest, TiempoOfACampaignThatCrossesMidnight) {
  // Three messages of one second each, starting one second before midnight.
  lento_->ms_ = 1000;
  Hora(2026, 3, 10, 23, 59, 59);
  CampanaSencilla();

  procesa_envios();

  EXPECT_THAT(Filas("select fecha, hora, tiempo from xm_logmail"),
              ElementsAre("2026/03/10|23:59:59|00:00:03"));
  EXPECT_THAT(Filas("select fecha, hora from xm_envios"), ElementsAre("2026/03/10|00:00:02"));
}

TEST_F(CampanasTest, DistinctContactsUpToTheLimit) {
  // This campaign has no contacts in xm_contactos at all, yet it fails on the contact limit, so
  // the limit is checked before any contact is read.
  Campana({});
  Lista("L1", "S", {});
  Cuerpo("C1", "x");
  Adjunto("folleto", "pdf", "PDF");
  // Generates kMaxContactos + 1 rows with i from 1 up. idcontacto is i * 7919 mod (kMaxContactos +
  // 1); 7919 and 100001 (11 x 9091) share no factor, so every row gets a different id. For
  // example, i = 1 gives 7919. That is one distinct contact more than the limit.
  std::string sql = "insert into xm_listas_rela (web, empresa, lista, orden, idcontacto) "
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(kMaxContactos + 1) +
                    ") select 'W1', 'E1', 'L1', i, (i * 7919) % " +
                    std::to_string(kMaxContactos + 1) + " from n";
  // A further row with orden 0 repeats contact 5, so duplicates do not lower the distinct count
  // below the limit.
  Exec(sql + " union all select 'W1', 'E1', 'L1', 0, 5");  // a duplicate among them
  // Sets the trace level to zero before the run over more than 100000 rows.
  frame::settings().nivel_traza = 0;

  procesa_envios();

  EXPECT_EQ(Estado(), "ERROR");
  EXPECT_EQ(RunRecord(), "Error. Superado maximo envio contactos|0|0|0");
  EXPECT_THAT(Llamadas(), IsEmpty());
}

// Thrown from the lento_ hook to end procesa_envios before a mailer runs, as a process ending at
// that point would.
struct FinDelProceso {};

// Each message is in the record, durably, before its mailer starts; a run
// that ends while a mailer runs is taken up by the next one, which mails
// nobody twice and says what it could not know.
TEST_F(CampanasTest, ARunThatEndsWhileAMailerRunsIsResumedByTheNext) {
  CampanaSencilla();
  std::vector<std::vector<std::string>> en_curso;
  // The hook runs before each mailer call. It snapshots xq_envio_curso and throws at the second
  // call, leaving contact 2 marked Enviando.
  lento_->antes_ = [&] {
    en_curso.push_back(Filas("select tipo, idconta, estado from xq_envio_curso order by tipo, "
                             "idconta"));
    if (en_curso.size() == 2) throw FinDelProceso{};
  };
  EXPECT_THROW(procesa_envios(), FinDelProceso);
  ASSERT_EQ(en_curso.size(), 2u);
  // Row C is one per contact and row E (idconta 0) is the campaign's. Before the first call,
  // contact 1 is already in the record as Enviando.
  EXPECT_THAT(en_curso[0], ElementsAre("C|1|Enviando", "E|0|Enviando"));
  // By the second call, contact 1 is OK and contact 2 is Enviando.
  EXPECT_THAT(en_curso[1], ElementsAre("C|1|OK", "C|2|Enviando", "E|0|Enviando"));
  // The interrupted campaign was never closed.
  EXPECT_EQ(Estado(), "Pendiente");

  lento_->antes_ = nullptr;
  fake_.ClearOutput();
  // The second run starts five seconds later, so its run record gets a different start time.
  fake_.Advance(5000);  // the next run starts later
  procesa_envios();

  // The interrupted mailer (never run here) is not started again.
  auto llamadas = Llamadas();
  // Contact 1's call from the first run plus contact 3's from the second. Contact 2, whose state
  // is unknown, is not mailed again.
  ASSERT_EQ(llamadas.size(), 2u);
  EXPECT_THAT(llamadas[1].args, Contains("c3@x.es"));
  auto registros = Filas("select identi from xm_logmail order by identi");
  ASSERT_EQ(registros.size(), 2u);
  // The first record points to the second and holds zero counters. The second counts all three
  // contacts, with contact 2 as failed.
  EXPECT_THAT(Filas("select situacion, nenvios, nok, nbad from xm_logmail order by identi"),
              ElementsAre("Interrumpido; continua en " + registros[1] + "|0|0|0", "Ok|3|2|1"));
  const std::string r1 = registros[0], r2 = registros[1];
  EXPECT_THAT(Filas("select idlogmail, idconta, email, estado, resul from xm_logmaildeta order "
                    "by identi"),
              ElementsAre(r1 + "|1|c1@x.es|OK|resul 1\n",
                          r1 + "|2|c2@x.es|ERROR|Interrumpido: estado desconocido",
                          r2 + "|3|c3@x.es|OK|resul 2\n"));
  EXPECT_EQ(Estado(), "Ok");
  // Closing empties the in-progress record.
  EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
  // The resume notice counts the contacts already dealt with and goes to both the output and the
  // service log.
  const std::string aviso = "Campana 1 reanudada: 2 contactos ya tratados no se envian de nuevo";
  EXPECT_THAT(fake_.out(), HasSubstr(aviso + "\n"));
  EXPECT_THAT(LineasLog(), Contains(aviso));
}

// The record goes with the closing: the application may queue the same
// campaign again, and then every contact gets it again.
TEST_F(CampanasTest, ACampaignClosedAndQueuedAgainIsSentWhole) {
  CampanaSencilla();
  procesa_envios();
  // The application puts the same closed campaign back into the queue.
  Exec("update xm_envios set estado = 'Pendiente'");
  fake_.Advance(5000);
  procesa_envios();

  // Both runs sent to all three contacts, because the closing removed what the first run recorded.
  EXPECT_EQ(Llamadas().size(), 6u);
  EXPECT_EQ(RunRecord(), "Ok|3|3|0");
  EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
}

// The application cancels or pauses a campaign by changing its estado, or
// deletes it: the service looks with the counters, at most once a second,
// stops sending it, says so in the run record, and leaves the state as the
// application wrote it.
TEST_F(CampanasTest, ACampaignTheApplicationTakesOutOfPendienteIsNotSentOn) {
  struct Caso {
    const char* nombre;
    // With 1000 ms per call, the second message ends a second after the start, which is when the
    // service next looks at the campaign.
    long ms;             // each mailer run's length
    // The hook makes the change just before the second mailer call. That message still goes out,
    // and the third does not.
    const char* cambio;  // what the application does while the second message goes
    size_t mensajes;
    const char* estado;  // of xm_envios afterwards; "?": gone
    const char* registro;
  } casos[] = {
      {"cancelada", 1000, "update xm_envios set estado = 'Cancelada'", 2, "Cancelada",
       "Cancelada por la aplicacion (estado Cancelada)|2|2|0"},
      {"pausada", 1000, "update xm_envios set estado = 'Pausada'", 2, "Pausada",
       "Cancelada por la aplicacion (estado Pausada)|2|2|0"},
      {"borrada", 1000, "delete from xm_envios", 2, "?",
       "Cancelada por la aplicacion (campana eliminada)|2|2|0"},
      // Within the second nothing is looked at: the rest goes out, and the
      // closing leaves the application's state alone.
      {"en el mismo segundo", 0, "update xm_envios set estado = 'Cancelada'", 3, "Cancelada",
       "Ok|3|3|0"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    qel::prueba::BaseCompartida::Get().Reinicia();
    OlvidaLlamadas();
    fake_.ClearOutput();
    lento_->ms_ = c.ms;
    int llamada = 0;
    lento_->antes_ = [&] {
      // llamada counts calls across the whole run. Only the second one triggers the change.
      if (++llamada == 2) Exec(c.cambio);
    };
    CampanaSencilla();

    procesa_envios();

    EXPECT_EQ(Llamadas().size(), c.mensajes);
    EXPECT_EQ(Estado(), c.estado);
    // The run record names the state found, or says the campaign was deleted. Counters keep what
    // was sent before the stop.
    EXPECT_EQ(RunRecord(), c.registro);
    EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
    EXPECT_THAT(FicherosTemp(), IsEmpty());
    // The cancel log line is expected only when the service saw the change.
    if (c.mensajes == 2) {
      EXPECT_THAT(LineasLog(), Contains(HasSubstr("Campana 1 cancelada por la aplicacion (")));
    }
  }
}

// Counted from the start's date and time to the end's: a campaign longer
// than a day shows its whole hours.
TEST_F(CampanasTest, TiempoOfACampaignLongerThanADay) {
  struct Caso {
    int h, m, s;
    // Each of the three messages takes this long on the fake clock.
    long ms;  // each of the three messages
    const char* tiempo;
  } casos[] = {
      {10, 0, 0, 10 * 3600 * 1000L, "30:00:00"},
      {23, 0, 0, 8 * 3600 * 1000L, "24:00:00"},
      {0, 0, 1, 86401 * 1000L, "72:00:03"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tiempo);
    qel::prueba::BaseCompartida::Get().Reinicia();
    Hora(2026, 3, 10, c.h, c.m, c.s);
    lento_->ms_ = c.ms;
    CampanaSencilla();

    procesa_envios();

    EXPECT_THAT(Filas("select situacion, tiempo from xm_logmail"),
                ElementsAre(std::string("Ok|") + c.tiempo));
  }
}

// Two campaigns of the same name starting in the same second each have
// their own run record, and the run that takes one up again never rewrites
// the other's, closed.
TEST_F(CampanasTest, EachRunWorksOnTheRunRecordItInserted) {
  CampanaSencilla();
  DatosCampana otra;
  otra.identi = "2";
  // Campaign 2 has the same name, list and contacts as campaign 1.
  Campana(otra);
  int llamada = 0;
  lento_->antes_ = [&] {
    // Calls 1 to 3 are campaign 1's, call 4 is campaign 2's first and call 5 its second.
    if (++llamada == 5) throw FinDelProceso{};  // the second's second message
  };
  EXPECT_THROW(procesa_envios(), FinDelProceso);
  lento_->antes_ = nullptr;
  fake_.Advance(5000);
  procesa_envios();

  auto registros = Filas("select identi from xm_logmail order by identi");
  ASSERT_EQ(registros.size(), 3u);
  // Campaign 1's record is closed Ok. Campaign 2's interrupted record points to the third, which
  // starts five seconds later and counts contact 2 as failed.
  EXPECT_THAT(Filas("select nombre, fecha, hora, situacion, nenvios, nok, nbad from xm_logmail "
                    "order by identi"),
              ElementsAre("Primavera|2026/03/10|10:00:00|Ok|3|3|0",
                          "Primavera|2026/03/10|10:00:00|Interrumpido; continua en " +
                              registros[2] + "|0|0|0",
                          "Primavera|2026/03/10|10:00:05|Ok|3|2|1"));
  // Detail rows by record: three for campaign 1, contacts 1 and 2 for the interrupted run, and
  // contact 3 for the run that resumed.
  EXPECT_THAT(Filas("select idlogmail, count(*) from xm_logmaildeta group by idlogmail order by "
                    "idlogmail"),
              ElementsAre(registros[0] + "|3", registros[1] + "|2", registros[2] + "|1"));
  EXPECT_EQ(Estado("1"), "Ok");
  EXPECT_EQ(Estado("2"), "Ok");
}

// The application may delete a campaign an interrupted run left and give
// its key to a new one (the embedded engine reuses the highest key
// deleted), or cancel it while no run is there: what that run left is not
// taken for the new campaign's, which every contact gets.
TEST_F(CampanasTest, ANewCampaignUnderTheKeyOfAnInterruptedOneIsSentWhole) {
  struct Caso {
    const char* nombre;
    // What happens between the interrupted run and the next one. Arranque marks the service start.
    std::function<void(CampanasTest&)> entre;  // the application and the new start
    size_t mensajes;                           // of the run after
  } casos[] = {
      {"borrada y otra con su identi",
       [](CampanasTest& t) {
         t.Exec("delete from xm_envios");
         DatosCampana nueva;
         nueva.nombre = "Verano";
         // Same key, another name.
         t.Campana(nueva);
         t.Arranque();
       },
       3},
      {"borrada y otra del mismo nombre, en cola a otra hora",
       [](CampanasTest& t) {
         t.Exec("delete from xm_envios");
         t.Campana({});
         // Same name, but queued at another time.
         t.Exec("update xm_envios set fecha = '2026/03/10', hora = '10:00:05'");
         t.Arranque();
       },
       3},
      {"borrada antes del arranque y otra despues",
       [](CampanasTest& t) {
         t.Exec("delete from xm_envios");
         t.Arranque();
         // The old campaign is already gone at start, and the new one comes afterwards.
         t.Campana({});
       },
       3},
      {"cancelada sin servicio y puesta en cola de nuevo tras el arranque",
       [](CampanasTest& t) {
         t.Exec("update xm_envios set estado = 'Cancelada'");
         t.Arranque();
         // Cancelled while no service ran, then queued again after the start.
         t.Exec("update xm_envios set estado = 'Pendiente'");
       },
       3},
      // The same campaign is taken up where it stopped.
      {"la misma", [](CampanasTest& t) { t.Arranque(); }, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    qel::prueba::BaseCompartida::Get().Reinicia();
    OlvidaLlamadas();
    CampanaSencilla();
    int llamada = 0;
    lento_->antes_ = [&] {
      // The hook throws before the second message, in every case.
      if (++llamada == 2) throw FinDelProceso{};
    };
    EXPECT_THROW(procesa_envios(), FinDelProceso);
    lento_->antes_ = nullptr;
    fake_.Advance(5000);
    c.entre(*this);
    // Only the second run's calls are counted.
    OlvidaLlamadas();

    procesa_envios();

    auto llamadas = Llamadas();
    EXPECT_EQ(llamadas.size(), c.mensajes);
    // The per-address checks are guarded by the size, so a wrong count fails once instead of
    // indexing past the end.
    if (c.mensajes == 3 && llamadas.size() == 3) {
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(llamadas[i].args, Contains("c" + std::to_string(i + 1) + "@x.es"));
      }
      auto registro = Filas("select identi from xm_logmail order by identi desc")[0];
      // In the new run's record, every contact was sent, including those the interrupted run had
      // dealt with.
      EXPECT_THAT(Filas("select idconta, estado from xm_logmaildeta where idlogmail = " +
                        registro + " order by idconta"),
                  ElementsAre("1|OK", "2|OK", "3|OK"));
    }
    EXPECT_EQ(Estado(), "Ok");
    EXPECT_THAT(Filas("select * from xq_envio_curso"), IsEmpty());
  }
}

// A contact has one address: a value that holds a list, or anything else
// than one address, gets no message; its detail row says why, it counts as
// a message that failed, and a run that takes the campaign up again does
// not take it again.
TEST_F(CampanasTest, AContactWithoutExactlyOneAddressGetsNoMessage) {
  struct Caso {
    const char* email;
    const char* motivo;  // nullptr: sent
  } casos[] = {
      {"a@x.es, b@y.es", "contiene ','"},
      {"a@x.es;b@y.es", "contiene ';'"},
      {"ana <b@y.es>, a@x.es", "contiene ','"},
      {"a@b@x.es", "mas de una @"},
      {"ana @x.es", "contiene blancos"},
      {"", "vacia"},
      {" lejos@x.es", nullptr},
      {"bien@x.es", nullptr},
  };
  // Each case list runs twice: once in a single run, and once killed before its last mailer call
  // and resumed.
  for (bool interrumpida : {false, true}) {
    SCOPED_TRACE(interrumpida ? "killed at its last message, then taken up" : "one run");
    qel::prueba::BaseCompartida::Get().Reinicia();
    OlvidaLlamadas();
    Campana({});
    std::vector<int> ids;
    // One contact per case, ids 1 to 8, in list order.
    for (size_t i = 0; i < std::size(casos); ++i) {
      ids.push_back(static_cast<int>(i) + 1);
      Contacto(ids.back(), "N", casos[i].email, "1");
    }
    Lista("L1", "S", ids);
    Cuerpo("C1", "Hola");
    Adjunto("folleto", "pdf", "PDF");

    if (interrumpida) {
      int llamada = 0;
      lento_->antes_ = [&] {
        if (++llamada == 2) throw FinDelProceso{};
      };
      EXPECT_THROW(procesa_envios(), FinDelProceso);
      lento_->antes_ = nullptr;
      fake_.Advance(5000);
    }
    procesa_envios();

    // The interrupted mailer (never run here) is not started again.
    auto llamadas = Llamadas();
    // Only valid addresses reach the mailer: two in one run, or one when the second is lost to the
    // interruption.
    ASSERT_EQ(llamadas.size(), interrumpida ? 1u : 2u);
    EXPECT_THAT(llamadas[0].args, Contains(" lejos@x.es"));
    if (!interrumpida) {
      EXPECT_THAT(llamadas[1].args, Contains("bien@x.es"));
    }
    auto detalles = Filas("select idconta, email, estado, envio, resul from xm_logmaildeta "
                          "order by idconta");
    ASSERT_EQ(detalles.size(), std::size(casos));
    for (size_t i = 0; i < std::size(casos); ++i) {
      const Caso& c = casos[i];
      std::string id = std::to_string(i + 1);
      // Invalid addresses get a detail row with estado ERROR, an empty envio and the reason in
      // resul.
      if (c.motivo) {
        EXPECT_EQ(detalles[i], id + "|" + c.email + "|ERROR||Direccion no valida: " + c.motivo);
      } else if (interrumpida && i + 1 == std::size(casos)) {
        EXPECT_EQ(detalles[i], id + "|bien@x.es|ERROR||Interrumpido: estado desconocido");
      } else {
        EXPECT_THAT(detalles[i], HasSubstr("|OK|envio "));
      }
    }
    // All eight count as messages. One run has 2 OK and 6 failed; the interrupted one has 1 OK and
    // 7 failed, because the unknown one counts as failed.
    EXPECT_EQ(RunRecord(), interrumpida ? "Ok|8|1|7" : "Ok|8|2|6");
    EXPECT_EQ(Estado(), "Ok");
  }
}

// Contacts whose values need encoding, and a company field TOKEN (the
// tenth field: telefono) that tells each one apart.
void ContactosConBaja(CampanasTest& t) {
  // TOKEN is the first defined field, so it reads telefono, which is set below to tk1 to tk3.
  t.Campos({"TOKEN"});
  t.Contacto(1, "O'Neil", "c1@x.es", "1");
  t.Contacto(2, "Ana María", "c2@x.es", "1");
  t.Contacto(3, "Zoë", "c3@x.es", "1");
  for (int id : {1, 2, 3}) {
    t.Exec("update xm_contactos set telefono = 'tk" + std::to_string(id) + "' where identi = " +
           std::to_string(id));
  }
}

// #IDENTI#, #NOMBRE# and #TOKEN# are replaced per contact, and the values are percent-encoded.
constexpr char kPlantillaBaja[] = "https://baja.example.com/b?i=#IDENTI#&n=#NOMBRE#&t=#TOKEN#";
// Expected per contact. The apostrophe in O'Neil becomes %27, the blank %20, and the non-ASCII
// letters their UTF-8 bytes.
const char* const kBajas[] = {"https://baja.example.com/b?i=1&n=O%27Neil&t=tk1",
                              "https://baja.example.com/b?i=2&n=Ana%20Mar%C3%ADa&t=tk2",
                              "https://baja.example.com/b?i=3&n=Zo%C3%AB&t=tk3"};

// With MAILBAJA set, each contact's message carries its own address, last
// on the mailer's command line; unset or empty, none does.
TEST_F(CampanasTest, EachMessageCarriesItsContactsUnsubscribeAddress) {
  // Three settings: the template, empty, and unset.
  for (std::optional<std::string> plantilla :
       {std::optional<std::string>(kPlantillaBaja), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    SCOPED_TRACE(plantilla.value_or("(sin MAILBAJA)"));
    qel::prueba::BaseCompartida::Get().Reinicia();
    OlvidaLlamadas();
    fake_.ClearOutput();
    baja_.Set("MAILBAJA", plantilla);
    Campana({});
    Lista("L1", "S", {1, 2, 3});
    Cuerpo("C1", "Hola #NOMBRE#");
    Adjunto("folleto", "pdf", "PDF");
    ContactosConBaja(*this);

    procesa_envios();

    auto ll = Llamadas();
    ASSERT_EQ(ll.size(), 3u);
    for (size_t i = 0; i < ll.size(); ++i) {
      if (plantilla && !plantilla->empty()) {
        ASSERT_GE(ll[i].args.size(), 2u);
        // With a template, -baja and the contact's address are the last two arguments.
        EXPECT_THAT(std::vector<std::string>(ll[i].args.end() - 2, ll[i].args.end()),
                    ElementsAre("-baja", kBajas[i]));
        EXPECT_THAT(fake_.out(), HasSubstr(" -baja \"" + std::string(kBajas[i]) + "\"]\n"));
      } else {
        EXPECT_THAT(ll[i].args, Not(Contains("-baja")));
        EXPECT_THAT(fake_.out(), Not(HasSubstr("-baja")));
      }
    }
    EXPECT_EQ(RunRecord(), "Ok|3|3|0");
  }
}

// An address the mailer would refuse would fail the message: the message
// goes without it, and the campaign logs it once however many contacts it
// touches.
TEST_F(CampanasTest, AnUnsubscribeAddressTheMailerWouldRefuseIsLeftOutAndLoggedOnce) {
  // Contact 2's name is 1001 characters.
  const std::string largo(500, 'x');
  struct Caso {
    const char* que;
    std::string plantilla;
    std::vector<bool> lleva;  // by contact
    const char* motivo;
  } casos[] = {
      {"sin esquema", "baja.example.com/b?i=#IDENTI#", {false, false, false},
       "contacto 1 no empieza por un esquema"},
      {"demasiado larga para dos", "https://baja.example.com/b?i=#IDENTI#&n=#NOMBRE#",
       {true, false, false}, "contacto 2 ocupa "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    qel::prueba::BaseCompartida::Get().Reinicia();
    OlvidaLlamadas();
    baja_.Set("MAILBAJA", c.plantilla);
    Campana({});
    Lista("L1", "S", {1, 2, 3});
    Cuerpo("C1", "Hola");
    Adjunto("folleto", "pdf", "PDF");
    Contacto(1, "Ana", "c1@x.es", "1");
    Contacto(2, largo + " " + largo, "c2@x.es", "1");
    // Short as it stands, too long once encoded.
    std::string enes;
    // 200 "ñ" are 400 bytes. Encoded, each is two %XX triplets, six characters, giving 1200
    // characters.
    for (int i = 0; i < 200; ++i) enes += "ñ";
    Contacto(3, enes, "c3@x.es", "1");
    // Log lines before the run, so only the run's own lines are checked.
    auto antes = LineasLog().size();

    procesa_envios();

    auto ll = Llamadas();
    ASSERT_EQ(ll.size(), 3u);
    for (size_t i = 0; i < ll.size(); ++i) {
      EXPECT_EQ(std::count(ll[i].args.begin(), ll[i].args.end(), "-baja"), c.lleva[i] ? 1 : 0)
          << i;
    }
    auto log = LineasLog();
    // Exactly one new line for the whole campaign, whatever the number of contacts it concerns.
    std::vector<std::string> nuevas(log.begin() + static_cast<long>(antes), log.end());
    EXPECT_THAT(nuevas, ElementsAre(AllOf(HasSubstr("Campana 1: la direccion de baja (MAILBAJA) "
                                                    "del "),
                                          HasSubstr(c.motivo),
                                          HasSubstr("va sin List-Unsubscribe"))));
    // A left-out address does not fail its message: all three count as OK.
    EXPECT_EQ(RunRecord(), "Ok|3|3|0");
    EXPECT_EQ(Estado(), "Ok");
  }
}

// The real mailer and a real SMTP server: each contact's message has its
// List-Unsubscribe and, for https, the one-click List-Unsubscribe-Post; a
// single mail sent by the same service has neither.
TEST_F(CampanasTest, TheRealMailerGivesEachContactItsOneClickUnsubscribe) {
  // A local SMTP server that records each message's envelope and headers.
  prueba::ServidorSmtp servidor(Trabajo("smtp"));
  platform::ScopedVars smtp{{"SMTP_SERVIDOR", "SMTP_TLS", "SMTP_TIMEOUT", "SMTP_REMITENTE",
                             "SMTP_PUERTO", "SMTP_USUARIO", "SMTP_CLAVE"}};
  // The server address without TLS. Port, user and password are unset.
  smtp.Set("SMTP_SERVIDOR", servidor.direccion());
  smtp.Set("SMTP_TLS", "no");
  smtp.Set("SMTP_TIMEOUT", "30");
  smtp.Set("SMTP_REMITENTE", "avisos@example.com");
  for (const char* v : {"SMTP_PUERTO", "SMTP_USUARIO", "SMTP_CLAVE"}) smtp.Set(v, std::nullopt);
  std::filesystem::remove(Trabajo("basico/dizuvorodar"));
  // The mailer path now points at the real mailer program.
  std::filesystem::create_symlink(prueba::MailerReal(), Trabajo("basico/dizuvorodar"));
  baja_.Set("MAILBAJA", kPlantillaBaja);
  Campana({});
  Lista("L1", "S", {1, 2, 3});
  Cuerpo("C1", "<p>Hola #NOMBRE#</p>");
  Adjunto("folleto", "pdf", "PDF");
  ContactosConBaja(*this);
  // One single pending mail in xm_mail, using the same body C1, is sent afterwards by
  // procesa_mails.
  Exec("insert into xm_mail (identi, web, mail_de, mail_para, mail_cco, asunto, cuerpo, "
       "adjunto1, adjunto2, adjunto3, campos, valores, estado) values (1, 'W1', '', "
       "'suelto@x.es', '', 'Aviso', 'C1', '@NINGUNO', '@NINGUNO', '@NINGUNO', 'NOMBRE', 'Ana', "
       "'Pendiente')");
  Exec("insert into xm_maillog (identi, situacion, estado) values (1, '', '')");

  procesa_envios();
  procesa_mails();

  auto recibidos = servidor.Mensajes();
  // Three campaign messages, then the single mail.
  ASSERT_EQ(recibidos.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const prueba::Recibido& r = recibidos[i];
    EXPECT_THAT(r.sobre, Contains("c" + std::to_string(i + 1) + "@x.es"));
    // The header holds the contact's unsubscribe address in angle brackets.
    EXPECT_EQ(r.cabeceras.at("List-Unsubscribe"), "<" + std::string(kBajas[i]) + ">");
    EXPECT_EQ(r.cabeceras.at("List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
  }
  EXPECT_THAT(recibidos[3].sobre, Contains("suelto@x.es"));
  // The single mail carries neither unsubscribe header.
  EXPECT_EQ(recibidos[3].cabeceras.count("List-Unsubscribe"), 0u);
  EXPECT_EQ(recibidos[3].cabeceras.count("List-Unsubscribe-Post"), 0u);
  EXPECT_EQ(RunRecord(), "Ok|3|3|0");
  EXPECT_THAT(Filas("select estado from xm_mail"), ElementsAre("Ok"));
}

// ---- several messages in flight over mailer sessions ----

class CampanasSesionTest : public CampanasTest {
 protected:
  void SetUp() override {
    CampanasTest::SetUp();
    // The session mailer goes in after the base setup, so every test of this fixture uses it.
    InstalaMailerSesion();
  }
  // A campaign `identi` of its own list, one contact per address, ids from
  // `primero` on.
  void CampanaA(const std::string& identi, const std::vector<std::string>& direcciones,
                int primero) {
    // Campaign with no attachment, list "L" plus its key, and contact ids from primero up to one
    // per address.
    DatosCampana c;
    c.identi = identi;
    c.lista = "L" + identi;
    c.adjunto1 = "@NINGUNO";
    Campana(c);
    std::vector<int> ids;
    for (size_t i = 0; i < direcciones.size(); ++i) {
      int id = primero + static_cast<int>(i);
      ids.push_back(id);
      Contacto(id, "N" + std::to_string(id), direcciones[i], "1");
    }
    Lista(c.lista, "S", ids);
  }
  // The detail rows of run record `id`: contact, estado and resul.
  std::vector<std::string> Detalle(const std::string& id) {
    // Rows in insertion order, so a retried message's final outcome comes after those written
    // meanwhile.
    return Filas("select idconta, estado, resul from xm_logmaildeta where idlogmail = " + id +
                 " order by identi");
  }
  std::string UltimoRegistro() {
    // Newest run record. It needs at least one to exist.
    return Filas("select identi from xm_logmail order by identi desc")[0];
  }
};

TEST_F(CampanasSesionTest, SessionsSendWhatAProcessPerMessageSends) {
  Cuerpo("C1", "Hola #NOMBRE#\n");
  int primero = 1;
  // 0 runs one process per message, 1 uses one session, and 3 allows up to three at a time.
  for (const char* conexiones : {"0", "1", "3"}) {
    SCOPED_TRACE(conexiones);
    mail_vars_.Set("MAILCONEX", conexiones);
    OlvidaLlamadas();
    fake_.ClearOutput();
    std::string identi = std::to_string(primero);
    std::vector<std::string> direcciones;
    // primero moves on by 10 each round, so keys, lists and contacts never clash, since the
    // database is not reset between rounds.
    for (int i = 0; i < 5; ++i) direcciones.push_back("c" + std::to_string(primero + i) + "@x.es");
    CampanaA(identi, direcciones, primero);

    procesa_envios();

    auto ll = Llamadas();
    ASSERT_EQ(ll.size(), 5u);
    std::set<std::string> sesiones;
    // With several in flight the mailer may see them in another order.
    if (std::string(conexiones) == "3") {
      // Sorting by recipient, which is argument 3, restores list order before comparing.
      std::sort(ll.begin(), ll.end(), [](const auto& a, const auto& b) {
        return a.args[3] < b.args[3];
      });
    }
    for (size_t i = 0; i < ll.size(); ++i) {
      // Each got its own body, from a directory of its own.
      int id = primero + static_cast<int>(i);
      EXPECT_EQ(ll[i].args[3], direcciones[i]);
      EXPECT_EQ(ll[i].cuerpo, "Hola N" + std::to_string(id) + "\n");
      // Without sessions the body is in the temp directory itself. With them, sesion is "pid
      // directory" and the body is in that session's own directory.
      if (std::string(conexiones) == "0") {
        EXPECT_EQ(ll[i].sesion, "");
        EXPECT_EQ(ll[i].args[7], Temp("cuerpo_4120_0.htm"));
      } else {
        std::string dir = ll[i].sesion.substr(ll[i].sesion.find(' ') + 1);
        EXPECT_THAT(dir, HasSubstr(Temp("hueco")));
        EXPECT_EQ(ll[i].args[7], platform::JoinPath(dir, "cuerpo_4120_0.htm"));
        sesiones.insert(ll[i].sesion.substr(0, ll[i].sesion.find(' ')));
      }
    }
    if (std::string(conexiones) == "1") {
      EXPECT_EQ(sesiones.size(), 1u);
    } else if (std::string(conexiones) == "3") {
      EXPECT_LE(sesiones.size(), 3u);
    }
    std::string id = UltimoRegistro();
    auto filas = Detalle(id);
    ASSERT_EQ(filas.size(), 5u);
    for (const std::string& f : filas) EXPECT_THAT(f, HasSubstr("|OK|resul "));
    EXPECT_THAT(Filas("select situacion, nenvios, nok, nbad from xm_logmail where identi = " + id),
                ElementsAre("Ok|5|5|0"));
    EXPECT_EQ(Estado(identi), "Ok");
    size_t estados = 0;
    // Counts the "Estado: OK" lines in the service output: one per message.
    for (size_t p = 0; (p = fake_.out().find("Estado: OK\n", p)) != std::string::npos; ++p) {
      ++estados;
    }
    EXPECT_EQ(estados, 5u);
    EXPECT_THAT(Filas("select count(*) from xq_envio_curso"), ElementsAre("0"));
    // Nothing of the messages is left, in the directories either.
    for (const std::string& f : FicherosTemp()) {
      EXPECT_THAT(f, HasSubstr("hueco"));
      EXPECT_TRUE(std::filesystem::is_empty(Temp(f))) << f;
    }
    primero += 10;
  }
}

TEST_F(CampanasSesionTest, ARefusalForNowIsTriedAgainWhileTheOthersGoOn) {
  struct Caso {
    // MAILREINT: the most attempts a message gets.
    const char* intentos;
    const char* direccion;
    size_t llamadas;     // of that address
    const char* estado;  // of its detail row
    const char* resul;   // what its resul says of the attempts
  } casos[] = {
      {"3", "temporal1-a@x.es", 2, "OK", "Intentos: 2\n"},
      {"3", "temporal9-b@x.es", 3, "ERROR", "Intentos: 3\n"},
      {"1", "temporal9-c@x.es", 1, "ERROR", "Conexion: 1\n"},
  };
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "1");
  int primero = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.direccion);
    mail_vars_.Set("MAILREINT", c.intentos);
    OlvidaLlamadas();
    std::string identi = std::to_string(primero);
    // The refused address sits between two others, so the test can see whether the third waited
    // for it.
    CampanaA(identi, {"a" + identi + "@x.es", c.direccion, "b" + identi + "@x.es"}, primero);
    std::int64_t antes = fake_.ElapsedMs();

    procesa_envios();

    std::vector<std::string> destinos;
    for (const auto& l : Llamadas()) destinos.push_back(l.args[3]);
    // The next contact did not wait for the refused one.
    ASSERT_GE(destinos.size(), 3u);
    // Contact b's first call is third, ahead of any second attempt.
    EXPECT_EQ(destinos[2], "b" + identi + "@x.es");
    EXPECT_EQ(static_cast<size_t>(std::count(destinos.begin(), destinos.end(), c.direccion)),
              c.llamadas);
    // 1 minute before the second attempt, 2 more before the third.
    std::int64_t espera = c.llamadas == 1 ? 0 : c.llamadas == 2 ? 60000 : 180000;
    EXPECT_GE(fake_.ElapsedMs() - antes, espera);
    std::string id = UltimoRegistro();
    auto filas = Detalle(id);
    ASSERT_EQ(filas.size(), 3u);
    // Tried again, its outcome comes last.
    std::string fila = filas[c.llamadas == 1 ? 1 : 2];
    EXPECT_THAT(fila, HasSubstr(std::to_string(primero + 1) + "|" + c.estado + "|"));
    EXPECT_TRUE(fila.ends_with(c.resul)) << fila;
    bool ok = std::string(c.estado) == "OK";
    EXPECT_THAT(Filas("select nenvios, nok, nbad from xm_logmail where identi = " + id),
                ElementsAre(ok ? "3|3|0" : "3|2|1"));
    EXPECT_EQ(Estado(identi), "Ok");
    EXPECT_THAT(Filas("select count(*) from xq_envio_curso"), ElementsAre("0"));
    primero += 10;
  }
  EXPECT_THAT(fake_.out(), HasSubstr("Rechazo temporal para temporal1-a@x.es (intento 1 de 3): "
                                     "se intenta de nuevo en 1 min\n"));
  EXPECT_THAT(fake_.out(), HasSubstr("Rechazo temporal para temporal9-b@x.es (intento 2 de 3): "
                                     "se intenta de nuevo en 2 min\n"));
}

TEST_F(CampanasSesionTest, A421LowersTheConnectionsForTheRestOfTheCampaign) {
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "3");
  // The refusal comes on the first connection while the other two carry
  // messages: those two go on, the refused one is let go.
  CampanaA("1", {"limita@x.es", "a@x.es", "b@x.es", "c@x.es", "d@x.es", "e@x.es"}, 1);

  procesa_envios();

  EXPECT_THAT(fake_.out(), HasSubstr("El servidor SMTP limita las conexiones: se usan 2 a partir "
                                     "de ahora\n"));
  auto ll = Llamadas();
  // Six contacts plus the refused message's second attempt.
  ASSERT_EQ(ll.size(), 7u);
  // The session's process id is the first word of sesion.
  auto pid = [](const prueba::Llamada& l) { return l.sesion.substr(0, l.sesion.find(' ')); };
  // Those started once the refusal was known: the later contacts and the
  // refused message's second attempt.
  std::string rechazada;
  std::set<std::string> despues;
  for (const auto& l : ll) {
    const std::string& to = l.args[3];
    if (to == "limita@x.es" && rechazada.empty()) {
      rechazada = pid(l);
    } else if (to != "a@x.es" && to != "b@x.es") {
      despues.insert(pid(l));
    }
  }
  // No later message reused the refused session.
  EXPECT_EQ(despues.count(rechazada), 0u);
  EXPECT_LE(despues.size(), 2u);
  auto filas = Detalle(UltimoRegistro());
  ASSERT_EQ(filas.size(), 6u);
  for (const std::string& f : filas) EXPECT_THAT(f, HasSubstr("|OK|"));
  EXPECT_EQ(Estado("1"), "Ok");
}

TEST_F(CampanasSesionTest, RetriesLeftWhenTheHoursEndAreRecorded) {
  frame::ServiceSettings& s = frame::settings();
  // Both forms of the service's end time are set, so that the refused message gets no retry.
  s.shfin = "1000";
  s.hfin = 1000;
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "2");
  CampanaA("1", {"a@x.es", "temporal9@x.es"}, 1);

  procesa_envios();

  auto filas = Detalle(UltimoRegistro());
  ASSERT_EQ(filas.size(), 2u);
  EXPECT_THAT(filas[1], HasSubstr("2|ERROR|resul "));
  // resul lists the 451, the connection count and the reason no retry followed.
  EXPECT_THAT(filas[1], HasSubstr(" 451\nConexion: 1\nFin del horario del servicio: no se "
                                  "intenta mas\n"));
  EXPECT_EQ(Llamadas().size(), 2u);
  // The message left without a retry counts as failed.
  EXPECT_THAT(Filas("select nenvios, nok, nbad from xm_logmail"), ElementsAre("2|1|1"));
  EXPECT_THAT(Filas("select count(*) from xq_envio_curso"), ElementsAre("0"));
}

TEST_F(CampanasSesionTest, TheRateHoldsAcrossConnections) {
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "3");
  // MAILRITMO 60 means 60 a minute, that is one message a second.
  mail_vars_.Set("MAILRITMO", "60");  // one a second
  CampanaA("1", {"a@x.es", "b@x.es", "c@x.es", "d@x.es", "e@x.es"}, 1);
  std::int64_t antes = fake_.ElapsedMs();

  procesa_envios();

  EXPECT_EQ(Llamadas().size(), 5u);
  // Five messages have four gaps of 1000 ms between them, even with three connections.
  EXPECT_GE(fake_.ElapsedMs() - antes, 4000);
  EXPECT_EQ(Estado("1"), "Ok");
}

TEST_F(CampanasSesionTest, AStopRecordsWhatIsInFlightAndLeavesTheRestForTheNextRun) {
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "2");
  mail_vars_.Set("MAILRITMO", "60");
  CampanaA("1", {"a@x.es", "b@x.es", "c@x.es", "d@x.es"}, 1);
  // Asked to stop while it waits to start the second message.
  fake_.OnSleep([this](long) { fake_.RequestStop(15); });

  EXPECT_THROW(procesa_envios(), platform::ExitRequested);

  auto filas = Detalle(UltimoRegistro());
  ASSERT_EQ(filas.size(), 1u);
  EXPECT_THAT(filas[0], HasSubstr("1|OK|"));
  // Contact 1 is recorded OK, and the campaign stays Pendiente for the next run.
  EXPECT_THAT(Filas("select estado from xq_envio_curso where tipo = 'C'"), ElementsAre("OK"));
  EXPECT_EQ(Estado("1"), "Pendiente");

  fake_.OnSleep({});
  // The stop request is cleared and the service started again before the second run.
  fake_.RequestStop(0);
  Arranque();
  procesa_envios();
  std::vector<std::string> destinos;
  for (const auto& l : Llamadas()) destinos.push_back(l.args[3]);
  EXPECT_THAT(destinos, ElementsAre("a@x.es", "b@x.es", "c@x.es", "d@x.es"));
  EXPECT_EQ(Estado("1"), "Ok");
}

TEST_F(CampanasSesionTest, ASessionThatEndsWithoutAnAnswerFailsOnlyItsMessage) {
  Cuerpo("C1", "Hola #NOMBRE#\n");
  mail_vars_.Set("MAILCONEX", "1");
  CampanaA("1", {"a@x.es", "muere@x.es", "b@x.es"}, 1);

  procesa_envios();

  auto filas = Detalle(UltimoRegistro());
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_THAT(filas[1], HasSubstr("2|ERROR|"));
  // The ending session fails only its own message, and contact 3 is sent afterwards.
  EXPECT_THAT(filas[1], HasSubstr("La sesion del mailer termino sin dar el resultado (estado 3)"));
  EXPECT_THAT(filas[2], HasSubstr("3|OK|"));
  EXPECT_EQ(Llamadas().size(), 3u);
}

TEST_F(CampanasSesionTest, NoNewMessageStartsWhileTooManyWaitForAnotherAttempt) {
  Cuerpo("C1", "Hola\n");
  mail_vars_.Set("MAILCONEX", "1");
  mail_vars_.Set("MAILREINT", "2");
  // Every contact refused once: the one past the bound waits for a retry.
  std::vector<std::string> direcciones;
  // kMaxAplazados + 1 addresses, each refused at its first attempt and accepted at its second.
  for (size_t i = 1; i <= kMaxAplazados + 1; ++i) {
    direcciones.push_back("temporal1-" + std::to_string(i) + "@x.es");
  }
  CampanaA("1", direcciones, 1);

  procesa_envios();

  auto ll = Llamadas();
  // Two calls per address.
  ASSERT_EQ(ll.size(), 2 * direcciones.size());
  size_t ultimo = 0;
  while (ll[ultimo].args[3] != direcciones.back()) ++ultimo;
  // The last address's first call comes after more than kMaxAplazados calls, so at least one retry
  // went before it.
  EXPECT_GT(ultimo, kMaxAplazados);  // a second attempt went before it
  // Every message ends OK after its retry.
  EXPECT_THAT(Filas("select nenvios, nok, nbad from xm_logmail"),
              ElementsAre(std::to_string(direcciones.size()) + "|" +
                          std::to_string(direcciones.size()) + "|0"));
}

}  // namespace
}  // namespace qel::mail
