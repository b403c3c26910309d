// allocation_fixture.h - a fake runtime with game and engine methods, for allocation tests.
#pragma once
#include <gtest/gtest.h>

#include "core/thread_profile.h"
#include "core/user_filters.h"
#include "fake_objects.h"

namespace kel::test {

class Allocation : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeRuntime();
    AddFilterEntry(kNamespaceInclude, "Game");
  }
  ThreadProfile* Main() { return MainProfile(); }
  // Game methods are user frames, engine methods are not.
  MethodPool game{"Game.Logic", "Player", 40};
  MethodPool engine{"UnityEngine", "Behaviour", 40};
  FakeClass bullet{"Game", "Bullet"};
  FakeClass label{"Game", "Label"};
};

}  // namespace kel::test
