// The one door to the operating system.
//
// Everything the service needs from the machine (clock, pauses, process id,
// exit, console, environment, files and directories, child processes, code
// pages) goes through an Env. The service reads the process's Env through
// env(); tests install a FakeEnv (fake_env.h) whose clock they set and whose
// sleep advances that clock at once, so a service loop runs pass by pass.
#ifndef QEL_PLATFORM_ENV_H_
#define QEL_PLATFORM_ENV_H_

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

// A local date and time, broken down. `year` is the full year (2026),
// `month` 1-12, `day` 1-31, `hour` 0-23.
struct LocalTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Outcome of an operation that can fail. On failure `error` holds the
// operating system's description of the cause (strerror text).
struct Status {
  bool ok = true;
  std::string error;
  static Status Ok() { return {}; }
  static Status Error(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

// What the job launcher did with a command file.
struct LaunchOutcome {
  // False when it could not be started (missing, unreadable, refused by
  // the system); `error` then says why (strerror text).
  bool started = false;
  // Its exit status once waited for to its end (128 + signal when killed);
  // -1 when it was left running after a short wait.
  int status = -1;
  std::string error;
};

// How reading a file line by line went (Env::ReadLines).
enum class LinesOutcome {
  kRead,        // every line handed over
  kCannotOpen,  // missing, or not ours to read
  kNotRegular,  // a directory, a FIFO, a device...: left unread
  kFailed,      // a read failed part of the way
};

// Receives one line, without its line end; `cut` when it was longer than
// the reader's limit and only its beginning is given.
using LineSink = std::function<void(std::string_view line, bool cut)>;

// The longest one argument or one environment string of a program may be
// for the program to start at all, its terminating NUL included (Linux's
// MAX_ARG_STRLEN: 32 pages of 4 KiB).
inline constexpr size_t kMaxArgStrlen = 128 * 1024;
// The most the system ever gives the arguments and the environment of a
// program together, whatever its stack limit (three quarters of Linux's
// 8 MiB stack default); with a smaller stack limit, a quarter of it.
inline constexpr size_t kMaxArgTotal = 6 * 1024 * 1024;

// What a removal of old files did (Env::DeleteOldFiles).
struct OldFiles {
  int removed = 0;
  int failed = 0;  // old enough, but they would not go
};

// Which files a recursive delete removes.
enum class Hidden { kSkip, kOnly };

// A change to the environment one child is started with: `value` set, or
// the variable removed (every spelling of the name) when nullopt.
struct EnvOverride {
  std::string name;
  std::optional<std::string> value;
};

// A file being written from the start, piece by piece.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status Append(std::string_view data) = 0;
  // Flushes and closes; the data is on disk when it returns ok.
  virtual Status Close() = 0;
};

// A file being read from the start, piece by piece.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Replaces `out` by at most `n` next bytes; empty at the end of the file.
  virtual Status Read(size_t n, std::string* out) = 0;
};

// What a directory watch saw since it was last asked.
struct DirEvents {
  // Names created in the directory or moved into it, in the order they came.
  std::vector<std::string> names;
  // The wait ended before its time (see DirWatch::Wait).
  bool woken = false;
  // The system dropped events: only a listing tells what arrived.
  bool lost = false;
  // The directory was removed, moved away or replaced: this watch will see
  // nothing more, and every later wait returns at once.
  bool gone = false;
};

