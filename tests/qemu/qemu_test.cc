// The Linux writer on the kernel's real serial drivers: a Linux guest in QEMU (no KVM needed)
// runs vexloa on the 8250 driver against QEMU's emulated 16550A UARTs, and on the ftdi_sio
// driver against its emulated FT232 USB adapters. Behind each port a pseudo-terminal leads to
// one `h8sim serve` on the host, so each case has a simulated H8/3067F of its own.
//
// The guest's /init (guest-init) runs the cases and checks what a user sees: both console
// streams byte for byte, the exit status, the ROM image file, the port's settings before and
// after (stty -g). This test writes the cases and their expectations into the guest, boots it,
// reads its PASS/FAIL lines and then checks what only the host can see: the flash each
// simulated chip ends with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "download_model.h"

namespace vexlo::qemutest {
namespace {

namespace fs = std::filesystem;
using hosttest::Bytes;
using hosttest::kVexloa;

constexpr auto kGuestLimit = std::chrono::seconds(240);  // boot and every case, without KVM
constexpr auto kServeLimit = std::chrono::seconds(300);
constexpr auto kLinkWait = std::chrono::seconds(20);
constexpr auto kReleaseWait = std::chrono::seconds(5);  // for a simulator to end after the guest
constexpr std::uint32_t kStuckAddress = 0x2045;         // inside the sparse image's middle data
constexpr std::size_t kLongRunBlocks = 96;              // about 2 s of blocks at 19,200 bit/s

const std::string kMakingImage = "Making Image.\r";
const std::string kTransferDone = "EEPROM writing program transfer successed.\n";
const std::string kGuestTag = "VEXLO-GUEST: ";

enum class Kind {
  kRun,     // one run as root
  kHeld,    // another program keeps the port open; a run as root, then one as the ordinary user
  kSecond,  // a run as root; while it holds the port, a second run as root and one as the user
};

enum class Ending { kSuccess, kNotReady, kBlockRefused, kLineGone };

enum class Image { kExample, kSparse, kLong };

struct GuestCase {
  const char* name;
  Kind kind;
  Ending ending;
  Image image;
};

const GuestCase kCases[] = {
    {"example", Kind::kRun, Ending::kSuccess, Image::kExample},
    {"no_answer_port_shared", Kind::kHeld, Ending::kNotReady, Image::kSparse},
    {"block_refused", Kind::kRun, Ending::kBlockRefused, Image::kSparse},
    // The chip's end of the line goes away after the first block (the simulator closes its
    // pseudo-terminal). A UART cannot tell: the reply never comes. QEMU's USB adapter leaves the
    // bus when its line closes, as one pulled out would: the driver hangs the port up.
    {"line_gone", Kind::kRun, Ending::kLineGone, Image::kSparse},
    {"second_open", Kind::kSecond, Ending::kSuccess, Image::kLong},
};

struct Driver {
  const char* name;
  bool usb;  // ftdi_sio on QEMU's usb-serial; otherwise the 8250 driver on 16550A UARTs
};

const Driver kDrivers[] = {{"serial8250", false}, {"ftdi_sio", true}};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

// The USB adapter is gone at the end of the case: its port's settings cannot be read after.
bool device_goes(const Driver& driver, const GuestCase& c) {
  return driver.usb && c.ending == Ending::kLineGone;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<hosttest::SRecord> records_for(Image image) {
  switch (image) {
    case Image::kExample:
      return {};
    case Image::kSparse: {
      Bytes middle(40);
      for (std::size_t i = 0; i < middle.size(); ++i) {
        middle[i] = static_cast<std::uint8_t>(0x40 + i);
      }
      return {{1, 0x0000, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
              {2, 0x2040, middle},
              {3, kVexloa.image_size - 4, {0xDE, 0xAD, 0xBE, 0xEF}}};
    }
    case Image::kLong: {
      std::vector<hosttest::SRecord> records = hosttest::FullImageRecords(kVexloa);
      records.resize(kLongRunBlocks);
      return records;
    }
  }
  return {};
}

std::string srec_text(Image image) {
  if (image == Image::kExample) return read_file(fs::path(EXAMPLES_DIR) / "hello-3067f.srec");
  return hosttest::SRecordFile(records_for(image));
}

Bytes image_of(Image image) {
  if (image == Image::kExample) {
    const std::string bin = read_file(fs::path(EXAMPLES_DIR) / "hello-3067f.bin");
    return {bin.begin(), bin.end()};
  }
  return hosttest::PlaceRecords(kVexloa, records_for(image));
}

// Host bytes counted from the 0x55 (as the simulator's faults count them) up to the end of the
// first block sent, or up to its `data_byte`th data byte.
std::uint64_t first_block_byte(std::uint32_t data_byte) {
  return 1 + 2 + kWriterImageSize + static_cast<std::uint64_t>(kVexloa.block_number_bytes) +
         data_byte;
}

std::vector<std::string> faults_for(const GuestCase& c) {
  switch (c.ending) {
    case Ending::kSuccess:
      return {};
    case Ending::kNotReady:
      return {"no-answer"};
    case Ending::kBlockRefused:
      return {"stuck-zero=" + std::to_string(kStuckAddress)};
    case Ending::kLineGone:
      return {"hangup-after=" + std::to_string(first_block_byte(kVexloa.block_size))};
  }
  return {};
}

struct Expected {
  std::string out, err;
  int status = 255;
  bool image_left = false;
};

Expected expected_for(const Driver& driver, const GuestCase& c, const Bytes& image) {
  const std::vector<int> blocks = hosttest::NonBlankBlocks(kVexloa, image);
  const std::string connected =
      kMakingImage + hosttest::ConnectingLine(kVexloa) + hosttest::ReadyBanner(kVexloa);
  const std::string first_block =
      connected + "writing..\n" + hosttest::ProgressLines(kVexloa, {blocks[0]});
  switch (c.ending) {
    case Ending::kSuccess:
      return {kTransferDone,
              connected + "writing..\n" + hosttest::ProgressLines(kVexloa, blocks) +
                  "\nEEPROM Writing is successed.\n",
              0};
    case Ending::kNotReady:
      return {"", kMakingImage + hosttest::ConnectingLine(kVexloa) + hosttest::AbortLine(kVexloa)};
    case Ending::kBlockRefused: {
      const int refused = static_cast<int>(kStuckAddress / kVexloa.block_size);
      return {kTransferDone, connected + "writing..\n" +
                                 hosttest::ProgressLines(kVexloa, {blocks[0], refused}) +
                                 "\nEEPROM Writing is failed.(F)\n"};
    }
    case Ending::kLineGone:
      return {kTransferDone, first_block + (driver.usb ? "read error\n" : "read timeout\n"), 255,
              true};
  }
  return {};
}

void write_expected(const fs::path& dir, const std::string& stem, const Expected& e) {
  write_file(dir / (stem + ".out"), e.out);
  write_file(dir / (stem + ".err"), e.err);
  write_file(dir / (stem + ".status"), std::to_string(e.status) + "\n");
  write_file(dir / (stem + ".image"), e.image_left ? "left\n" : "deleted\n");
}

std::string find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// One simulated chip behind one guest port.
struct Chip {
  const GuestCase* c;
  std::string guest_port;  // as the guest's /init takes it: /dev/ttySn or usb:N
  fs::path dir;
  hosttest::ChildResult serve;
  std::atomic<bool> ended{false};
  std::thread thread;
};

void start_chip(Chip& chip) {
  fs::create_directories(chip.dir);
  hosttest::ChildSpec serve;
  serve.program = H8SIM_PATH;
  serve.args = {"serve",
                "--chip",
                "3067f",
                "--link",
                (chip.dir / "tty").string(),
                "--dump",
                (chip.dir / "flash.bin").string(),
                "--trace",
                (chip.dir / "trace.txt").string()};
  for (const std::string& f : faults_for(*chip.c))
    serve.args.insert(serve.args.end(), {"--fault", f});
  if (chip.c->kind == Kind::kSecond) serve.args.push_back("--pace");  // the first run lasts
  serve.working_dir = chip.dir;
  serve.limit = kServeLimit;
  chip.thread = std::thread([&chip, serve] {
    chip.serve = hosttest::RunChild(serve);
    chip.ended = true;
  });
}

bool wait_for_link(const Chip& chip) {
  const auto deadline = std::chrono::steady_clock::now() + kLinkWait;
  while (std::chrono::steady_clock::now() < deadline && !chip.ended) {
    if (fs::exists(chip.dir / "tty")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A simulator ends once a host has opened its line and closed it again. When the guest never
// ran, the test plays that host, so that no simulator waits out its limit.
void release_and_join(Chip& chip, std::chrono::steady_clock::time_point deadline) {
  while (!chip.ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!chip.ended) {
    const int line = open((chip.dir / "tty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it looks every 20 ms
    if (line >= 0) close(line);
  }
  chip.thread.join();
}

// The guest's files: the writer, /init, the S-record files and one folder per case.
void stage_guest(const Driver& driver, const fs::path& stage,
                 const std::vector<std::unique_ptr<Chip>>& chips) {
  fs::create_directories(stage / "bin");
  fs::create_directories(stage / "data");
  fs::copy_file(fs::path(GUEST_BIN_DIR) / "vexloa", stage / "bin" / "vexloa");
  fs::copy_file(fs::path(QEMU_TEST_DIR) / "guest-init", stage / "init");
  fs::permissions(stage / "init", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  int n = 0;
  for (const auto& chip : chips) {
    const GuestCase& c = *chip->c;
    char number[12];  // room for any int
    std::snprintf(number, sizeof number, "%02d", ++n);
    const fs::path dir = stage / "cases" / number;
    fs::create_directories(dir);
    const std::string srec = std::string("/data/") + c.name + ".srec";
    write_file(stage / srec.substr(1), srec_text(c.image));
    const char* kinds[] = {"run", "held", "second"};
    write_file(dir / "vars", std::string("name=") + c.name +
                                 "\nkind=" + kinds[static_cast<int>(c.kind)] +
                                 "\nport=" + chip->guest_port + "\nchip=vexloa\nsrec=" + srec +
                                 "\ndevice_goes=" + (device_goes(driver, c) ? "1" : "0") + "\n");
    write_expected(dir, "want", expected_for(driver, c, image_of(c.image)));
    // A run refused because the port is in use; the guest puts in the port's name.
    write_expected(dir, "refused", {"", kMakingImage + "Can't open @PORT@.\n"});
  }
}

std::vector<std::string> qemu_args(const Driver& driver, const std::string& kernel,
                                   const fs::path& initramfs,
                                   const std::vector<std::unique_ptr<Chip>>& chips) {
  std::vector<std::string> args = {
      "-machine", "pc",      "-m",   "256",     "-nodefaults",      "-no-reboot", "-display",
      "none",     "-kernel", kernel, "-initrd", initramfs.string(), "-serial",    "stdio"};
  std::string append = "console=ttyS0 quiet panic=-1";
  if (driver.usb) args.insert(args.end(), {"-device", "qemu-xhci,id=xhci,p2=8,p3=8"});
  std::string pci_serial = "pci-serial-2x";
  int chardevs = 0;
  for (const auto& chip : chips) {
    const std::string id = "line" + std::to_string(++chardevs);
    args.insert(
        args.end(),
        {"-chardev", "serial,id=" + id + ",path=" + fs::read_symlink(chip->dir / "tty").string()});
    if (driver.usb) {
      args.insert(args.end(), {"-device", "usb-serial,bus=xhci.0,port=" +
                                              chip->guest_port.substr(4) + ",chardev=" + id});
    } else if (chardevs <= 3) {  // ttyS1 to ttyS3 on the PC's ISA UARTs
      args.insert(args.end(), {"-serial", "chardev:" + id});
    } else {  // ttyS4 and on: 16550A UARTs on a PCI card, the same driver
      pci_serial += ",chardev" + std::to_string(chardevs - 3) + "=" + id;
    }
  }
  if (!driver.usb && chardevs > 3) {
    args.insert(args.end(), {"-device", pci_serial});
    append += " 8250.nr_uarts=" + std::to_string(chardevs + 1);
  }
  args.insert(args.end(), {"-append", append});
  return args;
}

// The guest's report: case name -> "PASS (..)" or the reasons of its failure.
std::map<std::string, std::string> guest_results(const std::string& console, bool* ended,
                                                 std::string* guest_failure) {
  std::map<std::string, std::string> results;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find(kGuestTag);
    if (at == std::string::npos) continue;
    const std::string report = line.substr(at + kGuestTag.size());
    if (report == "END") *ended = true;
    if (report.rfind("GUEST FAIL: ", 0) == 0) *guest_failure = report;
    for (const char* verdict : {"PASS ", "FAIL "}) {
      if (report.rfind(verdict, 0) != 0) continue;
      const std::string rest = report.substr(5);
      const auto name_end = rest.find_first_of(" :");
      results[rest.substr(0, name_end)] = verdict + rest.substr(name_end);
    }
  }
  return results;
}

class RealDriver : public testing::TestWithParam<Driver> {};

TEST_P(RealDriver, WriterCases) {
  const Driver& driver = GetParam();
  const std::string qemu = find_in_path("qemu-system-x86_64");
  if (qemu.empty()) GTEST_SKIP() << "qemu-system-x86_64 not installed (scripts/install-deps)";
  ASSERT_TRUE(fs::exists(fs::path(GUEST_BIN_DIR) / "vexloa")) << "guest writer not built";

  hosttest::ScratchDir scratch;
  std::vector<std::unique_ptr<Chip>> chips;
  int usb_port = 0, uart = 0;
  for (const GuestCase& c : kCases) {
    auto chip = std::make_unique<Chip>();
    chip->c = &c;
    chip->guest_port =
        driver.usb ? "usb:" + std::to_string(++usb_port) : "/dev/ttyS" + std::to_string(++uart);
    chip->dir = scratch.path() / c.name;
    chips.push_back(std::move(chip));
  }
  for (auto& chip : chips) start_chip(*chip);

  std::string problem;
  for (const auto& chip : chips) {
    if (!wait_for_link(*chip)) problem += std::string(chip->c->name) + ": h8sim made no link; ";
  }
  hosttest::ChildResult guest;
  if (problem.empty()) {
    const fs::path stage = scratch.path() / "stage";
    stage_guest(driver, stage, chips);
    hosttest::ChildSpec make;
    make.program = std::string(QEMU_TEST_DIR) + "/make-initramfs";
    make.args = {stage.string(), (scratch.path() / "initramfs.cpio").string()};
    if (driver.usb) make.args.insert(make.args.end(), {"xhci_pci", "ftdi_sio"});
    make.working_dir = scratch.path();
    const hosttest::ChildResult made = hosttest::RunChild(make);
    if (made.exit_code != 0 || made.out.empty()) {
      problem = "host: the guest could not be built: " + made.err;
    } else {
      hosttest::ChildSpec run;
      run.program = qemu;
      run.args = qemu_args(driver, made.out.substr(0, made.out.find('\n')),
                           scratch.path() / "initramfs.cpio", chips);
      run.working_dir = scratch.path();
      run.limit = kGuestLimit;
      guest = hosttest::RunChild(run);
    }
  }
  // QEMU has let go of the lines: each simulator ends by itself and writes its flash.
  const auto release_deadline = std::chrono::steady_clock::now() + kReleaseWait;
  for (auto& chip : chips) release_and_join(*chip, release_deadline);
  ASSERT_EQ(problem, "");

  bool ended = false;
  std::string guest_failure;
  const auto results = guest_results(guest.out, &ended, &guest_failure);
  std::printf("guest console (qemu %s):\n%s%s\n", hosttest::DescribeEnd(guest).c_str(),
              guest.out.c_str(), guest.err.c_str());
  ASSERT_TRUE(ended) << "host: the guest did not finish (qemu " << hosttest::DescribeEnd(guest)
                     << "); its console is above";
  EXPECT_EQ(guest_failure, "");
  for (const auto& chip : chips) {
    const GuestCase& c = *chip->c;
    const auto result = results.find(c.name);
    const std::string verdict = result == results.end() ? "no report" : result->second;
    std::printf("%s %s: %s\n", driver.name, c.name, verdict.c_str());
    EXPECT_EQ(verdict.rfind("PASS", 0), 0u) << c.name << ": " << verdict;

    ASSERT_TRUE(chip->serve.exited)
        << c.name << ": simulator: " << hosttest::DescribeEnd(chip->serve) << "\n"
        << chip->serve.err;
    EXPECT_EQ(chip->serve.exit_code, 0) << c.name << ": simulator: " << chip->serve.err;
    const std::string trace = read_file(chip->dir / "trace.txt");
    EXPECT_EQ(trace.find("MISUSE"), std::string::npos) << c.name << ": " << trace;
    const std::string dump = read_file(chip->dir / "flash.bin");
    const Bytes flash(dump.begin(), dump.end());
    const Bytes image = image_of(c.image);
    if (c.ending == Ending::kSuccess) {
      EXPECT_EQ(hosttest::FirstDifference(flash, image), "") << c.name << ": flash";
    } else if (c.ending == Ending::kBlockRefused) {
      const std::size_t end = kStuckAddress / kVexloa.block_size * kVexloa.block_size;
      ASSERT_GE(flash.size(), end);
      EXPECT_EQ(hosttest::FirstDifference({flash.begin(), flash.begin() + end},
                                          {image.begin(), image.begin() + end}),
                "")
          << c.name << ": flash before the refused block";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Qemu, RealDriver, testing::ValuesIn(kDrivers),
                         [](const testing::TestParamInfo<Driver>& p) { return p.param.name; });

}  // namespace
}  // namespace vexlo::qemutest
