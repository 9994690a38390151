/*
 * Checks clasifica_fallo against a table of libcurl results, each paired with the server's last
 * reply code (0 meaning no reply) and the exit status from salida.h that the pair must map to.
 */
#include "transporte.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "salida.h"

namespace qel::mailer {
namespace {

TEST(ClasificaFallo, Casos) {
  const struct {
    CURLcode curl;
    long respuesta;
    int salida;
  } casos[] = {
      {CURLE_OK, 250, kSalidaAceptado},
      {CURLE_SEND_ERROR, 450, kSalidaTemporal},
      {CURLE_RECV_ERROR, 550, kSalidaNoDisponible},
      {CURLE_LOGIN_DENIED, 535, kSalidaNoDisponible},
      {CURLE_LOGIN_DENIED, 454, kSalidaTemporal},  // the reply decides when there is one
      {CURLE_COULDNT_CONNECT, 0, kSalidaTemporal},
      {CURLE_OPERATION_TIMEDOUT, 0, kSalidaTemporal},
      {CURLE_COULDNT_RESOLVE_HOST, 0, kSalidaTemporal},
      {CURLE_GOT_NOTHING, 220, kSalidaTemporal},
      {CURLE_USE_SSL_FAILED, 250, kSalidaNoDisponible},
      {CURLE_PEER_FAILED_VERIFICATION, 0, kSalidaNoDisponible},
  };
  for (const auto& c : casos) {
    // The message names the libcurl result in words and the reply code, so the failing row shows
    // among the eleven.
    EXPECT_EQ(clasifica_fallo(c.curl, c.respuesta), c.salida)
        << curl_easy_strerror(c.curl) << " / " << c.respuesta;
  }
}

}  // namespace
}  // namespace qel::mailer
