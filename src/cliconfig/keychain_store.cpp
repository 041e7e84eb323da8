// The credential store on macOS: the user's default keychain through the system `security`
// tool (/usr/bin/security, never looked up on PATH). Reads and deletions put only the service
// and account on the command line. A write sends its command, value included, on standard input
// to `security -i` (interactive mode, which reads commands from standard input) so the secret
// never appears in the process list; the value is then read back and compared, so that a refused
// or cut-off command is caught whatever the interactive mode's exit status says.
#if defined(__APPLE__)

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "base/subprocess.h"
#include "cliconfig/keychain_commands.h"
#include "cliconfig/keyring.h"

namespace tavix::cliconfig {
namespace {

constexpr const char* kSecurity = "/usr/bin/security";

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Drains a pipe until end of stream, the process's exit or a stop request.
void drain(base::Subprocess& proc, bool stdout_pipe, std::string& into, std::stop_token stop) {
  std::array<uint8_t, 4096> buf;
  while (!stop.stop_requested()) {
    auto n = stdout_pipe ? proc.ReadStdout(buf, std::chrono::milliseconds(100))
                         : proc.ReadStderr(buf, std::chrono::milliseconds(100));
    if (!n) {
      if (proc.Exited()) return;
      continue;  // nothing yet
    }
    if (*n == 0) return;
    into.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// Runs `security` with `args`, feeding `input` (if any) on standard input. A stop request kills
// the process (the Subprocess destructor does).
base::Result<Outcome> runSecurity(std::vector<std::string> args, const std::string* input,
                                  std::stop_token stop) {
  base::Subprocess::Options opts;
  opts.argv = {kSecurity};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.pipe_stdin = input != nullptr;
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  auto proc = base::Subprocess::Start(std::move(opts));
  if (!proc) return base::Fail(proc.error());
  if (input != nullptr) {
    if (auto st = (*proc)->WriteStdin(*input); !st) return base::FailWrap("keychain", st.error());
    (*proc)->CloseStdin();
  }
  Outcome o;
  drain(**proc, true, o.out, stop);
  drain(**proc, false, o.err, stop);
  while (!stop.stop_requested()) {
    if ((*proc)->Wait(std::chrono::milliseconds(100))) break;
  }
  if (stop.stop_requested()) return base::Fail("keychain: canceled");
  o.exit_code = (*proc)->ExitCode().value_or(-1);
  return o;
}

base::Error failure(std::string_view what, const Outcome& o) {
  std::string reason = o.err;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = fmt::format("exit status {}", o.exit_code);
  return base::Errorf("keychain {}: {}", what, reason);
}

class KeychainStore final : public CredentialStore {
 public:
  base::Result<std::optional<std::string>> Get(std::string_view service, std::string_view account,
                                               std::stop_token stop) override {
    auto o = runSecurity(
        {"find-generic-password", "-s", std::string(service), "-a", std::string(account), "-w"},
        nullptr, stop);
    if (!o) return base::Fail(o.error());
    if (o->exit_code == keychain::kExitNotFound) return std::optional<std::string>();
    if (o->exit_code != 0) return base::Fail(failure("read", *o));
    std::string stored = o->out;
    if (!stored.empty() && stored.back() == '\n') stored.pop_back();
    auto value = keychain::DecodeValue(stored);
    if (!value) return base::Fail(value.error());
    return std::optional<std::string>(std::move(*value));
  }

  base::Status Set(std::string_view service, std::string_view account, std::string_view value,
                   std::stop_token stop) override {
    auto command = keychain::AddCommand(service, account, keychain::EncodeValue(value));
    if (!command) return base::Fail(command.error());
    auto o = runSecurity({"-i"}, &*command, stop);
    if (!o) return base::Fail(o.error());
    // What `security -i` prints may echo the command, value included: it is never passed on.
    if (o->exit_code != 0) {
      return base::Fail(base::Errorf("keychain write: exit status {}", o->exit_code));
    }
    auto back = Get(service, account, stop);
    if (!back) return base::Fail(back.error());
    if (!*back || **back != value) return base::Fail("keychain write: value not stored");
    return {};
  }

  base::Result<bool> Delete(std::string_view service, std::string_view account,
                            std::stop_token stop) override {
    auto o = runSecurity(
        {"delete-generic-password", "-s", std::string(service), "-a", std::string(account)},
        nullptr, stop);
    if (!o) return base::Fail(o.error());
    if (o->exit_code == keychain::kExitNotFound) return false;
    if (o->exit_code != 0) return base::Fail(failure("delete", *o));
    return true;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> NewPlatformCredentialStore() {
  return std::make_shared<KeychainStore>();
}

}  // namespace tavix::cliconfig

#endif  // __APPLE__
