/*
 * Tests the request format from both sides: codifica_peticion must produce the documented bytes,
 * and LectorPeticiones must give back the same requests however the input is split. It also checks
 * that the reader waits on partial input, names the broken rule for malformed input, stays broken
 * afterwards, and enforces the per-request byte bound.
 */
#include "peticion.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::mailer {
namespace {

using namespace std::string_literals;
using Estado = LectorPeticiones::Estado;

// The example request from peticion.h, including its empty subject; its encoding is compared byte
// for byte with the header's text.
Peticion ejemplo() {
  return {"17", "/tmp/qel/hueco2",
          {"-to", "a@example.com", "-subject", "", "-descri", "/tmp/qel/hueco2/cuerpo_17_0.htm"}};
}

TEST(Peticiones, FormaDocumentada) {
  EXPECT_EQ(codifica_peticion(ejemplo()),
            "8:2:17,15:/tmp/qel/hueco2,3:-to,13:a@example.com,8:-subject,0:,7:-descri,"
            "31:/tmp/qel/hueco2/cuerpo_17_0.htm,");
  EXPECT_EQ(linea_resultado("17", 75, 2, 421), "17 75 2 421\n");
}

TEST(Peticiones, CualquierByteYATrozos) {
  // The id uses every punctuation mark allowed in an id. The subject holds commas, colons, CR, LF
  // and a NUL, which the s suffix keeps in the literal. The third field is itself shaped like a
  // netstring and must come back as a plain field.
  const Peticion p{"a.B-9_z", "/t", {"-subject", "1,2:3\n\r\0 ,"s, "", "12:x,"}};
  // The blanks between and after the two requests (CR, LF, space, tab) must be skipped by the
  // reader.
  const std::string dos = codifica_peticion(p) + "\r\n \t" + codifica_peticion(ejemplo()) + "\n";
  // Whole, and a byte at a time: the same two requests.
  for (size_t trozo : {dos.size(), size_t{1}}) {
    LectorPeticiones l;
    std::vector<Peticion> leidas;
    std::string error;
    for (size_t i = 0; i < dos.size(); i += trozo) {
      l.agrega(dos.substr(i, trozo));
      Peticion q;
      Estado e;
      while ((e = l.siguiente(&q, &error)) == Estado::kPeticion) leidas.push_back(q);
      ASSERT_EQ(e, Estado::kFaltanDatos) << error;
    }
    ASSERT_EQ(leidas.size(), 2u) << trozo;
    EXPECT_EQ(leidas[0].id, p.id);
    EXPECT_EQ(leidas[0].directorio, p.directorio);
    EXPECT_EQ(leidas[0].args, p.args);
    EXPECT_EQ(leidas[1].args, ejemplo().args);
    // Only the trailing "\n" is left unread, so the input may end here.
    EXPECT_TRUE(l.vacio());
  }
}

TEST(Peticiones, AMedias) {
  LectorPeticiones l;
  Peticion p;
  std::string error;
  EXPECT_TRUE(l.vacio());
  // Three fields are announced: id "17", directory "/", then a field of length 4 of which only
  // "-t" has arrived.
  l.agrega("3:2:17,1:/,4:-t");
  EXPECT_EQ(l.siguiente(&p, &error), Estado::kFaltanDatos);
  EXPECT_FALSE(l.vacio());
  l.agrega("o");
  EXPECT_EQ(l.siguiente(&p, &error), Estado::kFaltanDatos);
  // The field is now "-to,". The comma is content because the declared length is 4.
  l.agrega(",");  // the fourth byte of the field
  EXPECT_EQ(l.siguiente(&p, &error), Estado::kFaltanDatos);
  l.agrega("x");
  // The byte after the four is not ',', so the request is broken for good.
  EXPECT_EQ(l.siguiente(&p, &error), Estado::kMalFormada);  // where its comma should be
  EXPECT_NE(error.find("coma"), std::string::npos) << error;
}

TEST(Peticiones, MalFormadas) {
  // One byte over the field limit, written as the decimal length text.
  const std::string largo = std::to_string(kMaxBytesCampo + 1);
  const std::pair<std::string, const char*> casos[] = {
      {"x", "campos"},
      {"-2:", "campos"},
      {"05:", "campos"},
      {std::to_string(kMaxCampos + 1) + ":", "campos"},
      {"1:2:17,", "al menos"},
      {"2:2:17,1:/;", "coma"},
      {"2:02:17,1:/,", "largo del campo 1"},
      {"2:2:17," + largo + ":", "largo del campo 2"},
      {"2:0:,1:/,", "id no válido"},
      {"2:3:1 7,1:/,", "id no válido"},
      {"2:65:" + std::string(65, 'a') + ",1:/,", "id no válido"},
      {"2:2:17,0:,", "directorio"},
      {"2:2:17,3:/\0x,"s, "directorio"},
  };
  for (const auto& [entrada, texto] : casos) {
    LectorPeticiones l;
    l.agrega(entrada);
    Peticion p;
    std::string error;
    EXPECT_EQ(l.siguiente(&p, &error), Estado::kMalFormada) << entrada;
    EXPECT_NE(error.find(texto), std::string::npos) << entrada << ": " << error;
    // Broken for good: what follows is not read.
    l.agrega(codifica_peticion(ejemplo()));
    EXPECT_EQ(l.siguiente(&p, &error), Estado::kMalFormada) << entrada;
  }
}

TEST(Peticiones, PeticionDemasiadoGrande) {
  LectorPeticiones l;
  std::string campo(kMaxBytesCampo, 'x');
  // With the shown limits, 2 MiB / 128 KiB = 16, so 19 fields are announced: id, directory and 17
  // arguments. Each argument is exactly at the field limit and the count matches, so only the
  // request's total bytes (17 × 128 KiB > 2 MiB) break the rules.
  std::string entrada = std::to_string(kMaxBytesPeticion / kMaxBytesCampo + 3) + ":2:17,1:/,";
  for (size_t n = 0; n <= kMaxBytesPeticion / kMaxBytesCampo; ++n) {
    entrada += std::to_string(campo.size()) + ":" + campo + ",";
  }
  l.agrega(entrada);
  Peticion p;
  std::string error;
  EXPECT_EQ(l.siguiente(&p, &error), Estado::kMalFormada);
  EXPECT_NE(error.find("pasa de"), std::string::npos) << error;
}

}  // namespace
}  // namespace qel::mailer
