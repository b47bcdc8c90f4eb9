// `h8sim serve`: a simulated chip in boot mode on a pseudo-terminal, for host programs that
// expect a serial port.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "faults.h"
#include "memory_map.h"

namespace h8sim {

struct ServeOptions {
  ChipModel chip = ChipModel::k3067f;
  std::string link;         // the symbolic link to the pseudo-terminal's slave
  std::string dump;         // the flash contents, raw, the whole flash ("" = none)
  std::string trace;        // the flash-control timeline at the end ("" = none)
  bool pace = false;        // keep real time at the line's bit rate
  bool background = false;  // return once the link exists; serve in a child process
  // Host runs served in turn on the same chip, which is not reset between them: a real chip
  // goes on running the writing program after a host has closed the port, until it is reset.
  unsigned hosts = 1;
  // How long to wait for a host to open the link before ending (0: for ever), for the first
  // host from the ready line, for each later one from the close of the one before; unset: the
  // default of host_wait_seconds().
  std::optional<unsigned> host_wait_s;
  Faults faults;
};

// A server left in the background for a host that never comes ends after this long: five
// minutes leave a person time to type the writer's command line.
inline constexpr unsigned kBackgroundHostWaitS = 300;

// The host wait in effect: the option's value, else kBackgroundHostWaitS with background and 0
// (for ever) without. In the foreground a person sees the server and ends it with Ctrl-C, and
// a program that runs it there starts its host when it is ready (a virtual machine that boots
// first can take minutes on a loaded machine).
unsigned host_wait_seconds(const ServeOptions& options);

// The usage text, fault list included.
std::string serve_usage();

// The arguments after "serve". False with a one-line *error on anything the usage disallows.
bool parse_serve_args(std::span<const std::string> args, ServeOptions* options, std::string* error);

// Serves one chip: opens the dump and trace files and makes the link (any failure: one line on
// `err`, status 2, none of them left behind), prints one ready line on `err`, waits for a host
// to open the link, runs the boot exchange and the program it loads, and ends once `hosts`
// hosts have opened and closed the line in turn (exit status 0), or on SIGINT/SIGTERM (0), or
// when the simulated program stops the CPU or no host came within the host wait (2, one line
// on `err`). Between hosts the chip keeps its state (nothing runs while no host has the line
// open); what it had sent that the host that left did not read is lost, as on a real line.
// The dump and trace files are written in every case after the ready line; the dump is also
// brought up to date before the chip sends a byte whenever the flash has changed, so it is
// complete by the time the host has its last answer. The link is removed at the end if it still
// leads to this server's pseudo-terminal.
// With `background`, a child process does all that in a session of its own and this call
// returns 0 once the link exists, or the child's status once its message is out if it ends
// before.
int serve(const ServeOptions& options, std::ostream& err);

// The whole subcommand: "--help" prints the usage on `out` (status 0); otherwise parse (one
// line on `err` and status 2 on error), then serve.
int serve_command(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace h8sim
