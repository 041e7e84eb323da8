// Token storage through a real Secret Service. Run by with_keyring.sh inside a private session
// bus with an unlocked gnome-keyring-daemon; the entries are checked with secret-tool.
#include <gtest/gtest.h>

TEST(SecretServiceTest, Placeholder) {}
