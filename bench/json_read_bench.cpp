// Reading a settings file: ParseJSON on a credentials.json of many servers (about 5 MiB, the size
// the file limit must still take), all valid UTF-8 as nearly every file is, and the same text
// with one invalid byte, which is repaired before it is parsed.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json_fields.h"

namespace tavix::bench {
namespace {

std::string manyServers() {
  std::string text = R"({"servers":{)";
  for (int i = 0; text.size() < (5u << 20); ++i) {
    if (i > 0) text += ',';
    text += R"("server-)" + std::to_string(i) + R"(":{"access_token":")" + std::string(200, 'a') +
            R"(","refresh_token":")" + std::string(200, 'r') + R"(","user":"Zoë Ødegård"})";
  }
  text += R"(},"secrets":{"drone-rtsp":"pw"}})";
  return text;
}

void BM_ParseJSONValid(benchmark::State& state) {
  const std::string text = manyServers();
  for (auto _ : state) {
    auto j = base::ParseJSON(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJSONValid)->Unit(benchmark::kMillisecond);

void BM_ParseJSONOneInvalidByte(benchmark::State& state) {
  std::string text = manyServers();
  text[text.size() / 2 + 40] = '\xff';  // inside a token
  for (auto _ : state) {
    auto j = base::ParseJSON(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJSONOneInvalidByte)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavix::bench

BENCHMARK_MAIN();
