/*
 * Tests the SD card import: the text formatters, reading a capture from disk, and the panel that
 * lists sensor assets and uploads to one of them. The panel tests build captures in memory, load
 * them and then pump the UI queue, because the fake server's answers take effect only when the
 * functions posted to that queue run on the test's thread. So a check on a server answer follows a
 * PumpUntil, while refusals decided before a request are checked straight away.
 */
#include "appcore/sd_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#ifdef __linux__
#include <sys/fsuid.h>
#endif

#include "appcore/account_support_test.h"
#include "appcore/session_support_test.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

TEST(SDImport, Formats) {
  const std::pair<int64_t, const char*> ints[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"}};
  for (auto [n, want] : ints) EXPECT_EQ(commaInt(n), want);
  // Zero and negative durations both give the dash, and part of a second is cut off, so 500 ms
  // reads "0s". 3661 s splits into 3600 + 60 + 1.
  const std::pair<std::chrono::nanoseconds, const char*> durs[] = {
      {0s, "—"}, {-3s, "—"}, {500ms, "0s"}, {5s, "5s"}, {90s, "1m 30s"}, {3661s, "1h 1m 1s"}};
  for (auto [d, want] : durs) EXPECT_EQ(humanDuration(d), want);
  // Units step by 1024: 1536 / 1024 = 1.5 KB. TB is the last unit, so 2^50 bytes stay at 1024.0 TB
  // instead of moving on to a larger one.
  const std::pair<int64_t, const char*> sizes[] = {
      {1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {int64_t{1} << 50, "1024.0 TB"}};
  for (auto [b, want] : sizes) EXPECT_EQ(humanBytes(b), want);
  EXPECT_EQ(baseName("/mnt/sd/LOG0001.BIN"), "LOG0001.BIN");
  // Backslashes separate too, whatever the platform the test runs on; a path ending in a separator
  // has an empty base name.
  EXPECT_EQ(baseName("C:\\sd\\LOG0002.BIN"), "LOG0002.BIN");
  EXPECT_EQ(baseName("/mnt/sd/"), "");
}

// Builds `records` whole records followed by `extraBytes` zero bytes. A tail shorter than a record
// plays the part of a recording that was cut off: capture(3, 10) is three records and 10 stray
// bytes.
std::string capture(int records, int extraBytes) {
  std::string raw(static_cast<size_t>(records) * sensormesh::SDRecordSize + extraBytes, '\0');
  for (int i = 0; i < records; ++i) {
    raw[static_cast<size_t>(i) * sensormesh::SDRecordSize] = 2;
    raw[static_cast<size_t>(i) * sensormesh::SDRecordSize + 1] = static_cast<char>(i);  // epoch
  }
  return raw;
}

TEST(SDImport, FileChecks) {
  cliconfig::testing::TempDir dir;
  const auto path = dir.path() / "LOG0001.BIN";
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // bytes are on disk before the next load. Opening it also empties the file, so no case sees
  // bytes of the one before.
  const auto write = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };

  // Input that yields no record is an error, not a preview with zero records.
  write(std::string(55, '\0'));
  auto tooShort = loadSDCapture(path);
  ASSERT_FALSE(tooShort);
  EXPECT_STREQ(tooShort.error().what(), "no records decoded — empty or not a /LOGNNNN.BIN capture");

  // The 10 bytes left over do not fail the load: the three whole records are counted and the
  // preview is marked as truncated.
  write(capture(3, 10));
  auto got = loadSDCapture(path);
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->preview.File, "LOG0001.BIN");
  EXPECT_EQ(got->preview.Records, 3);
  EXPECT_TRUE(got->preview.Truncated);

  // Too large to hold whole: refused from its size alone, nothing read.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kMaxSDCaptureBytes) + 1);
  auto big = loadSDCapture(path);
  ASSERT_FALSE(big);
  EXPECT_NE(std::string(big.error().what()).find("capture too large"), std::string::npos);
}

// Runs `read` with the file permissions an ordinary user has. Root reads a file whatever its mode,
// so as root the read runs on a thread of its own whose file-system identity is "nobody" (on
// Linux that identity is per thread, and it drops root's override of file modes with it). False
// when that cannot be arranged.
bool readAsAnOrdinaryUser(const std::function<void()>& read) {
  // A process that is not root is already bound by file modes, so the read runs in place.
  if (::geteuid() != 0) {
    read();
    return true;
  }
#ifdef __linux__
  bool dropped = false;
  std::thread([&] {
    constexpr uid_t nobody = 65534;
    ::setfsuid(nobody);
    // setfsuid reports no failure; it returns the identity held before the call. Passing -1, which
    // is no valid id, changes nothing and so reads back whether the switch took effect.
    dropped = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == nobody;
    if (dropped) read();
  }).join();
  // The join comes first, so `dropped` is final and `read` is no longer in use. The changed
  // identity ended with the thread; the rest of the process is still root.
  return dropped;
#else
  return false;
#endif
}

// A capture that cannot be opened says why, not only that it could not be.
TEST(SDImport, AnUnreadableCaptureSaysWhy) {
  cliconfig::testing::TempDir dir;
  // Another user must be able to pass through the directory, so that the refusal comes from the
  // file's own mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto path = dir.path() / "LOG0001.BIN";
  std::ofstream(path, std::ios::binary) << capture(3, 0);
  std::filesystem::permissions(path, std::filesystem::perms::none);

  // Empty until the read has run, which keeps "never ran" apart from "ran and failed": the outer
  // value is asserted first, then the error inside it.
  std::optional<base::Result<sdCapture>> got;
  if (!readAsAnOrdinaryUser([&] { got = loadSDCapture(path); })) {
    GTEST_SKIP() << "cannot read as an ordinary user here";
  }
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(std::string(got->error().what()), "open " + path.string() + ": permission denied");
}

