// The sensor outbox on a real SQLite file: how many records per second are buffered and marked
// forwarded, and what a replay of 100,000 pending rows costs in time and peak memory.
//
//   build/release/bench/tavix_sensor_outbox_bench
//   build/release/bench/tavix_sensor_outbox_bench --benchmark_filter=Replay/paged
//
// Each replay figure is best read in a process of its own (one filter per run): peak RSS is the
// process's high-water mark and never goes down.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/context.h"
#include "clilog/clilog.h"
#include "fixtures/temp_dir.h"
#include "sensoroutbox/forwarder.h"
#include "sensoroutbox/outbox.h"

namespace {

using namespace tavix;
using namespace std::chrono_literals;

// An observation's JSON of typical size (a beacon with position, battery and sea state).
std::string payload(const std::string& id) {
  return fmt::format(
      R"({{"observation_id":"{}","node_id":"a1b2c3","captured_at":"2026-01-02T03:04:05.123Z",)"
      R"("channels":[{{"id":"latitude","type":"int32x1e-7","value":475000000}},)"
      R"({{"id":"longitude","type":"int32x1e-7","value":-1222500000}},)"
      R"({{"id":"battery","type":"percent","value":82}},)"
      R"({{"id":"battery_volts","type":"volts","value":4}},)"
      R"({{"id":"air_temp","type":"celsius","value":21.5}},)"
      R"({{"id":"significant_wave_height","type":"meters","value":1.25}}],"kind":"beacon"}})",
      id);
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

double peakRSSMiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Buffer then MarkForwarded, as the live path does for each record while registered.
void BM_BufferAndMark(benchmark::State& state) {
  testing::TempDir dir("outbox-bench");
  const std::string path = dir.File("outbox.db");
  auto box = std::move(*sensoroutbox::SensorOutbox::Open(path));
  int64_t n = 0;
  for (auto _ : state) {
    const std::string id = fmt::format("rec-{:012}", n++);
    const std::string json = payload(id);
    if (!box->Buffer(id, "observation", bytes(json), std::chrono::system_clock::now())) {
      state.SkipWithError("buffer failed");
      break;
    }
    if (state.range(0) && !box->MarkForwarded(id)) {
      state.SkipWithError("mark failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "buffer+mark" : "buffer only");
}
BENCHMARK(BM_BufferAndMark)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int64_t kPendingRows = 100'000;

// A file holding kPendingRows unforwarded observations, written in one transaction.
void fill(const std::string& path) {
  { auto made = sensoroutbox::SensorOutbox::Open(path); }  // the schema
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  SQLite::Statement ins(db,
                        "INSERT INTO outbox (id, kind, payload, captured_at, created_at) VALUES "
                        "(?, 'observation', ?, ?, ?)");
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (int64_t i = 0; i < kPendingRows; ++i) {
    const std::string id = fmt::format("rec-{:012}", i);
    const std::string json = payload(id);
    ins.bind(1, id);
    ins.bind(2, json.data(), static_cast<int>(json.size()));
    ins.bind(3, now - 3600'000'000'000 + i);
    ins.bind(4, now - 3600'000'000'000 + i);
    ins.exec();
    ins.reset();
  }
  tx.commit();
}

// A whole replay through the forwarder: every due row read page by page, sent (to a counter)
// and marked forwarded. Rows forwarded within the window are due again, so each iteration
// replays all of them.
void BM_Replay(benchmark::State& state) {
  testing::TempDir dir("outbox-bench");
  const std::string path = dir.File("outbox.db");
  fill(path);
  std::mutex mu;
  std::condition_variable cv;
  int64_t sent = 0;
  sensoroutbox::ForwarderLinks links{
      [&](std::string_view, std::span<const uint8_t>) -> base::Status {
        std::lock_guard lock(mu);
        if (++sent % kPendingRows == 0) cv.notify_all();
        return {};
      },
      [] { return true; },
  };
  sensoroutbox::Timings t;
  t.replayPageRows = static_cast<size_t>(state.range(0));
  sensoroutbox::SensorForwarder fwd(std::move(*sensoroutbox::SensorOutbox::Open(path)), links,
                                    base::Context::Background(), t);
  const double rssBefore = peakRSSMiB();
  for (auto _ : state) {
    std::unique_lock lock(mu);
    const int64_t target = sent + kPendingRows;
    fwd.Replay();
    cv.wait(lock, [&] { return sent >= target; });
  }
  fwd.Close();
  state.SetItemsProcessed(state.iterations() * kPendingRows);
  state.counters["peak_rss_MiB"] = peakRSSMiB();
  state.counters["rss_growth_MiB"] = peakRSSMiB() - rssBefore;
  state.SetLabel(fmt::format("{} rows, pages of {}", kPendingRows, state.range(0)));
}
BENCHMARK(BM_Replay)->Name("Replay/paged")->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
// One page as large as the backlog: the memory a replay would need if it loaded every due row
// at once.
BENCHMARK(BM_Replay)
    ->Name("Replay/all_at_once")
    ->Arg(kPendingRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
