// Pieces of the protocol's hand-written JSON: strings with invalid UTF-8 replaced, and numbers
// in their shortest form without a decimal point for whole values. Internal to the module.
#pragma once

#include <string>
#include <string_view>

namespace tavix::protocol::json_text {

// Appends `s` as a JSON string; invalid UTF-8 becomes U+FFFD.
void AppendString(std::string& out, std::string_view s);

// Appends `v` as a JSON number: shortest round-trip digits, plain notation for magnitudes in
// [1e-6, 1e21), exponent notation outside ("1e-7", "1e+21"). False (nothing appended) for NaN
// and infinities, which JSON cannot express.
bool AppendNumber(std::string& out, double v);

// Appends `"key":`.
void AppendKey(std::string& out, std::string_view key);

}  // namespace tavix::protocol::json_text