// A watch on one directory, set by Env::WatchDir. Events are queued from
// the moment the watch is set, so nothing that happens between two waits
// is missed.
class DirWatch {
 public:
  virtual ~DirWatch() = default;
  // Collects what happened since the last call, waiting at most
  // `timeout_ms` (0: not at all) for one of: a name that does not begin
  // with '.' and ends with `suffix` arriving, events lost, the directory
  // gone. Any of them sets `woken`; what was queued before the call counts.
  virtual DirEvents Wait(long timeout_ms, std::string_view suffix) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // ---- clock, pauses, process ----
  virtual LocalTime Now() = 0;
  virtual void SleepMs(long milliseconds) = 0;
  // Ends the process with `status`; a test Env throws instead (see
  // fake_env.h), so callers must not rely on anything after it.
  [[noreturn]] virtual void Exit(int status) = 0;
  virtual std::uint32_t ProcessId() = 0;
  // The user the process acts as (0: root).
  virtual std::uint32_t EffectiveUserId() = 0;
  // Ends the process as a stop does (its console line, status 1) once the
  // service has been asked to stop (see InstallServiceSignals); returns at
  // once otherwise. Pauses, waits, job and shell starts look for the stop
  // themselves; RunArgv does not, so a caller that records a start first
  // looks for it before recording.
  virtual void StopIfAsked() = 0;
  // Whether a stop has been asked for (StopIfAsked would end the process),
  // for a caller that must first finish what it has under way.
  virtual bool StopAsked() = 0;
  // Milliseconds on a clock that only moves forward and ignores changes of
  // the date (a test's moves with its pauses): for rates and delays.
  virtual std::int64_t ElapsedMs() = 0;

  // ---- console ----
  // Writes `text` to standard output as is; output is flushed at every
  // line end so that a pipe or a journal sees each line complete.
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;

  // ---- environment of this process (inherited by every child) ----
  // Value of `name`, matched without regard to case; nullopt when unset.
  virtual std::optional<std::string> GetVar(std::string_view name) = 0;
  // Puts "NAME=value" into the environment; false when refused.
  virtual bool PutVar(std::string_view assignment) = 0;

  // ---- files and directories ----
  virtual Status MakeDir(const std::string& path) = 0;
  // A directory for the service's user alone (mode 0700): created, or, when
  // it exists, checked to be a directory of ours (not a link) and closed
  // to everybody else.
  virtual Status MakePrivateDir(const std::string& path) = 0;
  virtual Status ChangeDir(const std::string& path) = 0;
  virtual std::string CurrentDir() = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // The last modification time of `path` in nanoseconds (a directory's
  // changes when an entry is added, removed or renamed); 0 when it cannot
  // be read. Some file systems keep it only to the clock tick, so two
  // changes close together may leave it equal.
  virtual std::int64_t ModificationTimeNs(const std::string& path) = 0;
  // Names (not paths) of the entries of `dir` that match `pattern`, a file
  // name with the wildcards `*` and `?`, in the order the file system
  // returns them. Empty when the directory cannot be read.
  virtual std::vector<std::string> ListMatching(const std::string& dir,
                                                const std::string& pattern) = 0;
  virtual Status ReadFile(const std::string& path, std::string* contents) = 0;
  // Reads a regular file line by line in bounded memory: each line goes to
  // `sink` as soon as it is complete (the last one also without a line
  // end), cut to `max_line` bytes. Anything but a regular file is refused
  // without being read, and opening never waits (a FIFO, say). When it
  // cannot be opened, `*why` (unless null) gets the reason (strerror text).
  virtual LinesOutcome ReadLines(const std::string& path, size_t max_line,
                                 const LineSink& sink, std::string* why) = 0;
  // Replaces the file's contents (creating it).
  virtual Status WriteFile(const std::string& path, std::string_view contents) = 0;
  // Appends to the file (creating it); the data is on disk when it returns.
  virtual Status AppendFile(const std::string& path, std::string_view contents) = 0;
  // A new file at `path` for this writer alone: whatever entry stood there
  // (a file, or a link, which is removed and never followed) is replaced,
  // and the file is created exclusively, so that nobody who can write in
  // the directory can redirect the data elsewhere.
  virtual Status NewExclusiveFile(const std::string& path,
                                  std::unique_ptr<WritableFile>* file) = 0;
  virtual Status NewSequentialFile(const std::string& path,
                                   std::unique_ptr<SequentialFile>* file) = 0;
  // Creates `path` as a new regular file of ours (mode 0600) holding
  // `contents`, for a file placed where someone else can write: whatever
  // stands at that name is removed first (a symlink itself, never its
  // target), and the creation refuses to follow a symlink or to open a file
  // that appeared meanwhile. On failure nothing of ours is left there.
  virtual Status CreateExclusive(const std::string& path, std::string_view contents) = 0;

