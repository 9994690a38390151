/*
 * Test helpers working on the real system. TempDir creates a unique directory with mkdtemp and
 * removes it, after restoring the current directory, when destroyed. ScopedVars records each
 * variable's value, or its absence, before the first change and restores them all in its
 * destructor. The file helpers create parent directories, set exact modes and back-date
 * modification times. Destructors ignore errors through error_code overloads, so they never throw.
 */
#include "platform/testing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qel::platform {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qeltest.XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl's own buffer, which then holds the path it created.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  std::error_code ec;
  // If the current directory cannot be read, old_cwd_ stays empty and the destructor does not
  // restore it.
  old_cwd_ = fs::current_path(ec).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The directory is restored before the removal, since the test may have moved into the tree
  // being deleted.
  if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "/" + name; }

ScopedVars::ScopedVars(std::vector<std::string> names) {
  for (auto& n : names) {
    const char* v = std::getenv(n.c_str());
    // nullopt records "unset", which differs from an empty value.
    saved_.emplace_back(std::move(n), v ? std::optional<std::string>(v) : std::nullopt);
  }
}

ScopedVars::~ScopedVars() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedVars::Set(const std::string& name, std::optional<std::string> value) {
  bool known = false;
  // The original value is recorded only the first time a name is seen, so later Sets do not
  // replace the value to restore.
  for (const auto& s : saved_) known = known || s.first == name;
  if (!known) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

void WriteTestFile(const std::string& path, const std::string& contents, bool executable) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  {
    // The inner scope closes and flushes the file before its mode is set.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << contents;
  }
  // replace sets exactly 0755 or 0644, whatever the umask.
  fs::permissions(path,
                  executable ? fs::perms(0755) : fs::perms(0644),
                  fs::perm_options::replace);
}

void MakeTestDir(const std::string& path) { fs::create_directories(path); }

std::optional<std::string> ReadTestFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void AgeTestFile(const std::string& path, long seconds) {
  struct timespec times[2];
  // Access and modification times are both set, in whole seconds.
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // AT_SYMLINK_NOFOLLOW changes a symbolic link's own times.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed: " + path);
  }
}

}  // namespace qel::platform
