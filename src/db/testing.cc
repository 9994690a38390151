#include "db/testing.h"

#include "platform/testing.h"

namespace qel::db::testing {
namespace {

class BaseSqlite final : public BaseDePrueba {
 public:
  BaseSqlite() {
    // An empty file is an empty database to the engine.
    platform::WriteTestFile(dir_ / "prueba.db", "");
  }
  std::string servidor() const override { return "sqlite:" + dir_.path(); }
  std::string nombrebd() const override { return "prueba"; }

 private:
  platform::TempDir dir_;
};

}  // namespace

std::unique_ptr<BaseDePrueba> CreaBaseSqlite() { return std::make_unique<BaseSqlite>(); }

}  // namespace qel::db::testing
