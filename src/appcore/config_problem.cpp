#include "appcore/config_problem.h"

#include <fmt/format.h>

#include "cliconfig/context.h"

namespace tavix::appcore {

std::optional<ConfigProblem> configLoadProblem() {
  auto ctx = cliconfig::LoadContext();
  if (ctx) return std::nullopt;
  const auto path = cliconfig::ConfigFilePath();
  return ConfigProblem{path ? path->string() : std::string("config.json"), ctx.error().Message()};
}

std::string configProblemNote(const ConfigProblem& problem) {
  return fmt::format(
      "The settings file {} could not be read ({}). The built-in control server is in use; the "
      "file is kept aside at the next save.",
      problem.path, problem.why);
}

}  // namespace tavix::appcore
