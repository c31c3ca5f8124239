/*
 * Runs the fake sign-in server as a Python child process and exchanges data with it through files
 * in one temporary folder: the port comes in through one file, the replies go out through another
 * and the logged requests are read from a third. The constructor returns only once the port is
 * known and an empty reply table is written, so origin() and settings() can be used right after
 * it. closed_port() stands apart and needs no server.
 */
#include "fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace signin_test {

FakeService::FakeService() {
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"python3", SIGNIN_FAKE_SERVICE, dir_.path().string()}, EnvChanges{},
      false, /*pipe_stdin=*/true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string port = read_file(dir_ / "port");
    // read_file() gives an empty string both for a missing file and for one still empty, so either
    // case means another round.
    if (!port.empty()) {
      port_ = std::stoi(port);
      set_replies(nlohmann::json::object());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the fake sign-in service did not start: " + child_->wait(std::chrono::seconds(1)).err);
}

FakeService::~FakeService() {
  // The input pipe is closed first; wait() then kills a child that is still running after five
  // seconds.
  child_->close_stdin();
  child_->wait(std::chrono::seconds(5));
}

shared_signin::ClientSettings FakeService::settings() const {
  auto s = shared_signin::signin_client_settings();
  s.origin = origin();
  s.ca_file = ca_file();
  return s;
}

void FakeService::set_replies(const nlohmann::json& replies) {
  replies_ = replies;
  // Renaming within one folder replaces replies.json in one step, so a reader finds the old table
  // or the new one, not half a text.
  const auto tmp = dir_ / "replies.json.tmp";
  write_file(tmp, replies_.dump());
  std::filesystem::rename(tmp, dir_ / "replies.json");
}

void FakeService::set_reply(const std::string& path, int status, const std::string& body,
                            double head_delay, double body_delay) {
  auto replies = replies_;
  replies[path] = {{"status", status}, {"body", body}, {"head_delay", head_delay},
                   {"body_delay", body_delay}};
  set_replies(replies);
}

std::vector<nlohmann::json> FakeService::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() then reports.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening, then released: nothing answers there
  return ntohs(addr.sin_port);
}

}  // namespace signin_test
