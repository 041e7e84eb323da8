/*
 * Decodes an SD capture, formats the card's texts and drives the upload. A file passes through
 * loadSDCapture and decodeSDCapture into an sdCapture, which the panel's load takes over while it
 * starts fetching the asset list. choose then turns a label into an id, and upload sends the raw
 * bytes under that id. Both network calls run in the task group and return through post, so the
 * state changes on the GUI thread.
 */
#include "appcore/sd_import.h"

#include <fmt/format.h>

#include <sstream>

#include "base/files.h"
#include "cliconfig/tokens.h"

namespace tavix::appcore {

std::string commaInt(int64_t n) {
  const bool neg = n < 0;
  // Through unsigned so the most negative value has a magnitude too.
  uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits left, this one included, are a multiple of three: 1234567
    // gets one at i = 1 (six left) and i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return neg ? "-" + out : out;
}

std::string humanDuration(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return "—";
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const int64_t h = s / 3600, m = s % 3600 / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}h {}m {}s", h, m, sec);
  // Only this form pads the seconds: 65 s gives "1m 05s", while 3661 s gives "1h 1m 1s".
  if (m > 0) return fmt::format("{}m {:02}s", m, sec);
  return fmt::format("{}s", sec);
}

std::string humanBytes(int64_t b) {
  if (b < 1024) return fmt::format("{} B", b);
  const char units[] = {'K', 'M', 'G', 'T'};
  double unit = 1024;
  int i = 0;
  // The bound on i keeps the index inside units, so larger values stay in TB. 1536 skips the loop
  // and reads "1.5 KB"; 1048576 passes once and reads "1.0 MB".
  while (i < 3 && static_cast<double>(b) >= unit * 1024) {
    unit *= 1024;
    ++i;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(b) / unit, units[i]);
}

