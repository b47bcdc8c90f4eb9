// Drives `h8sim serve` as a host would: over the pseudo-terminal, through the boot exchange,
// with and without each boot fault; the program sent is a tiny one that answers 'K' once it
// runs from its load address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageSize = 1024;
constexpr auto kQuiet = std::chrono::milliseconds(1000);  // nothing more arrives after this
constexpr auto kExitBound = std::chrono::seconds(20);

struct Flash {
  const char* chip;
  std::size_t size;
};

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One `h8sim serve` process with a fresh link in a private directory.
class Server {
 public:
  Server(const std::string& chip, const std::vector<std::string>& extra) {
    char dir_template[] = "/tmp/h8sim_serve_test.XXXXXX";
    dir_ = mkdtemp(dir_template);
    link_ = dir_ + "/line";
    std::vector<std::string> args = {H8SIM_PATH, "serve",  "--chip", chip,      "--link",
                                     link_,      "--dump", dump(),   "--trace", trace()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Server() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    unlink(dump().c_str());
    unlink(trace().c_str());
    unlink(link_.c_str());
    unlink((link_ + ".lock").c_str());  // left by a server that was killed
    rmdir(dir_.c_str());
  }

  std::string dump() const { return dir_ + "/flash.bin"; }
  std::string trace() const { return dir_ + "/trace.txt"; }
  const std::string& link() const { return link_; }

  // Opens the line as a host opens a serial port: raw, 8N1, at `rate`.
  bool open_line(speed_t rate = B19200) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      fd_ = open(link_.c_str(), O_RDWR | O_NOCTTY);
      if (fd_ >= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd_ < 0) return false;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, rate);
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
  }
  void send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads until `count` bytes have come and then kQuiet passes without more, or until kQuiet
  // passes without any byte.
  Bytes receive(std::size_t count) {
    Bytes got;
    auto quiet_end = Clock::now() + kQuiet + (count ? std::chrono::seconds(10) : kQuiet);
    while (Clock::now() < quiet_end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        std::uint8_t buf[2048];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        quiet_end = Clock::now() + (got.size() >= count ? kQuiet : std::chrono::seconds(10));
      }
    }
    return got;
  }
  void close_line() {
    close(fd_);
    fd_ = -1;
  }
  // The exit status, or -1 if the process has not ended within kExitBound.
  int wait_exit() { return wait_exit_within(kExitBound); }
  int wait_exit_within(Clock::duration bound) {
    auto end = Clock::now() + bound;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  std::string dir_, link_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
};

Bytes hello_image(const std::string& chip) {
  Bytes image = read_file(std::string(H8SIM_TESTPROGS_DIR) + "/hello-" + chip + ".bin");
  if (image.empty()) return image;
  image.resize(kImageSize, 0xFF);
  return image;
}

Bytes host_stream(const Bytes& image) {
  Bytes s(256, 0x00);
  // Room for all of it at once (g++ 12 at -O3 warns falsely of the inserts' growing copy).
  s.reserve(s.size() + 3 + image.size());
  s.insert(s.end(), {0x55, 0x04, 0x00});
  s.insert(s.end(), image.begin(), image.end());
  return s;
}

Bytes good_answer(const Bytes& image) {
  Bytes a = {0x00, 0xAA, 0x04, 0x00};
  a.reserve(a.size() + image.size() + 2);
  a.insert(a.end(), image.begin(), image.end());
  a.insert(a.end(), {0xAA, 'K'});
  return a;
}