// A panel wired to a fake server and a UI queue that the test pumps by hand. The panel is declared
// last because its hooks use the other members: they are built before it and destroyed after it.
// The hooks capture `this`, so a world must stay where it was built.
struct PanelWorld {
  testing::UIQueue ui;
  testfixtures::FakeControlServer server;
  int renders = 0;
  bool signedIn = true;
  SDImportPanel panel{{.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); },
                       .client = [this]() -> std::optional<serverapi::Client> {
                         // Read at each request for a client, so a test can sign out halfway by
                         // clearing the flag.
                         if (!signedIn) return std::nullopt;
                         return serverapi::New(server.URL(),
                                               testfixtures::FakeControlServer::kAccessToken);
                       },
                       .render = [this] { ++renders; }}};
};

// The card's client carries the stored token of the active server, and none exists without a
// token or a server.
TEST(SDImport, StoredTokenClient) {
  cliconfig::testing::ConfigFixture fx;
  testfixtures::FakeControlServer server;
  EXPECT_FALSE(storedTokenClient(server.URL()));
  testing::StoreTokens(testfixtures::FakeControlServer::kAccessToken);
  // A token is stored by now, so these are refused for the server alone: an address of nothing but
  // slashes names none.
  for (const char* none : {"", "/", "//"}) EXPECT_FALSE(storedTokenClient(none)) << none;

  // The trailing slash must not end up doubled in the request, hence the exact path check below.
  auto client = storedTokenClient(server.URL() + "/");
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->ListSensorAssets(base::Context::Background()));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/web/assets");
  EXPECT_EQ(requests[0].Header("Authorization"),
            std::string("Bearer ") + testfixtures::FakeControlServer::kAccessToken);
}

TEST(SDImport, ListChooseAndUploadOverHTTP) {
  PanelWorld w;
  auto c = decodeSDCapture(capture(4, 0), "LOG0007.BIN");
  ASSERT_TRUE(c);
  w.panel.load(std::move(*c));
  // load() also starts the asset request; its answer waits in the queue, so the picker shows the
  // loading text until the pump.
  EXPECT_EQ(w.panel.pickerText(), "Loading sensor assets…");
  ASSERT_TRUE(w.ui.PumpUntil([&] { return w.panel.assets().has_value(); }));
  ASSERT_EQ(w.panel.assets()->size(), 2u);
  EXPECT_EQ(w.panel.pickerText(), "");

  w.panel.choose("Soil probe");  // the server knows no capture for this one
  // A failed upload ends the busy state and leaves an error but no result. The capture stays
  // loaded, so the second upload below needs no new load().
  w.panel.upload();
  EXPECT_TRUE(w.panel.busy());
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !w.panel.busy(); }));
  EXPECT_FALSE(w.panel.uploadErr().empty());
  EXPECT_FALSE(w.panel.result());

  w.panel.choose("Weather mast");
  w.panel.upload();
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !w.panel.busy(); }));
  ASSERT_TRUE(w.panel.result()) << w.panel.uploadErr();
  EXPECT_EQ(w.panel.resultText(),
            "Uploaded ✓ — 4 imported, 0 already present. Reconciled the SD tier against live LoRa "
            "data.");
  const auto requests = w.server.Requests();
  // Searched from the end because the failed upload may have left a POST of its own; the last one
  // belongs to "Weather mast".
  const auto posted =
      std::find_if(requests.rbegin(), requests.rend(), [](auto& r) { return r.method == "POST"; });
  ASSERT_NE(posted, requests.rend());
  EXPECT_EQ(posted->path, "/web/assets/asset-1/sd-import");
  EXPECT_EQ(posted->body.size(), 4 * sensormesh::SDRecordSize);

  w.panel.reset();
  EXPECT_FALSE(w.panel.preview());
  EXPECT_FALSE(w.panel.result());
}

TEST(SDImport, RefusedIdsAndNoSignIn) {
  PanelWorld w;
  w.server.Override("/web/assets",
                    {200, R"({"assets":[{"id":"..","label":"Up","kind":"sensor"}]})"});
  auto c = decodeSDCapture(capture(1, 0), "LOG0001.BIN");
  w.panel.load(std::move(*c));
  ASSERT_TRUE(w.ui.PumpUntil([&] { return w.panel.assets().has_value(); }));
  w.panel.choose("Up");
  // As a path segment ".." would change where the upload is posted, so the id is refused inside
  // upload(): the panel is not busy afterwards and no pump is needed.
  w.panel.upload();
  EXPECT_FALSE(w.panel.busy());
  EXPECT_EQ(w.panel.uploadErr(), "invalid asset id \"..\"");

  w.signedIn = false;
  w.panel.reset();
  // Without a client there is no request to wait for, so the picker has its error as soon as
  // load() returns.
  w.panel.load(std::move(*decodeSDCapture(capture(1, 0), "x")));
  EXPECT_EQ(w.panel.pickerText(), "Couldn't load assets: not signed in");
  w.panel.upload();
  EXPECT_EQ(w.panel.uploadErr(), "not signed in");
}

}  // namespace
}  // namespace tavix::appcore
