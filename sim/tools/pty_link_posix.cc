#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "pty_link.h"

namespace h8sim {

namespace {

unsigned speed_to_rate(speed_t speed) {
  struct Entry {
    speed_t speed;
    unsigned rate;
  };
  static constexpr Entry kRates[] = {
      {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& e : kRates) {
    if (e.speed == speed) return e.rate;
  }
  return 0;
}

// A server whose host has just closed the line still writes its files for a moment before it
// lets go of the link: one started right after it (the same commands run again) waits that long
// rather than being refused.
constexpr auto kLockGrace = std::chrono::seconds(1);
constexpr auto kLockRetry = std::chrono::milliseconds(20);

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Where the symbolic link at `path` leads; "" if it is none.
std::string link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, n) : "";
}

// The process id the live server wrote into its lock file ("" if not there yet).
std::string lock_owner(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  std::string pid(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

}  // namespace

PtyLink::~PtyLink() {
  if (master_ >= 0) ::close(master_);
  if (!link_path_.empty() && link_target(link_path_) == slave_path_) {
    ::unlink(link_path_.c_str());
  }
  // Removed while still locked: a server that opens the name after this makes a new file, and
  // one that had opened the old file sees that it is no longer the one named.
  if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool PtyLink::lock(const std::string& link_path, std::string* error) {
  const std::string path = link_path + ".lock";
  const auto give_up = std::chrono::steady_clock::now() + kLockGrace;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = os_error("cannot make the link " + link_path + " (" + path + ")");
      return false;
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kLockRetry);
    }
    if (locked != 0) {
      const bool held = errno == EWOULDBLOCK;
      const std::string pid = held ? lock_owner(fd) : "";
      *error = held ? link_path + " is in use by another h8sim serve" +
                          (pid.empty() ? "" : " (process " + pid + ")")
                    : os_error("cannot lock " + path);
      ::close(fd);
      return false;
    }
    // The server that held the file may have removed it between our open and our lock.
    struct stat locked_file {};
    struct stat named_file {};
    if (::fstat(fd, &locked_file) == 0 && ::stat(path.c_str(), &named_file) == 0 &&
        locked_file.st_dev == named_file.st_dev && locked_file.st_ino == named_file.st_ino) {
      lock_fd_ = fd;
      lock_path_ = path;
      break;
    }
    ::close(fd);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) != 0 ||
      ::pwrite(lock_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = os_error("cannot write " + lock_path_);
    return false;
  }
  return true;
}

bool PtyLink::open(const std::string& link_path, std::string* error) {
  if (!lock(link_path, error)) return false;
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) {
    *error = os_error("posix_openpt");
    return false;
  }
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    *error = os_error("grantpt/unlockpt");
    return false;
  }
  const char* slave = ::ptsname(master_);
  if (slave == nullptr) {
    *error = os_error("ptsname");
    return false;
  }
  slave_path_ = slave;
  // Raw from the start: the line must carry bytes, not lines of text, whatever the host sets.
  termios tio{};
  if (::tcgetattr(master_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  // Opened and closed once: from then on the master reports a hang-up whenever no process has
  // the slave open, so host_present() is false until a host comes. (A slave that was never
  // opened reports none.)
  const int slave_fd = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_fd < 0) {
    *error = os_error(std::string("open ") + slave);
    return false;
  }
  ::close(slave_fd);
  // Whatever link is there now was left by a server that no longer runs: ours holds the lock.
  struct stat st {};
  if (::lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link_path + " exists and is not a symbolic link";
      return false;
    }
    ::unlink(link_path.c_str());
  }
  if (::symlink(slave, link_path.c_str()) != 0) {
    *error = os_error("cannot make the link " + link_path);
    return false;
  }
  link_path_ = link_path;
  return true;
}

bool PtyLink::host_present() const {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return !(p.revents & POLLHUP);
}

unsigned PtyLink::bit_rate() const {
  termios tio{};
  if (::tcgetattr(master_, &tio) != 0) return 0;
  return speed_to_rate(::cfgetospeed(&tio));
}

long PtyLink::read_some(std::uint8_t* buffer, std::size_t size) {
  ssize_t n = ::read(master_, buffer, size);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;  // EIO: no process has the slave open any more
}

void PtyLink::discard_output() { ::tcflush(master_, TCOFLUSH); }

long PtyLink::write_some(const std::uint8_t* data, std::size_t size) {
  ssize_t n = ::write(master_, data, size);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;
}

void PtyLink::wait(int timeout_ms, bool want_write) const {
  pollfd p{master_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  ::poll(&p, 1, timeout_ms);
}

void PtyLink::wait_us(long timeout_us, bool want_write) const {
  pollfd p{master_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  const timespec timeout{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
  ::ppoll(&p, 1, &timeout, nullptr);
}

}  // namespace h8sim
