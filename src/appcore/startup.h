// What the desktop program decides at start-up before any widget exists: the active control
// server, whether the stored sign-in is usable, which screen to show, and the sample state of the
// preview mode (TAVIX_GUI_PREVIEW).
//
// Pure functions, apart from savedServer, logConfigLoadError and initialSignIn, which read
// config.json and the token store afresh. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/names.h"
#include "appcore/relay_state.h"
#include "appcore/role_info.h"
#include "appcore/tab_key.h"
#include "cliconfig/tokens.h"
#include "serverapi/records.h"

namespace tavix::appcore {

// Base URL of the active control server: the context's entry named as active, else its first
// entry, else the built-in default (also when config.json cannot be loaded).
std::string savedServer();

// When config.json cannot be loaded, logs an error line naming the file, the cause (never a value
// from it) and what follows (configProblemLine) and returns true: savedServer then falls back to
// the built-in server, and the user's servers and drone settings are out of use until the file is
// mended. When it loads, logs a warning for each field that could not be read (its name and the
// types, never its value), and an error line when one is the active server's url. Called once,
// when the log reaches its file and the console.
bool logConfigLoadError();

// A usable sign-in: a non-empty access token whose expiry is unset or later than `now` (an expiry
// equal to now is already expired).
bool tokensUsable(const cliconfig::Tokens& tokens, std::chrono::system_clock::time_point now);

struct InitialSignIn {
  bool signedIn = false;
  std::string userEmail;
  std::string relayState;  // "idle" when signed in, else "signedout"
};

// From the active server's stored tokens; no refresh is tried, so an expired access token starts
// signed out even when the refresh token is still good.
InitialSignIn initialSignIn(std::chrono::system_clock::time_point now);

enum class Screen { kSetup, kSignIn, kShell };

// No role -> setup; signed out -> sign-in; otherwise the signed-in shell.
Screen screenFor(Role role, RelayState relayState);

// The window size of a screen in device-independent units; the shell's height is fitted.
inline constexpr int kSmallWindowW = 1326;
inline constexpr int kSmallWindowH = 720;
inline constexpr int kShellWindowW = 1398;

// The part of the window state the preview mode replaces, as texts: the role file's word and the
// preview's relay state (RelayRun parses both when the state is applied).
struct StartState {
  std::string role;
  bool signedIn = false;
  std::string userEmail;
  std::string userName;
  std::string relayState;
  TabKey tabKey = TabKey::kRelay;
  ConnStatus connState = ConnStatus::kConnecting;
  std::vector<serverapi::Deployment> deployments;
  int selectedDep = -1;
  std::string relayAddr;
  bool cloudUp = false;
  bool peerUp = false;
  // How long ago the relay run started ("relaying" preview only); zero for no run.
  std::chrono::seconds relayAge{0};
  int relayRTTms = 0;
};

// Applies TAVIX_GUI_PREVIEW's value (non-empty) to `s`: "sim", "setup" and "signedout" are matched
// exactly; any other value V shows the signed-in shell in relay state V with sample data.
void applyPreview(std::string_view value, StartState& s);

// Screenshot mode only (TAVIX_GUI_SCREENSHOT): TAVIX_GUI_SCREENSHOT_TAB opens the signed-in shell
// on that tab ("relay", "mesh" or "sim"), so that a still picture can show a tab no preview value
// opens. Any other value changes nothing.
void applyScreenshotTab(std::string_view tab, StartState& s);

}  // namespace tavix::appcore
