/*
 * Tests the MIME encoders in mime.h by decoding their output with small local decoders and
 * comparing it with the input. Alongside the round trips, they check that every CRLF-separated
 * line stays within the line limits. The helpers decodifica_qp, decodifica_b64, lineas and
 * lee_cabecera act as the receiving side. Each TEST then covers one encoder: base64,
 * quoted-printable, chunked encoders against whole ones, header text, List-Unsubscribe headers,
 * display names, filename parameters, content types by extension and UTF-8 validation.
 */
#include "mime.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace qel::mailer {
namespace {

// Reverses quoted-printable only as far as the round trips need: a soft break "=\r\n" is dropped,
// "=XX" becomes the byte with hex value XX, and everything else, hard CRLFs included, is copied.
std::string decodifica_qp(const std::string& qp) {
  std::string out;
  for (size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] == '=' && qp.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (qp[i] == '=') {
      out += static_cast<char>(std::stoi(qp.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += qp[i];
    }
  }
  return out;
}

// Decodes base64 by shifting each alphabet symbol's 6 bits into v and emitting a byte whenever 8
// or more bits are pending. Characters outside the alphabet, such as '=' padding and CRLF, are
// skipped, so wrapped output decodes directly.
std::string decodifica_b64(std::string_view s) {
  static const std::string kAlfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    size_t k = kAlfabeto.find(c);
    if (k == std::string::npos) continue;
    v = (v << 6) | static_cast<unsigned>(k);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Worked: for "Zg==", 'Z' (25) leaves 6 bits; 'g' (32) makes v 1632 and bits 12, which drops
      // to 4, and 1632 >> 4 is 102, 'f'; the padding is ignored.
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// Splits on CRLF and returns the lines without their terminators. Text after the last CRLF is
// reported as a test failure, since each encoder here must end its output with CRLF; empty input
// gives no lines.
std::vector<std::string> lineas(const std::string& s) {
  std::vector<std::string> out;
  size_t inicio = 0, fin;
  while ((fin = s.find("\r\n", inicio)) != std::string::npos) {
    out.push_back(s.substr(inicio, fin - inicio));
    inicio = fin + 2;
  }
  EXPECT_EQ(inicio, s.size()) << "text after the last CRLF in: " << s;
  return out;
}

TEST(Base64, VectoresYLineas) {
  const std::pair<const char*, const char*> casos[] = {
      {"", ""},         {"f", "Zg==\r\n"},         {"fo", "Zm8=\r\n"},
      {"foo", "Zm9v\r\n"}, {"foobar", "Zm9vYmFy\r\n"}, {"\xff\x00\x80", "/wCA\r\n"},
  };
  for (const auto& [in, esperado] : casos) {
    // The second byte of "\xff\x00\x80" is NUL, so strlen would stop after one byte; that case
    // passes its length of 3 explicitly.
    EXPECT_EQ(base64(std::string_view(in, in[0] == '\xff' ? 3 : std::strlen(in))), esperado) << in;
  }
  // 1000 bytes span many output lines, checking both the wrap within 76 characters and that the
  // wrapped text decodes back.
  std::string largo(1000, '\x01');
  auto ls = lineas(base64(largo));
  for (const auto& l : ls) EXPECT_LE(l.size(), 76u);
  EXPECT_EQ(decodifica_b64(base64(largo)), largo);
}

TEST(QuotedPrintable, Casos) {
  // A 100-character line breaks after 75 characters so that the soft-break '=' makes 76, while
  // exactly 76 characters need no break; a lone CR is encoded as =0D, while CRLF stays a line
  // break.
  const std::pair<std::string, std::string> casos[] = {
      {"abc", "abc\r\n"},
      {"a=b", "a=3Db\r\n"},
      {"fin \nx\t\n", "fin=20\r\nx=09\r\n"},  // blanks before a line end would be lost
      {"ñ", "=C3=B1\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb", "a=0Db\r\n"},
      {".\n", ".\r\n"},  // dot-stuffing is the transport's business
      {std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "\r\n"},
      {std::string(76, 'x'), std::string(76, 'x') + "\r\n"},
  };
  for (const auto& [in, esperado] : casos) EXPECT_EQ(quoted_printable(in), esperado) << in;
}

TEST(QuotedPrintable, LineasCortasYReversible) {
  // A long line followed by a line of blanks, UTF-8 mixed with literal '=' signs, and bytes that
  // are not UTF-8.
  const std::string textos[] = {
      std::string(300, 'a') + "\n" + std::string(50, ' ') + "\n",
      [] { std::string s; for (int i = 0; i < 120; ++i) s += "ñá="; return s; }(),
      std::string(77, 'z') + "=" + std::string(200, '\xe9'),
  };
  for (const auto& t : textos) {
    std::string qp = quoted_printable(t);
    for (const auto& l : lineas(qp)) EXPECT_LE(l.size(), 76u) << l;
    // Decoding must give the input with each LF turned into CRLF and a final CRLF added when
    // missing.
    std::string vuelta = decodifica_qp(qp);
    std::string esperado = t;
    size_t p = 0;
    while ((p = esperado.find('\n', p)) != std::string::npos) {
      esperado.replace(p, 1, "\r\n");
      p += 2;
    }
    // Input ending in LF already ends in CRLF after the replacement, so only an unterminated last
    // line gets one; the size check keeps compare in range.
    if (esperado.size() < 2 || esperado.compare(esperado.size() - 2, 2, "\r\n") != 0) {
      esperado += "\r\n";
    }
    EXPECT_EQ(vuelta, esperado);
  }
}

// Encoders that take their input in pieces must produce exactly the whole-string output, and the
// precomputed lengths must match it. Base64 pieces carry two full lines' worth of bytes each, so
// padding can only fall in the last piece.
TEST(Codificaciones, PorPiezasIgualQueEnteras) {
  std::string binario;
  for (int i = 0; i < 5000; ++i) binario += static_cast<char>(i * 7919 % 256);
  for (size_t n : {0u, 1u, 56u, 57u, 58u, 114u, 1000u, 5000u}) {
    std::string_view d(binario.data(), n);
    std::string piezas;
    for (size_t i = 0; i < n; i += 2 * kBytesLineaBase64) agrega_base64(d.substr(i, 2 * kBytesLineaBase64), &piezas);
    EXPECT_EQ(piezas, base64(d)) << n;
    EXPECT_EQ(largo_base64(n), base64(d).size()) << n;
  }
  const std::string textos[] = {"", "\n", "a\n\n\nb", "x \r\n", std::string(400, 'y') + " \n\n" + binario,
                                std::string(300, '\n')};
  for (const std::string& t : textos) {
    // Chunk sizes run from one byte to more than any text, so CodificadorQp is cut both mid-line
    // and not at all; each call appends to piezas until siguiente returns false.
    for (size_t trozo : {1u, 7u, 77u, 100000u}) {
      CodificadorQp qp(t);
      std::string piezas;
      while (qp.siguiente(trozo, &piezas)) {
      }
      EXPECT_EQ(piezas, quoted_printable(t)) << trozo;
    }
    EXPECT_EQ(largo_quoted_printable(t), quoted_printable(t).size());
  }
}

// Decodes an unstructured header the way a reader does (RFC 2047 6.2:
// blanks between adjacent encoded words vanish).
std::string lee_cabecera(const std::string& h, std::string* nombre) {
  // Unfolding removes only the CRLFs; the space that opens each continuation stays part of the
  // value.
  std::string valor;
  for (const auto& l : lineas(h)) valor += l;  // unfold
  size_t dos = valor.find(':');
  *nombre = valor.substr(0, dos);
  // Skips the ": " after the name. A value that does not start with an encoded word is returned as
  // it stands; otherwise the encoded words are decoded and joined, and whatever lies between them
  // is dropped.
  valor = valor.substr(dos + 2);
  if (valor.rfind("=?", 0) != 0) return valor;
  std::string out;
  size_t p = 0;
  while ((p = valor.find("=?UTF-8?B?", p)) != std::string::npos) {
    size_t fin = valor.find("?=", p + 10);
    out += decodifica_b64(valor.substr(p + 10, fin - p - 10));
    p = fin + 2;
  }
  return out;
}

TEST(CabeceraTexto, PlegadaYCodificada) {
  std::string largo_ascii;
  for (int i = 0; i < 30; ++i) largo_ascii += "palabra" + std::to_string(i) + " ";
  std::string largo_acentos;
  for (int i = 0; i < 40; ++i) largo_acentos += "canción ñ ";
  const std::string casos[] = {"Hola", "", largo_ascii, largo_acentos, "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",
                               "precio =?iso-8859-1?q?x?=", std::string(1200, 'k')};
  // Each subject must keep every line within kLineaRecomendada and each encoded word within
  // kMaxPalabraCodificada, and must read back exactly.
  for (const auto& asunto : casos) {
    std::string h = cabecera_texto("Subject", asunto);
    for (const auto& l : lineas(h)) {
      EXPECT_LE(l.size(), kLineaRecomendada) << l;
      size_t p = 0;
      while ((p = l.find("=?UTF-8?B?", p)) != std::string::npos) {
        size_t fin = l.find("?=", p + 10);
        // fin + 2 - p is the encoded word's length from "=?" through "?=".
        EXPECT_LE(fin + 2 - p, kMaxPalabraCodificada);
        // Every word decodes on its own: no character is split.
        EXPECT_TRUE(utf8_valido(decodifica_b64(l.substr(p + 10, fin - p - 10)))) << l;
        p = fin + 2;
      }
    }
    std::string nombre;
    EXPECT_EQ(lee_cabecera(h, &nombre), asunto);
    EXPECT_EQ(nombre, "Subject");
  }
  // Short plain ASCII is written as it stands.
  EXPECT_EQ(cabecera_texto("Subject", "Hola"), "Subject: Hola\r\n");
}

TEST(CabeceraTexto, SaltosDeLineaNoAnadenCabeceras) {
  // Line breaks inside the subject, bare LF included, must never let "Bcc:" start a header line of
  // its own: every line after the first must begin with a space.
  for (const std::string asunto : {"a\r\nBcc: x@y.com", "a\nBcc: x@y.com", "ñ\r\nBcc: x@y.com"}) {
    std::string h = cabecera_texto("Subject", asunto);
    for (const auto& l : lineas(h)) {
      if (l.rfind("Subject:", 0) != 0) {
        EXPECT_EQ(l[0], ' ') << "a continuation, not a header";
      }
    }
    EXPECT_EQ(h.find("\nBcc"), std::string::npos);
  }
}

TEST(CabecerasBaja, PlegadasYSegunEsquema) {
  EXPECT_EQ(cabeceras_baja("mailto:baja@x.es"), "List-Unsubscribe: <mailto:baja@x.es>\r\n");
  EXPECT_EQ(cabeceras_baja("https://x.es/b?c=1"),
            "List-Unsubscribe: <https://x.es/b?c=1>\r\n"
            "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n");
  EXPECT_EQ(cabeceras_baja("HTTPS://x.es"),
            "List-Unsubscribe: <HTTPS://x.es>\r\n"
            "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n");
  EXPECT_EQ(cabeceras_baja("http://x.es"), "List-Unsubscribe: <http://x.es>\r\n");
  // 78 columns exactly stay on one line; one more folds before the '<'.
  std::string cabe = "https://x.es/" + std::string(78 - 20 - 13, 'a');
  EXPECT_EQ(cabeceras_baja(cabe).find("\r\n"), 78u);
  std::string larga = cabe + "a";
  EXPECT_TRUE(cabeceras_baja(larga).starts_with("List-Unsubscribe:\r\n <" + larga + ">\r\n"));
  // "List-Unsubscribe:" plus CRLF is 19 characters, and the continuation " <url>" takes
  // kMaxUrlCabecera + 3, so the longest accepted URL must fill a line of kLineaMaxima exactly.
  std::string maxima = "https://x.es/" + std::string(kMaxUrlCabecera - 13, 'a');
  std::string c = cabeceras_baja(maxima);
  EXPECT_EQ(c.find("\r\n", 19), 19 + kLineaMaxima);  // " <...>" fills a line exactly
}

TEST(NombreParaCabecera, Casos) {
  EXPECT_EQ(nombre_para_cabecera("Juan Pérez").substr(0, 10), "=?UTF-8?B?");
  EXPECT_EQ(nombre_para_cabecera("Juan Perez"), "Juan Perez");
  // A comma or a quote calls for a quoted-string, with each quote escaped by a backslash.
  EXPECT_EQ(nombre_para_cabecera("Perez, Juan \"JP\""), "\"Perez, Juan \\\"JP\\\"\"");
  // Too long to stand on one line: encoded words, which fold.
  for (const std::string& largo : {std::string(600, '"'), std::string(80, 'a'), std::string(300, '\\')}) {
    std::string n = nombre_para_cabecera(largo);
    std::string nombre;
    EXPECT_EQ(lee_cabecera("From: " + n + "\r\n", &nombre), largo);
    for (const auto& l : lineas(n + "\r\n")) EXPECT_LE(l.size(), kLineaRecomendada) << l;
  }
}

TEST(ParametroFichero, AsciiYRfc2231) {
  EXPECT_EQ(parametro_fichero("filename", "a\"b.pdf"), ";\r\n filename=\"a\\\"b.pdf\"");
  // Quoting doubles these: past the line limit the name goes in continuations.
  for (size_t n : {493u, 494u, 2000u}) {
    std::string p = parametro_fichero("filename", std::string(n, '"').replace(0, n / 2, n / 2, '\\'));
    for (const auto& l : lineas(p.substr(1) + "\r\n")) EXPECT_LE(l.size(), kLineaMaxima) << n;
    EXPECT_EQ(p.find("filename*0*=utf-8''%5C") != std::string::npos, n > 493) << n;
  }
  std::string nombre = "presupuesto del año 2026 — versión definitiva para el señor Núñez.pdf";
  std::string p = parametro_fichero("filename", nombre);
  // Reassemble the continuations in order and percent-decode them.
  std::string junto;
  int esperado = 0;
  for (std::string l : lineas(p + "\r\n")) {
    if (!l.empty() && l.back() == ';') l.pop_back();
    if (l.empty()) continue;
    EXPECT_LE(l.size(), kLineaRecomendada);
    std::string prefijo = " filename*" + std::to_string(esperado++) + "*=";
    ASSERT_EQ(l.rfind(prefijo, 0), 0u) << l;
    junto += l.substr(prefijo.size());
  }
  EXPECT_GT(esperado, 1);
  ASSERT_EQ(junto.rfind("utf-8''", 0), 0u);
  std::string decodificado;
  // Starts after the 7-character utf-8'' prefix.
  for (size_t i = 7; i < junto.size(); ++i) {
    if (junto[i] == '%') {
      decodificado += static_cast<char>(std::stoi(junto.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decodificado += junto[i];
    }
  }
  EXPECT_EQ(decodificado, nombre);
}

TEST(TipoPorExtension, Casos) {
  // The type follows the last extension, matched without regard to case; a name that only begins
  // with a dot, or a dot in a directory name, gives no extension.
  const std::pair<const char*, const char*> casos[] = {
      {"/tmp/Factura.PDF", "application/pdf"},
      {"foto.jpeg", "image/jpeg"},
      {"datos.tar.gz", "application/gzip"},
      {"sin_extension", "application/octet-stream"},
      {".oculto", "application/octet-stream"},
      {"dir.d/fichero", "application/octet-stream"},
      {"mensaje.eml", "application/octet-stream"},  // message/rfc822 may not be base64
  };
  for (const auto& [f, t] : casos) EXPECT_EQ(tipo_por_extension(f), t) << f;
}

TEST(Utf8Valido, Casos) {
  EXPECT_TRUE(utf8_valido("año €"));
  EXPECT_FALSE(utf8_valido("a\xf1o"));          // Latin-1
  EXPECT_FALSE(utf8_valido("\xc0\xaf"));        // overlong
  EXPECT_FALSE(utf8_valido("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(utf8_valido("\xe2\x82"));        // cut short
}

}  // namespace
}  // namespace qel::mailer
