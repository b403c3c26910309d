// name_registry_test.cpp - interning, the length cap and reverse-only bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/name_registry.h"

using namespace kel;

TEST(NameRegistry, SameTextSameIdAndDistinctTexts) {
  NameId a = Intern("Update");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(Intern(std::string("Update").c_str()), a);
  NameId empty = Intern("");
  EXPECT_NE(empty, 0u);
  EXPECT_NE(empty, a);
  EXPECT_NE(Intern("update"), a);  // bytes, no case folding
  EXPECT_STREQ(NameOf(a), "Update");
  EXPECT_STREQ(NameOf(empty), "");
}

TEST(NameRegistry, NamesAreCappedAt200Characters) {
  std::string exact(200, 'a');
  EXPECT_EQ(std::string(NameOf(Intern(exact.c_str()))), exact);

  std::string longA = std::string(200, 'b') + std::string(50, 'x');
  std::string longB = std::string(200, 'b') + std::string(50, 'y');
  NameId id = Intern(longA.c_str());
  EXPECT_EQ(Intern(longB.c_str()), id);
  EXPECT_EQ(Intern(std::string(200, 'b').c_str()), id);
  EXPECT_EQ(std::string(NameOf(id)), std::string(200, 'b'));
  EXPECT_EQ(std::string(NameOf(Intern((exact + "z").c_str()))), exact);
}

TEST(NameRegistry, UnknownIdsNullNamesAndReverseOnlyBindings) {
  EXPECT_EQ(NameOf(0), nullptr);
  EXPECT_EQ(NameOf(NewNameId()), nullptr);
  EXPECT_EQ(Intern(nullptr), 0u);

  NameId bound = NewNameId();
  EXPECT_NE(bound, 0u);
  EXPECT_TRUE(BindName(bound, "7"));
  EXPECT_FALSE(BindName(bound, "8"));
  EXPECT_STREQ(NameOf(bound), "7");
  EXPECT_NE(Intern("7"), bound);
  EXPECT_FALSE(BindName(0, "x"));
  EXPECT_FALSE(BindName(NewNameId(), nullptr));
}

// One buffer reused for different texts, as a marshalling buffer is: the text decides.
TEST(NameRegistry, ReusedBufferWithNewTextGetsTheNewTextsId) {
  char buffer[260];
  std::strcpy(buffer, "Alpha");
  NameId alpha = Intern(buffer);
  std::strcpy(buffer, "Alp");
  NameId alp = Intern(buffer);
  EXPECT_NE(alp, alpha);
  EXPECT_STREQ(NameOf(alp), "Alp");
  std::strcpy(buffer, "Alphabet");
  EXPECT_STREQ(NameOf(Intern(buffer)), "Alphabet");
  std::strcpy(buffer, "Alpha");
  EXPECT_EQ(Intern(buffer), alpha);
  std::string long250(250, 'L');
  std::strcpy(buffer, long250.c_str());
  NameId capped = Intern(buffer);
  buffer[200] = '\0';
  EXPECT_EQ(Intern(buffer), capped);
  buffer[199] = '\0';
  EXPECT_NE(Intern(buffer), capped);
}

// A node's named key leads to the same record whether it is read at the id or looked up:
// interned names (the empty one too), ids bound either way, and ids never bound.
TEST(NameRegistry, RecordAtTheIdIsTheLookedUpRecord) {
  NameRecord* bound = NewBoundName("12");
  NameId rebound = NewNameId();
  ASSERT_TRUE(BindName(rebound, "13"));
  const NameId ids[] = {Intern("Enemy.Update"), Intern(""), Intern(std::string(300, 'q').c_str()), bound->Id(),
                        rebound, NewNameId(), 0};
  for (NameId id : ids) EXPECT_EQ(RecordOfNameId(id), RecordOf(id)) << id;
  EXPECT_STREQ(RecordOfNameId(bound->Id())->text, "12");
  EXPECT_STREQ(RecordOfNameId(rebound)->text, "13");
}
