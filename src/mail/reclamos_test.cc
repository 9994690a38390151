#include "mail/reclamos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "mail/envio_curso.h"
#include "mail/prueba_mail.h"
#include "mail/sentencias.h"
#include "platform/mailer_os.h"
#include "platform/testing.h"

namespace qel::mail {
namespace {

using R = Reclamos::Resultado;

class ReclamosTest : public prueba::PruebaMail {
 protected:
  void SetUp() override {
    PruebaMail::SetUp();
    ASSERT_TRUE(prepara_reclamos());
  }
  // Moves the clock on by `s` seconds.
  void Pasa(long s) { fake_.Advance(s * 1000); }
  std::vector<std::string> Tabla() {
    return Filas("select tipo, idenvio, titular, latido from xq_reclamo order by tipo, idenvio");
  }

  static constexpr long kPlazo = 120;
  Reclamos a_{"host-a 20260310_100000_11", kPlazo};
  Reclamos b_{"host-b 20260310_100000_22", kPlazo};
};

TEST_F(ReclamosTest, OneHolderAtATimeAndEachItemApart) {
  EXPECT_EQ(a_.reclama('E', "5"), R::kPropio);
  EXPECT_EQ(b_.reclama('E', "5"), R::kAjeno);
  // Another campaign, or a mail under the same number, is another item.
  EXPECT_EQ(b_.reclama('E', "6"), R::kPropio);
  EXPECT_EQ(b_.reclama('M', "5"), R::kPropio);
  EXPECT_EQ(a_.reclama('E', "5"), R::kPropio);  // already ours
  EXPECT_EQ(Tabla(), (std::vector<std::string>{"E|5|host-a 20260310_100000_11|0",
                                               "E|6|host-b 20260310_100000_22|0",
                                               "M|5|host-b 20260310_100000_22|0"}));
  // Given up at its closing: the next who looks gets it at once.
  ejecuta(a_.sql_suelta('E', "5"));
  a_.olvida('E', "5");
  EXPECT_EQ(b_.reclama('E', "5"), R::kPropio);
  // Nobody else's claim is given up by mistake.
  ejecuta(a_.sql_suelta('E', "6"));
  EXPECT_EQ(a_.reclama('E', "6"), R::kAjeno);
}

TEST_F(ReclamosTest, ALiveHolderKeepsItsClaimHoweverLongItWorks) {
  ASSERT_EQ(a_.reclama('E', "7"), R::kPropio);
  // The other service looks every three seconds for three terms; the
  // holder renews as it goes.
  for (long s = 0; s < 3 * kPlazo; s += 3) {
    EXPECT_EQ(b_.reclama('E', "7"), R::kAjeno) << "second " << s;
    Pasa(3);
    EXPECT_TRUE(a_.renueva('E', "7"));
  }
  EXPECT_EQ(Filas("select titular from xq_reclamo"),
            std::vector<std::string>{"host-a 20260310_100000_11"});
}

TEST_F(ReclamosTest, ADeadHoldersClaimIsTakenOverAfterTheTermAndTheHolderHearsOfIt) {
  ASSERT_EQ(a_.reclama('E', "7"), R::kPropio);
  EXPECT_EQ(b_.reclama('E', "7"), R::kAjeno);
  // a stops renewing (killed, its machine gone).
  for (long s = 3; s < kPlazo; s += 3) {
    Pasa(3);
    EXPECT_EQ(b_.reclama('E', "7"), R::kAjeno) << "second " << s;
  }
  Pasa(3);
  EXPECT_EQ(b_.reclama('E', "7"), R::kTomado);
  EXPECT_EQ(Filas("select titular, latido from xq_reclamo"),
            std::vector<std::string>{"host-b 20260310_100000_22|0"});
  // Should a come back, it stops sending that campaign.
  EXPECT_FALSE(a_.renueva('E', "7", /*forzar=*/true));
  EXPECT_TRUE(b_.renueva('E', "7", /*forzar=*/true));
  EXPECT_EQ(a_.reclama('E', "7"), R::kAjeno);
}

TEST_F(ReclamosTest, AHolderOfThisMachineWhoseProcessIsGoneIsDeadAtOnce) {
  // A process that has ended, and this test's own, which is alive.
  int pid = 0;
  {
    platform::TempDir d;
    std::string f = d / "pid";
    ASSERT_EQ(std::system(("echo $$ > '" + f + "'").c_str()), 0);
    pid = std::stoi(platform::ReadTestFile(f).value_or("0"));
  }
  ASSERT_GT(pid, 0);
  const std::string host = platform::HostName();
  Reclamos muerto{host + " 20260310_100000_" + std::to_string(pid), kPlazo};
  Reclamos vivo{host + " 20260310_100000_" + std::to_string(getpid()), kPlazo};
  Reclamos yo{host + " 20260310_100500_1", kPlazo, host};
  ASSERT_EQ(muerto.reclama('E', "1"), R::kPropio);
  ASSERT_EQ(vivo.reclama('E', "2"), R::kPropio);
  EXPECT_EQ(yo.reclama('E', "1"), R::kTomado);
  EXPECT_EQ(yo.reclama('E', "2"), R::kAjeno);
  // Another machine's holder with that process id is none of ours to judge.
  Reclamos fuera{"otra " + std::string("20260310_100000_") + std::to_string(pid), kPlazo};
  ASSERT_EQ(fuera.reclama('E', "3"), R::kPropio);
  EXPECT_EQ(yo.reclama('E', "3"), R::kAjeno);
}

TEST_F(ReclamosTest, AJumpOfTheWatchersClockDoesNotKillALiveClaim) {
  ASSERT_EQ(a_.reclama('M', "9"), R::kPropio);
  EXPECT_EQ(b_.reclama('M', "9"), R::kAjeno);
  Pasa(2 * 3600);  // the clock put forward, or the watcher busy elsewhere
  EXPECT_EQ(b_.reclama('M', "9"), R::kAjeno);
  Pasa(3);
  EXPECT_TRUE(a_.renueva('M', "9"));
  for (long s = 0; s < 2 * kPlazo; s += 3) {
    Pasa(3);
    EXPECT_EQ(b_.reclama('M', "9"), R::kAjeno);
    EXPECT_TRUE(a_.renueva('M', "9"));
  }
}

TEST_F(ReclamosTest, RenewalsComeWellWithinEachThirdOfTheTerm) {
  ASSERT_EQ(a_.reclama('E', "3"), R::kPropio);
  std::vector<long> renovaciones;
  std::string antes = "0";
  for (long s = 1; s <= kPlazo; ++s) {
    Pasa(1);
    ASSERT_TRUE(a_.renueva('E', "3"));
    std::string latido = Filas("select latido from xq_reclamo")[0];
    if (latido != antes) renovaciones.push_back(s);
    antes = latido;
  }
  ASSERT_FALSE(renovaciones.empty());
  long previo = 0;
  for (long s : renovaciones) {
    EXPECT_LE(s - previo, kPlazo / 3);
    previo = s;
  }
}

TEST_F(ReclamosTest, PlazoComesFromTheEnvironment) {
  platform::ScopedVars v{{"MAILPLAZO"}};
  for (auto [valor, plazo] : std::vector<std::pair<std::optional<std::string>, long>>{
           {std::nullopt, 120}, {"30", 30}, {"0", 120}, {"-5", 120}, {"dos", 120}}) {
    v.Set("MAILPLAZO", valor);
    EXPECT_EQ(plazo_reclamo(), plazo) << valor.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qel::mail
