// A process that uses the sign-in folder, for the lock and folder tests.
//
//   signin_lock_worker count DIR N     N times: take the lock, bump DIR/counter by one, release
//   signin_lock_worker hold DIR MS     take the lock, print "held", keep it MS ms, release
//   signin_lock_worker abandon DIR     take the lock, print "held", end without releasing
//   signin_lock_worker try DIR MS      one attempt with an MS ms time-out: "held", "busy" or
//                                      "error: <text>"
//   signin_lock_worker mark DIR N      reads the signed-out mark N times, printing each value
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "shared_signin/folder.h"

using shared_signin::DeviceLock;

namespace {

int count(const std::filesystem::path& dir, int n) {
  const auto counter = dir / "counter";
  const auto inside = dir / "inside";
  for (int i = 0; i < n; ++i) {
    auto attempt = DeviceLock::acquire(dir, std::chrono::seconds(20));
    if (!attempt || !attempt->has_value()) return 4;
    // Nobody else may be between acquire and release: the marker must not exist yet.
    const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 3;
    ::close(fd);
    long value = 0;
    std::ifstream(counter) >> value;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    std::ofstream(counter, std::ios::trunc) << value + 1;
    ::unlink(inside.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  const long number = argc > 3 ? std::atol(argv[3]) : 0;
  if (mode == "count") return count(dir, static_cast<int>(number));
  if (mode == "mark") {
    for (long i = 0; i < number; ++i) std::cout << shared_signin::read_signed_out_at(dir) << std::endl;
    return 0;
  }
  const auto timeout = mode == "try" ? std::chrono::milliseconds(number) : std::chrono::milliseconds(20000);
  auto attempt = DeviceLock::acquire(dir, timeout);
  if (!attempt) {
    std::cout << "error: " << attempt.error() << std::endl;
    return 2;
  }
  if (!attempt->has_value()) {
    std::cout << "busy" << std::endl;
    return 1;
  }
  std::cout << "held" << std::endl;
  if (mode == "abandon") ::_exit(0);
  if (mode == "hold") std::this_thread::sleep_for(std::chrono::milliseconds(number));
  return 0;
}
