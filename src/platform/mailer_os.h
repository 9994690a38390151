// What the mailer needs from the machine beyond Env: the host's name for
// Message-IDs and the greeting, the UTC offset of local time for the Date
// header, and unpredictable bytes for boundaries and identifiers.
#ifndef QEL_PLATFORM_MAILER_OS_H_
#define QEL_PLATFORM_MAILER_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace qel::platform {

// The host's name as the system reports it; "localhost" when it reports
// none.
std::string HostName();

// Whether a process of this machine with id `pid` exists (it may be
// another program that got the id of one that ended).
bool ProcessExists(std::uint32_t pid);

// The current local time together with its distance from UTC, in minutes
// east of Greenwich (+60 for CET, -300 for EST).
struct ZonedTime {
  LocalTime local;
  int utc_offset_minutes = 0;
};
ZonedTime NowZoned();

// `count` random bytes from the system's generator, as lowercase hex
// (2 * count characters).
std::string RandomHex(int count);

// A regular file open for reading. Anything else (a FIFO, a device, a
// directory) is refused by Open, so that reading it can neither wait for a
// writer nor go on for ever.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();

  Status Open(const std::string& path);
  // The size when it was opened.
  std::uintmax_t size() const { return size_; }
  // Up to `max` bytes into `buf`; *got is 0 at the end of the file.
  Status Read(char* buf, size_t max, size_t* got);

 private:
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// A file created for writing; never one that is there already (nor a
// link's target).
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Status Create(const std::string& path);
  Status Write(std::string_view data);
  // Closes it; a write the system had deferred may fail here.
  Status Close();

 private:
  int fd_ = -1;
};

// The SMTP connection's socket belongs to libcurl; these only bound how
// long its peer is waited for.
// True when `fd` has something to read (or its peer closed) within
// `timeout_ms`.
bool WaitReadable(int fd, int timeout_ms);
// Ends both directions of the connection at once, so that nothing more is
// waited for on it; the descriptor stays open for its owner to close.
void ShutdownConnection(int fd);
// Closes a socket handed over by its owner.
void CloseSocket(int fd);

}  // namespace qel::platform

#endif  // QEL_PLATFORM_MAILER_OS_H_
