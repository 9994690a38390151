// The POSIX Env. Every class here stays in this file; errno becomes a
// Status in one place (PosixError).
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/env.h"
#include "platform/testing.h"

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

// ---- stopping the service (SIGTERM, SIGINT) ----
// The handler only notes the signal and wakes whoever waits, through a
// pipe of our own; the waiting code acts on it (see PosixEnvImpl::Stop).
volatile sig_atomic_t g_stop_signal = 0;
int g_stop_pipe[2] = {-1, -1};

// How long a stopped job's process group has to end before it is killed.
constexpr long kStopGraceMs = 10000;

constexpr size_t kPageSize = 4096;

void OnStopSignal(int sig) {
  if (g_stop_signal == 0) g_stop_signal = sig;
  int saved = errno;
  char byte = 0;
  if (g_stop_pipe[1] >= 0 && write(g_stop_pipe[1], &byte, 1) < 0) {
    // Full already: the waiting code has been woken.
  }
  errno = saved;
}

long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int PollMs(long ms) { return ms < 0 ? -1 : static_cast<int>(std::min<long>(ms, INT_MAX)); }

// Waits at most `ms` milliseconds (-1: without limit) for the child `pid`
// to end, or, when `watch_stop`, for the service to be asked to stop.
// True once the child has ended; it is left for waitpid to collect.
// `pidfd` is the child's pidfd_open descriptor, or -1 where there is none.
bool WaitForEnd(pid_t pid, int pidfd, long ms, bool watch_stop) {
  const long deadline = ms < 0 ? -1 : MonotonicMs() + ms;
  int stop_fd = watch_stop ? g_stop_pipe[0] : -1;
  for (;;) {
    if (watch_stop && g_stop_signal) return false;
    long left = deadline < 0 ? -1 : std::max(0L, deadline - MonotonicMs());
    if (pidfd >= 0) {
      struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int n = poll(fds, 2, PollMs(left));
      if (n > 0 && fds[0].revents != 0) return true;
    } else {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
      struct pollfd fd = {stop_fd, POLLIN, 0};
      poll(&fd, 1, PollMs(left < 0 ? 50 : std::min(left, 50L)));
    }
    if (deadline >= 0 && MonotonicMs() >= deadline) return false;
  }
}

// Children left running by a short wait are collected here, later, so that
// none stays a zombie for the life of the service.
void ReapFinishedChildren() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// posix_spawn with our usual set-up: default signal handling restored,
// its own process group when `own_group`, standard input and output to
// /dev/null when `quiet`, and never a descriptor of ours beyond the three
// standard ones. Standard error stays ours either way: what a job has to
// say about its failure reaches the journal with the service's own lines.
int Spawn(const std::string& path, const std::vector<std::string>& args, bool quiet,
          bool own_group, bool search_path, pid_t* pid, char* const* envp = environ,
          int stdin_fd = -1, int stdout_fd = -1) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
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

  int rc = search_path ? posix_spawnp(pid, path.c_str(), &actions, &attr, argv.data(), envp)
                       : posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The child's environment: ours, less every spelling of an overridden
// name, plus the values set.
std::vector<std::string> ChildEnvironment(const std::vector<EnvOverride>& overrides) {
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view var(*e);
    std::string_view name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const EnvOverride& o : overrides) {
      replaced = replaced || (name.size() == o.name.size() &&
                              strncasecmp(name.data(), o.name.data(), name.size()) == 0);
    }
    if (!replaced) vars.emplace_back(var);
  }
  for (const EnvOverride& o : overrides) {
    if (o.value) vars.push_back(o.name + "=" + *o.value);
  }
  return vars;
}

// Starts argv[0] (searched on PATH when it has no '/') with our environment
// and `overrides`, its standard streams ours unless given. Returns
// posix_spawn's error, 0 when started.
int SpawnArgv(const std::vector<std::string>& argv, const std::vector<EnvOverride>& overrides,
              pid_t* pid, int stdin_fd = -1, int stdout_fd = -1) {
  std::fflush(stdout);
  std::vector<std::string> vars = ChildEnvironment(overrides);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  bool search = argv[0].find('/') == std::string::npos;
  return Spawn(argv[0], argv, false, false, search, pid, envp.data(), stdin_fd, stdout_fd);
}

using KeepFile = std::function<bool(const std::string&, const std::string&)>;

std::function<void(const std::string&)> g_delete_tree_hook;

