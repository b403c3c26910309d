// name_registry_test.cpp - interning, the length cap and reverse-only bindings.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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

// Names are read a word at a time: a name must be found the same whatever its alignment,
// wherever its end falls in a word and whatever bytes follow its NUL.
TEST(NameRegistry, AlignmentAndBytesAfterTheEndDoNotMatter) {
  alignas(8) char buffer[64];
  for (size_t length = 0; length <= 41; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += char('a' + (i * 7 + length) % 26);
    const NameId id = Intern(text.c_str());
    for (size_t offset = 0; offset < 8; ++offset) {
      std::memset(buffer, 'z', sizeof buffer);  // non-zero bytes after the NUL
      std::memcpy(buffer + offset, text.c_str(), length + 1);
      EXPECT_EQ(Intern(buffer + offset), id) << "length " << length << " at offset " << offset;
    }
    EXPECT_STREQ(NameOf(id), text.c_str());
    if (length > 0) {
      EXPECT_NE(Intern(text.substr(0, length - 1).c_str()), id);
    }
  }
}

// A name that ends where readable memory ends is read without touching the next page.
TEST(NameRegistry, NamesEndingAtTheEndOfReadableMemory) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  char* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  for (size_t length : {0, 1, 7, 8, 9, 63, 199, 200}) {
    std::string text(length, 'p');
    char* at = pages + page - (length + 1);
    std::memcpy(at, text.c_str(), length + 1);
    EXPECT_EQ(Intern(at), Intern(text.c_str())) << "length " << length;
  }
  std::memset(pages + page - 250, 'q', 250);  // no NUL before the end: cut at 200, read no further
  pages[page - 1] = '\0';
  EXPECT_STREQ(NameOf(Intern(pages + page - 250)), std::string(200, 'q').c_str());
  munmap(pages, 2 * page);
}
