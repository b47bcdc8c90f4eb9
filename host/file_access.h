// What the image stage needs of the file system beyond the standard streams: a ROM image file
// that one run holds for itself, and telling a device from a file before reading it. One
// implementation per platform (file_access_posix.cc, file_access_win32.cc).
#pragma once

#include <cstdio>
#include <string>

namespace vexlo {

// Opens the file `name` for reading and writing as a binary stream, creating it when it does
// not exist and leaving its content as found, and holds it for this process until
// delete_held_file() or release_held_file(): while it is held, every other take_held_file() of
// that name, from this process or another, is refused. A file that its last holder left on disk
// (a process that ended without deleting it) is not held. Returns nullptr, with nothing under
// the name changed, when the file cannot be opened or created, when it is held, and when the
// name is not a file of the writer's own to replace: a symbolic link (dangling or not, never
// followed) or another reparse point, anything but a regular file (a directory, FIFO, device or
// socket), or a file with more than one link (its bytes are also another name's).
std::FILE* take_held_file(const std::string& name);

// Closes the stream of a held file without deleting the file, which ends the hold: for a file
// that turned out not to be the writer's to change.
void release_held_file(std::FILE* file);

// True when the two open streams read the same file on disk, under whatever names they were
// opened.
bool is_same_file(std::FILE* a, std::FILE* b);

// Empties the file that `file` holds and puts the stream at its start; false on failure.
bool empty_held_file(std::FILE* file);

// Deletes the file that `file` holds, if `name` still leads to it, then closes the stream, which
// ends the hold. A file that cannot be deleted is not reported.
void delete_held_file(std::FILE* file, const std::string& name);

// True when `name` leads to a terminal, a serial port or another character device, found out
// without opening it where the platform can (opening a terminal may wait for its carrier, and
// raises the modem lines of a serial port). False when it cannot be told or looked up.
bool names_character_device(const std::string& name);

// True when the open stream `file` reads from a character device. Reading a terminal or a
// serial port as a file waits until a person or a device sends something, possibly for ever.
bool is_character_device(std::FILE* file);

}  // namespace vexlo
