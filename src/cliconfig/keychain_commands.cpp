/*
 * Builds the add command for `security -i` and converts values to and from their stored form.
 * EncodeValue's result goes to AddCommand as `stored`, and DecodeValue reverses it after a read.
 */
#include "cliconfig/keychain_commands.h"

#include "base/crypto.h"

namespace tavix::cliconfig::keychain {

std::string EncodeValue(std::string_view value) {
  return std::string(kValueMarker) + base::Base64Encode(base::AsBytes(value));
}

base::Result<std::string> DecodeValue(std::string_view stored) {
  // Only one marker is stripped, so a value that itself begins with the marker survives the round
  // trip.
  if (!stored.starts_with(kValueMarker)) return std::string(stored);
  stored.remove_prefix(kValueMarker.size());
  auto bytes = base::Base64Decode(stored);
  if (!bytes) return base::FailWrap("keychain: decode stored value", bytes.error());
  return std::string(base::AsText(*bytes));
}

base::Result<std::string> QuoteArg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // A raw break would end the command early, since commands are read line by line.
    if (c == '\n' || c == '\r') return base::Fail("keychain: line break in a command argument");
    // For example, a"b becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<std::string> AddCommand(std::string_view service, std::string_view account,
                                     std::string_view stored) {
  auto s = QuoteArg(service);
  if (!s) return s;
  auto a = QuoteArg(account);
  if (!a) return a;
  auto v = QuoteArg(stored);
  if (!v) return v;
  // -U replaces an existing item instead of failing on the duplicate.
  return "add-generic-password -U -s " + *s + " -a " + *a + " -w " + *v + "\n";
}

}  // namespace tavix::cliconfig::keychain
