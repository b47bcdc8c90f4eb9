// The serial device on Windows: the Win32 communications calls on a file handle.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "serial_port.h"

namespace vexlo {

namespace {

// The fourteen bit fields of a DCB from fBinary to fDummy2 share the 32-bit word that follows
// BaudRate. Keeping the bits of 0xFFFF9093 and setting those of 0x1091 gives: fBinary 1,
// fOutxCtsFlow 0, fOutxDsrFlow 0, fDtrControl DTR_CONTROL_ENABLE, fDsrSensitivity 0,
// fTXContinueOnXoff 1, fOutX 0, fInX 0, fErrorChar 0, fNull 0, fRtsControl RTS_CONTROL_ENABLE,
// fAbortOnError 0; fParity and fDummy2 stay as found.
constexpr std::size_t kDcbFlagWordOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
constexpr DWORD kDcbFlagsKept = 0xFFFF9093;
constexpr DWORD kDcbFlagsSet = 0x1091;
static_assert(offsetof(DCB, wReserved) == kDcbFlagWordOffset + sizeof(DWORD));

constexpr DWORD kLineSpeed = 19200;

void apply_link_settings(DCB& dcb) {
  dcb.BaudRate = kLineSpeed;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  DWORD flags;
  auto* raw = reinterpret_cast<unsigned char*>(&dcb);
  std::memcpy(&flags, raw + kDcbFlagWordOffset, sizeof flags);
  flags = (flags & kDcbFlagsKept) | kDcbFlagsSet;
  std::memcpy(raw + kDcbFlagWordOffset, &flags, sizeof flags);
}

// Reads return at once with what has arrived; writes have no time limit.
void apply_link_timeouts(COMMTIMEOUTS& t) {
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
}

// How long a read may wait for its first byte: 0 for reads that return at once. With the
// interval and the multiplier both at MAXDWORD and a constant between 0 and MAXDWORD, a read
// returns as soon as one byte has arrived, or with none after the constant's milliseconds; the
// driver does the waiting and the thread sleeps.
void set_read_wait(COMMTIMEOUTS& t, DWORD wait_ms) {
  t.ReadTotalTimeoutMultiplier = wait_ms == 0 ? 0 : MAXDWORD;
  t.ReadTotalTimeoutConstant = wait_ms;
}

// The longest read wait the time-outs can express (MAXDWORD itself means something else).
constexpr DWORD kLongestReadWaitMs = MAXDWORD - 1;

class Win32SerialPort final : public SerialPort {
 public:
  ~Win32SerialPort() override {
    if (port_handle_ != INVALID_HANDLE_VALUE) CloseHandle(port_handle_);
  }

  OpenResult open(const std::string& name) override {
    port_handle_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port_handle_ == INVALID_HANDLE_VALUE) return OpenResult::kCannotOpen;
    if (!set_line() || !set_timeouts()) {
      CloseHandle(port_handle_);
      port_handle_ = INVALID_HANDLE_VALUE;
      return OpenResult::kSettingsRefused;
    }
    return OpenResult::kOpened;
  }

  void restore_and_close() override {
    if (port_handle_ == INVALID_HANDLE_VALUE) return;
    SetCommState(port_handle_, &saved_dcb_);
    if (timeouts_saved_) SetCommTimeouts(port_handle_, &saved_timeouts_);
    CloseHandle(port_handle_);
    port_handle_ = INVALID_HANDLE_VALUE;
  }

  bool write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds) override {
    DWORD written = 0;
    return WriteFile(port_handle_, data, static_cast<DWORD>(size), &written, nullptr) != 0;
  }

  ReadResult read(std::uint8_t* byte) override {
    if (held_) {
      *byte = held_byte_;
      held_ = false;
      return ReadResult::kByte;
    }
    DWORD count = 0;
    if (!use_read_wait(0) || !ReadFile(port_handle_, byte, 1, &count, nullptr)) {
      return ReadResult::kFailed;
    }
    return count == 1 ? ReadResult::kByte : ReadResult::kNothing;
  }

  // The port waits: one read that returns with the first byte to arrive or with none at the
  // limit. A byte it brings is held for the next read().
  WaitResult wait_readable(std::chrono::milliseconds limit) override {
    if (held_) return WaitResult::kReadable;
    const auto ms = static_cast<DWORD>(
        std::clamp<long long>(limit.count(), 1, static_cast<long long>(kLongestReadWaitMs)));
    DWORD count = 0;
    if (!use_read_wait(ms) || !ReadFile(port_handle_, &held_byte_, 1, &count, nullptr)) {
      return WaitResult::kFailed;
    }
    if (count == 0) return WaitResult::kTimedOut;
    held_ = true;
    return WaitResult::kReadable;
  }

  void pause(std::chrono::milliseconds ms) override { Sleep(static_cast<DWORD>(ms.count())); }

 private:
  bool set_line() {
    if (!GetCommState(port_handle_, &work_dcb_)) return false;
    saved_dcb_ = work_dcb_;
    apply_link_settings(work_dcb_);
    return SetCommState(port_handle_, &work_dcb_) != 0;
  }

  bool set_timeouts() {
    if (!GetCommTimeouts(port_handle_, &port_timeouts_)) return false;
    saved_timeouts_ = port_timeouts_;
    timeouts_saved_ = true;
    apply_link_timeouts(port_timeouts_);
    read_wait_ms_ = 0;
    return SetCommTimeouts(port_handle_, &port_timeouts_) != 0;
  }

  // Sets how long reads wait for their first byte, when it differs from the port's setting.
  bool use_read_wait(DWORD wait_ms) {
    if (wait_ms == read_wait_ms_) return true;
    set_read_wait(port_timeouts_, wait_ms);
    if (!SetCommTimeouts(port_handle_, &port_timeouts_)) return false;
    read_wait_ms_ = wait_ms;
    return true;
  }

  HANDLE port_handle_ = INVALID_HANDLE_VALUE;
  DCB saved_dcb_{};
  DCB work_dcb_{};
  COMMTIMEOUTS port_timeouts_{};
  COMMTIMEOUTS saved_timeouts_{};  // as found; written back with the line settings
  bool timeouts_saved_ = false;    // only time-outs that were read are written back
  DWORD read_wait_ms_ = 0;         // the read wait that port_timeouts_ holds
  std::uint8_t held_byte_ = 0;     // brought by wait_readable(), not yet read()
  bool held_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> make_system_serial_port() {
  return std::make_unique<Win32SerialPort>();
}

}  // namespace vexlo
