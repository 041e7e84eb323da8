/*
 * Converts tab keys to and from their texts through one shared table, so the two directions agree.
 */
#include "appcore/tab_key.h"

#include "appcore/enum_words.h"

namespace tavix::appcore {
namespace {

// A new TabKey value needs a row here before either function can find it.
constexpr EnumWord<TabKey> kWords[] = {
    {TabKey::kRelay, "relay"},
    {TabKey::kMesh, "mesh"},
    {TabKey::kSim, "sim"},
};

}  // namespace

std::string_view tabKeyText(TabKey key) { return wordOf(kWords, key); }

std::optional<TabKey> parseTabKey(std::string_view text) { return valueOf(kWords, text); }

}  // namespace tavix::appcore
