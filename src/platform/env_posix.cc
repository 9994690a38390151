// The POSIX Env. Every class here stays in this file; errno becomes a
// Status in one place (PosixError).
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/env.h"

extern char** environ;

namespace qel::platform {
namespace {

Status PosixError(int err) { return Status::Error(std::strerror(err)); }

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The interpreter's wildcards are '*' and '?' only. fnmatch would also read
// '[' and '\\' as syntax, so a job named "a[1].bat" could never have its
// marker matched, and would run again on every pass.
bool MatchWildcard(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Waits for `pid`, retrying on EINTR. Returns the shell-style exit status.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

// Children left running by a short wait are collected here, later, so that
// none stays a zombie for the life of the service.
void ReapFinishedChildren() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// posix_spawn with our usual set-up: default signal handling restored,
// its own process group when `own_group`, standard streams to /dev/null
// when `quiet`, and never a descriptor of ours beyond those three.
int Spawn(const std::string& path, const std::vector<std::string>& args, bool quiet,
          bool own_group, bool search_path, pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // No child inherits a handle of ours beyond the standard streams:
  // FreeTDS's sockets are not close-on-exec, and a job, the backup command
  // or the mailer (or whatever they leave running) would otherwise hold the
  // service's database connections.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  if (own_group) posix_spawnattr_setpgroup(&attr, 0);

  int rc = search_path ? posix_spawnp(pid, path.c_str(), &actions, &attr, argv.data(), environ)
                       : posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Removes the files of `dir` and its subdirectories that `which` selects.
bool DeleteTreeFiles(const std::filesystem::path& dir, Hidden which) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool ok = true;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    std::error_code type_ec;
    if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
      ok = DeleteTreeFiles(entry.path(), which) && ok;
      continue;
    }
    bool hidden = IsHiddenName(name);
    if ((which == Hidden::kSkip) == hidden) continue;
    std::error_code rm_ec;
    fs::remove(entry.path(), rm_ec);
    if (rm_ec) ok = false;
  }
  return ok;
}

long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// inotify on the directory for what arrives in it, and on its parent for
// the directory's own name: while a process (this one, say) has the
// directory as its current directory, removing it does not report the
// removal on the directory's own watch until that process leaves it.
class InotifyWatch final : public DirWatch {
 public:
  InotifyWatch(int fd, int dir_wd, int parent_wd, std::string name)
      : fd_(fd), dir_wd_(dir_wd), parent_wd_(parent_wd), name_(std::move(name)) {}
  ~InotifyWatch() override { close(fd_); }

  DirEvents Wait(long timeout_ms, std::string_view suffix) override {
    DirEvents ev;
    long start = MonotonicMs();
    for (;;) {
      Drain(suffix, &ev);
      if (ev.woken || timeout_ms <= 0) return ev;
      long left = timeout_ms - (MonotonicMs() - start);
      if (left <= 0) return ev;
      struct pollfd p{fd_, POLLIN, 0};
      int rc = poll(&p, 1, static_cast<int>(std::min<long>(left, INT_MAX)));
      if (rc < 0 && errno != EINTR) {
        // Cannot happen with a valid descriptor; do not spin if it does.
        ev.lost = ev.woken = true;
        return ev;
      }
    }
  }

 private:
  static constexpr std::uint32_t kEnd = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

  void Drain(std::string_view suffix, DirEvents* ev) {
    if (gone_) ev->gone = ev->woken = true;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EAGAIN: nothing more queued
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + e->len;
        std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
        if (e->mask & IN_Q_OVERFLOW) {
          ev->lost = ev->woken = true;
        } else if (e->wd == dir_wd_ && (e->mask & kEnd)) {
          gone_ = ev->gone = ev->woken = true;
        } else if (e->wd == dir_wd_) {
          ev->names.emplace_back(name);
          if (!IsHiddenName(ev->names.back()) && name.ends_with(suffix)) ev->woken = true;
        } else if (e->wd == parent_wd_ && ((e->mask & kEnd) || name == name_)) {
          gone_ = ev->gone = ev->woken = true;
        }
      }
    }
  }

  int fd_;
  int dir_wd_;
  int parent_wd_;  // -1 when the parent could not be watched
  std::string name_;
  bool gone_ = false;
};