  // Starts watching `dir` for names created in it or moved into it. On
  // failure (no watch facility, `dir` missing or not a directory, a limit
  // of the system reached) leaves *watch empty and says why.
  virtual Status WatchDir(const std::string& dir, std::unique_ptr<DirWatch>* watch) = 0;

  // ---- the interpreter built-ins the service uses on its own files ----
  // del X: removes the file X, or the files matching the wildcards of X's
  // last component. Nothing matching is not a failure. Returns 0 done, 1 failed.
  virtual int DeleteMatching(const std::string& path_pattern) = 0;
  // del of one file by its exact name, wildcard characters included.
  // Returns 0 done, 1 failed (a directory is never removed).
  virtual int DeleteFile(const std::string& path) = 0;
  // del DIR/*.* /s /q [/A:H]: removes the files of `dir` and of all its
  // subdirectories, either every file that is not hidden or only the hidden
  // ones (a name beginning with '.'); directories stay. A file for which
  // `keep` returns true stays too (`subdir`: its directory relative to
  // `dir`, "" for `dir` itself). `dir` is taken as given, a symbolic link
  // included; nothing below it is ever followed: a link found inside is
  // removed like a file, whatever it points to. Refuses "/" and "".
  // Returns 0 done, 1 failed.
  virtual int DeleteTree(
      const std::string& dir, Hidden which,
      const std::function<bool(const std::string& subdir, const std::string& name)>& keep =
          {}) = 0;
  // copy A B. Returns 0 done, 1 failed.
  virtual int CopyFile(const std::string& from, const std::string& to) = 0;
  // Removes from `dir` itself (nothing below it) the regular files for
  // which `name_matches` is true and whose last modification came before
  // the local time `before`. Nothing is followed: a symbolic link, a
  // directory or anything else that is not a regular file stays, whatever
  // its name. A directory that cannot be read removes nothing.
  virtual OldFiles DeleteOldFiles(const std::string& dir,
                                  const std::function<bool(const std::string& name)>& name_matches,
                                  const LocalTime& before) = 0;

  // ---- child processes ----
  // The job launcher: starts the file `program` directly when it is
  // executable, through /bin/sh when it is a readable file without the run
  // bit; a name without '/' is searched on PATH. The child inherits the
  // environment, the current directory and our standard error; its
  // standard input and output are /dev/null. With `wait` it is waited for
  // without limit, and its exit status read; otherwise for at most 10
  // milliseconds.
  virtual LaunchOutcome LaunchJob(const std::string& program, bool wait) = 0;
  // /bin/sh -c `command_line`, waited for; the child shares our console.
  // Returns its exit status (128 + signal when killed, 127 when it could
  // not be started).
  virtual int RunShell(const std::string& command_line) = 0;
  // Starts argv[0] (searched on PATH when it has no '/') with the argument
  // vector as given, never through a shell, and waits. The child inherits
  // our environment with `overrides` applied. Returns the exit status as
  // RunShell does. It starts even when the service has been asked to stop:
  // its caller may have recorded the start already (see StopIfAsked).
  virtual int RunArgv(const std::vector<std::string>& argv,
                      const std::vector<EnvOverride>& overrides = {}) = 0;
  // Whether RunArgv can start a program with `argv` and `overrides`: no
  // argument or environment string longer, with its NUL, than
  // kMaxArgStrlen, and all of them, with their pointers, within what the
  // system gives a new program.
  virtual bool ArgvFits(const std::vector<std::string>& argv,
                        const std::vector<EnvOverride>& overrides = {}) = 0;

  // ---- code pages ----
  // Converts `in` from code page `from` to `to` (iconv names). Characters
  // that cannot be converted are left as they were, byte for byte, which is
  // what the character-table construction needs. False when iconv does not
  // know the pair.
  virtual bool ConvertCodePage(const std::string& from, const std::string& to,
                               std::string_view in, std::string* out) = 0;
};