TEST(ServeTest, BootExchangeOverThePseudoTerminal) {
  struct Case {
    std::string chip;
    std::vector<std::string> faults;
    // The answer, from the fault-free answer: `cut` bytes kept (0: all), byte `at` replaced.
    std::size_t cut;
    std::size_t at;
    std::uint8_t value;
  };
  constexpr std::size_t kNone = ~std::size_t{0};
  const std::vector<Case> cases = {
      {"3067f", {}, 0, kNone, 0},
      {"3068f", {}, 0, kNone, 0},
      {"3664f", {}, 0, kNone, 0},
      {"3067f", {"no-answer"}, 0, 0, 0},  // cut below
      {"3664f", {"first-byte=3F"}, 0, 0, 0x3F},
      {"3067f", {"after-55=55"}, 0, 1, 0x55},
      {"3067f", {"echo-size-high"}, 0, 2, 0xFB},
      {"3664f", {"echo-size-low"}, 0, 3, 0xFF},
      {"3067f", {"echo-data=7"}, 0, 4 + 6, 0},  // value set below: the inverted byte
      {"3067f", {"no-ack"}, 4 + kImageSize + 1, 4 + kImageSize, 0xFF},
      {"3664f", {"drop-byte=1"}, 1, kNone, 0},  // the 0x55 is lost: only the first answer
      {"3067f", {"stuck-zero=0x100"}, 0, kNone, 0},
  };
  if (hello_image("3067f").empty()) GTEST_SKIP() << "H8 test programs not built";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + (c.faults.empty() ? "" : " " + c.faults[0]));
    std::vector<std::string> extra;
    for (const auto& f : c.faults) extra.insert(extra.end(), {"--fault", f});
    Server server(c.chip, extra);
    ASSERT_TRUE(server.open_line());
    const Bytes image = hello_image(c.chip);
    Bytes expected = good_answer(image);
    if (c.faults == std::vector<std::string>{"no-answer"}) expected.clear();
    if (c.cut) expected.resize(c.cut);
    if (c.at != kNone) {
      expected[c.at] =
          c.faults[0] == "echo-data=7" ? static_cast<std::uint8_t>(~image[6]) : c.value;
    }
    server.send(host_stream(image));
    EXPECT_EQ(server.receive(expected.size()), expected);
    server.close_line();
    ASSERT_EQ(server.wait_exit(), 0);

    Bytes flash = read_file(server.dump());
    const std::size_t size = c.chip == "3664f" ? 0x8000 : c.chip == "3067f" ? 0x20000 : 0x60000;
    ASSERT_EQ(flash.size(), size);
    const bool erased = expected.size() >= 4 + kImageSize;
    const bool stuck = !c.faults.empty() && c.faults[0] == "stuck-zero=0x100";
    EXPECT_EQ(flash[0x100], stuck ? 0x00 : 0xFF);
    if (erased) {
      EXPECT_EQ(flash[0x101], 0xFF);
    }
    EXPECT_EQ(read_file(server.trace()), Bytes{});  // nothing touched the flash controller
  }
}

// With --hosts the chip serves one host after another without a reset: the second host finds
// the boot program where the first left it (answered the zeros, waiting for 0x55), and the
// server ends only when the last host has closed the line. Without it, the first close ends it.
TEST(ServeTest, LaterHostsFindTheChipAsTheFirstLeftIt) {
  Server server("3067f", {"--hosts", "2"});
  ASSERT_TRUE(server.open_line());
  server.send(Bytes(256, 0x00));
  EXPECT_EQ(server.receive(1), Bytes{0x00});
  server.close_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server.wait_exit_within(std::chrono::milliseconds(0)), -1) << "ended after one host";
  ASSERT_TRUE(server.open_line());
  server.send({0x55});
  EXPECT_EQ(server.receive(1), Bytes{0xAA});
  server.close_line();
  EXPECT_EQ(server.wait_exit(), 0);

  Server single("3067f", {});
  ASSERT_TRUE(single.open_line());
  single.send(Bytes(256, 0x00));
  EXPECT_EQ(single.receive(1), Bytes{0x00});
  single.close_line();
  EXPECT_EQ(single.wait_exit(), 0);
}

TEST(ServeTest, EndsOnHangupFaultAndOnSignal) {
  {
    Server server("3067f", {"--fault", "hangup-after=0"});
    ASSERT_TRUE(server.open_line());
    server.send(Bytes(20, 0x00));
    EXPECT_EQ(server.wait_exit(), 0);  // ends by itself although the host keeps the line open
  }
  {
    Server server("3664f", {});
    ASSERT_TRUE(server.open_line());
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(read_file(server.dump()).size(), 0x8000u);
  }
}

TEST(ServeTest, BadUsageIsOneLineAndStatus2) {
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--fault", "bogus"}, {"--hosts", "0"}, {"--hosts", "two"}, {"--hosts"}}) {
    SCOPED_TRACE(extra[0] + (extra.size() > 1 ? " " + extra[1] : ""));
    Server server("3067f", extra);
    EXPECT_EQ(server.wait_exit(), 2);
  }
}

