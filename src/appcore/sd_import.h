// The SD capture import card without widgets: the file check and decode, the client with the
// stored token, the asset list, the upload and the texts the card shows, as a state machine the
// card renders after every change.
//
// Threads. The panel's state is read and written on the GUI thread only. The asset list and the
// upload run as background tasks owned by the panel (destruction cancels and joins them); each
// captures what it needs when it starts and hands its outcome back through `post`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/task_group.h"
#include "sensormesh/sd_record.h"
#include "serverapi/client.h"
#include "serverapi/records.h"

namespace tavix::appcore {

// "1,234,567"; "-1,234".
std::string commaInt(int64_t n);
// "—", "5s", "1m 30s", "1h 1m 1s".
std::string humanDuration(std::chrono::nanoseconds d);
// "1023 B", "1.5 KB", "1.0 MB", ... up to TB.
std::string humanBytes(int64_t b);
// The text after the last "/" or "\".
std::string baseName(std::string_view p);

// Larger captures are refused before they are read: the file is held whole in memory.
inline constexpr int64_t kMaxSDCaptureBytes = int64_t{256} << 20;

struct sdCapture {
  sensormesh::SDPreview preview;
  std::string raw;
};
// Reads and decodes a capture file; the error is the text the card's error line shows.
base::Result<sdCapture> loadSDCapture(const std::filesystem::path& path);
// The same for bytes already read (`name` is the file's name).
base::Result<sdCapture> decodeSDCapture(std::string raw, std::string_view name);

struct SDImportTimings {
  std::chrono::milliseconds assets{10'000};
  std::chrono::milliseconds upload{60'000};
};

// A client for `server` (trailing slashes dropped) with the stored access token of the active
// server, read afresh; none without a token or without a server, i.e. when not signed in.
std::optional<serverapi::Client> storedTokenClient(std::string server);

struct SDImportHooks {
  std::function<void(std::function<void()>)> post;  // onto the GUI thread. Required.
  // GUI thread: a client for the active server with the stored access token (storedTokenClient);
  // none when not signed in.
  std::function<std::optional<serverapi::Client>()> client;
  std::function<void()> render;  // GUI thread: redraw the card. May be empty.
};

class SDImportPanel {
 public:
  explicit SDImportPanel(SDImportHooks hooks, SDImportTimings timings = {});
  ~SDImportPanel();
  SDImportPanel(const SDImportPanel&) = delete;
  SDImportPanel& operator=(const SDImportPanel&) = delete;

  // A decoded file: shows its preview and starts loading the asset list.
  void load(sdCapture capture);
  void choose(const std::string& label);  // picker choice, by label (the later of equal labels)
  void upload();
  void reset();

  // State, read by the card.
  const std::optional<sensormesh::SDPreview>& preview() const { return preview_; }
  const std::optional<std::vector<serverapi::AssetBrief>>& assets() const { return assets_; }
  const std::string& assetsErr() const { return assetsErr_; }
  const std::string& selectedID() const { return selectedID_; }
  bool busy() const { return busy_; }
  const std::optional<serverapi::SDImportResult>& result() const { return result_; }
  const std::string& uploadErr() const { return uploadErr_; }

  // Texts of the card.
  std::string truncatedText() const;  // empty unless the capture is truncated
  std::string resultText() const;     // empty without a result
  std::string pickerText() const;     // the target row when it shows no picker; empty otherwise

 private:
  void loadAssets();
  void render();

  SDImportHooks hooks_;
  SDImportTimings timings_;
  std::optional<sensormesh::SDPreview> preview_;
  std::string raw_;
  std::optional<std::vector<serverapi::AssetBrief>> assets_;
  std::string assetsErr_;
  std::string selectedID_;
  bool busy_ = false;
  std::optional<serverapi::SDImportResult> result_;
  std::string uploadErr_;
  base::TaskGroup tasks_;  // last: joined before the state its posts touch goes
};

}  // namespace tavix::appcore