std::string baseName(std::string_view p) {
  auto cut = p.find_last_of("/\\");
  // A text that ends in a separator gives "".
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

base::Result<sdCapture> decodeSDCapture(std::string raw, std::string_view name) {
  std::istringstream in(raw);
  auto decoded = sensormesh::DecodeSD(in, 0);
  if (decoded.Err) return base::FailWrap("not a valid SD capture", *decoded.Err);
  if (decoded.Decoded.Records.empty()) {
    return base::Fail("no records decoded — empty or not a /LOGNNNN.BIN capture");
  }
  sdCapture c;
  c.preview = sensormesh::SummarizeSD(decoded.Decoded.Records, baseName(name),
                                      static_cast<int64_t>(raw.size()), decoded.Decoded.Truncated);
  // Moved last, because the summary above still needs raw.size().
  c.raw = std::move(raw);
  return c;
}

base::Result<sdCapture> loadSDCapture(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::Fail(fmt::format("read {}: {}", path.string(), ec.message()));
  // A file of exactly the limit is still accepted.
  if (size > static_cast<uintmax_t>(kMaxSDCaptureBytes)) {
    return base::Fail(fmt::format("capture too large: {} (at most {}) — not an SD capture log",
                                  humanBytes(static_cast<int64_t>(size)),
                                  humanBytes(kMaxSDCaptureBytes)));
  }
  // Why a file cannot be read (no permission, a card reader gone) is the user's to see.
  auto raw = base::ReadFile(path);
  if (!raw) return base::Fail(raw.error());
  return decodeSDCapture(std::move(*raw), path.string());
}

std::optional<serverapi::Client> storedTokenClient(std::string server) {
  auto tokens = cliconfig::LoadTokens();
  while (server.ends_with('/')) server.pop_back();
  // Tested after the slashes are dropped, so a server of just "/" counts as none.
  if (!tokens || tokens->AccessToken.empty() || server.empty()) return std::nullopt;
  return serverapi::New(server, tokens->AccessToken);
}

SDImportPanel::SDImportPanel(SDImportHooks hooks, SDImportTimings timings)
    : hooks_(std::move(hooks)), timings_(timings) {}

SDImportPanel::~SDImportPanel() {
  // The tasks use this object, so they must end before its members go; cancelling first spares the
  // join from waiting out the timeouts.
  tasks_.Cancel();
  tasks_.Wait();
}

void SDImportPanel::render() {
  if (hooks_.render) hooks_.render();
}

void SDImportPanel::load(sdCapture capture) {
  preview_ = std::move(capture.preview);
  raw_ = std::move(capture.raw);
  // Comes before render because a missing client sets its error at once, and that belongs in the
  // same redraw.
  loadAssets();
  render();
}

void SDImportPanel::loadAssets() {
  auto client = hooks_.client ? hooks_.client() : std::nullopt;
  if (!client) {
    assetsErr_ = "not signed in";
    return;
  }
  tasks_.Go([this, client = std::move(*client)](const base::Context& ctx) {
    auto [c, cancel] = base::Context::WithTimeout(ctx, timings_.assets);
    auto got = client.ListSensorAssets(c);
    cancel();
    // Looks at the group's context, not the timed one: a timeout must still reach the card as an
    // error, while cancellation means the panel is being destroyed.
    if (ctx.Done()) return;
    hooks_.post([this, got = std::move(got)] {
      if (!got) {
        assetsErr_ = got.error().what();
      } else if (*got) {
        assets_ = **got;
      }  // an answer without any list leaves the list loading
      render();
    });
  });
}

void SDImportPanel::choose(const std::string& label) {
  if (!assets_) return;
  // A label that matches nothing keeps the earlier choice.
  for (const auto& a : *assets_) {
    if (a.Label == label) selectedID_ = a.ID;  // the later of equal labels wins
  }
  render();
}

void SDImportPanel::upload() {
  auto client = hooks_.client ? hooks_.client() : std::nullopt;
  if (!client) {
    uploadErr_ = "not signed in";
    render();
    return;
  }
  // The id becomes one path segment; "." and ".." would name another resource after the
  // server's path normalisation.
  if (selectedID_ == "." || selectedID_ == "..") {
    uploadErr_ = fmt::format("invalid asset id \"{}\"", selectedID_);
    render();
    return;
  }
  busy_ = true;
  uploadErr_.clear();
  render();
  // The id and the bytes are copied into the task, so a later choose or reset cannot alter an
  // upload under way.
  tasks_.Go(
      [this, client = std::move(*client), id = selectedID_, raw = raw_](const base::Context& ctx) {
        auto [c, cancel] = base::Context::WithTimeout(ctx, timings_.upload);
        auto got = client.UploadSDCapture(c, id, raw);
        cancel();
        if (ctx.Done()) return;
        hooks_.post([this, got = std::move(got)] {
          busy_ = false;
          if (!got) {
            uploadErr_ = got.error().what();
          } else {
            result_ = *got;
          }
          render();
        });
      });
}

void SDImportPanel::reset() {
  preview_.reset();
  raw_.clear();
  assets_.reset();
  assetsErr_.clear();
  selectedID_.clear();
  result_.reset();
  uploadErr_.clear();
  busy_ = false;
  render();
}

std::string SDImportPanel::truncatedText() const {
  if (!preview_ || !preview_->Truncated) return {};
  return fmt::format(
      "⚠ Truncated tail — power cut mid-write at record {} of ~{}. Recovered the records up to "
      "the cut; the tail past it is unrecoverable.",
      commaInt(preview_->Records), commaInt(preview_->ExpectedRecords));
}

std::string SDImportPanel::resultText() const {
  if (!result_) return {};
  return fmt::format(
      "Uploaded ✓ — {} imported, {} already present{}. Reconciled the SD tier against live LoRa "
      "data.",
      commaInt(result_->Imported), commaInt(result_->Skipped),
      result_->Truncated ? " (truncated tail)" : "");
}

std::string SDImportPanel::pickerText() const {
  // Comes first because a failed fetch leaves assets_ unset, which would otherwise read as still
  // loading.
  if (!assetsErr_.empty()) return "Couldn't load assets: " + assetsErr_;
  if (assets_ && !assets_->empty()) return {};
  if (assets_) return "No sensor assets — adopt one in the dashboard first.";
  return "Loading sensor assets…";
}

}  // namespace tavix::appcore
