// What the process needs of its surroundings before a run begins: the standard streams and the
// signals a run can meet through them. One implementation per platform
// (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace vexlo {

// Makes the standard streams safe to use for the whole run, whatever the caller left them as:
// a stream that was not open no longer lets the serial port or the ROM image file take its
// place, and a stream whose reader has gone away no longer ends the process. Call it first,
// before any file or device is opened.
void prepare_process();

}  // namespace vexlo