// One recursive delete. Every step is taken relative to a directory
// descriptor, and a subdirectory is entered only through openat with
// O_NOFOLLOW: whoever can write in the tree (the web application, in its
// tmp directory) may swap a subdirectory for a symbolic link while the walk
// runs, and must not steer it anywhere else.
struct TreeWalk {
  Hidden which;
  const KeepFile& keep;
  bool ok = true;

  // Takes over `fd`, the directory `rel` (relative to the top).
  void Walk(int fd, const std::string& rel) {
    DIR* d = fdopendir(fd);
    if (!d) {
      close(fd);
      ok = false;
      return;
    }
    // Names first: removing entries while the directory is being read may
    // make readdir skip some.
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) ok = false;
    int dfd = dirfd(d);
    for (const std::string& name : names) Entry(dfd, rel, name);
    closedir(d);
  }

  void Entry(int dfd, const std::string& rel, const std::string& name) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;  // gone meanwhile: nothing left to do
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      std::string sub = JoinPath(rel, name);
      if (g_delete_tree_hook) g_delete_tree_hook(sub);
      int child = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        Walk(child, sub);
        return;
      }
      if (errno == ENOENT) return;
      if (errno != ELOOP && errno != ENOTDIR) {
        ok = false;
        return;
      }
      // No longer a directory (a link put in its place since it was looked
      // at): it goes like any other file, the link itself and never what it
      // points to.
    }
    if (IsHiddenName(name) != (which == Hidden::kOnly)) return;
    if (keep && keep(rel, name)) return;
    if (unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
  }
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) close(fd_);
  }
  Status Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixError(errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Status::Ok();
  }
  Status Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd < 0) return Status::Ok();
    if (close(fd) != 0) return PosixError(errno);
    return Status::Ok();
  }

 private:
  int fd_;
};

class PosixSequentialFile final : public SequentialFile {
 public:
  explicit PosixSequentialFile(int fd) : fd_(fd) {}
  ~PosixSequentialFile() override { close(fd_); }
  Status Read(size_t n, std::string* out) override {
    out->resize(n);
    for (;;) {
      ssize_t r = read(fd_, out->data(), n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        out->clear();
        return PosixError(errno);
      }
      out->resize(static_cast<size_t>(r));
      return Status::Ok();
    }
  }

 private:
  int fd_;
};

// inotify on the directory for what arrives in it, and on its parent for
// the directory's own name: while a process (this one, say) has the
// directory as its current directory, removing it does not report the
// removal on the directory's own watch until that process leaves it.
class InotifyWatch final : public DirWatch {
 public:
  // `stop_if_asked` ends the process when the service has been asked to
  // stop, as every pause of the service does.
  InotifyWatch(int fd, int dir_wd, int parent_wd, std::string name,
               std::function<void()> stop_if_asked)
      : fd_(fd),
        dir_wd_(dir_wd),
        parent_wd_(parent_wd),
        name_(std::move(name)),
        stop_if_asked_(std::move(stop_if_asked)) {}
  ~InotifyWatch() override { close(fd_); }

