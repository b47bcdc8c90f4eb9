// The ROM image file's hold and the device test on Linux and macOS.
//
// The hold is an exclusive flock() on the descriptor the run keeps open for the whole run. An
// flock belongs to the open file description, so a second open of the same file conflicts with
// it even inside one process, and it ends with the last close of the descriptor: at the
// delete, or when the process ends in whatever way.
//
// The name is the writer's only when it leads to a regular file with one link, or to nothing.
// What stands there is decided on the opened descriptor, not on the name (the name can change
// between a look and an open): the open never follows a symbolic link and never waits (a FIFO
// opened for writing would wait for a reader), and fstat() then tells what was opened. The
// writer is often run with sudo for the serial port; a link under the image's name must not
// lead it to truncate a file elsewhere.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_access.h"

namespace vexlo {

namespace {

// A run that opened the file just before its holder deleted it takes the name again; another
// run would have to delete and make the file this often in between for a take to give up.
constexpr int kTakeAttempts = 16;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any file the user makes

enum class Lock { kTaken, kHeldElsewhere };

Lock lock(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno != EWOULDBLOCK) {
    // Taken, or a file system that keeps no locks at all (ENOLCK, EOPNOTSUPP): the run goes
    // on as it would have without the hold.
    return Lock::kTaken;
  }
  return Lock::kHeldElsewhere;
}

// Opens `name` for reading and writing without following a symbolic link and without waiting,
// creating a regular file when nothing has the name. -1 when it cannot.
int open_own_file(const std::string& name) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A look before the open only spares devices the open itself (opening one can act on its
  // hardware); what was opened is checked again below.
  struct stat named;
  if (::lstat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return -1;
  int fd = ::open(name.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode);
  if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), kFlags);
  return fd;
}

// Whether the open file is one the writer may empty: a regular file with no other name.
bool is_own_file(int fd) {
  struct stat s;
  return ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_nlink == 1;
}

bool make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Whether `name` still leads to the file open on `fd`.
bool names_same_file(int fd, const std::string& name) {
  struct stat open_file, named_file;
  return ::fstat(fd, &open_file) == 0 && ::stat(name.c_str(), &named_file) == 0 &&
         open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

}  // namespace

std::FILE* take_held_file(const std::string& name) {
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const int fd = open_own_file(name);
    if (fd < 0) return nullptr;
    if (!is_own_file(fd) || !make_blocking(fd) || lock(fd) == Lock::kHeldElsewhere) {
      ::close(fd);
      return nullptr;
    }
    // The lock is on the file this descriptor opened. If its holder deleted it between the
    // open and the lock, the name now leads to nothing or to a newer file, perhaps held by a
    // third run: the lock on the deleted one holds nothing, so the name is taken again.
    if (names_same_file(fd, name)) {
      std::FILE* file = ::fdopen(fd, "r+");
      if (file == nullptr) ::close(fd);
      return file;
    }
    ::close(fd);
  }
  return nullptr;
}

bool empty_held_file(std::FILE* file) {
  if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), 0) != 0) return false;
  std::rewind(file);
  return true;
}

void delete_held_file(std::FILE* file, const std::string& name) {
  // Deleted while still held: a run waiting for the name finds it gone, or finds a newer file.
  if (names_same_file(::fileno(file), name)) ::unlink(name.c_str());
  std::fclose(file);
}

void release_held_file(std::FILE* file) { std::fclose(file); }

bool is_same_file(std::FILE* a, std::FILE* b) {
  struct stat sa, sb;
  return ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool names_character_device(const std::string& name) {
  struct stat s;
  return ::stat(name.c_str(), &s) == 0 && S_ISCHR(s.st_mode);
}

bool is_character_device(std::FILE* file) {
  struct stat s;
  return ::fstat(::fileno(file), &s) == 0 && S_ISCHR(s.st_mode);
}

}  // namespace vexlo
