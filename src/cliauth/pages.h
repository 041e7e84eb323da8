// The pages the sign-in listener shows in the browser, and their texts.
//
// Each page is one self-contained HTML document (no external resources). Pure functions; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::cliauth {

inline constexpr std::string_view kMissingCodeMessage =
    "Auth callback was missing the code parameter. Sign-in cannot complete from this URL.";
inline constexpr std::string_view kMissingStateMessage =
    "Auth callback was missing the state parameter. Sign-in cannot complete from this URL.";
inline constexpr std::string_view kStateMismatchMessage =
    "Auth callback state didn't match. The request was rejected to protect against CSRF.";
inline constexpr std::string_view kNotFoundMessage =
    "This URL is the Tavix desktop app's local auth listener. Complete sign-in from the link the "
    "app opened.";

// "&", "<", ">", '"' and "'" as character references.
std::string HTMLEscape(std::string_view text);

// "Signed in · Tavix" with the success heading and paragraph.
std::string SuccessPage();
// "Sign-in error · Tavix" with `message` escaped as the paragraph.
std::string ErrorPage(std::string_view message);

}  // namespace tavix::cliauth
