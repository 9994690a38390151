/*
 * Thin POSIX wrappers for the mailer: the host name, a check that a process exists, local time
 * with its UTC offset, random hex, two classes that own file descriptors, and helpers that bound
 * the wait on a socket. Failures come back as a Status built from strerror(errno). Reads, writes
 * and polls are retried when a signal interrupts them (EINTR). Each file class closes its
 * descriptor in its destructor. RegularFile checks the file type both before and after opening it.
 */
#include "platform/mailer_os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace qel::platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name is terminated even
  // when it is truncated. An empty name falls back to "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool ProcessExists(std::uint32_t pid) {
  // Pid 0, or a value that would turn negative as pid_t, would make kill address a process group
  // instead of one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  // Signal 0 only checks the target. EPERM means the process exists but belongs to someone else.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

ZonedTime NowZoned() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  ZonedTime z;
  z.local = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  // tm_gmtoff is in seconds east of UTC; for example, 3600 becomes 60.
  z.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return z;
}

std::string RandomHex(int count) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;  // /dev/urandom (getrandom) on Linux
  std::string out;
  out.reserve(static_cast<size_t>(count) * 2);
  unsigned int bits = 0;
  int left = 0;
  // Each rd() call supplies four bytes, used from the low byte up, so count 6 takes two calls.
  for (int i = 0; i < count; ++i) {
    if (left == 0) {
      bits = rd();
      left = 4;
    }
    unsigned int b = bits & 0xFFu;
    bits >>= 8;
    --left;
    // High nibble first, so the byte 0x3c becomes "3c".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  // The moved-from object no longer closes the descriptor.
  other.fd_ = -1;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

Status RegularFile::Open(const std::string& path) {
  // Reopening closes the previous file first. After any failure the object stays closed (fd_ -1).
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Looked at before opening, since opening a device may already do
  // something; and again once open, in case the name changed hands.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status::Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Status::Error("not a regular file");
  // Non-blocking: should a FIFO take the file's place, opening it does not
  // wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::Error(std::strerror(errno));
  // fstat examines what was actually opened, not what the name pointed to at the stat above.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Status::Error("not a regular file");
  }
  fd_ = fd;
  size_ = static_cast<std::uintmax_t>(st.st_size);
  return Status::Ok();
}

Status RegularFile::Read(char* buf, size_t max, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Status::Error(std::strerror(EBADF));
  ssize_t n;
  while ((n = read(fd_, buf, max)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Status::Error(std::strerror(errno));
  *got = static_cast<size_t>(n);
  return Status::Ok();
}

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
}

Status NewFile::Create(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  // O_CREAT with O_EXCL fails when anything already has the name, a symbolic link included. The
  // 0666 mode is reduced by the umask.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) return Status::Error(std::strerror(errno));
  return Status::Ok();
}

Status NewFile::Write(std::string_view data) {
  if (fd_ < 0) return Status::Error(std::strerror(EBADF));
  // Loops over short writes until every byte is written.
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status NewFile::Close() {
  if (fd_ < 0) return Status::Error(std::strerror(EBADF));
  int rc = close(fd_);
  // fd_ is cleared even when close reports an error, so the descriptor is never closed twice.
  fd_ = -1;
  if (rc != 0) return Status::Error(std::strerror(errno));
  return Status::Ok();
}

bool WaitReadable(int fd, int timeout_ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  int rc;
  // Each retry after EINTR waits the whole timeout_ms again.
  while ((rc = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  // 0 (time-out) and -1 (error) both give false. A peer that hung up sets revents, so it counts as
  // readable.
  return rc > 0;
}

void ShutdownConnection(int fd) { shutdown(fd, SHUT_RDWR); }

void CloseSocket(int fd) { close(fd); }

}  // namespace qel::platform
