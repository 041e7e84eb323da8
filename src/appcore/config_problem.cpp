/*
 * Reads the configuration afresh, sorts what stops it giving a usable server into one of four
 * outcomes, and words the result for people. configLoadProblem makes the finding;
 * configProblemNote and configProblemLine turn it into text and read no file themselves. Both take
 * their closing sentence from outcomeText, so the screen and the console agree on the consequence.
 */
#include "appcore/config_problem.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/text.h"
#include "cliconfig/context.h"

namespace tavix::appcore {
namespace {

using Outcome = ConfigProblem::Outcome;

// What the program does about the problem, as a sentence.
std::string_view outcomeText(Outcome outcome) {
  // No default case, so a compiler can warn when an outcome is added without a sentence. The views
  // returned point at literals and stay valid.
  switch (outcome) {
    case Outcome::kKeptAside:
      return "The built-in control server is in use; the file is kept aside at the next save.";
    case Outcome::kDirectory:
      return "The built-in control server is in use; no setting can be saved until the directory "
             "in its place is moved away.";
    case Outcome::kNoDirectory:
      return "The built-in control server is in use; no setting can be saved.";
    case Outcome::kNoServerURL:
      return "No control server can be reached until the url is mended; the entry is kept in the "
             "file as it stands.";
  }
  return {};
}

}  // namespace

std::optional<ConfigProblem> configLoadProblem() {
  auto ctx = cliconfig::LoadContext();
  const auto path = cliconfig::ConfigFilePath();
  if (!path) {
    // Tested before the load result, since without a path there is no file to name or examine. The
    // load can still have succeeded here, and then the path's own error is the reason given.
    return ConfigProblem{"config.json",
                         ctx ? path.error().Message() : ctx.error().Message(),
                         Outcome::kNoDirectory,
                         {}};
  }
  if (!ctx) {
    // A save keeps a file it cannot read aside, but a directory in its place is not its to move:
    // every save then fails.
    std::error_code ec;
    // The error_code overload does not throw; if the check itself fails it yields false, and the
    // outcome is kKeptAside.
    return ConfigProblem{
        path->string(),
        ctx.error().Message(),
        std::filesystem::is_directory(*path, ec) ? Outcome::kDirectory : Outcome::kKeptAside,
        {}};
  }
  const cliconfig::ServerEntry* active = ctx->ActiveEntry();
  // A context without an active entry has no url to check, so it is not reported.
  if (active == nullptr) return std::nullopt;
  if (auto why = active->URLUnread()) {
    return ConfigProblem{path->string(), std::move(*why), Outcome::kNoServerURL, active->Name};
  }
  return std::nullopt;
}

std::string configProblemNote(const ConfigProblem& problem) {
  if (problem.outcome == Outcome::kNoServerURL) {
    return fmt::format(
        "The settings file {} holds a url for the control server {} that could not be read ({}). "
        "{}",
        problem.path, base::Quote(problem.server), problem.why, outcomeText(problem.outcome));
  }
  return fmt::format("The settings file {} could not be read ({}). {}", problem.path, problem.why,
                     outcomeText(problem.outcome));
}

std::string configProblemLine(const ConfigProblem& problem) {
  // The server name is filled in for this outcome alone; the other three would print an empty name
  // here.
  if (problem.outcome == Outcome::kNoServerURL) {
    return fmt::format("[cfg] error: {}: the url of the control server {} cannot be read ({}). {}",
                       problem.path, base::Quote(problem.server), problem.why,
                       outcomeText(problem.outcome));
  }
  return fmt::format("[cfg] error: cannot load {}: {}. {}", problem.path, problem.why,
                     outcomeText(problem.outcome));
}

}  // namespace tavix::appcore
