// Prints the offline gate page for a title, an error status and a retry address given as
// arguments, so that the page tests can run its script.
#include <cstdlib>
#include <iostream>

#include "bridge/scripts.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bridge_gate_page TITLE STATUS RETRY_ADDRESS\n";
    return 2;
  }
  std::cout << bridge::fill_offline_gate(argv[1],
                                         bridge::offline_gate_error_line(std::atoll(argv[2])),
                                         argv[3]);
  return std::cout ? 0 : 1;
}
