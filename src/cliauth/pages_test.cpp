/*
 * Checks the finished pages by searching for fragments, so layout changes between them do not
 * break the tests, and checks the form of the generated sign-in state.
 */
#include "cliauth/pages.h"

#include <gtest/gtest.h>

#include "cliauth/state.h"

namespace tavix::cliauth {
namespace {

TEST(PagesTest, SelfContainedDocuments) {
  std::string ok = SuccessPage();
  for (const char* part :
       {"<!DOCTYPE html>", "<html lang=\"en\">", "<meta charset=\"utf-8\">",
        "width=device-width, initial-scale=1", "<title>Signed in · Tavix</title>",
        "<h1>Signed in</h1>", "#5a8a6a", "#0a0a0e", "#ececef", "#a4a4ac", "max-width: 360px",
        "line-height: 1.6", "padding: 40px",
        "You're authenticated. You can close this window and return to the Tavix app."}) {
    // Prints the missing fragment, since the loop would otherwise not show which one failed.
    EXPECT_NE(ok.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(ok.find("http"), std::string::npos);  // no external resources
  EXPECT_EQ(ok.find("src="), std::string::npos);

  // Covers four of the five escaped characters in one message; the single quote is not among them.
  std::string err = ErrorPage("bad <script>alert(1)</script> & \"more\"");
  EXPECT_NE(err.find("<title>Sign-in error · Tavix</title>"), std::string::npos);
  EXPECT_NE(err.find("<h1>Sign-in could not be completed</h1>"), std::string::npos);
  EXPECT_NE(err.find("#d98a8a"), std::string::npos);
  EXPECT_NE(err.find("bad &lt;script&gt;alert(1)&lt;/script&gt; &amp; &#34;more&#34;"),
            std::string::npos);
  // The template has no script element of its own, so a match could only come from the message.
  EXPECT_EQ(err.find("<script>"), std::string::npos);
}

TEST(StateTest, ThirtyTwoLowerHexCharacters) {
  auto a = GenerateState();
  auto b = GenerateState();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  // Two values of 16 random bytes agree by chance about once in 2^128 pairs, so equality would
  // mean repeated bytes.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tavix::cliauth
