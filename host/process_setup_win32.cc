// The standard streams on Windows.
#include "process_setup.h"

namespace vexlo {

// Nothing to do. The C runtime binds its standard streams to the handles the process was given
// once, at start-up, and marks a stream whose handle is missing or not open as having none;
// it never looks the handle up again, so a handle that the serial port or the ROM image file
// receives later cannot become a standard stream, even when the system hands out the same
// handle value. A write to a pipe whose reader has gone away fails; there is no signal.
void prepare_process() {}

}  // namespace vexlo
