#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavix::base {
namespace {

struct StatusPayload {
  int code = 0;
};
struct OtherPayload {
  std::string why;
};

const Error& errSentinel() {
  static const Error err("sentinel: gone");
  return err;
}

TEST(ErrorTest, WrapBuildsTextChain) {
  Error root("connection refused");
  Error e = Wrap("resolve server", Wrap("dial", root));
  EXPECT_EQ(e.Message(), "resolve server: dial: connection refused");
  EXPECT_STREQ(e.what(), "resolve server: dial: connection refused");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "dial: connection refused");
  ASSERT_NE(e.Cause()->Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Cause()->Cause(), nullptr);
}

TEST(ErrorTest, AsFindsPayloadThroughWraps) {
  Error typed = Error::Typed("api: 404", StatusPayload{404});
  Error e = Wrap("list deployments", Wrap("request", Wrap("decode", typed)));
  const auto* status = e.As<StatusPayload>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 404);
  EXPECT_EQ(e.As<OtherPayload>(), nullptr);
  EXPECT_EQ(Error("plain").As<StatusPayload>(), nullptr);

  // The outermost payload of a type wins; other types are still found deeper down.
  Error outer = Error::Typed("outer", StatusPayload{500});
  Error mixed = Wrap("ctx", Error::Typed("other", OtherPayload{"x"}));
  EXPECT_EQ(Wrap("a", outer).As<StatusPayload>()->code, 500);
  EXPECT_EQ(mixed.As<OtherPayload>()->why, "x");

  // Copies share the payload and stay valid after the original is gone.
  Error copy = [] { return Wrap("w", Error::Typed("t", OtherPayload{"kept"})); }();
  EXPECT_EQ(copy.As<OtherPayload>()->why, "kept");
}

TEST(ErrorTest, IsMatchesSentinelIdentityNotText) {
  Error e = Wrap("outer", Wrap("inner", errSentinel()));
  EXPECT_TRUE(e.Is(errSentinel()));
  EXPECT_TRUE(errSentinel().Is(errSentinel()));
  EXPECT_FALSE(e.Is(Error("sentinel: gone")));
  EXPECT_FALSE(Error("x").Is(errSentinel()));
  Error copy = errSentinel();
  EXPECT_TRUE(copy.Is(errSentinel()));
}

Result<int> parse(bool ok) {
  if (!ok) return Fail(Errorf("protocol: bad length {}", 3));
  return 42;
}

Result<int> load(bool ok) {
  auto v = parse(ok);
  if (!v) return FailWrap("load", v.error());
  return *v + 1;
}

TEST(ErrorTest, WorksWithExpected) {
  EXPECT_EQ(load(true).value(), 43);
  auto bad = load(false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "load: protocol: bad length 3");
  Status ok{};
  EXPECT_TRUE(ok.has_value());
  Status failed = Fail("nope");
  EXPECT_EQ(failed.error().Message(), "nope");
}

// The C library's texts, as the program's error lines quote them. The test runs in the "C"
// locale, so the texts are the library's English ones.
TEST(ErrorTest, ErrnoReasonLowersOnlyTheFirstLetter) {
  EXPECT_EQ(ErrnoReason(EACCES), "permission denied");
  EXPECT_EQ(ErrnoReason(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoReason(EIO), "input/output error");
  EXPECT_EQ(ErrnoReason(0), "success");
  EXPECT_TRUE(ErrnoReason(123456).starts_with("unknown error"));
}

}  // namespace
}  // namespace tavix::base
