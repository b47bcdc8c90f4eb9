#include "serve_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ostream>
#include <sstream>

#include "boot_session.h"
#include "pty_link.h"

namespace h8sim {

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int) { g_stop_signal = 1; }

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal ends a poll() at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// How far ahead of the host the unpaced simulation runs in one go before it looks at the line.
constexpr States kUnpacedSliceStates = 200000;
// The longest the paced loop sleeps before it looks at the line and the clock again: a small
// part of a frame time (520 µs at 19,200 bit/s), so the chip's answers keep the line's pace.
constexpr long kPacedStepUs = 200;
constexpr int kIdleWaitMs = 500;
constexpr int kAbsentPollMs = 20;

// A file the server writes, opened before the ready line so that a path it cannot write is
// refused before any host comes. An existing file keeps its contents until start(); discard()
// takes back what open() and start() did, so a failed start leaves nothing behind.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for writing ("": no file, nothing to do); false with a one-line *error.
  bool open(const std::string& path, std::string* error) {
    path_ = path;
    if (path.empty()) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return fail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file", error);
    }
    // O_NONBLOCK: a FIFO made there since the check must not hold the open; fstat refuses it.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail(std::strerror(errno), error);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file", error);
    return true;
  }

  // Whether this and `other` are the same file on disk.
  bool same_file(const OutputFile& other) const {
    struct stat a {};
    struct stat b {};
    return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

  // Empties the file and writes `bytes` at its start; false (errno set) if it could not.
  bool replace(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return true;
    changed_ = true;
    return ::ftruncate(fd_, 0) == 0 && write_at(0, bytes);
  }
  bool write_at(std::size_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      offset += static_cast<std::size_t>(n);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Removes the file if open() made it or replace() changed it.
  void discard() {
    if (fd_ >= 0 && (created_ || changed_)) ::unlink(path_.c_str());
  }

  bool is_open() const { return fd_ >= 0; }

  // Sets the one-line "cannot write PATH: why" and returns false.
  bool fail(const std::string& why, std::string* error) const {
    *error = "cannot write " + path_ + ": " + why;
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool changed_ = false;
};

// The --dump file, kept equal to the flash: written whole by start(), then only the bytes that
// changed since the last update.
class FlashDump {
 public:
  explicit FlashDump(OutputFile& file) : file_(file) {}

  bool start(std::span<const std::uint8_t> flash, std::string* error) {
    shadow_.assign(flash.begin(), flash.end());
    if (file_.replace(shadow_)) return true;
    return file_.fail(std::strerror(errno), error);
  }

  void update(std::span<const std::uint8_t> flash) {
    if (!file_.is_open() || !error_.empty()) return;
    // Most calls find no change: memcmp is the fastest way to know.
    if (std::memcmp(shadow_.data(), flash.data(), shadow_.size()) == 0) return;
    auto first = std::mismatch(shadow_.begin(), shadow_.end(), flash.begin()).first;
    if (first == shadow_.end()) return;
    auto last = std::mismatch(shadow_.rbegin(), shadow_.rend(), flash.rbegin()).first.base();
    std::copy(flash.begin() + (first - shadow_.begin()), flash.begin() + (last - shadow_.begin()),
              first);
    const auto offset = static_cast<std::size_t>(first - shadow_.begin());
    if (!file_.write_at(offset, {shadow_.data() + offset, static_cast<std::size_t>(last - first)}))
      error_ = std::strerror(errno);
  }

  // The final update; false (with one line on `err`) if the file could not be written.
  bool finish(std::span<const std::uint8_t> flash, std::ostream& err) {
    update(flash);
    if (error_.empty()) return true;
    std::string message;
    file_.fail(error_, &message);
    err << "h8sim: " << message << '\n';
    return false;
  }

 private:
  OutputFile& file_;
  std::string error_;  // why a write failed; "" while all went through
  std::vector<std::uint8_t> shadow_;
};

bool write_outputs(BootSession& session, FlashDump& dump, OutputFile& trace, std::ostream& err) {
  bool ok = dump.finish(session.chip().flash(), err);
  if (trace.is_open()) {
    std::ostringstream text;
    session.chip().trace().write_text(text);
    const std::string bytes = text.str();
    if (!trace.replace({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
      std::string message;
      trace.fail(std::strerror(errno), &message);
      err << "h8sim: " << message << '\n';
      ok = false;
    }
  }
  return ok;
}

// The loop of one session. Returns the exit status.
class ServeLoop {
 public:
  ServeLoop(const ServeOptions& options, PtyLink& link, BootSession& session, FlashDump& dump)
      : options_(options), link_(link), session_(session), dump_(dump) {}

  int run(std::ostream& err) {
    auto waiting_since = std::chrono::steady_clock::now();
    const unsigned host_wait_s = host_wait_seconds(options_);
    unsigned hosts_gone = 0;
    while (!g_stop_signal) {
      if (!opened_) {
        opened_ = link_.host_present();
        if (!opened_) {
          if (host_wait_s != 0 && std::chrono::steady_clock::now() - waiting_since >=
                                      std::chrono::seconds(host_wait_s)) {
            err << "h8sim: no host opened " << options_.link << " within " << host_wait_s
                << " s (--host-wait 0: no limit)\n";
            return 2;
          }
          sleep_ms(kAbsentPollMs);
          continue;
        }
        wall_start_ = std::chrono::steady_clock::now();
        states_at_start_ = session_.chip().clock().now();
      }
      bool host_gone = !take_host_bytes();
      if (session_.line_closed()) break;  // a fault hung the line up: no host reaches the chip
      if (!host_gone) {
        SessionResult r = advance();
        flush_chip_bytes();
        if (r.stop == SessionStop::kCpuStopped) {
          err << "h8sim: " << r.message << '\n';
          return 2;
        }
        host_gone = !link_.host_present();
      }
      if (host_gone) {
        if (++hosts_gone >= options_.hosts) break;
        // The chip waits for the next host as it is. What it sent that nobody read is lost; the
        // dump still follows the flash.
        if (!session_.take_chip_frames().empty()) dump_.update(session_.chip().flash());
        opened_ = false;
        pending_.clear();
        link_.discard_output();
        waiting_since = std::chrono::steady_clock::now();
      }
    }
    flush_chip_bytes();
    return 0;
  }

 private:
  // Simulated time that corresponds to the real time now (paced mode).
  States real_time_states() const {
    auto elapsed = std::chrono::steady_clock::now() - wall_start_;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return states_at_start_ + static_cast<States>(us) * session_.chip().clock_hz() / 1000000u;
  }

  bool take_host_bytes() {
    std::uint8_t buffer[4096];
    for (;;) {
      long n = link_.read_some(buffer, sizeof buffer);
      if (n < 0) return false;
      if (n == 0) return true;
      session_.set_line_rate(link_.bit_rate());
      const States earliest = options_.pace ? real_time_states() : 0;
      session_.host_send({buffer, static_cast<std::size_t>(n)}, earliest);
    }
  }

  SessionResult advance() {
    Clock& clock = session_.chip().clock();
    if (options_.pace) {
      const States target = real_time_states();
      SessionResult r{SessionStop::kReached, {}};
      if (target > clock.now()) r = session_.run_until(target);
      // What the chip has sent by now goes out at once, not after the pause.
      flush_chip_bytes();
      link_.wait_us(kPacedStepUs, !pending_.empty());
      return r;
    }
    if (session_.waiting_for_host()) {
      flush_chip_bytes();
      link_.wait(kIdleWaitMs, !pending_.empty());
      return {SessionStop::kReached, {}};
    }
    return session_.run_until(clock.now() + kUnpacedSliceStates);
  }

  void flush_chip_bytes() {
    const auto frames = session_.take_chip_frames();
    // A host that has its answer may read the dump at once: it must already hold the flash.
    if (!frames.empty()) dump_.update(session_.chip().flash());
    for (const LineFrame& f : frames) pending_.push_back(f.value);
    while (!pending_.empty()) {
      long n = link_.write_some(pending_.data(), pending_.size());
      if (n <= 0) return;
      pending_.erase(pending_.begin(), pending_.begin() + n);
    }
  }

  const ServeOptions& options_;
  PtyLink& link_;
  BootSession& session_;
  FlashDump& dump_;
  bool opened_ = false;
  std::chrono::steady_clock::time_point wall_start_;
  States states_at_start_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

std::string serve_usage() {
  return std::string(
             "usage: h8sim serve --chip 3067f|3068f|3664f --link PATH [--dump FILE]\n"
             "       [--trace FILE] [--pace] [--background] [--host-wait SECONDS] [--hosts N]\n"
             "       [--fault SPEC]...\n"
             "  Simulates the chip started in boot mode on a pseudo-terminal that PATH links to,\n"
             "  until the host has opened and closed it again (or SIGINT/SIGTERM). Prints one\n"
             "  line \"h8sim: ready on PATH\" on standard error once PATH exists. While it\n"
             "  runs, PATH.lock beside it marks PATH as in use: a PATH in use is refused.\n"
             "  --dump FILE    write the flash contents (raw, the whole flash); up to date\n"
             "                 whenever the chip answers the host, and at the end\n"
             "  --trace FILE   write the flash-control timeline and any misuse at the end\n"
             "  --pace         keep real time at the line's bit rate (default: as fast as it "
             "goes)\n"
             "  --background   return to the shell once PATH exists; serve in the background\n"
             "  --host-wait SECONDS\n"
             "                 end (status 2) if no host has opened PATH within SECONDS; 0: wait\n"
             "                 for ever (default: 300 with --background, else 0); for a later\n"
             "                 host, from the close of the one before\n"
             "  --hosts N      serve N hosts in turn, one after the other closes the line, on\n"
             "                 the same chip, not reset in between, as a real chip keeps running\n"
             "                 the writing program until it is reset (default 1)\n"
             "  --fault SPEC   one of:\n") +
         std::string(fault_usage());
}

unsigned host_wait_seconds(const ServeOptions& options) {
  if (options.host_wait_s) return *options.host_wait_s;
  return options.background ? kBackgroundHostWaitS : 0;
}

namespace {

// A whole decimal number, nothing before or after it.
bool parse_count(const std::string& text, unsigned* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

bool parse_serve_args(std::span<const std::string> args, ServeOptions* options,
                      std::string* error) {
  bool have_chip = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--pace") {
      options->pace = true;
      continue;
    }
    if (arg == "--background") {
      options->background = true;
      continue;
    }
    if (!has_value || (arg != "--chip" && arg != "--link" && arg != "--dump" && arg != "--trace" &&
                       arg != "--host-wait" && arg != "--hosts" && arg != "--fault")) {
      *error = "unexpected argument '" + arg + "'";
      return false;
    }
    const std::string& value = args[++i];
    if (arg == "--chip") {
      auto model = parse_chip_model(value);
      if (!model) {
        *error = "unknown chip '" + value + "'";
        return false;
      }
      options->chip = *model;
      have_chip = true;
    } else if (arg == "--link") {
      options->link = value;
    } else if (arg == "--dump") {
      options->dump = value;
    } else if (arg == "--trace") {
      options->trace = value;
    } else if (arg == "--host-wait") {
      unsigned seconds = 0;
      if (!parse_count(value, &seconds)) {
        *error = "--host-wait needs a number of seconds: '" + value + "'";
        return false;
      }
      options->host_wait_s = seconds;
    } else if (arg == "--hosts") {
      if (!parse_count(value, &options->hosts) || options->hosts == 0) {
        *error = "--hosts needs a number of hosts, 1 or more: '" + value + "'";
        return false;
      }
    } else if (!parse_fault(value, options->faults, error)) {
      return false;
    }
  }
  if (!have_chip || options->link.empty()) {
    *error = "--chip and --link are required";
    return false;
  }
  return true;
}

namespace {

// The session itself; `ready_fd` (if not -1) gets one byte once the link exists. Every file the
// server writes is opened, and the link made, before the ready line; a failure there prints one
// line and leaves none of them behind.
int serve_here(const ServeOptions& options, std::ostream& err, int ready_fd) {
  BootSession session(options.chip, options.faults);
  // Before the link appears: a host may signal as soon as it sees it.
  install_signal_handlers();
  OutputFile dump_file, trace_file;
  FlashDump dump(dump_file);
  PtyLink link;
  std::string error;
  bool ok = dump_file.open(options.dump, &error) && trace_file.open(options.trace, &error);
  if (ok && dump_file.same_file(trace_file)) {
    error = "--dump and --trace name the same file " + options.trace;
    ok = false;
  }
  // The link before any file is changed: the files of a live server that holds it stay as they
  // are. (A host that opens the link at once only waits a little longer for the chip.)
  ok = ok && link.open(options.link, &error) && dump.start(session.chip().flash(), &error);
  if (ok && !trace_file.replace({})) ok = trace_file.fail(std::strerror(errno), &error);
  if (!ok) {
    dump_file.discard();
    trace_file.discard();
    err << "h8sim: " << error << '\n';
    return 2;
  }
  err << "h8sim: ready on " << options.link << '\n' << std::flush;
  if (ready_fd >= 0) {
    const char ready = 1;
    // Should it fail, the parent waits for this server's exit status instead.
    [[maybe_unused]] const ssize_t sent = ::write(ready_fd, &ready, 1);
    ::close(ready_fd);
  }
  int status = ServeLoop(options, link, session, dump).run(err);
  if (!write_outputs(session, dump, trace_file, err)) status = 2;
  return status;
}

// Forks; the child serves in a session of its own (no terminal's Ctrl-C or hang-up reaches it)
// and the parent returns when the child reports the link, or with the child's status.
int serve_in_background(const ServeOptions& options, std::ostream& err) {
  int ready[2];
  if (::pipe(ready) != 0) {
    err << "h8sim: pipe: " << std::strerror(errno) << '\n';
    return 2;
  }
  err << std::flush;
  const pid_t child = ::fork();
  if (child < 0) {
    err << "h8sim: fork: " << std::strerror(errno) << '\n';
    return 2;
  }
  if (child == 0) {
    ::close(ready[0]);
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
    const int status = serve_here(options, err, ready[1]);
    err << std::flush;
    ::_exit(status);
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(ready[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n == 1) return 0;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

}  // namespace

int serve(const ServeOptions& options, std::ostream& err) {
  return options.background ? serve_in_background(options, err) : serve_here(options, err, -1);
}

int serve_command(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    out << serve_usage();
    return 0;
  }
  ServeOptions options;
  std::string error;
  if (!parse_serve_args(args, &options, &error)) {
    err << "h8sim serve: " << error << " (h8sim serve --help shows the usage)\n";
    return 2;
  }
  return serve(options, err);
}

}  // namespace h8sim