// Prepares the service's own process (main calls it once; tests of single
// parts do not). A console write to a pipe that nobody reads any more (a
// logger or a journal that went away) fails and is ignored instead of
// killing the service; so does a write beyond the file-size limit
// (RLIMIT_FSIZE), which then fails like one to a full disk. SIGTERM and
// SIGINT stop the service with status 1 at its next wait: a pause ends at
// once; a running job (LaunchJob) gets the signal with its whole process
// group, 10 seconds to end, and then SIGKILL; a shell command or a program
// started by RunArgv (the mailer) is left to finish and its caller goes on
// until the next pause, job or shell start, or StopIfAsked. Children start
// with the default signal handling.
void InstallServiceSignals();

// While a program started by RunArgv runs (the mailer, which may take
// minutes), `tick` is called about every `period_ms` milliseconds between
// waits, so that the service can show it is alive; an empty `tick` stops
// the calls. RunTick() calls it (the POSIX Env does, and a test's Env may).
void SetRunTick(std::function<void()> tick, long period_ms);
long RunTickPeriodMs();
void RunTick();

// A program started with a pipe on its standard input and another on its
// standard output (its standard error is ours), never through a shell, as
// RunArgv starts one: for a program that takes requests and answers them
// while it runs. Destroying it closes both pipes and waits for its end.
class PipedChild {
 public:
  // Starts argv[0] (searched on PATH when it has no '/') with our
  // environment and `overrides`.
  static Status Start(const std::vector<std::string>& argv,
                      const std::vector<EnvOverride>& overrides,
                      std::unique_ptr<PipedChild>* child);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Writes all of `data` to its input, waiting while the pipe is full;
  // fails once it no longer reads (it has ended), without a signal.
  Status Write(std::string_view data);
  // Appends what its output holds now, without waiting. False once the
  // output has ended (the program closed it or ended) or failed.
  bool ReadAvailable(std::string* out);
  // The end of its input: the program sees no more requests.
  void CloseInput();
  // Waits for its end; its exit status as RunArgv gives it.
  int Wait();
  int output_fd() const { return out_; }
  std::uint32_t pid() const { return pid_; }

 private:
  PipedChild() = default;
  int in_ = -1;
  int out_ = -1;
  std::uint32_t pid_ = 0;
  int status_ = -1;  // once waited for
};

// Waits until one of `fds` has something to read (or has ended), at most
// `timeout_ms`; a stop of the service ends the wait early. The positions
// in `fds` of those ready.
std::vector<size_t> WaitAnyReadable(const std::vector<int>& fds, long timeout_ms);

// Locks directory `dir` for this process until it ends (a lock on the
// directory itself, which no clean-up inside it can remove); locking it
// again is no conflict. Fails when another process holds it (the error then
// says "ocupado") or the directory cannot be opened.
Status LockDirForProcess(const std::string& dir);

// The console line with which a stop ends the service.
std::string StopLine(int signal);

// The process's Env: the POSIX one unless a test installed another.
Env& env();
// Installs `e` as the process's Env (nullptr restores the POSIX one).
void SetEnvForTesting(Env* e);
// The POSIX Env; lives for the whole process.
Env* PosixEnv();