// What h8sim prints on standard output for `args` (standard error dropped), and its status.
std::pair<std::string, int> h8sim_output(const std::string& args) {
  const std::string command = std::string(H8SIM_PATH) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CommandLineTest, HelpAndVersionOnStandardOutputWrongUseStatus2) {
  struct Case {
    std::string args;
    std::string out_begins;  // "" : nothing on standard output
    int status;
  };
  const std::vector<Case> cases = {
      {"--help", "usage: h8sim run", 0},
      {"run --help", "usage: h8sim run", 0},
      {"serve --help", "usage: h8sim serve", 0},
      {"serve --chip 3067f --help", "usage: h8sim serve", 0},
      {"--version", "h8sim (vexlo) ", 0},
      {"", "", 2},
      {"bogus", "", 2},
      {"run --chip 3067f", "", 2},
      {"serve --chip 3067f", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("h8sim " + c.args);
    const auto [out, status] = h8sim_output(c.args);
    EXPECT_EQ(out.substr(0, c.out_begins.size()), c.out_begins);
    if (c.out_begins.empty()) {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(status, c.status);
  }
}

// --background returns only once the link exists, so the next command of a script can open it;
// the server goes on without its parent and serves a whole session.
TEST(ServeTest, BackgroundReturnsOnceTheLinkExists) {
  if (hello_image("3664f").empty()) GTEST_SKIP() << "H8 test programs not built";
  char dir_template[] = "/tmp/h8sim_serve_test.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string link = dir + "/line", dump = dir + "/flash.bin";
  const auto [out, status] =
      h8sim_output("serve --chip 3664f --background --link " + link + " --dump " + dump);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, "");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0) << "no link when --background returned";

  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B19200);
  tcsetattr(fd, TCSANOW, &tio);
  const Bytes image = hello_image("3664f");
  const Bytes stream = host_stream(image);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  const Bytes expected = good_answer(image);
  Bytes got;
  for (auto end = Clock::now() + kExitBound; got.size() < expected.size() && Clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    std::uint8_t buffer[2048];
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
  }
  EXPECT_EQ(got, expected);
  // The chip has answered after its erase: the dump already holds the erased flash.
  EXPECT_EQ(read_file(dump), Bytes(0x8000, 0xFF));
  close(fd);
  for (auto end = Clock::now() + kExitBound; lstat(link.c_str(), &st) == 0 && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the background server did not end";
  unlink(dump.c_str());
  rmdir(dir.c_str());
}

// A private directory, removed with all it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char dir_template[] = "/tmp/h8sim_serve_test.XXXXXX";
    path_ = mkdtemp(dir_template);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // The names in the directory now.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

