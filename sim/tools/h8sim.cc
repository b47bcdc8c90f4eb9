// h8sim: the H8/300H simulator's command line.
//   h8sim run --chip 3067f|3068f|3664f [--max-states N] [--stats] FILE
//   h8sim serve --chip 3067f|3068f|3664f --link PATH [...]   (h8sim serve --help)
//   h8sim --help | --version
#include <iostream>
#include <string>
#include <vector>

#include "run_command.h"
#include "serve_command.h"

namespace {

constexpr const char* kUsage =
    "usage: h8sim run --chip 3067f|3068f|3664f [--max-states N] [--stats] FILE\n"
    "       h8sim serve --chip 3067f|3068f|3664f --link PATH [--dump FILE] [--trace FILE]\n"
    "                   [--pace] [--background] [--host-wait SECONDS] [--hosts N]\n"
    "                   [--fault SPEC]...\n"
    "       h8sim --help | --version\n"
    "The H8/300H simulator of the H8/3067F, H8/3068F and H8/3664F. `run` runs a program from\n"
    "the chip's flash; `serve` serves the chip in boot mode on a pseudo-terminal.\n"
    "h8sim run --help and h8sim serve --help describe each command.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "run") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return h8sim::run_command(rest, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "serve") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return h8sim::serve_command(rest, std::cout, std::cerr);
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "h8sim (vexlo) " << VEXLO_VERSION << '\n';
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
