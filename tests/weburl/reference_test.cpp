// Every input of the case table is parsed here and by Node's URL parser, the reference; the
// answers must agree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_table.h"
#include "weburl/url.h"

namespace {

using weburl_test::Case;

struct NodeRun {
  bool started = false;
  bool timed_out = false;
  int status = -1;
  std::string out;
  std::string error;  // why it could not run
};

// Runs `node script table`, collecting standard output, killed after `timeout`.
NodeRun run_node(const std::string& script, const std::string& table,
                 std::chrono::seconds timeout) {
  NodeRun run;
  int out_pipe[2];
  int exec_pipe[2];  // carries errno when exec fails; closed on a successful exec
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    run.error = std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    const char* argv[] = {"node", script.c_str(), table.c_str(), nullptr};
    execvp("node", const_cast<char* const*>(argv));
    const int err = errno;
    (void)!write(exec_pipe[1], &err, sizeof err);
    _exit(127);
  }
  close(out_pipe[1]);
  close(exec_pipe[1]);
  int exec_errno = 0;
  if (read(exec_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    run.error = std::string("cannot start node: ") + std::strerror(exec_errno);
  } else {
    run.started = true;
  }
  close(exec_pipe[0]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  while (run.started) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{out_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, int(left.count())) <= 0) continue;
    const ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    run.out.append(chunk, std::size_t(n));
  }
  close(out_pipe[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

struct Reference {
  bool ok = false;
  std::string href, scheme, hostname;
};

std::map<int, Reference> reference_answers(const std::vector<Case>& cases) {
  const NodeRun run =
      run_node(WEBURL_REFERENCE_SCRIPT, WEBURL_CASE_TABLE, std::chrono::seconds(60));
  if (!run.started) {
    ADD_FAILURE() << "Node.js (`node` on PATH) gives the reference answers and is needed for this "
                     "test; install it (scripts/setup.sh --tests). "
                  << run.error;
    return {};
  }
  if (run.timed_out || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    ADD_FAILURE() << "node " << WEBURL_REFERENCE_SCRIPT << " failed"
                  << (run.timed_out ? " (timed out)" : "");
    return {};
  }
  std::map<int, Reference> answers;
  const auto json = nlohmann::json::parse(run.out);
  std::map<int, std::string> inputs;
  for (const auto& c : cases) inputs[c.line] = weburl_test::to_hex(c.input);
  for (const auto& item : json) {
    const int line = item.at("line").get<int>();
    // Both sides must have read the same bytes from the table.
    EXPECT_EQ(item.at("input").get<std::string>(), inputs[line]) << "table line " << line;
    Reference r;
    r.ok = item.at("ok").get<bool>();
    if (r.ok) {
      r.href = item.at("href").get<std::string>();
      r.scheme = item.at("scheme").get<std::string>();
      r.hostname = item.at("hostname").get<std::string>();
    }
    answers[line] = r;
  }
  EXPECT_EQ(answers.size(), cases.size()) << "node answered for a different number of cases";
  return answers;
}

TEST(UrlReference, AgreesWithNodeOnEveryTableCase) {
  const auto cases = weburl_test::load_cases(WEBURL_CASE_TABLE);
  ASSERT_GE(cases.size(), 300u);
  const auto answers = reference_answers(cases);
  ASSERT_FALSE(answers.empty());

  int accepted = 0, refused = 0, stricter = 0, lagging = 0;
  for (const Case& c : cases) {
    const auto found = answers.find(c.line);
    ASSERT_NE(found, answers.end()) << "no reference answer for table line " << c.line;
    const Reference& ref = found->second;
    const auto url = weburl::parse(c.input);
    const std::string where =
        "table line " + std::to_string(c.line) + ": " + weburl_test::printable(c.input);

    if (c.stricter) {
      ++stricter;
      EXPECT_FALSE(url.has_value()) << where << " is marked as refused here, got " << url->href;
      EXPECT_TRUE(ref.ok) << where << " is marked stricter, but node refuses it too";
      continue;
    }
    if (c.reference_lags()) {
      ++lagging;
      ASSERT_TRUE(url.has_value()) << where << ": refused, expected " << c.current_href;
      EXPECT_EQ(url->href, c.current_href) << where;
      EXPECT_TRUE(ref.ok) << where << " is marked \"~\", but node refuses it";
      // Once the reference gives the current answer too, the mark has to go.
      EXPECT_NE(ref.href, c.current_href) << where << " is marked \"~\", but node agrees now";
      EXPECT_EQ(url->scheme, ref.scheme) << where;
      continue;
    }
    if (!ref.ok) {
      ++refused;
      EXPECT_FALSE(url.has_value()) << where << ": node refuses, we answer " << url->href;
      continue;
    }
    ++accepted;
    if (!url) {
      ADD_FAILURE() << where << ": node accepts as " << ref.href << ", we refuse";
      continue;
    }
    EXPECT_EQ(url->href, ref.href) << where;
    EXPECT_EQ(url->scheme, ref.scheme) << where;
    EXPECT_EQ(url->host.value_or(""), ref.hostname) << where;
  }
  std::printf("url table: %d accepted, %d refused, %d refused only here, %d where node lags\n",
              accepted, refused, stricter, lagging);
}

// What the parser answers must read back as itself: the web view gets the serialised form.
TEST(UrlReference, SerialisedFormsParseToThemselves) {
  for (const Case& c : weburl_test::load_cases(WEBURL_CASE_TABLE)) {
    const auto url = weburl::parse(c.input);
    if (!url) continue;
    const auto again = weburl::parse(url->href);
    ASSERT_TRUE(again.has_value()) << "table line " << c.line << ": " << url->href;
    EXPECT_EQ(again->href, url->href) << "table line " << c.line;
    EXPECT_EQ(again->host, url->host) << "table line " << c.line;
    for (const char ch : url->href) {
      const auto b = static_cast<unsigned char>(ch);
      ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "table line " << c.line << ": byte " << int(b)
                                        << " in " << weburl_test::printable(url->href);
    }
  }
}

}  // namespace