  DirEvents Wait(long timeout_ms, std::string_view suffix) override {
    DirEvents ev;
    long start = MonotonicMs();
    for (;;) {
      stop_if_asked_();
      Drain(suffix, &ev);
      if (ev.woken || timeout_ms <= 0) return ev;
      long left = timeout_ms - (MonotonicMs() - start);
      if (left <= 0) return ev;
      struct pollfd p[2] = {{fd_, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
      int rc = poll(p, 2, static_cast<int>(std::min<long>(left, INT_MAX)));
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
  std::function<void()> stop_if_asked_;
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

  // A pause ends the process at once when the service is asked to stop.
  void SleepMs(long ms) override {
    StopIfAsked();
    if (ms <= 0) return;
    const long deadline = MonotonicMs() + ms;
    for (long left = ms; left > 0; left = deadline - MonotonicMs()) {
      struct pollfd fd = {g_stop_pipe[0], POLLIN, 0};
      poll(&fd, 1, PollMs(left));
      StopIfAsked();
    }
  }

  [[noreturn]] void Exit(int status) override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
  }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  std::uint32_t EffectiveUserId() override { return static_cast<std::uint32_t>(geteuid()); }

  void StopIfAsked() override {
    if (g_stop_signal) Stop();
  }

  bool StopAsked() override { return g_stop_signal != 0; }

  std::int64_t ElapsedMs() override { return MonotonicMs(); }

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

  Status MakePrivateDir(const std::string& path) override {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return PosixError(errno);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PosixError(errno);
    struct stat st;
    Status out = Status::Ok();
    if (fstat(fd, &st) != 0) {
      out = PosixError(errno);
    } else if (st.st_uid != geteuid()) {
      out = PosixError(EPERM);
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
      out = PosixError(errno);
    }
    close(fd);
    return out;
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

  LinesOutcome ReadLines(const std::string& path, size_t max_line, const LineSink& sink,
                         std::string* why) override {
    // Non-blocking, so that a FIFO is not waited on before it is refused.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (why) *why = std::strerror(errno);
      return LinesOutcome::kCannotOpen;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return LinesOutcome::kNotRegular;
    }
    LineSplitter lines(max_line, sink);
    char buf[16384];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return LinesOutcome::kFailed;
      }
      if (n == 0) break;
      lines.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    close(fd);
    lines.Finish();
    return LinesOutcome::kRead;
  }

  Status WriteFile(const std::string& path, std::string_view contents) override {
    return Write(path, contents, "wb");
  }

  Status AppendFile(const std::string& path, std::string_view contents) override {
    return Write(path, contents, "ab");
  }

  Status NewExclusiveFile(const std::string& path,
                          std::unique_ptr<WritableFile>* file) override {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return PosixError(EISDIR);
      if (unlink(path.c_str()) != 0) return PosixError(errno);
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return PosixError(errno);
    *file = std::make_unique<PosixWritableFile>(fd);
    return Status::Ok();
  }

  Status CreateExclusive(const std::string& path, std::string_view contents) override {
    std::unique_ptr<WritableFile> file;
    Status st = NewExclusiveFile(path, &file);
    if (!st) return st;
    st = file->Append(contents);
    Status cierre = file->Close();
    if (st && !cierre) st = cierre;
    // Half a command file must never be run: nothing of ours stays.
    if (!st) unlink(path.c_str());
    return st;
  }

  Status NewSequentialFile(const std::string& path,
                           std::unique_ptr<SequentialFile>* file) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PosixError(errno);
    *file = std::make_unique<PosixSequentialFile>(fd);
    return Status::Ok();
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
    *watch = std::make_unique<InotifyWatch>(fd, dir_wd, parent_wd, name,
                                            [this] { StopIfAsked(); });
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

  int DeleteTree(const std::string& dir, Hidden which, const KeepFile& keep) override {
    if (dir.empty()) return 1;
    // The top directory as the operator configured it, a link included.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat top, root;
    if (fstat(fd, &top) != 0 || stat("/", &root) != 0 ||
        (top.st_dev == root.st_dev && top.st_ino == root.st_ino)) {
      close(fd);
      return 1;
    }
    TreeWalk walk{which, keep};
    walk.Walk(fd, "");
    return walk.ok ? 0 : 1;
  }

  OldFiles DeleteOldFiles(const std::string& dir,
                          const std::function<bool(const std::string&)>& name_matches,
                          const LocalTime& before) override {
    OldFiles out;
    struct tm tm {};
    tm.tm_year = before.year - 1900;
    tm.tm_mon = before.month - 1;
    tm.tm_mday = before.day;
    tm.tm_hour = before.hour;
    tm.tm_min = before.minute;
    tm.tm_sec = before.second;
    tm.tm_isdst = -1;
    errno = 0;
    time_t limit = mktime(&tm);
    // A time the system cannot name: nothing is that old.
    if (limit == static_cast<time_t>(-1) && errno != 0) return out;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = fdopendir(fd);
    if (!d) {
      close(fd);
      return out;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && name_matches(name)) names.push_back(std::move(name));
    }
    // Each entry is judged by what stands at its name, never by what a
    // link there points to, and removed by that name in the same directory.
    for (const std::string& name : names) {
      struct stat st;
      if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= limit) continue;
      if (unlinkat(dirfd(d), name.c_str(), 0) == 0) {
        ++out.removed;
      } else if (errno != ENOENT) {
        ++out.failed;
      }
    }
    closedir(d);
    return out;
  }

