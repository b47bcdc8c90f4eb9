// The ROM image file's hold and the device test on Windows.
//
// The hold is the sharing mode of the one handle the run keeps for the whole run: opened with no
// sharing at all, the file cannot be opened again by anyone, this process included, until that
// handle is closed. So the run never closes and reopens the file between its stages (that would
// leave a moment in which another run could take it), and it deletes the file through the same
// handle. Ending the process closes the handle, and the hold with it.
//
// The name is the writer's only when it leads to an ordinary file with one link, or to nothing.
// The file is opened without following a reparse point (a symbolic link or a junction opens as
// itself), and what was opened is then looked at through the handle, not by the name. Wine
// follows a Unix symbolic link whatever the flags; there the handle's final path, which names
// the link's target, tells it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "file_access.h"

namespace vexlo {

namespace {

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// Whether the name may be opened at all: it names nothing, or something that is neither a
// reparse point nor a directory. Anything the system cannot describe (Wine: a FIFO, whose open
// would wait for a reader) is left unopened.
bool may_open(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The last part of a path, in upper case: file names compare without regard to case.
std::wstring last_part_upper(std::wstring path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  if (slash != std::wstring::npos) path.erase(0, slash + 1);
  if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// Whether the handle's file is the one `name` names itself, not one a link led to.
bool is_named_file(HANDLE handle, const std::string& name) {
  wchar_t final_path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(handle, final_path, MAX_PATH * 4, 0);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (wide_length <= 0) return false;
  std::wstring wide_name(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide_name.data(), wide_length);
  wide_name.resize(static_cast<std::size_t>(wide_length) - 1);
  return last_part_upper(std::wstring(final_path, length)) == last_part_upper(wide_name);
}

// Whether the opened file is one the writer may empty: a file on disk, not a reparse point or a
// directory, reached by its own name, with no other name.
bool is_own_file(HANDLE handle, const std::string& name) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1 && is_named_file(handle, name);
}

// Opens `name` with no sharing, making a new file when nothing has the name. A new file is made
// only where nothing stands (a dangling link is not followed to make its target).
HANDLE open_own_file(const std::string& name) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      CreateFileA(name.c_str(), kAccess, /*dwShareMode=*/0, nullptr, CREATE_NEW, kFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    handle = CreateFileA(name.c_str(), kAccess, /*dwShareMode=*/0, nullptr, OPEN_EXISTING, kFlags,
                         nullptr);
  }
  return handle;
}

}  // namespace

std::FILE* take_held_file(const std::string& name) {
  // Another holder makes this fail with a sharing violation, and so does any other open handle
  // of the file that does not share it (the S-record file, opened by this run before).
  if (!may_open(name)) return nullptr;
  const HANDLE handle = open_own_file(name);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!is_own_file(handle, name)) {
    CloseHandle(handle);
    return nullptr;
  }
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

void release_held_file(std::FILE* file) { std::fclose(file); }

bool is_same_file(std::FILE* a, std::FILE* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return GetFileInformationByHandle(handle_of(a), &ia) &&
         GetFileInformationByHandle(handle_of(b), &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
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
