// Preloaded (LD_PRELOAD) into a host program to make its serial port fail on cue, where a pty
// cannot be made to fail by itself (a hung-up pty reads as "nothing arrived", never as an error).
//
// VEXLO_PORT_FAULT names the one call that fails, with EIO, on the port (a terminal above the
// standard streams):
//   "write"             the first write to the port (a burst of zeros while connecting)
//   "read"              the first read from the port
//   "write-after-sync"  the first write after the host has sent its first non-zero byte (0x55)
//   "read-after-sync"   the first read after that byte
//
// VEXLO_SERIAL_FLAGS makes the port a driver with the serial flags word of TIOCGSERIAL and
// TIOCSSERIAL (a pty has neither): the word starts at the decimal value given, every TIOCSSERIAL
// that the driver takes appends the new word as a decimal line to the file VEXLO_SERIAL_LOG,
// and with VEXLO_SERIAL_REFUSE=1 it takes none (EPERM, as for a user who may not change a flag).
// Every other call passes through unchanged.
#include <asm/ioctls.h>
#include <dlfcn.h>
#include <linux/serial.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

bool sync_sent = false;
bool fault_done = false;

bool is_port(int fd) { return fd > 2 && isatty(fd); }

// True once for the call that the fault names.
bool fault_due(const char* call) {
  const char* fault = std::getenv("VEXLO_PORT_FAULT");
  if (fault == nullptr || fault_done) return false;
  const std::size_t length = std::strlen(call);
  if (std::strncmp(fault, call, length) != 0) return false;
  const char* rest = fault + length;
  const bool due = *rest == '\0' || (std::strcmp(rest, "-after-sync") == 0 && sync_sent);
  fault_done = due;
  return due;
}

// The emulated driver's flags word, from VEXLO_SERIAL_FLAGS on first use.
int* serial_flags() {
  static int flags = [] {
    const char* start = std::getenv("VEXLO_SERIAL_FLAGS");
    return start != nullptr ? std::atoi(start) : 0;
  }();
  return &flags;
}

// TIOCGSERIAL and TIOCSSERIAL on the port when the driver is emulated: true with *result set.
bool emulated_serial_ioctl(int fd, unsigned long request, void* arg, int* result) {
  if (std::getenv("VEXLO_SERIAL_FLAGS") == nullptr || !is_port(fd)) return false;
  if (request != TIOCGSERIAL && request != TIOCSSERIAL) return false;
  auto* s = static_cast<serial_struct*>(arg);
  *result = 0;
  if (request == TIOCGSERIAL) {
    *s = serial_struct{};
    s->flags = *serial_flags();
    return true;
  }
  const char* refuse = std::getenv("VEXLO_SERIAL_REFUSE");
  if (refuse != nullptr && std::strcmp(refuse, "1") == 0) {
    errno = EPERM;
    *result = -1;
    return true;
  }
  *serial_flags() = s->flags;
  if (const char* log = std::getenv("VEXLO_SERIAL_LOG"); log != nullptr) {
    if (std::FILE* f = std::fopen(log, "a"); f != nullptr) {
      std::fprintf(f, "%d\n", s->flags);
      std::fclose(f);
    }
  }
  return true;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  using IoctlFn = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  std::va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  int result;
  if (emulated_serial_ioctl(fd, request, arg, &result)) return result;
  return real(fd, request, arg);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  if (is_port(fd) && fault_due("read")) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  if (!is_port(fd)) return real(fd, buffer, count);
  if (fault_due("write")) {
    errno = EIO;
    return -1;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < count && !sync_sent; ++i) sync_sent = bytes[i] != 0;
  return real(fd, buffer, count);
}
