/*
 * Builds the sign-in result pages by filling one HTML template. The template function inserts its
 * arguments as they are, so fixed texts go in directly while ErrorPage first passes its message
 * through HTMLEscape.
 */
#include "cliauth/pages.h"

#include <fmt/format.h>

namespace tavix::cliauth {
namespace {

// Title, heading and paragraph are already escaped; `accent` colours the heading.
std::string page(std::string_view title, std::string_view heading, std::string_view accent,
                 std::string_view paragraph) {
  // Doubled braces are fmt's way to write one literal brace, so any CSS added here needs them too;
  // single braces are slots numbered by argument position.
  return fmt::format(
      R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{0}</title>
<style>
  html, body {{ margin: 0; }}
  body {{
    background: #0a0a0e; color: #ececef;
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif;
    text-align: center; padding: 40px; box-sizing: border-box;
    min-height: 100vh; display: flex; flex-direction: column;
    align-items: center; justify-content: center;
  }}
  h1 {{ font-size: 28px; font-weight: 600; margin: 0 0 12px 0; color: {2}; }}
  p {{ font-size: 16px; color: #a4a4ac; max-width: 360px; line-height: 1.6; margin: 0; }}
</style>
</head>
<body>
<h1>{1}</h1>
<p>{3}</p>
</body>
</html>
)",
      title, heading, accent, paragraph);
}

}  // namespace

// Reads the input once and appends to a separate string, so a reference just written is not
// escaped again. Text that already holds "&lt;" comes out as "&amp;lt;" and is displayed as it was
// given.
std::string HTMLEscape(std::string_view text) {
  std::string out;
  // Enough when nothing needs escaping; each reference makes the text longer and the string grows
  // as needed.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Bytes of multi-byte UTF-8 characters also end here unchanged, as the cases above are all
        // ASCII.
        out += c;
    }
  }
  return out;
}

std::string SuccessPage() {
  return page("Signed in · Tavix", "Signed in", "#5a8a6a",
              "You're authenticated. You can close this window and return to the Tavix app.");
}

std::string ErrorPage(std::string_view message) {
  return page("Sign-in error · Tavix", "Sign-in could not be completed", "#d98a8a",
              HTMLEscape(message));
}

}  // namespace tavix::cliauth
