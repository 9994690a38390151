// Helpers for tests that touch the real environment and file system: a
// fresh temporary directory and a guard that puts environment variables and
// the current directory back as they were.
#ifndef QEL_PLATFORM_TESTING_H_
#define QEL_PLATFORM_TESTING_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::platform {

// A new directory under $TMPDIR (else /tmp), removed with everything in it
// when the object goes. The current directory is restored too, since code
// under test may change it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
  std::string old_cwd_;
};

// Remembers the named variables; on destruction each gets its old value
// back, or is removed when it was not set.
class ScopedVars {
 public:
  explicit ScopedVars(std::vector<std::string> names);
  ~ScopedVars();
  ScopedVars(const ScopedVars&) = delete;
  ScopedVars& operator=(const ScopedVars&) = delete;

  // Sets (or, with nullopt, removes) one of the variables.
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes a file, creating the directories above it; `executable` sets the
// run bits.
void WriteTestFile(const std::string& path, const std::string& contents,
                   bool executable = false);
// Creates a directory and the ones above it.
void MakeTestDir(const std::string& path);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadTestFile(const std::string& path);
// Sets the last modification time of `path` itself (a symbolic link's own,
// not its target's) to `seconds` before the real clock's now.
void AgeTestFile(const std::string& path, long seconds);

// Called by the POSIX DeleteTree with each subdirectory it has found (its
// path relative to the top), just before it enters it: a test changes the
// tree there, as someone writing in it while the walk runs would. Null
// removes the hook.
void SetDeleteTreeHookForTesting(std::function<void(const std::string& subdir)> hook);

}  // namespace qel::platform

#endif  // QEL_PLATFORM_TESTING_H_
