/*
 * Checks the date and Message-ID formats and the composed message. For the message it checks CRLF
 * line ends, line length, MIME structure with and without attachments, and that streamed output
 * equals the whole with the size known in advance. It also checks that output stops when an
 * attachment's size differs from the announced one. Attachments are served from memory by readers
 * whose copies share one read position. Because of that, a message whose readers were drained
 * needs fresh ones before it is read again.
 */
#include "mensaje.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qel::mailer {
namespace {

TEST(FechaRfc5322, DiaDeLaSemanaYZona) {
  const struct {
    platform::ZonedTime t;
    const char* texto;
  } casos[] = {
      {{{2026, 12, 12, 13, 45, 2}, 60}, "Sat, 12 Dec 2026 13:45:02 +0100"},
      {{{2000, 2, 29, 0, 0, 0}, 0}, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {{{1999, 12, 31, 23, 59, 59}, -330}, "Fri, 31 Dec 1999 23:59:59 -0530"},
      {{{2027, 1, 3, 8, 5, 9}, 120}, "Sun, 3 Jan 2027 08:05:09 +0200"},
  };
  // The cases cover a leap day, a negative half-hour offset, a year's last second and a January
  // date, which Zeller's congruence counts as month 13 of the previous year.
  for (const auto& c : casos) EXPECT_EQ(fecha_rfc5322(c.t), c.texto);
}

TEST(NuevoMessageId, HostRaroNoLoEstropea) {
  platform::ZonedTime t{{2026, 12, 12, 13, 45, 2}, 0};
  EXPECT_EQ(nuevo_message_id(t, 4120, "ab12", "srv-1.x.es"), "<20261212134502.4120.ab12@srv-1.x.es>");
  // Every character of "<>\r\n" is dropped, leaving an empty domain.
  EXPECT_EQ(nuevo_message_id(t, 1, "z", "<>\r\n"), "<20261212134502.1.z@localhost>");
}

// An attachment served from memory; `sobra` bytes more (or, negative,
// fewer) than it announces, as a file that changes on the way.
Adjunto en_memoria(std::string nombre, std::string datos, long sobra = 0) {
  // Data and position sit behind shared pointers, so every copy of the returned reader reads the
  // same file onward.
  auto d = std::make_shared<std::string>(std::move(datos));
  auto pos = std::make_shared<size_t>(0);
  // A positive `sobra` announces fewer bytes than there are, as a file that grew; a negative one
  // announces more, as a file that shrank.
  uintmax_t anunciado = d->size() - sobra;
  return {std::move(nombre), anunciado, [d, pos](char* buf, size_t max, size_t* n) {
            *n = std::min(max, d->size() - *pos);
            std::memcpy(buf, d->data() + *pos, *n);
            *pos += *n;
            return platform::Status::Ok();
          }};
}

Mensaje ejemplo() {
  Mensaje m;
  m.de = {"Empresa", "info@x.es"};
  m.para = {{"", "a@y.es"}};
  m.asunto = "Prueba";
  m.html = "<p>Hola</p>\n";
  m.fecha = "Sat, 12 Dec 2026 13:45:02 +0100";
  m.message_id = "<1@x.es>";
  m.semilla = "s33d";
  return m;
}

TEST(ComponeMensaje, LineasCrlfYCortas) {
  Mensaje m = ejemplo();
  // A 5000-character line needs soft breaks, and 3000 bytes of 0xC3, three encoded characters
  // each, make another long line.
  m.html = "<p>" + std::string(5000, 'x') + "</p>\n" + std::string(3000, '\xc3') + "\n";
  m.adjuntos.push_back(en_memoria("a.bin", std::string(10000, '\n')));
  m.adjuntos.push_back(en_memoria("b.txt", ""));
  // Twelve named recipients make the To header long enough to fold.
  for (int i = 0; i < 12; ++i) m.para.push_back({"Destinatario " + std::to_string(i), "d" + std::to_string(i) + "@y.es"});
  std::string s = compone_mensaje(m);
  size_t inicio = 0, fin;
  // Each LF must close a CRLF, with at most 998 characters before it.
  while ((fin = s.find('\n', inicio)) != std::string::npos) {
    ASSERT_GT(fin, 0u);
    ASSERT_EQ(s[fin - 1], '\r') << "bare LF at " << fin;
    EXPECT_LE(fin - 1 - inicio, 998u);
    inicio = fin + 1;
  }
  // The message ends in CRLF, so nothing follows the last LF.
  EXPECT_EQ(inicio, s.size());
}

TEST(ComponeMensaje, EstructuraSegunAdjuntos) {
  Mensaje m = ejemplo();
  std::string sin = compone_mensaje(m);
  EXPECT_NE(sin.find("Content-Type: multipart/alternative;\r\n boundary=\"=_alt_s33d\""),
            std::string::npos);
  EXPECT_EQ(sin.find("multipart/mixed"), std::string::npos);
  EXPECT_LT(sin.find("text/plain"), sin.find("text/html"));  // the preferred part goes last
  EXPECT_NE(sin.find("From: Empresa <info@x.es>\r\n"), std::string::npos);
  EXPECT_NE(sin.find("To: a@y.es\r\n"), std::string::npos);
  EXPECT_NE(sin.find("MIME-Version: 1.0\r\n"), std::string::npos);

  m.adjuntos.push_back(en_memoria("f.pdf", "%PDF"));
  std::string con = compone_mensaje(m);
  EXPECT_NE(con.find("Content-Type: multipart/mixed;\r\n boundary=\"=_mix_s33d\""), std::string::npos);
  EXPECT_NE(con.find("Content-Type: application/pdf;\r\n name=\"f.pdf\""), std::string::npos);
  // "%PDF" encodes to one 10-character line followed at once by the closing boundary.
  EXPECT_NE(con.find("JVBERg==\r\n--=_mix_s33d--\r\n"), std::string::npos);
}

TEST(FlujoMensaje, ATrozosComoEnteroYDelTamanoAnunciado) {
  Mensaje m = ejemplo();
  m.html = std::string(300000, 'h') + "\n<p>x</p>\n";
  std::string grande;
  // The 200000-byte attachment spans four 58368-byte blocks, so block edges are crossed.
  for (int i = 0; i < 200000; ++i) grande += static_cast<char>(i * 31 % 251);
  m.adjuntos.push_back(en_memoria("grande.bin", grande));
  m.adjuntos.push_back(en_memoria("vacio.txt", ""));
  m.adjuntos.push_back(en_memoria("corto.txt", "abc"));
  std::string entero = compone_mensaje(m);
  // compone_mensaje drained the readers of `m`, and copies share their position, so fresh readers
  // are needed.
  Mensaje otra_vez = m;  // the attachments from their start again
  otra_vez.adjuntos = {en_memoria("grande.bin", grande), en_memoria("vacio.txt", ""),
                       en_memoria("corto.txt", "abc")};
  FlujoMensaje f(otra_vez);
  EXPECT_EQ(f.tamano(), entero.size());
  std::string trozos;
  // A 7-byte buffer makes lee stop inside pieces and cross piece edges.
  char buf[7];
  while (size_t n = f.lee(buf, sizeof buf)) trozos.append(buf, n);
  EXPECT_EQ(trozos, entero);
  EXPECT_EQ(f.error(), "");
  // The block-by-block base64 must equal the whole-file encoding, followed directly by the next
  // attachment's boundary.
  EXPECT_NE(entero.find(base64(grande) + "--=_mix_s33d\r\n"), std::string::npos);
}

TEST(FlujoMensaje, AdjuntoQueCambiaDeTamanoCorta) {
  // −1 is caught by a short read; 1 by the probe after the last block; 60000 announces 40000
  // bytes, all within the first block, so the probe finds the rest.
  for (long sobra : {-1L, 1L, 60000L}) {
    Mensaje m = ejemplo();
    m.adjuntos.push_back(en_memoria("a.bin", std::string(100000, 'a'), sobra));
    FlujoMensaje f(m);
    char buf[4096];
    size_t total = 0;
    while (size_t n = f.lee(buf, sizeof buf)) total += n;
    // Output stops before the announced end, and the error names the attachment.
    EXPECT_LT(total, f.tamano()) << sobra;
    EXPECT_NE(f.error().find("a.bin"), std::string::npos) << sobra;
  }
}

}  // namespace
}  // namespace qel::mailer
