// The bounded reply text: cutting at line ends, the mark, the capacity bound,
// one endless line cut between two characters; what a client receives of a
// reply: strict UTF-8, a refusal within its bound, a report whole; a long
// refusal that gives way in the client's words and keeps its reason.
#include <string>

#include <gtest/gtest.h>

#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"

namespace {

std::string Times(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

const std::string kMark(zynbReply::kTruncatedMark);

// 100 bytes: 76 for text in front of the 24-byte mark.
constexpr size_t kCapacity = 100;
constexpr size_t kTextLimit = kCapacity - zynbReply::kTruncatedMark.size();

TEST(zynbReply, SmallCapacityIsRaised) {
  EXPECT_EQ(zynbReply(0).Capacity(), kMark.size() + 64);
  EXPECT_EQ(zynbReply(kMark.size()).Capacity(), kMark.size() + 64);
  EXPECT_EQ(zynbReply(kMark.size() + 1).Capacity(), kMark.size() + 1);
  EXPECT_EQ(zynbReply().Capacity(), zynbReply::kDefaultCapacity);
}

TEST(zynbReply, TruncationTable) {
  struct Case {
    const char* name;
    std::string first;   // Set()
    std::string second;  // Append()
    std::string expected;
    bool truncated;
  };
  const Case cases[] = {
      {"fits", "ab\n", "cd\n", "ab\ncd\n", false},
      {"exactly full", std::string(60, 'a'), std::string(40, 'b'), std::string(60, 'a') + std::string(40, 'b'),
       false},
      {"cut after the old text's last line", "line1\nline2\n", std::string(200, 'x'), "line1\nline2\n" + kMark,
       true},
      {"cut after a line of the new text", "ab\n", "cd\n" + std::string(200, 'x'), "ab\ncd\n" + kMark, true},
      {"one byte too many", std::string(kCapacity, 'q'), "x",
       std::string(kTextLimit - 1, 'q') + "\n" + kMark, true},
      {"no newline at all", "", std::string(200, 'z'), std::string(kTextLimit - 1, 'z') + "\n" + kMark, true},
      // Old text that reaches beyond the mark's place loses its last lines too.
      {"old text cut back", std::string(50, 'a') + "\n" + std::string(39, 'b'), std::string(20, 'c'),
       std::string(50, 'a') + "\n" + kMark, true},
      {"newline just behind the limit does not count",
       std::string(kTextLimit - 10, 'a') + "\n" + std::string(9, 'b') + "\n", std::string(40, 'c'),
       std::string(kTextLimit - 10, 'a') + "\n" + kMark, true},
      {"newline as the last byte in front of the mark", std::string(kTextLimit - 1, 'a') + "\n",
       std::string(40, 'c'), std::string(kTextLimit - 1, 'a') + "\n" + kMark, true},
  };
  for (const Case& c : cases) {
    zynbReply reply(kCapacity);
    reply.Set(c.first).Append(c.second);
    EXPECT_EQ(reply.Text(), c.expected) << c.name;
    EXPECT_EQ(reply.Truncated(), c.truncated) << c.name;
    EXPECT_LE(reply.Size(), reply.Capacity()) << c.name;
  }
}

TEST(zynbReply, SetThatDoesNotFitIsTruncated) {
  zynbReply reply(kCapacity);
  reply.Set("head\n" + std::string(300, 'x'));
  EXPECT_EQ(reply.Text(), "head\n" + kMark);
  EXPECT_TRUE(reply.Truncated());
}

TEST(zynbReply, WritesAreIgnoredAfterTruncationUntilReset) {
  zynbReply reply(kCapacity);
  reply.Set("ok\n").Append(std::string(200, 'x'));
  ASSERT_TRUE(reply.Truncated());
  const std::string cut = reply.Text();

  reply.Append("more\n").AppendPrintf("%d\n", 42);
  EXPECT_EQ(reply.Text(), cut);

  reply.Clear();
  EXPECT_TRUE(reply.Empty());
  EXPECT_FALSE(reply.Truncated());
  reply.Append("again\n");
  EXPECT_EQ(reply, "again\n");

  reply.Append(std::string(200, 'x'));
  ASSERT_TRUE(reply.Truncated());
  reply.Set("fresh\n");
  EXPECT_FALSE(reply.Truncated());
  reply.AppendPrintf("%s=%d\n", "n", 3);
  EXPECT_EQ(reply, "fresh\nn=3\n");
}

TEST(zynbReply, PrintfHasNoLengthLimitOfItsOwn) {
  const std::string big(100000, 'p');
  zynbReply reply;
  reply.Printf("<%s>", big.c_str());
  EXPECT_EQ(reply.Text(), "<" + big + ">");
  reply.AppendPrintf("[%s]", big.c_str());
  EXPECT_EQ(reply.Size(), 2 * big.size() + 4);
  EXPECT_FALSE(reply.Truncated());

  zynbReply small(kCapacity);
  small.Printf("first\n%s", big.c_str());
  EXPECT_EQ(small.Text(), "first\n" + kMark);
}

TEST(zynbReply, CapacityIsNeverExceeded) {
  // Many writes of changing length, with and without line ends, in every
  // capacity near the mark's size: the bound and the mark must always hold.
  for (size_t capacity = kMark.size() + 1; capacity < kMark.size() + 80; ++capacity) {
    zynbReply reply(capacity);
    unsigned seed = static_cast<unsigned>(capacity);
    for (int round = 0; round < 60; ++round) {
      seed = seed * 1103515245u + 12345u;
      const size_t length = (seed >> 16) % 40;
      std::string piece(length, 'a' + static_cast<char>(round % 26));
      if (length > 0 && (seed & 0x4)) piece[(seed >> 8) % length] = '\n';
      if (round % 3 == 0) {
        reply.Append(piece);
      } else {
        reply.AppendPrintf("%s", piece.c_str());
      }
      ASSERT_LE(reply.Size(), capacity) << "capacity " << capacity << " round " << round;
      if (reply.Truncated()) {
        const std::string& text = reply.Text();
        ASSERT_GE(text.size(), kMark.size() + 1);
        ASSERT_EQ(text.substr(text.size() - kMark.size()), kMark);
        ASSERT_EQ(text[text.size() - kMark.size() - 1], '\n');
      }
      if (round == 30) reply.Clear();
    }
  }
}

TEST(zynbReply, AnEndlessLineIsCutBetweenTwoCharacters) {
  // 76 bytes in front of the mark: 75 of text and the line end ours; the
  // euro signs after "x" end at bytes 73 and 76, so the cut falls inside one.
  std::string line = "x";
  while (line.size() < 200) line += "\u20ac";
  zynbReply reply(kCapacity);
  reply.Set(line);
  ASSERT_TRUE(reply.Truncated());
  EXPECT_EQ(reply.Text(), line.substr(0, 73) + "\n" + kMark);
  EXPECT_TRUE(zynbIsUtf8(reply.Text()));
}

TEST(zynbReply, WhatAClientReceives) {
  const std::string euro = "\u20ac";
  std::string longRefusal = "help - x";
  while (longRefusal.size() < 300) longRefusal += euro;
  // "help - x" and 82 escapes of 4 bytes end at byte 336: the cut at 255
  // falls inside the 62nd escape, which is left out whole.
  const std::string longJunk = "help - x" + std::string(82, '\xff');
  std::string junkShown = "help - x";
  for (int i = 0; i < 61; ++i) junkShown += "\\xff";
  std::string report = "expected 0x1 - got 0x2\n";
  while (report.size() < 600) report += "0x00000001 0x00000002\n";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string shown;
  };
  const Case cases[] = {
      {"a success as it is", "OK", true, "OK"},
      {"a refusal as it is", "invalid event <x" + euro + ">", false, "invalid event <x" + euro + ">"},
      {"bytes no UTF-8", "invalid command - ab\xe9" "cd is not defined", false,
       "invalid command - ab\\xe9cd is not defined"},
      {"a long refusal cut between characters", longRefusal, false, longRefusal.substr(0, 254)},
      {"a long refusal of bytes no UTF-8 cut between two escapes", longJunk, false, junkShown},
      {"a long success whole", longRefusal, true, longRefusal},
      {"a failure report of several lines whole", report, false, report},
      {"a report's bytes written out", "a\xff\nb\n", true, "a\\xff\nb\n"},
      // A process's reason quoting a client's escape sequence as it came.
      {"a refusal's controls written out", "unknown user command <\x1b[31mred\t>", false,
       "unknown user command <\\x1b[31mred\\x09>"},
      {"a success's controls kept", "a\tb\x1b", true, "a\tb\x1b"},
  };
  for (const Case& c : cases) {
    std::string room;
    const std::string_view shown = zynbReplyShown(c.text, c.ok, room);
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_TRUE(zynbIsUtf8(shown)) << c.what;
  }
  // A reply of bytes that are no UTF-8, written out, stays within a reply.
  std::string room;
  const std::string junk(zynbReply::kDefaultCapacity - 100, '\xff');
  const std::string_view shown = zynbReplyShown(junk + "\n", true, room);
  EXPECT_LE(shown.size(), zynbReply::kDefaultCapacity);
  EXPECT_TRUE(shown.ends_with(kMark));
}

// A refusal longer than a client receives gives way in the words of the
// client's request, however the handler quoted them, and keeps its own
// words whole: the reason at its end above all. Cuts lie between whole
// characters and escapes, "..." where a word was cut.
TEST(zynbRefusalFit, TheClientsWordsGiveWayTheReasonStays) {
  const std::string stray(200, '\x80');
  const std::string ctl(100, '\x01');
  const std::string smile = Times("\U0001F600", 100);
  const std::string e = Times("\u00e9", 150);
  std::string longOwn = "the handler's own words ";
  while (longOwn.size() < 300) longOwn += "and more of them ";
  struct Case {
    const char* what;
    std::string request;
    std::string refusal;
    std::string expected;
  };
  const Case cases[] = {
      {"a word written out by the handler", "merge xx" + stray,
       "merge " + zynbWordShown("xx" + stray) + " is no file the server wrote",
       "merge xx" + Times("\\x80", 54) + "... is no file the server wrote"},
      {"a word quoted raw, written out here", "wraddr " + stray.substr(0, 100),
       "invalid number <" + stray.substr(0, 100) + ">", "invalid number <" + Times("\\x80", 58) + "...>"},
      {"the command word", ctl, "invalid command - " + zynbWordShown(ctl) + " is not defined",
       "invalid command - " + Times("\\x01", 54) + "... is not defined"},
      {"characters of 4 bytes", "status " + smile, "failed to retrieve " + smile + " - parameter is not defined",
       "failed to retrieve " + Times("\U0001F600", 51) + "... - parameter is not defined"},
      {"a word quoted twice gives way in both places", "acqproc " + e,
       "cannot launch process <" + e + "> on localhost - program <" + e + "> not found",
       "cannot launch process <" + Times("\u00e9", 47) + "...> on localhost - program <" + Times("\u00e9", 47) +
           "...> not found"},
      {"a layer that kept the two ends: one mark", "acqcmd xx" + stray + stray,
       "error - unknown user command <xx" + stray.substr(0, 150) + "..." + stray.substr(0, 50) + ">",
       "error - unknown user command <xx" + Times("\\x80", 54) + "...>"},
      {"controls quoted raw by a program, written out here", "acqcmd " + ctl,
       "error - unknown user command <" + ctl + ">", "error - unknown user command <" + Times("\\x01", 55) + "...>"},
      {"a refusal that fits stays as it is, bytes and all", "help ab\xe9", "help - ab\xe9 is not defined",
       "help - ab\xe9 is not defined"},
      {"a report of several lines stays whole", "testaddr", longOwn + "\n" + longOwn, longOwn + "\n" + longOwn},
      {"own words alone too long: cut at their end", "ping", longOwn, longOwn.substr(0, 252) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = zynbRefusalFit(c.refusal, c.request);
    EXPECT_EQ(fitted, c.expected);
    if (c.refusal.find('\n') == std::string::npos) {
      EXPECT_LE(fitted.size(), zynbReply::kMaxRefusal);
    }
  }
}

}  // namespace
