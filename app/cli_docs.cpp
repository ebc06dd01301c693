// Writes the documents made from the command line's table, at build time:
//
//   kv_cli_docs manual TEMPLATE PAGE   the manual page, from its template
//   kv_cli_docs bash SCRIPT            the bash completion script

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/cli.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string text;
  if (what == "manual" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream page;
    if (!in.is_open() || !(page << in.rdbuf())) {
      std::cerr << "kv_cli_docs: Unable to read \"" << argv[2] << "\"\n";
      return 1;
    }
    text = ManualPage(page.str());
  } else if (what == "bash" && argc == 3) {
    text = BashCompletion();
  } else {
    std::cerr << "usage: kv_cli_docs manual TEMPLATE PAGE | bash SCRIPT\n";
    return 2;
  }
  std::ofstream out(argv[argc - 1], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "kv_cli_docs: Unable to write \"" << argv[argc - 1] << "\"\n";
    return 1;
  }
  return 0;
}