  int CopyFile(const std::string& from, const std::string& to) override {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               ec);
    return ec ? 1 : 0;
  }

  LaunchOutcome LaunchJob(const std::string& program, bool wait) override {
    StopIfAsked();
    ReapFinishedChildren();
    auto not_started = [](int err) {
      LaunchOutcome out;
      out.error = std::strerror(err);
      return out;
    };
    std::string path = program;
    if (path.find('/') == std::string::npos) path = SearchPath(program);
    struct stat st;
    if (path.empty()) return not_started(ENOENT);
    if (stat(path.c_str(), &st) != 0) return not_started(errno);
    // What execve says of a directory or a device.
    if (!S_ISREG(st.st_mode)) return not_started(EACCES);
    pid_t pid;
    int rc;
    if (access(path.c_str(), X_OK) == 0) {
      rc = Spawn(path, {path}, /*quiet=*/true, /*own_group=*/true, false, &pid);
      // An executable script without "#!": the shell runs it, as execvp does.
      if (rc == ENOEXEC) rc = Spawn("/bin/sh", {"sh", path}, true, true, false, &pid);
    } else if (access(path.c_str(), R_OK) == 0) {
      rc = Spawn("/bin/sh", {"sh", path}, true, true, false, &pid);
    } else {
      return not_started(errno);
    }
    if (rc != 0) return not_started(rc);
    LaunchOutcome out;
    out.started = true;
    if (wait) {
      out.status = WaitJob(pid);
    } else {
      SleepMs(10);
      int status;
      waitpid(pid, &status, WNOHANG);
    }
    return out;
  }

  // A shell command or a mailer at work when the service is asked to stop
  // is left to finish (the mailer's message is then recorded by the
  // caller); the next pause or start ends the process. A mailer is started
  // whatever: its caller looked for the stop before it recorded the
  // message as being sent, and a stop from then on must not leave that
  // record behind a message that never went out.
  int RunShell(const std::string& command_line) override {
    StopIfAsked();
    std::fflush(stdout);
    pid_t pid;
    if (Spawn("/bin/sh", {"sh", "-c", command_line}, false, false, false, &pid) != 0) {
      return 127;
    }
    return WaitChild(pid);
  }

  int RunArgv(const std::vector<std::string>& argv,
              const std::vector<EnvOverride>& overrides) override {
    if (argv.empty()) return 127;
    pid_t pid;
    if (SpawnArgv(argv, overrides, &pid) != 0) return 127;
    if (RunTickPeriodMs() > 0) {
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      while (!WaitForEnd(pid, pidfd, RunTickPeriodMs(), /*watch_stop=*/false)) RunTick();
      if (pidfd >= 0) close(pidfd);
    }
    return WaitChild(pid);
  }

  bool ArgvFits(const std::vector<std::string>& argv,
                const std::vector<EnvOverride>& overrides) override {
    if (argv.empty()) return true;
    const std::vector<std::string> vars = ChildEnvironment(overrides);
    // As the kernel counts: every string with its NUL (the program's path
    // once more), and a pointer for each argument and variable.
    size_t total = argv[0].size() + 1;
    for (const auto* list : {&argv, &vars}) {
      for (const std::string& s : *list) {
        if (s.size() + 1 > kMaxArgStrlen) return false;
        total += s.size() + 1 + sizeof(char*);
      }
    }
    long system = sysconf(_SC_ARG_MAX);
    // Unknown: the least the system ever gives, 32 pages.
    size_t limit = system > 0 ? std::min(static_cast<size_t>(system), kMaxArgTotal)
                              : 32 * kPageSize;
    // A page to spare for what the kernel puts beside them.
    return total + kPageSize <= limit;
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

  [[noreturn]] void Stop() {
    Out(StopLine(static_cast<int>(g_stop_signal)));
    Exit(1);
  }

  // Waits for a job, which leads a process group of its own, and returns
  // its exit status. Asked to stop meanwhile, the service passes the
  // signal on to the whole group, gives it kStopGraceMs to end, kills what
  // is left of it, and ends: nothing of the job is left running beside the
  // next start, which runs it again.
  int WaitJob(pid_t pid) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (!WaitForEnd(pid, pidfd, -1, /*watch_stop=*/true)) {
      kill(-pid, static_cast<int>(g_stop_signal));
      WaitForEnd(pid, pidfd, kStopGraceMs, /*watch_stop=*/false);
      kill(-pid, SIGKILL);
      WaitChild(pid);
      Stop();
    }
    if (pidfd >= 0) close(pidfd);
    return WaitChild(pid);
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

void InstallServiceSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Beyond the file-size limit a write fails (EFBIG), and the one whose
  // file it was records the failure, as for a full disk: the signal would
  // end the service silently at every start, on the same attachment.
  sigaction(SIGXFSZ, &ignore, nullptr);

  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_stop_pipe[0] = g_stop_pipe[1] = -1;  // the waits then notice the flag later
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // System calls in progress (a database read, a console write) carry on;
  // only the waits act on the signal.
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
}