class PosixEnvImpl final : public Env {
 public:
  LocalTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }

  void SleepMs(long ms) override {
    if (ms <= 0) return;
    struct timespec req{ms / 1000, (ms % 1000) * 1000000L}, rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }

  [[noreturn]] void Exit(int status) override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
  }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  void Out(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.find('\n') != std::string_view::npos) std::fflush(stdout);
  }

  void Err(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  std::optional<std::string> GetVar(std::string_view name) override {
    if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
    // Names match without regard to case, as on the system this grew up on.
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (!eq || static_cast<size_t>(eq - *e) != name.size()) continue;
      if (strncasecmp(*e, name.data(), name.size()) == 0) return std::string(eq + 1);
    }
    return std::nullopt;
  }

  bool PutVar(std::string_view assignment) override {
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    // setenv would cut the text at a NUL byte and store something else.
    if (assignment.find('\0') != std::string_view::npos) return false;
    std::string name(assignment.substr(0, eq));
    std::string value(assignment.substr(eq + 1));
    // Names are one namespace without regard to case, as GetVar reads them:
    // "Servidor" in the environment file replaces an inherited SERVIDOR
    // (which keeps its spelling, the one children know) instead of setting
    // a second variable that lookups and children would never see.
    if (!std::getenv(name.c_str())) {
      for (char** e = environ; e && *e; ++e) {
        const char* igual = std::strchr(*e, '=');
        if (igual && static_cast<size_t>(igual - *e) == name.size() &&
            strncasecmp(*e, name.c_str(), name.size()) == 0) {
          name.assign(*e, name.size());
          break;
        }
      }
    }
    return setenv(name.c_str(), value.c_str(), 1) == 0;
  }

  Status MakeDir(const std::string& path) override {
    if (mkdir(path.c_str(), 0777) != 0) return PosixError(errno);
    return Status::Ok();
  }

  Status ChangeDir(const std::string& path) override {
    if (chdir(path.c_str()) != 0) return PosixError(errno);
    return Status::Ok();
  }

  std::string CurrentDir() override {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::int64_t ModificationTimeNs(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec;
  }

  std::vector<std::string> ListMatching(const std::string& dir,
                                        const std::string& pattern) override {
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Hidden names are listed too: callers decide what to skip.
      if (MatchWildcard(pattern, name)) names.emplace_back(name);
    }
    closedir(d);
    return names;
  }

  Status ReadFile(const std::string& path, std::string* contents) override {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return PosixError(errno);
    contents->clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contents->append(buf, n);
    bool failed = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (failed) return PosixError(err);
    return Status::Ok();
  }

  Status WriteFile(const std::string& path, std::string_view contents) override {
    return Write(path, contents, "wb");
  }

  Status AppendFile(const std::string& path, std::string_view contents) override {
    return Write(path, contents, "ab");
  }

  Status WatchDir(const std::string& dir, std::unique_ptr<DirWatch>* watch) override {
    watch->reset();
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return PosixError(errno);
    std::string path = dir.empty() ? "." : dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
    // The parent first: a directory replaced between the two calls is then
    // reported, not missed.
    int parent_wd = -1;
    if (name != "." && name != ".." && name != "/") {
      parent_wd = inotify_add_watch(fd, parent.c_str(),
                                    IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    int dir_wd = inotify_add_watch(fd, path.c_str(),
                                   IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR);
    if (dir_wd < 0) {
      int err = errno;
      close(fd);
      return PosixError(err);
    }
    *watch = std::make_unique<InotifyWatch>(fd, dir_wd, parent_wd, name);
    return Status::Ok();
  }

  int DeleteMatching(const std::string& path_pattern) override {
    namespace fs = std::filesystem;
    fs::path p(path_pattern);
    std::string pattern = p.filename().string();
    std::string dir = p.parent_path().string();
    if (pattern.find_first_of("*?") == std::string::npos) return DeleteFile(path_pattern);
    int rc = 0;
    for (const auto& name : ListMatching(dir.empty() ? "." : dir, pattern)) {
      std::string full = JoinPath(dir, name);
      std::error_code ec;
      if (fs::is_directory(full, ec)) continue;
      fs::remove(full, ec);
      if (ec) rc = 1;
    }
    return rc;
  }

  int DeleteFile(const std::string& path) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return 1;
    fs::remove(path, ec);
    return ec ? 1 : 0;
  }

  int DeleteTree(const std::string& dir, Hidden which) override {
    namespace fs = std::filesystem;
    if (dir.empty()) return 1;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(dir, ec);
    if (ec || canonical == canonical.root_path()) return 1;
    if (!fs::is_directory(canonical, ec)) return 1;
    return DeleteTreeFiles(canonical, which) ? 0 : 1;
  }

  int CopyFile(const std::string& from, const std::string& to) override {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               ec);
    return ec ? 1 : 0;
  }

  LaunchOutcome LaunchJob(const std::string& program, bool wait) override {
    ReapFinishedChildren();
    std::string path = program;
    if (path.find('/') == std::string::npos) path = SearchPath(program);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return LaunchOutcome::kNotStarted;
    }
    pid_t pid;
    int rc;
    if (access(path.c_str(), X_OK) == 0) {
      rc = Spawn(path, {path}, /*quiet=*/true, /*own_group=*/true, false, &pid);
      // An executable script without "#!": the shell runs it, as execvp does.
      if (rc == ENOEXEC) rc = Spawn("/bin/sh", {"sh", path}, true, true, false, &pid);
    } else if (access(path.c_str(), R_OK) == 0) {
      rc = Spawn("/bin/sh", {"sh", path}, true, true, false, &pid);
    } else {
      return LaunchOutcome::kNotStarted;
    }
    if (rc != 0) return LaunchOutcome::kNotStarted;
    if (wait) {
      WaitChild(pid);
    } else {
      SleepMs(10);
      int status;
      waitpid(pid, &status, WNOHANG);
    }
    return LaunchOutcome::kRan;
  }

  int RunShell(const std::string& command_line) override {
    std::fflush(stdout);
    pid_t pid;
    if (Spawn("/bin/sh", {"sh", "-c", command_line}, false, false, false, &pid) != 0) {
      return 127;
    }
    return WaitChild(pid);
  }

  int RunArgv(const std::vector<std::string>& argv) override {
    if (argv.empty()) return 127;
    std::fflush(stdout);
    pid_t pid;
    bool search = argv[0].find('/') == std::string::npos;
    if (Spawn(argv[0], argv, false, false, search, &pid) != 0) return 127;
    return WaitChild(pid);
  }

  bool ConvertCodePage(const std::string& from, const std::string& to, std::string_view in,
                       std::string* out) override {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    // Character by character: one that does not convert stays as it was.
    for (size_t i = 0; i < in.size(); ++i) {
      char src[1] = {in[i]};
      char dst[16];
      char* sp = src;
      char* dp = dst;
      size_t sl = 1, dl = sizeof dst;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &sp, &sl, &dp, &dl) == static_cast<size_t>(-1) || sl != 0) {
        out->push_back(in[i]);
      } else {
        out->append(dst, static_cast<size_t>(dp - dst));
      }
    }
    iconv_close(cd);
    return true;
  }

 private:
  static Status Write(const std::string& path, std::string_view contents, const char* mode) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return PosixError(errno);
    bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    int err = errno;
    ok = (std::fflush(f) == 0) && ok;
    if (!ok) err = errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    return ok ? Status::Ok() : PosixError(err);
  }

  static std::string SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
      std::string full = JoinPath(dir.empty() ? "." : dir, name);
      if (access(full.c_str(), F_OK) == 0) return full;
    }
    return {};
  }
};

Env* g_override = nullptr;

}  // namespace

Env* PosixEnv() {
  static PosixEnvImpl* instance = new PosixEnvImpl;  // never destroyed: used until exit
  return instance;
}

Env& env() { return g_override ? *g_override : *PosixEnv(); }

void SetEnvForTesting(Env* e) { g_override = e; }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace qel::platform
