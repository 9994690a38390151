/*
 * Tests lee_ajustes fed from a map instead of the process environment. Valid cases run from one
 * table and check host, port, TLS mode and timeout; failing cases check that `error` contains a
 * given fragment. Some cases rely on the file system: /tmp and /dev/null must exist and the
 * /no/existe paths must not.
 */
#include "ajustes.h"

#include <gtest/gtest.h>

#include <map>

namespace qel::mailer {
namespace {

using Vars = std::map<std::string, std::string>;

// The map is captured by copy, so the Lector stays usable after the temporary map passed in by
// each test is gone.
Lector lector(const Vars& v) {
  return [v](std::string_view n) -> std::optional<std::string> {
    auto it = v.find(std::string(n));
    if (it == v.end()) return std::nullopt;
    return it->second;
  };
}

// Covers the defaults, trimming and splitting " mail.x.es:587 ", an upper-case TLS mode,
// SMTP_PUERTO agreeing with the host's port, the ssl default of 465 and a bracketed IPv6 host
// whose port is split off.
TEST(LeeAjustes, Validos) {
  const struct {
    Vars vars;
    std::string servidor;
    int puerto;
    ModoTls tls;
    long timeout;
  } casos[] = {
      {{{"SMTP_SERVIDOR", "mail.x.es"}}, "mail.x.es", 25, ModoTls::kSiSeOfrece, 60},
      {{{"SMTP_SERVIDOR", " mail.x.es:587 "}, {"SMTP_TLS", "STARTTLS"}}, "mail.x.es", 587,
       ModoTls::kStartTls, 60},
      {{{"SMTP_SERVIDOR", "mail.x.es:587"}, {"SMTP_PUERTO", "587"}}, "mail.x.es", 587,
       ModoTls::kSiSeOfrece, 60},
      {{{"SMTP_SERVIDOR", "mail.x.es"}, {"SMTP_TLS", "ssl"}}, "mail.x.es", 465, ModoTls::kSsl, 60},
      {{{"SMTP_SERVIDOR", "[::1]:2525"}, {"SMTP_TLS", "no"}, {"SMTP_TIMEOUT", "5"}}, "[::1]", 2525,
       ModoTls::kNo, 5},
      {{{"SMTP_SERVIDOR", "127.0.0.1"}, {"SMTP_PUERTO", "2525"}}, "127.0.0.1", 2525,
       ModoTls::kSiSeOfrece, 60},
  };
  for (const auto& c : casos) {
    std::string error;
    auto a = lee_ajustes(lector(c.vars), &error);
    // begin() is the alphabetically first key, which is not always SMTP_SERVIDOR: SMTP_PUERTO
    // sorts before it.
    ASSERT_TRUE(a) << c.vars.begin()->second << ": " << error;
    EXPECT_FALSE(a->a_fichero);
    EXPECT_EQ(a->servidor, c.servidor);
    EXPECT_EQ(a->puerto, c.puerto);
    EXPECT_EQ(a->tls, c.tls);
    EXPECT_EQ(a->timeout_s, c.timeout);
  }
}

TEST(LeeAjustes, Credenciales) {
  std::string error;
  auto a = lee_ajustes(
      lector({{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_USUARIO", "u"}, {"SMTP_CLAVE", " c l "}}), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->usuario, "u");
  EXPECT_EQ(a->clave, " c l ");  // a password keeps its blanks
}

TEST(LeeAjustes, CertificadosYMensajesPorConexion) {
  std::string error;
  auto a = lee_ajustes(lector({{"SMTP_SERVIDOR", "m.x.es"}}), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->ca, "");
  EXPECT_EQ(a->max_mensajes, kMaxMensajesPorDefecto);
  // The CA path is trimmed; /dev/null exists and is not a directory, so it passes.
  a = lee_ajustes(lector({{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_CA", " /dev/null "},
                          {"SMTP_MAXMSG", "7"}}),
                  &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->ca, "/dev/null");
  EXPECT_EQ(a->max_mensajes, 7);
}

// Each set must fail: "m.x.es:99999" exceeds 65535, "::1" has no brackets, "/tmp" as CA is a
// directory, and an empty map or a blank server lacks SMTP_SERVIDOR.
TEST(LeeAjustes, FaltanOSeContradicen) {
  const std::pair<Vars, const char*> casos[] = {
      {{}, "falta SMTP_SERVIDOR"},
      {{{"SMTP_SERVIDOR", "  "}}, "falta SMTP_SERVIDOR"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_TLS", "si"}}, "SMTP_TLS"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_PUERTO", "0"}}, "SMTP_PUERTO"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_PUERTO", "25x"}}, "SMTP_PUERTO"},
      {{{"SMTP_SERVIDOR", "m.x.es:25"}, {"SMTP_PUERTO", "587"}}, "contradice"},
      {{{"SMTP_SERVIDOR", "m.x.es:99999"}}, "puerto"},
      {{{"SMTP_SERVIDOR", "::1"}}, "corchetes"},
      {{{"SMTP_SERVIDOR", "m.x.es/x"}}, "SMTP_SERVIDOR"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_USUARIO", "u"}}, "SMTP_USUARIO sin SMTP_CLAVE"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_CLAVE", "c"}}, "SMTP_CLAVE sin SMTP_USUARIO"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_TIMEOUT", "0"}}, "SMTP_TIMEOUT"},
      {{{"SMTP_SERVIDOR", "file:"}}, "sin directorio"},
      {{{"SMTP_SERVIDOR", "file:/no/existe/qel"}}, "no existe"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_CA", "/no/existe/ca.pem"}}, "SMTP_CA"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_CA", "/tmp"}}, "SMTP_CA"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_MAXMSG", "0"}}, "SMTP_MAXMSG"},
      {{{"SMTP_SERVIDOR", "m.x.es"}, {"SMTP_MAXMSG", "muchos"}}, "SMTP_MAXMSG"},
  };
  for (const auto& [vars, mensaje] : casos) {
    std::string error;
    EXPECT_FALSE(lee_ajustes(lector(vars), &error)) << mensaje;
    // A fragment of the message is enough, so wording around it may change.
    EXPECT_NE(error.find(mensaje), std::string::npos) << error;
  }
}

// File mode needs no other server setting and still keeps the sender.
TEST(LeeAjustes, ModoFichero) {
  std::string error;
  auto a = lee_ajustes(lector({{"SMTP_SERVIDOR", "file:/tmp"}, {"SMTP_REMITENTE", "r@x.es"}}),
                       &error);
  ASSERT_TRUE(a) << error;
  EXPECT_TRUE(a->a_fichero);
  EXPECT_EQ(a->directorio, "/tmp");
  EXPECT_EQ(a->remitente, "r@x.es");
}

}  // namespace
}  // namespace qel::mailer