// Forwards every call to another Env; derive from it to override a few.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  LocalTime Now() override { return target_->Now(); }
  void SleepMs(long ms) override { target_->SleepMs(ms); }
  [[noreturn]] void Exit(int status) override {
    target_->Exit(status);
    std::abort();  // Exit never returns
  }
  std::uint32_t ProcessId() override { return target_->ProcessId(); }
  std::uint32_t EffectiveUserId() override { return target_->EffectiveUserId(); }
  void StopIfAsked() override { target_->StopIfAsked(); }
  bool StopAsked() override { return target_->StopAsked(); }
  std::int64_t ElapsedMs() override { return target_->ElapsedMs(); }
  void Out(std::string_view t) override { target_->Out(t); }
  void Err(std::string_view t) override { target_->Err(t); }
  std::optional<std::string> GetVar(std::string_view n) override { return target_->GetVar(n); }
  bool PutVar(std::string_view a) override { return target_->PutVar(a); }
  Status MakeDir(const std::string& p) override { return target_->MakeDir(p); }
  Status MakePrivateDir(const std::string& p) override { return target_->MakePrivateDir(p); }
  Status ChangeDir(const std::string& p) override { return target_->ChangeDir(p); }
  std::string CurrentDir() override { return target_->CurrentDir(); }
  bool Exists(const std::string& p) override { return target_->Exists(p); }
  bool IsDirectory(const std::string& p) override { return target_->IsDirectory(p); }
  std::int64_t ModificationTimeNs(const std::string& p) override {
    return target_->ModificationTimeNs(p);
  }
  std::vector<std::string> ListMatching(const std::string& d, const std::string& p) override {
    return target_->ListMatching(d, p);
  }
  Status ReadFile(const std::string& p, std::string* c) override { return target_->ReadFile(p, c); }
  LinesOutcome ReadLines(const std::string& p, size_t m, const LineSink& s,
                         std::string* w) override {
    return target_->ReadLines(p, m, s, w);
  }
  Status WriteFile(const std::string& p, std::string_view c) override { return target_->WriteFile(p, c); }
  Status AppendFile(const std::string& p, std::string_view c) override { return target_->AppendFile(p, c); }
  Status NewExclusiveFile(const std::string& p, std::unique_ptr<WritableFile>* f) override {
    return target_->NewExclusiveFile(p, f);
  }
  Status NewSequentialFile(const std::string& p, std::unique_ptr<SequentialFile>* f) override {
    return target_->NewSequentialFile(p, f);
  }
  Status CreateExclusive(const std::string& p, std::string_view c) override {
    return target_->CreateExclusive(p, c);
  }
  Status WatchDir(const std::string& d, std::unique_ptr<DirWatch>* w) override {
    return target_->WatchDir(d, w);
  }
  int DeleteMatching(const std::string& p) override { return target_->DeleteMatching(p); }
  int DeleteFile(const std::string& p) override { return target_->DeleteFile(p); }
  int DeleteTree(const std::string& d, Hidden h,
                 const std::function<bool(const std::string&, const std::string&)>& k =
                     {}) override {
    return target_->DeleteTree(d, h, k);
  }
  int CopyFile(const std::string& a, const std::string& b) override { return target_->CopyFile(a, b); }
  OldFiles DeleteOldFiles(const std::string& d, const std::function<bool(const std::string&)>& m,
                          const LocalTime& b) override {
    return target_->DeleteOldFiles(d, m, b);
  }
  LaunchOutcome LaunchJob(const std::string& p, bool w) override { return target_->LaunchJob(p, w); }
  int RunShell(const std::string& c) override { return target_->RunShell(c); }
  int RunArgv(const std::vector<std::string>& a,
              const std::vector<EnvOverride>& o = {}) override {
    return target_->RunArgv(a, o);
  }
  bool ArgvFits(const std::vector<std::string>& a,
                const std::vector<EnvOverride>& o = {}) override {
    return target_->ArgvFits(a, o);
  }
  bool ConvertCodePage(const std::string& f, const std::string& t, std::string_view in,
                       std::string* out) override {
    return target_->ConvertCodePage(f, t, in, out);
  }

 private:
  Env* target_;
};

// Cuts a stream of bytes, fed in pieces of any size, into lines at '\n'
// and hands each to the sink; a line longer than `max_line` bytes is handed
// over cut, the rest of it dropped.
class LineSplitter {
 public:
  LineSplitter(size_t max_line, const LineSink& sink) : max_(max_line), sink_(sink) {}
  void Feed(std::string_view bytes);
  // Hands over a last line that has no line end.
  void Finish();

 private:
  size_t max_;
  const LineSink& sink_;
  std::string line_;
  bool cut_ = false;
};

// Joins two path parts with '/'. Joining onto an empty directory gives the
// bare name (relative to the current directory), never a path at '/'.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace qel::platform

#endif  // QEL_PLATFORM_ENV_H_
