// The fake sign-in service (fake_service.py) run for one test: HTTPS on 127.0.0.1 with a
// certificate of a throwaway CA.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "scratch.h"
#include "shared_signin/client.h"

namespace signin_test {

class FakeService {
 public:
  FakeService();
  ~FakeService();

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_ / "ca.crt").string(); }
  std::string other_ca_file() const { return (dir_ / "other-ca.crt").string(); }

  // The sign-in client's settings aimed at this service.
  shared_signin::ClientSettings settings() const;
  shared_signin::HttpClient client() const { return shared_signin::HttpClient(settings()); }

  // One reply per path, as fake_service.py describes.
  void set_replies(const nlohmann::json& replies);
  void set_reply(const std::string& path, int status, const std::string& body,
                 double head_delay = 0, double body_delay = 0);
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  nlohmann::json replies_ = nlohmann::json::object();
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace signin_test
