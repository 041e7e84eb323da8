// The account's sign-in and sign-out actions in the window: browser and pasted-code sign-in,
// completing a sign-in, signing out, and the sign-in screen after the server rejected the token.
//
// GUI thread only; the network work runs on tasks of the ui record and posts back with RunOnUI.
#pragma once

#include <cstdint>
#include <string>

#include "app/ui.h"
#include "serverapi/records.h"

namespace tavix::app {

// Starts the browser sign-in against the active server (the card is already "waiting").
void onSignIn(ui& u);
// Exchanges a pasted code; text that is empty after trimming does nothing.
void onPasteSignIn(ui& u, const std::string& code);
// Signed in: the shell replaces the sign-in screen and the account tasks start.
void completeSignIn(ui& u, const serverapi::TokenPair& pair);
// Refused while a relay run is launched; otherwise deletes the active server's stored tokens and
// shows the sign-in screen.
void onSignOut(ui& u);

// The probe of generation `gen` found the token rejected. While a relay run is live the sign-in
// screen waits for the run to end (reauthAfterRun), so the running relay stays in view.
void surfaceReauth(ui& u, uint64_t gen);
// Called when a relay run ended: shows the sign-in screen a rejected token held back.
void reauthAfterRun(ui& u);

}  // namespace tavix::app
