// The ROM image file's hold and the device test on Windows.
//
// The hold is the sharing mode of the one handle the run keeps for the whole run: opened with no
// sharing at all, the file cannot be opened again by anyone, this process included, until that
// handle is closed. So the run never closes and reopens the file between its stages (that would
// leave a moment in which another run could take it), and it deletes the file through the same
// handle. Ending the process closes the handle, and the hold with it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "file_access.h"

namespace vexlo {

namespace {

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

}  // namespace

std::FILE* take_held_file(const std::string& name) {
  // Another holder makes this fail with a sharing violation.
  const HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                  /*dwShareMode=*/0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "r+b");
  if (file == nullptr) ::_close(fd);  // closes the handle too
  return file;
}

bool empty_held_file(std::FILE* file) {
  if (std::fflush(file) != 0 || ::_chsize(::_fileno(file), 0) != 0) return false;
  std::rewind(file);
  return true;
}

void delete_held_file(std::FILE* file, const std::string& name) {
  // Marked for deletion through the handle; the file goes when the handle closes. No other
  // handle of it can exist, so nothing is needed of `name`.
  (void)name;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &disposition,
                             sizeof disposition);
  std::fclose(file);
}

bool names_character_device(const std::string&) {
  // A device name ("COM1", "CON", "NUL", "\\.\COM10") is only recognised by opening it, which
  // does not wait on Windows; the open stream is tested instead.
  return false;
}

bool is_character_device(std::FILE* file) {
  // Serial ports, the console and the null device are character devices; files on disk and
  // pipes are not.
  return GetFileType(handle_of(file)) == FILE_TYPE_CHAR;
}

}  // namespace vexlo
