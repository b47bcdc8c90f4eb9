// The writers in hostile surroundings, against the simulated H8/3067F: standard streams that are
// closed or whose reader has gone away, and a port in use: by a first run, or held exclusively
// by another program.
// No run may report success with a flash that differs from the image, and the first of two
// runs must not be disturbed by the second. Built twice: for the Linux writer, and for the
// Windows one under wine (the streams only), where a closed standard handle must not let the
// port's handle take its place either.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "download_model.h"
#include "sim_session.h"

namespace vexlo::simtest {
namespace {

namespace fs = std::filesystem;
using hosttest::kVexloa;

constexpr int kFailed = 255;  // exit(-1)
const std::string kBash = "/bin/bash";
const std::string kMakingImage = "Making Image.\r";
const std::string kTransferDone = "EEPROM writing program transfer successed.\n";

// The sparse image of the other end-to-end tests: three blocks far apart, one at each end.
std::vector<hosttest::SRecord> sparse_records() {
  hosttest::Bytes middle(40);
  for (std::size_t i = 0; i < middle.size(); ++i) middle[i] = static_cast<std::uint8_t>(0x40 + i);
  return {{1, 0x0000, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
          {2, 0x2040, middle},
          {3, kVexloa.image_size - 4, {0xDE, 0xAD, 0xBE, 0xEF}}};
}

std::string full_err(const hosttest::Bytes& image) {
  return kMakingImage + hosttest::ConnectingLine(kVexloa) + hosttest::ReadyBanner(kVexloa) +
         "writing..\n" +
         hosttest::ProgressLines(kVexloa, hosttest::NonBlankBlocks(kVexloa, image)) +
         "\nEEPROM Writing is successed.\n";
}

#ifdef VEXLO_UNDER_WINE
// The Windows programs write their standard streams in text mode: each line feed becomes CR LF.
std::string console(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The writer as the scripts start it: "$0" "$@".
std::vector<std::string> writer_command(SessionSpec& spec) {
  spec.host_env = {"WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=-all"};
  spec.prepare = [](const std::string& link) {
    const fs::path com = fs::path(WINE_PREFIX) / "dosdevices" / "com9";
    fs::remove(com);
    fs::create_symlink(link, com);
  };
  return {WINE_PROGRAM, std::string(VEXLO_WINDOWS_BIN_DIR) + "/vexloa.exe", "{srec}", "COM9"};
}

// Wine writes back only what a DCB holds: bit rate, character size, parity and stop bits.
void expect_line_restored(const Session& s) {
  constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CSTOPB;
  EXPECT_EQ(cfgetospeed(&*s.after), cfgetospeed(&*s.before));
  EXPECT_EQ(s.after->c_cflag & kFrame, s.before->c_cflag & kFrame);
}
#else
std::string console(const std::string& text) { return text; }

std::vector<std::string> writer_command(SessionSpec&) { return {VEXLOA_PATH, "{srec}", "{port}"}; }

void expect_line_restored(const Session& s) {
  EXPECT_EQ(hosttest::DescribeTermiosChange(*s.before, *s.after), "");
  EXPECT_FALSE(s.exclusive_after) << "the port is left for root alone";
}
#endif

// vexloa on a simulated H8/3067F with `records` as its S-record file; the caller adds the host
// command.
SessionSpec vexloa_session(const std::vector<hosttest::SRecord>& records, bool pace) {
  SessionSpec spec;
  spec.h8sim = H8SIM_PATH;
  spec.chip = "3067f";
  spec.pace = pace;
  spec.srec_text = hosttest::SRecordFile(records);
  spec.image_name = hosttest::ImageName(kVexloa);
  return spec;
}

// The checks every case shares: a run that ends by itself and says it succeeded has programmed
// exactly the image, and has left the line as it found it.
void expect_flash_is_image(const Session& s, const hosttest::Bytes& image) {
  ASSERT_TRUE(s.serve.exited) << "h8sim serve: " << hosttest::DescribeEnd(s.serve) << "\n"
                              << s.serve.err;
  EXPECT_EQ(s.trace.find("MISUSE"), std::string::npos) << s.trace;
  EXPECT_EQ(hosttest::FirstDifference(s.flash, image), "");
  ASSERT_TRUE(s.before && s.after);
  expect_line_restored(s);
}

struct Surrounding {
  const char* name;
  // A bash script that starts the writer: "$0" is the program, "$@" its arguments.
  const char* script;
  bool out_seen;  // the test captures standard output / standard error as the writer wrote them
  bool err_seen;
  const char* err_instead = "";  // what the test sees of standard error otherwise
};

void PrintTo(const Surrounding& c, std::ostream* os) { *os << c.name; }

class Surroundings : public testing::TestWithParam<Surrounding> {};

TEST_P(Surroundings, RunSucceedsWithTheImageInFlash) {
  const Surrounding& c = GetParam();
  const hosttest::Bytes image = hosttest::PlaceRecords(kVexloa, sparse_records());
  SessionSpec spec = vexloa_session(sparse_records(), /*pace=*/false);
  spec.host = {kBash, "-c", c.script};
  for (const std::string& arg : writer_command(spec)) spec.host.push_back(arg);

  const Session s = RunSession(spec);
  ASSERT_EQ(s.problem, "");
  ASSERT_TRUE(s.host.exited) << hosttest::DescribeEnd(s.host) << "\nstderr: " << s.host.err;
  EXPECT_EQ(s.host.exit_code, 0) << s.host.err;
  EXPECT_EQ(s.host.out, c.out_seen ? console(kTransferDone) : "");
  EXPECT_EQ(s.host.err, c.err_seen ? console(full_err(image)) : c.err_instead);
  EXPECT_FALSE(s.image_left) << "ROM image file left on disk";
  expect_flash_is_image(s, image);
}

const Surrounding kSurroundings[] = {
    {"StdinClosed", R"(exec "$0" "$@" <&-)", true, true},
    {"StdoutClosed", R"(exec "$0" "$@" >&-)", false, true},
    {"StderrClosed", R"(exec "$0" "$@" 2>&-)", true, false},
#ifndef VEXLO_UNDER_WINE
    // Not under wine: its loader takes the lowest free descriptor for its own connection to the
    // wine server before the program starts, and with both output descriptors closed the first
    // console text ends the whole process (status 0, the flash untouched), whatever the program
    // does.
    {"AllClosed", R"(exec "$0" "$@" <&- >&- 2>&-)", false, false},
#endif
    // The reader of the pipe has ended before the writer prints.
    {"StdoutReaderGone", R"("$0" "$@" | true; exit ${PIPESTATUS[0]})", false, true},
    {"StderrReaderGone", R"(exec 3>&1; "$0" "$@" 2>&1 1>&3 3>&- | true; exit ${PIPESTATUS[0]})",
     true, false},
    // `vexloa ... 2>&1 | head -c 14`: the reader takes the first text and goes away.
    {"BothToShortReader", R"("$0" "$@" 2>&1 | head -c 14 >&2; exit ${PIPESTATUS[0]})", false, false,
     "Making Image.\r"},
};

INSTANTIATE_TEST_SUITE_P(Writer, Surroundings, testing::ValuesIn(kSurroundings),
                         [](const testing::TestParamInfo<Surrounding>& p) { return p.param.name; });

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------------------------------------
// Two boards flashed from one folder at the same time, each on a port of its own: a small
// production line run by a script. Both writers use the one ROM image file name of the folder.

// An image of 128 blocks spread over the whole flash, 1 KB apart, so that the download seeks
// through the whole file; and a second image with other data at the same addresses, so that a
// block taken from the wrong file shows in the flash.
std::vector<hosttest::SRecord> spread_records(std::uint8_t flip) {
  std::vector<hosttest::SRecord> records;
  const std::vector<hosttest::SRecord> full = hosttest::FullImageRecords(kVexloa);
  for (std::size_t i = 0; i < full.size(); i += 32) {
    records.push_back(full[i]);
    for (std::uint8_t& byte : records.back().data) byte ^= flip;
  }
  return records;
}

struct TwoWriters {
  Session session;
  std::unique_ptr<ServedChip> second_chip;
  std::map<std::string, std::string> files;  // what the script left in the folder, by name
};

// Runs `script` in a session whose working folder holds prog.mot (`first`) and b.mot
// (`second`), with the session's chip on "$1" and a second simulated H8/3067F on "$2"; the
// writer's command is "${w[@]}". The script's standard streams and exit status are the
// session's host's; afterwards the files named in `keep` are read from the folder.
TwoWriters RunTwoWriters(const std::string& script, const std::vector<hosttest::SRecord>& first,
                         const std::vector<hosttest::SRecord>& second,
                         const std::vector<std::string>& keep) {
  TwoWriters run;
  run.second_chip = std::make_unique<ServedChip>(H8SIM_PATH, "3067f", /*pace=*/true);
  SessionSpec spec = vexloa_session(first, /*pace=*/true);
  std::vector<std::string> writer = writer_command(spec);  // program..., "{srec}", port
  writer.resize(writer.size() - 2);
#ifdef VEXLO_UNDER_WINE
  const std::string first_port = "COM9", second_port = "COM8";
  spec.prepare = [&, map_com9 = spec.prepare](const std::string& link) {
    map_com9(link);
    const fs::path com = fs::path(WINE_PREFIX) / "dosdevices" / "com8";
    fs::remove(com);
    fs::create_symlink(run.second_chip->link(), com);
  };
#else
  const std::string first_port = "{port}", second_port = run.second_chip->link();
#endif
  spec.host = {kBash,
               "-c",
               "w=(\"${@:4}\"); printf %s \"$3\" >b.mot\n" + script,
               "two-writers",
               first_port,
               second_port,
               hosttest::SRecordFile(second)};
  spec.host.insert(spec.host.end(), writer.begin(), writer.end());
  spec.inspect = [&](const fs::path& dir) {
    for (const std::string& name : keep) run.files[name] = read_file(dir / name);
  };
  if (run.second_chip->problem().empty()) run.session = RunSession(spec);
  run.second_chip->finish();
  return run;
}

// The second run finds the ROM image file held by the first, which is in its download: it ends
// at once, before it changes the file, opens its port or prints more than the image stage's
// first line, and the first run programs its own image, all of it.
TEST(TwoWritersOneFolder, SecondIsRefusedAndTheFirstProgramsItsOwnImage) {
  const std::vector<hosttest::SRecord> mine = spread_records(0), other = spread_records(0x5A);
  const hosttest::Bytes image = hosttest::PlaceRecords(kVexloa, mine);
  const TwoWriters run =
      RunTwoWriters(R"(
    "${w[@]}" prog.mot "$1" >first.out 2>first.err & first=$!
    for i in $(seq 3000); do grep -qs writing first.err && break; sleep 0.01; done
    "${w[@]}" b.mot "$2" >second.out 2>second.err; echo -n $? >second.status
    kill -0 $first 2>/dev/null && echo -n yes >first.running
    wait $first; status=$?
    cat first.out; cat first.err >&2; exit $status)",
                    mine, other, {"second.out", "second.err", "second.status", "first.running"});
  ASSERT_EQ(run.second_chip->problem(), "");
  const Session& s = run.session;
  ASSERT_EQ(s.problem, "");
  ASSERT_TRUE(s.host.exited) << hosttest::DescribeEnd(s.host) << "\nstderr: " << s.host.err;

  EXPECT_EQ(run.files.at("second.err"), console(kMakingImage + "Can't create ROM Image file.\n"));
  EXPECT_EQ(run.files.at("second.out"), "");
  EXPECT_EQ(run.files.at("second.status"), std::to_string(kFailed));
  EXPECT_EQ(run.files.at("first.running"), "yes")
      << "the second run ended only after the first one had";
  EXPECT_EQ(s.host.exit_code, 0) << s.host.err;
  EXPECT_EQ(s.host.out, console(kTransferDone));
  EXPECT_EQ(s.host.err, console(full_err(image)));
  EXPECT_FALSE(s.image_left) << "ROM image file left on disk";
  expect_flash_is_image(s, image);
  EXPECT_EQ(run.second_chip->trace(), "") << "a writing program ran on the second chip";
}

// A run killed once its image is built leaves the ROM image file behind, held by nobody: the
// next run in the folder replaces it with its own image. (Killed as it starts to connect: a
// killed download would leave its chip's writing program running, and two paced chips
// simulating their programs at once take more of a loaded machine than the test needs.)
TEST(TwoWritersOneFolder, FileLeftByAKilledRunIsReplaced) {
  const std::vector<hosttest::SRecord> killed = spread_records(0), next = spread_records(0x5A);
  const hosttest::Bytes image = hosttest::PlaceRecords(kVexloa, next);
  const TwoWriters run = RunTwoWriters(R"(
    "${w[@]}" prog.mot "$1" >killed.out 2>killed.err & killed=$!
    for i in $(seq 3000); do grep -qs Connecting killed.err && break; sleep 0.01; done
    kill -KILL $killed; { wait $killed; } 2>/dev/null
    [ -f vexloa.bin ] && echo -n yes >left.behind
    exec "${w[@]}" b.mot "$2")",
                                       killed, next, {"left.behind"});
  ASSERT_EQ(run.second_chip->problem(), "");
  const Session& s = run.session;
  ASSERT_EQ(s.problem, "");
  ASSERT_TRUE(s.host.exited) << hosttest::DescribeEnd(s.host) << "\nstderr: " << s.host.err;
  EXPECT_EQ(run.files.at("left.behind"), "yes") << "the killed run left no ROM image file";
  EXPECT_EQ(s.host.exit_code, 0) << s.host.err;
  EXPECT_EQ(s.host.err, console(full_err(image)));
  EXPECT_FALSE(s.image_left) << "ROM image file left on disk";
  EXPECT_EQ(hosttest::FirstDifference(run.second_chip->flash(), image), "")
      << (run.second_chip->flash() == hosttest::PlaceRecords(kVexloa, killed)
              ? "the flash holds the killed run's image"
              : "");
}

#ifndef VEXLO_UNDER_WINE

// A second run on the port while a first one is downloading, from another directory: it is
// refused with "Can't open" (for root as for an ordinary user: whoever runs the test), and the
// first run programs its whole image. The simulator keeps real time so that the first run
// lasts a few seconds.
TEST(SecondRun, IsRefusedWhileTheFirstHoldsThePort) {
  constexpr std::size_t kBlocks = 96;  // about 1.7 s of blocks at 19,200 bit/s
  std::vector<hosttest::SRecord> records = hosttest::FullImageRecords(kVexloa);
  records.resize(kBlocks);
  const hosttest::Bytes image = hosttest::PlaceRecords(kVexloa, records);
  std::string port, second_out, second_err, second_status;
  bool second_image_left = true;

  SessionSpec spec = vexloa_session(records, /*pace=*/true);
  // The first run holds the port from its connecting line on; the second starts then.
  spec.host = {kBash, "-c", R"(
    "$0" "$1" "$2" >first.out 2>first.err & first=$!
    for i in $(seq 3000); do grep -qs Connecting first.err && break; sleep 0.01; done
    mkdir second && cd second
    "$0" ../"$1" "$2" >../second.out 2>../second.err; echo -n $? >../second.status
    echo -n "$2" >../port
    cd .. && wait $first; status=$?
    cat first.out && cat first.err >&2 && exit $status)", VEXLOA_PATH, "{srec}", "{port}"};
  spec.inspect = [&](const fs::path& dir) {
    port = read_file(dir / "port");
    second_out = read_file(dir / "second.out");
    second_err = read_file(dir / "second.err");
    second_status = read_file(dir / "second.status");
    second_image_left = fs::exists(dir / "second" / spec.image_name);
  };

  const Session s = RunSession(spec);
  ASSERT_EQ(s.problem, "");
  ASSERT_TRUE(s.host.exited) << hosttest::DescribeEnd(s.host) << "\nstderr: " << s.host.err;
  EXPECT_EQ(second_err, kMakingImage + "Can't open " + port + ".\n");
  EXPECT_EQ(second_out, "");
  EXPECT_EQ(second_status, std::to_string(kFailed));
  EXPECT_FALSE(second_image_left);
  EXPECT_EQ(s.host.exit_code, 0) << s.host.err;
  EXPECT_EQ(s.host.out, kTransferDone);
  EXPECT_EQ(s.host.err, full_err(image));
  expect_flash_is_image(s, image);
}

// A port that another program holds for itself (TIOCEXCL) is in use, for root as for anyone:
// the run is refused before it sends a byte, and the other program's flag stays set.
TEST(PortHeldExclusively, IsRefusedAndTheFlagStays) {
#ifdef VEXLO_UNDER_QEMU
  // qemu-user (7.2) does not pass TIOCGEXCL on to the kernel ("Unsupported ioctl"): a writer
  // under emulation cannot read another program's exclusive flag, and root's open goes through.
  // On an ARM machine the kernel answers it as here.
  GTEST_SKIP() << "qemu-user does not emulate TIOCGEXCL";
#endif
  int controller = -1, port = -1;
  ASSERT_EQ(openpty(&controller, &port, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ioctl(port, TIOCEXCL), 0);
  const std::string port_name = ttyname(port);
  hosttest::ScratchDir dir;
  std::ofstream(dir.path() / "prog.mot") << hosttest::SRecordFile(sparse_records());
  hosttest::ChildSpec run;
  run.program = VEXLOA_PATH;
  run.args = {"prog.mot", port_name};
  run.working_dir = dir.path();
  const hosttest::ChildResult r = hosttest::RunChild(run);

  EXPECT_EQ(r.err, kMakingImage + "Can't open " + port_name + ".\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, kFailed) << hosttest::DescribeEnd(r);
  EXPECT_FALSE(fs::exists(dir.path() / hosttest::ImageName(kVexloa)));
  int exclusive = 0;
  EXPECT_EQ(ioctl(port, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the refused run cleared another program's exclusive flag";
  int waiting = 0;
  EXPECT_EQ(ioctl(controller, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << "the refused run sent bytes";
  close(port);
  close(controller);
}
#endif

}  // namespace
}  // namespace vexlo::simtest