// h8sim's status and what it printed on standard error (standard output dropped); 124 if it had
// not returned within 60 s. Standard error goes to a file (`err_path`, else a temporary one), so
// a server left in the background does not hold this call, and what it prints later can be
// read there.
std::pair<std::string, int> h8sim_errors(const std::string& args, std::string err_path = "") {
  char temporary[] = "/tmp/h8sim_serve_test_err.XXXXXX";
  if (err_path.empty()) {
    close(mkstemp(temporary));
    err_path = temporary;
  }
  const std::string command =
      "timeout -k 5 60 " + std::string(H8SIM_PATH) + " " + args + " >/dev/null 2>" + err_path;
  const int status = std::system(command.c_str());
  const Bytes err = read_file(err_path);
  if (err_path == temporary) unlink(temporary);
  return {std::string(err.begin(), err.end()), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string replace_all(std::string text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Waits up to kExitBound for `path` to come (`present`) or go; whether it did.
bool wait_for(const std::string& path, bool present) {
  for (auto end = Clock::now() + kExitBound; Clock::now() < end;) {
    if (exists(path) == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ends a server left in the background on `link` that has not ended by itself (a failed test),
// by the process id in its lock file.
void end_background_server(const std::string& link) {
  const Bytes text = read_file(link + ".lock");
  const pid_t pid = std::atoi(std::string(text.begin(), text.end()).c_str());
  if (pid > 0) kill(pid, SIGTERM);  // never 0: that would be this test's own process group
}

// A host session over `link`: the boot exchange with the hello program; whether the chip gave
// the whole right answer.
bool boot_exchange(const std::string& link, const std::string& chip) {
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B19200);
  tcsetattr(fd, TCSANOW, &tio);
  const Bytes image = hello_image(chip);
  const Bytes stream = host_stream(image);
  const Bytes expected = good_answer(image);
  Bytes got;
  if (write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size())) {
    for (auto end = Clock::now() + kExitBound;
         got.size() < expected.size() && Clock::now() < end;) {
      pollfd p{fd, POLLIN, 0};
      std::uint8_t buffer[2048];
      if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
      }
    }
  }
  close(fd);
  return got == expected;
}

// `h8sim run`: one line that names the wrong argument, or says why the file cannot be run.
TEST(CommandLineTest, RunNamesTheBadArgumentOrFile) {
  ScratchDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/empty.mot");
  std::ofstream(d + "/locked.mot") << "S00600004844521B\n";
  chmod((d + "/locked.mot").c_str(), 0);
  struct Case {
    std::string args;  // {d}: the scratch directory
    std::string err;
  };
  const std::string hint = " (h8sim run --help shows the usage)\n";
  std::vector<Case> cases = {
      {"run --chip 3067f --foo {d}/p.mot", "h8sim run: unknown option '--foo'" + hint},
      {"run --chip 3067f --max-states 1e6 {d}/p.mot",
       "h8sim run: --max-states needs a number: '1e6'" + hint},
      {"run --chip 3067f {d}/p.mot --max-states", "h8sim run: --max-states needs a number" + hint},
      {"run --chip 3069f {d}/p.mot", "h8sim run: unknown chip '3069f'" + hint},
      {"run {d}/p.mot --chip", "h8sim run: --chip needs 3067f, 3068f or 3664f" + hint},
      {"run --chip 3664f a.mot b.mot",
       "h8sim run: one program FILE only: 'a.mot' and 'b.mot'" + hint},
      {"run {d}/p.mot", "h8sim run: --chip is required" + hint},
      {"run --chip 3067f --stats", "h8sim run: no program FILE given" + hint},
      {"run --chip 3067f {d}", "h8sim run: {d} is a directory, not a program file\n"},
      {"run --chip 3067f {d}/", "h8sim run: {d}/ is a directory, not a program file\n"},
      {"run --chip 3067f {d}/p.mot",
       "h8sim run: cannot read {d}/p.mot: No such file or directory\n"},
      {"run --chip 3067f {d}/empty.mot", "h8sim run: {d}/empty.mot is empty, not a program file\n"},
  };
  // The superuser reads a file whatever its mode.
  if (geteuid() != 0) {
    cases.push_back({"run --chip 3067f {d}/locked.mot",
                     "h8sim run: cannot read {d}/locked.mot: Permission denied\n"});
  }
  for (const Case& c : cases) {
    const std::string args = replace_all(c.args, "{d}", d);
    SCOPED_TRACE("h8sim " + args);
    const auto [err, status] = h8sim_errors(args);
    EXPECT_EQ(err, replace_all(c.err, "{d}", d));
    EXPECT_EQ(status, 2);
  }
}

// A file the server cannot write, or a link it cannot make, is one line and status 2 before the
// ready line, with or without --background, and leaves nothing behind: no link, no lock, no dump
// or trace file made, an existing file as it was.
TEST(ServeTest, RefusesWhatItCannotWriteAndLeavesNothing) {
  ScratchDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/file") << "keep";
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  const std::set<std::string> before = dir.entries();
  struct Case {
    std::string args;  // after "serve --chip 3067f"; {d}: the scratch directory
    std::string err;
  };
  const std::string files = " --link {d}/tty --dump {d}/flash.bin --trace {d}/trace.txt";
  const std::vector<Case> cases = {
      {files + " --trace {d}/no/trace.txt",
       "h8sim: cannot write {d}/no/trace.txt: No such file or directory\n"},
      {files + " --trace {d}/no/trace.txt --background",
       "h8sim: cannot write {d}/no/trace.txt: No such file or directory\n"},
      {files + " --dump {d}/file --trace {d}", "h8sim: cannot write {d}: Is a directory\n"},
      {files + " --dump {d}/fifo", "h8sim: cannot write {d}/fifo: not a regular file\n"},
      {files + " --dump {d}/t --trace {d}/t",
       "h8sim: --dump and --trace name the same file {d}/t\n"},
      {files + " --link {d}/no/tty",
       "h8sim: cannot make the link {d}/no/tty ({d}/no/tty.lock): No such file or directory\n"},
      {files + " --link {d}/file --background",
       "h8sim: {d}/file exists and is not a symbolic link\n"},
  };
  for (const Case& c : cases) {
    const std::string args = "serve --chip 3067f" + replace_all(c.args, "{d}", d);
    SCOPED_TRACE("h8sim " + args);
    const auto [err, status] = h8sim_errors(args);
    EXPECT_EQ(err, replace_all(c.err, "{d}", d));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(read_file(d + "/file"), Bytes({'k', 'e', 'e', 'p'}));
  }
}

// A link a live server holds is refused and the server goes on; one left by a killed server is
// replaced; a server removes its link at the end only if it still leads to its own line.
TEST(ServeTest, LiveLinkRefusedStaleLinkReplacedOnlyOwnLinkRemoved) {
  if (hello_image("3067f").empty()) GTEST_SKIP() << "H8 test programs not built";
  ScratchDir other;
  {
    Server live("3067f", {});
    ASSERT_TRUE(wait_for(live.link(), true));
    // Told to write the live server's dump: it must not touch it.
    const auto [err, status] =
        h8sim_errors("serve --chip 3067f --link " + live.link() + " --dump " + live.dump() +
                     " --trace " + other.path() + "/trace.txt");
    const std::string refused = "h8sim: " + live.link() + " is in use by another h8sim serve (";
    EXPECT_EQ(err.substr(0, refused.size()), refused) << err;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(other.entries(), std::set<std::string>{});
    EXPECT_EQ(read_file(live.dump()).size(), 0x20000u);
    EXPECT_TRUE(boot_exchange(live.link(), "3067f"));
    EXPECT_EQ(live.wait_exit(), 0);
    EXPECT_FALSE(exists(live.link()));
    EXPECT_FALSE(exists(live.link() + ".lock"));
  }
  {
    Server killed("3067f", {});
    ASSERT_TRUE(wait_for(killed.link(), true));
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);
    ASSERT_TRUE(exists(killed.link()));
    const auto [err, status] =
        h8sim_errors("serve --chip 3067f --background --host-wait 60 --link " + killed.link());
    EXPECT_EQ(err, "h8sim: ready on " + killed.link() + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boot_exchange(killed.link(), "3067f"));
    EXPECT_TRUE(wait_for(killed.link(), false)) << "the new server did not end";
    EXPECT_TRUE(wait_for(killed.link() + ".lock", false));
    end_background_server(killed.link());
  }
  {
    Server replaced("3067f", {});
    ASSERT_TRUE(wait_for(replaced.link(), true));
    unlink(replaced.link().c_str());
    ASSERT_EQ(symlink("/dev/null", replaced.link().c_str()), 0);
    replaced.signal(SIGTERM);
    EXPECT_EQ(replaced.wait_exit(), 0);
    char target[64] = {};
    EXPECT_EQ(readlink(replaced.link().c_str(), target, sizeof target - 1), 9);
    EXPECT_STREQ(target, "/dev/null");
    EXPECT_FALSE(exists(replaced.link() + ".lock"));
  }
}

// A server no host opens within --host-wait ends with one line and status 2, its link and lock
// removed; the dump it was told to write is there.
TEST(ServeTest, NoHostWithinTheHostWaitEndsAndRemovesTheLink) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "--background" : "foreground");
    ScratchDir dir, err_dir;
    const std::string link = dir.path() + "/tty", err_path = err_dir.path() + "/err";
    const auto started = Clock::now();
    const auto [err, status] =
        h8sim_errors("serve --chip 3664f --host-wait 1 --link " + link + " --dump " + dir.path() +
                         "/flash.bin" + (background ? " --background" : ""),
                     err_path);
    const std::string ready = "h8sim: ready on " + link + "\n";
    const std::string ended =
        "h8sim: no host opened " + link + " within 1 s (--host-wait 0: no limit)\n";
    if (background) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(err, ready);
      // The server prints its last line before it removes the link.
      EXPECT_TRUE(wait_for(link, false));
    } else {
      EXPECT_EQ(status, 2);
    }
    const Bytes printed = read_file(err_path);
    EXPECT_EQ(std::string(printed.begin(), printed.end()), ready + ended);
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(dir.entries(), std::set<std::string>{"flash.bin"});
    end_background_server(link);
  }
}

}  // namespace
