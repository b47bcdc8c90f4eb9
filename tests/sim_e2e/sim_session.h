// One run of a host program against a simulated chip: `h8sim serve` in boot mode on a
// pseudo-terminal, the host program run on its link, and everything both leave behind.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace vexlo::simtest {

using Bytes = std::vector<std::uint8_t>;

struct SessionSpec {
  std::string h8sim;                // path of the simulator
  std::string chip;                 // "3067f", "3068f", "3664f"
  std::vector<std::string> faults;  // each passed as --fault SPEC
  std::vector<std::string> host;    // the host program (and wine before it), then its arguments;
                                    // "{port}" becomes the link's path, "{srec}" the S-record file
  std::string srec_text;            // written to the working directory as prog.mot
  std::string image_name;           // the host's ROM image file, looked for afterwards
  std::vector<std::string> host_env;  // extra environment of the host
  // Runs before the host starts, given the link's path (a wine COM port mapping, say).
  std::function<void(const std::string& link)> prepare;
  // Runs after the host has ended, given the working directory, before it goes away.
  std::function<void(const std::filesystem::path& dir)> inspect;
  bool pace = false;  // h8sim serve --pace: the simulated line keeps real time
  // Host runs, one after the other, on the same chip (h8sim serve --hosts), as a user who runs
  // the writer again without resetting the board. With more than one the session does not hold
  // the line itself (the simulator must see each host close it), so `before` and `after` stay
  // empty.
  int runs = 1;
  // For each of the two processes: a bound against a hang, not a speed check (a full H8/3068F
  // image takes about two minutes under the sanitizers, longer on a loaded machine).
  std::chrono::milliseconds limit{480000};
};

struct Session {
  hosttest::ChildResult host;                // the first run
  std::vector<hosttest::ChildResult> later;  // the runs after it, when SessionSpec::runs > 1
  hosttest::ChildResult serve;
  bool image_left = false;
  Bytes flash;                           // serve's --dump
  std::string trace;                     // serve's --trace
  std::optional<termios> before, after;  // the line's settings around the host's run
  bool exclusive_after = false;          // the terminal's exclusive flag after the host's run
  std::string problem;                   // set when the session could not be run as planned
};

// Starts the simulator, waits for its link, holds the line open itself (so its settings can be
// read before and after the host's run), runs the host, lets go of the line and waits for the
// simulator to end by itself. With several runs it runs the host that many times instead, and
// the simulator ends after the last.
Session RunSession(const SessionSpec& spec);

// A second simulated chip beside a session's own, for runs that need two boards at once: `h8sim
// serve` in boot mode on a link in a folder of its own, its line held open from the start (so
// the simulator ends only when finish() lets go, whether or not a host ever came).
class ServedChip {
 public:
  ServedChip(const std::string& h8sim, const std::string& chip, bool pace);
  ~ServedChip();
  ServedChip(const ServedChip&) = delete;
  ServedChip& operator=(const ServedChip&) = delete;

  // The link's path; "" when the simulator did not make it (see problem()).
  const std::string& link() const { return link_; }
  const std::string& problem() const { return problem_; }

  // Lets go of the line, waits for the simulator to end and reads what it left. Call once,
  // after the hosts on this link have ended.
  void finish();
  const hosttest::ChildResult& serve() const { return serve_; }
  const Bytes& flash() const { return flash_; }
  const std::string& trace() const { return trace_; }

 private:
  hosttest::ScratchDir dir_;
  std::string link_, problem_;
  int line_ = -1;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  bool finished_ = false;
  hosttest::ChildResult serve_;
  Bytes flash_;
  std::string trace_;
};

}  // namespace vexlo::simtest
