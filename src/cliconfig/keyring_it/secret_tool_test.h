// secret-tool, the desktop's own Secret Service client, for checking what the program stored.
// Test code: call it only inside the private session of with_keyring.sh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "cliconfig/support_test.h"

namespace tavix::cliconfig::testing {

using namespace std::chrono_literals;

struct ToolResult {
  int exit_code = -1;
  std::string out;
};

// Runs secret-tool with `args`, `input` on its standard input.
inline ToolResult SecretTool(std::vector<std::string> args, const std::string& input = "") {
  base::Subprocess::Options opts;
  opts.argv = {"secret-tool"};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.pipe_stdin = true;
  opts.pipe_stdout = true;
  auto proc = base::Subprocess::Start(std::move(opts));
  EXPECT_TRUE(proc) << proc.error().Message();
  if (!proc) return {};
  if (!input.empty()) {
    EXPECT_TRUE((*proc)->WriteStdin(input));
  }
  (*proc)->CloseStdin();
  ToolResult r;
  uint8_t buf[4096];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto n = (*proc)->ReadStdout(std::span<uint8_t>(buf), 100ms);
    if (n && *n == 0) break;
    if (n) r.out.append(reinterpret_cast<const char*>(buf), *n);
  }
  (*proc)->Wait(10s);
  r.exit_code = (*proc)->ExitCode().value_or(-1);
  return r;
}

// The value secret-tool finds for our service and `account`, nullopt when there is none.
inline std::optional<std::string> Lookup(const std::string& account) {
  auto r = SecretTool({"lookup", "service", "com.kovra.cli", "account", account});
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

// A test inside the private session of with_keyring.sh, with its own config directory and the
// store allowed; outside that session it skips, so a developer's own keyring is never touched.
// A subclass adding set-up calls this SetUp first and returns when IsSkipped().
class KeyringSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TAVIX_IN_KEYRING_SESSION") == nullptr) {
      GTEST_SKIP() << "needs the private Secret Service of with_keyring.sh";
    }
    env_.Set("TAVIX_CONFIG_DIR", dir_.path().c_str());
    env_.Set("TAVIX_NO_KEYRING", nullptr);
  }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace tavix::cliconfig::testing