void SetDeleteTreeHookForTesting(std::function<void(const std::string& subdir)> hook) {
  g_delete_tree_hook = std::move(hook);
}

std::string StopLine(int signal) {
  return "Senal " + std::to_string(signal) + " recibida: fin del servicio.\n";
}

Env* PosixEnv() {
  static PosixEnvImpl* instance = new PosixEnvImpl;  // never destroyed: used until exit
  return instance;
}

Env& env() { return g_override ? *g_override : *PosixEnv(); }

namespace {
std::function<void()>* g_run_tick = nullptr;
long g_run_tick_ms = 0;
}  // namespace

Status PipedChild::Start(const std::vector<std::string>& argv,
                         const std::vector<EnvOverride>& overrides,
                         std::unique_ptr<PipedChild>* child) {
  if (argv.empty()) return Status::Error("sin programa");
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return PosixError(errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    int err = errno;
    close(in[0]);
    close(in[1]);
    return PosixError(err);
  }
  pid_t pid;
  int rc = SpawnArgv(argv, overrides, &pid, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return PosixError(rc);
  }
  // Our end of its output is read only when something is there.
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  child->reset(new PipedChild);
  (*child)->in_ = in[1];
  (*child)->out_ = out[0];
  (*child)->pid_ = static_cast<std::uint32_t>(pid);
  return Status::Ok();
}

PipedChild::~PipedChild() {
  CloseInput();
  Wait();
}

Status PipedChild::Write(std::string_view data) {
  if (in_ < 0) return Status::Error("entrada cerrada");
  // A program that has ended would raise SIGPIPE, which must not end a
  // test's process (the service ignores it): it is held back meanwhile,
  // and taken off if the write raised it.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  Status st;
  while (!data.empty()) {
    ssize_t n = write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = PosixError(errno);
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (!st) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return st;
}

bool PipedChild::ReadAvailable(std::string* out) {
  if (out_ < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close(out_);
    out_ = -1;
    return false;
  }
}

void PipedChild::CloseInput() {
  if (in_ < 0) return;
  close(in_);
  in_ = -1;
}

int PipedChild::Wait() {
  if (status_ < 0 && pid_ != 0) status_ = WaitChild(static_cast<pid_t>(pid_));
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  return status_;
}

std::vector<size_t> WaitAnyReadable(const std::vector<int>& fds, long timeout_ms) {
  std::vector<struct pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  // A stop wakes the wait, once: after it the caller finishes its work.
  if (!g_stop_signal && g_stop_pipe[0] >= 0) p.push_back({g_stop_pipe[0], POLLIN, 0});
  std::vector<size_t> ready;
  if (poll(p.data(), p.size(), PollMs(timeout_ms)) <= 0) return ready;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (p[i].revents != 0) ready.push_back(i);
  }
  return ready;
}

Status LockDirForProcess(const std::string& dir) {
  // The directories this process holds, by identity: holding one again is
  // no conflict.
  static auto* held = new std::vector<std::pair<dev_t, ino_t>>;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PosixError(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return PosixError(err);
  }
  for (const auto& [dev, ino] : *held) {
    if (dev == st.st_dev && ino == st.st_ino) {
      close(fd);
      return Status::Ok();
    }
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Status::Error("ocupado") : PosixError(err);
  }
  // The descriptor stays open, and the lock held, for the life of the
  // process; the system lets it go however the process ends.
  held->emplace_back(st.st_dev, st.st_ino);
  return Status::Ok();
}

void SetRunTick(std::function<void()> tick, long period_ms) {
  if (!g_run_tick) g_run_tick = new std::function<void()>;  // lives for the process
  *g_run_tick = std::move(tick);
  g_run_tick_ms = *g_run_tick ? std::max(1L, period_ms) : 0;
}

long RunTickPeriodMs() { return g_run_tick_ms; }

void RunTick() {
  if (g_run_tick && *g_run_tick) (*g_run_tick)();
}

void SetEnvForTesting(Env* e) { g_override = e; }

void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    size_t room = max_ - line_.size();  // the line never grows beyond max_
    if (piece.size() > room) cut_ = true;
    line_.append(piece.substr(0, room));
    if (end == std::string_view::npos) return;
    sink_(line_, cut_);
    line_.clear();
    cut_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish() {
  if (!line_.empty() || cut_) sink_(line_, cut_);
  line_.clear();
  cut_ = false;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace qel::platform
