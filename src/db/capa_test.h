// The fixture of the layer tests, shared by every backend's instantiation:
// a backend's test file only adds
//   INSTANTIATE_TEST_SUITE_P(Nombre, CapaDbTest, ::testing::Values(backend));
#ifndef QEL_DB_CAPA_TEST_H_
#define QEL_DB_CAPA_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/consulta.h"
#include "db/dblib.h"
#include "db/testing.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::db {

class CapaDbTest : public ::testing::TestWithParam<testing::BackendDePrueba> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new connection, already in the test database.
  DbProcess* Abre();
  // Runs `sql` on `h` with the calling convention; the dbresults value.
  int Ejecuta(DbProcess* h, const std::string& sql);
  // Every row of `sql`, stripped, as texts by position.
  std::vector<std::vector<std::string>> Filas(DbProcess* h, const std::string& sql);
  // Column 1 of every row of the current result, read with dbreadtext in
  // pieces of 4,000 bytes; `trozos` receives every value dbreadtext gave.
  // The result is cancelled afterwards.
  std::vector<std::string> LeeTextos(DbProcess* h, std::vector<int>* trozos = nullptr);
  // The exit status `f` ended the process with, or -1 when it returned.
  int Salida(const std::function<void()>& f);
  // The database error file's content, or "<none>".
  std::string FicheroError() const;

  platform::TempDir temp_;
  platform::FakeEnv env_;
  std::unique_ptr<testing::BaseDePrueba> base_;
  LoginRec* login_ = nullptr;
  std::vector<DbProcess*> abiertas_;
};

}  // namespace qel::db

#endif  // QEL_DB_CAPA_TEST_H_
