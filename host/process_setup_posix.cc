// The standard streams on Linux and macOS.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process_setup.h"

namespace vexlo {

namespace {

constexpr int kStandardDescriptors = 3;  // standard input, output and error: 0, 1, 2

}  // namespace

void prepare_process() {
  // A descriptor that was closed when the program started is the lowest free one, so the next
  // open() takes it: the ROM image file or the serial port would become standard output or
  // standard error, and the console texts would go into the image or down the line. The gaps
  // are filled with the null device from the lowest up, so each open() lands on the gap in hand.
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)::open("/dev/null", O_RDWR);
  }
  // A console text written to a pipe whose reader has ended (`vexloa ... | head`) fails with
  // EPIPE instead of killing the process halfway through a download with the port left raw.
  // The texts are reports; losing them does not change the outcome of the run.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vexlo
