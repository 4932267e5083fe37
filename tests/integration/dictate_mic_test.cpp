// The set-up screen's microphone check against the private desktop's
// virtual microphone, and against a device that is not there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dictate/commands.h"

namespace {

TEST(DictateMicrophone, TheVirtualMicrophonePassesAndAMissingOneIsNamed) {
  auto r = dictate::dictate_test_mic();
  EXPECT_TRUE(r) << r.error();

  setenv("ALSA_DEFAULT_INPUT", "no-such-capture-device", 1);
  r = dictate::dictate_test_mic();
  unsetenv("ALSA_DEFAULT_INPUT");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No input device available");
}

}  // namespace
