// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "textfile/io_result.h"
#include "textfile/text_file.h"

namespace eqtail {
namespace {

using std::string_literals::operator""s;
using support::FakeServices;
using support::Op;

// Checks buffered line reading and block-wise writing against a fake system that holds files in
// memory, logs writes, counts calls and fails chosen ones. Reading runs as AtEnd, ReadLineText,
// SkipLineEnd until AtEnd answers true; writing runs as OpenWrite, WriteText, WriteLineEnd,
// CloseText. The operations report failure through the global IOResultCode, which keeps its value
// until something overwrites it, so tests set it to 0 between checks. That code and the standard
// output channel outlive a test, hence the resets around each one. Faults, kinds and limits have
// to be set before the call they are to affect.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IOResultCode = 0;
    ResetStandardOutputChannel();
  }
  void TearDown() override { IOResultCode = 0; }

  // Reads `data` the way the run driver does and returns its lines.
  std::vector<std::string> ReadLines(const std::string& data) {
    system_.files["in"] = data;
    TTextFile file;
    OpenRead(file, "in");
    EXPECT_EQ(IOResultCode, 0);
    // The loop copies each text only after SkipLineEnd, so the view that ReadLineText returns has
    // to stay readable across that call.
    std::vector<std::string> lines;
    ByteString line;
    while (!AtEnd(file)) {
      std::string_view text = ReadLineText(file, line);
      SkipLineEnd(file);
      lines.emplace_back(text);
    }
    // Checked again after the loop, because AtEnd also answers true when a read fails; without
    // this a failure would pass for the end of the data.
    EXPECT_EQ(IOResultCode, 0);
    return lines;
  }

  // Gives the sizes in the order of the writes, counted from the last time `writes` was cleared,
  // so a test that reopens a target has to clear the log first.
  std::vector<std::uint32_t> WriteSizes(const std::string& target) {
    std::vector<std::uint32_t> sizes;
    for (const auto& write : system_.writes) {
      if (write.target == target) sizes.push_back(write.size);
    }
    return sizes;
  }

  // No operation is handed this object: it takes effect by existing, and a test may put another
  // one in its place for a while.
  FakeServices system_;
};

using Lines = std::vector<std::string>;

TEST_F(TextFileTest, InputFormat) {
  struct Case {
    std::string data;
    Lines lines;
  };
  // LF ends a line, CR is dropped wherever it stands, Ctrl-Z (0x1A) ends the data even inside a
  // line, and a NUL is ordinary text. A lone CR is not the end yet, so it yields one empty line.
  // Literals are split after \x1A where a hex digit follows, since the escape would otherwise
  // swallow it.
  const Case cases[] = {
      {"", {}},
      {"a=1\n", {"a=1"}},
      {"a=1", {"a=1"}},
      {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
      {"a=1\rb=2\r", {"a=1b=2"}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"x\n\r", {"x", ""}},
      {"a\r\r\nb", {"a", "b"}},
      {"\x1A", {}},
      {"\x1A"
       "a=1\n",
       {}},
      {"a=1\n\x1A"
       "b=2\n",
       {"a=1"}},
      {"a=1\x1A"
       "b=2\nd=4\n",
       {"a=1"}},
      {"k=v\0w\n"s, {"k=v\0w"s}},
      {"\r", {""}},
      {"a\r\x1A", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    EXPECT_EQ(ReadLines(c.data), c.lines);
  }
}

TEST_F(TextFileTest, BlockBoundaries) {
  std::string a127(127, 'a');
  struct Case {
    std::string data;
    Lines lines;
  };
  // Blocks are 128 bytes, so 255 bytes plus LF fill two blocks exactly, while with 256 bytes the
  // LF is the first byte of the third block.
  const Case cases[] = {
      // CR as byte 128, LF as byte 129.
      {a127 + "\r\nb", {a127, "b"}},
      // CR as byte 128 with no LF after it: dropped.
      {a127 + "\rb\n", {a127 + "b"}},
      // Ctrl-Z as byte 129, inside a line.
      {std::string(128, 'c') + "\x1A"
                               "dd\nee\n",
       {std::string(128, 'c')}},
      {std::string(255, 'x') + "\n", {std::string(255, 'x')}},
      {std::string(256, 'y') + "\n", {std::string(256, 'y')}},
      {std::string(300, 'z'), {std::string(300, 'z')}},
      {std::string(128, 'q') + "\n" + std::string(128, 'r'),
       {std::string(128, 'q'), std::string(128, 'r')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(ReadLines(c.data), c.lines);
  }
}

// A line that runs on into the next block moves down before it: every length
// of the unread tail, from none to a whole block, and every byte of it.
TEST_F(TextFileTest, LinesRunOnIntoTheNextBlockWithEveryTailLength) {
  std::string line;
  // Runs through the 58 characters from 'A' to 'z', so neighbouring bytes differ and a tail moved
  // by one byte too many or too few shows up.
  for (int i = 0; i < 100; ++i) line += static_cast<char>('A' + i % 58);
  // Counting from 1, `start` is the first copy's first byte: filler and LF take start - 1 bytes.
  // At 129 that copy ends at 228 and the second, from 230, crosses the block end at 256; at 256
  // the first copy itself has just one byte in block two.
  for (std::size_t start = 129; start <= 256; ++start) {
    SCOPED_TRACE(start);
    std::string filler(start - 2, 'f');
    EXPECT_EQ(ReadLines(filler + "\n" + line + "\n" + line), (Lines{filler, line, line}));
  }
}

// ReadLineText leaves the line end unread and SkipLineEnd consumes it, also
// where other steps come between: a second ReadLineText finds the line end
// at once (empty text), AtEnd only looks, and a second SkipLineEnd skips to
// the end of the next line.
TEST_F(TextFileTest, StepsInAnyOrderAroundALineEnd) {
  for (const std::string end : {"\n", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    system_.files["in"] = "a=1" + end + "b=2" + end + "c=3" + end;
    TTextFile file;
    OpenRead(file, "in");
    ByteString line;
    EXPECT_EQ(std::string_view(ReadLineText(file, line)), "a=1");
    EXPECT_FALSE(AtEnd(file));
    EXPECT_EQ(std::string_view(ReadLineText(file, line)), "");
    SkipLineEnd(file);
    SkipLineEnd(file);
    EXPECT_EQ(std::string_view(ReadLineText(file, line)), "c=3");
    SkipLineEnd(file);
    EXPECT_TRUE(AtEnd(file));
    // Past the end a read gives the empty line, again and again, in every
    // build (with precondition checks on as well).
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(std::string_view(ReadLineText(file, line)), "");
      SkipLineEnd(file);
      EXPECT_TRUE(AtEnd(file));
    }
    EXPECT_EQ(IOResultCode, 0);
  }
}

TEST_F(TextFileTest, ReadsBlocksOfAtMost128AndStopsAfterTheEnd) {
  ReadLines(std::string(300, 'a') + "\n");
  // 301 bytes: 128 + 128 + 45, then one read of 0; never asked again.
  EXPECT_EQ(system_.Count(Op::kRead), 4);
}

TEST_F(TextFileTest, ShortReadsAreNoSignOfTheEnd) {
  // Each read now brings at most 3 bytes, so the data arrives as "ab=", "1\r\n", "cd=" and so on.
  // A reader that took a block of under 128 bytes for the last one would stop after the first.
  system_.read_limit = 3;
  EXPECT_EQ(ReadLines("ab=1\r\ncd=22\n\x1Azz"), (Lines{"ab=1", "cd=22"}));
}

TEST_F(TextFileTest, NothingIsReadPastACtrlZ) {
  ReadLines("a\x1A" + std::string(500, 'b'));
  // The Ctrl-Z is byte 2 of the first block, and 374 of the 502 bytes are still unread when it is
  // found.
  EXPECT_EQ(system_.Count(Op::kRead), 1);
}

TEST_F(TextFileTest, BrokenPipeIsTheEndOfTheData) {
  // A fault names the operation, which call of it fails (counted from 1) and the system code. The
  // first block arrives whole, the second read breaks, and ReadLines also checks that no error
  // code is left.
  system_.faults = {{Op::kRead, 2, platform::kErrorBrokenPipe}};
  EXPECT_EQ(ReadLines(std::string(128, 'a') + "b\n"), (Lines{std::string(128, 'a')}));
}

TEST_F(TextFileTest, FailedReadInTheMiddleIsLeftAndTriedAgain) {
  system_.files["in"] = std::string(130, 'a') + "\nb=2\n";
  system_.faults = {{Op::kRead, 2, 1117}};
  TTextFile file;
  OpenRead(file, "in");
  ByteString line;
  // This test for the end already fetches the first block, which is why the read inside
  // ReadLineText is the second one.
  ASSERT_FALSE(AtEnd(file));
  // Its second block read fails.
  EXPECT_EQ(std::string_view(ReadLineText(file, line)), std::string(128, 'a'));
  EXPECT_EQ(IOResultCode, 1117);
  // The new block is "aa\nb=2\n": the last two bytes of the broken line are skipped together with
  // its LF, which leaves the channel at "b=2". The code left by the failure does not stop the
  // read.
  SkipLineEnd(file);  // asks the system again, which now answers
  EXPECT_EQ(system_.Count(Op::kRead), 3);
  EXPECT_FALSE(AtEnd(file));
  EXPECT_EQ(std::string_view(ReadLineText(file, line)), "b=2");
}

TEST_F(TextFileTest, FailedReadAtTheEndTestAnswersTrueWithoutEndMark) {
  system_.files["in"] = "a=1\n";
  system_.faults = {{Op::kRead, 1, 1117}};
  TTextFile file;
  OpenRead(file, "in");
  // Answering true on a failed read lets a loop over AtEnd finish instead of spinning; the caller
  // tells it from a real end by the code.
  EXPECT_TRUE(AtEnd(file));
  EXPECT_EQ(IOResultCode, 1117);
  IOResultCode = 0;
  EXPECT_FALSE(AtEnd(file));  // not the end: the next test reads again
}

TEST_F(TextFileTest, OperationsOnTheWrongModeLeaveRunTimeCodes) {
  TTextFile closed;
  ByteString text;
  // Starts out non-empty, so that the empty text expected below cannot come from a buffer that was
  // empty anyway.
  text.Assign("x", 1);
  EXPECT_TRUE(AtEnd(closed));
  EXPECT_EQ(IOResultCode, kFileNotOpenForInput);
  // Cleared before every step, because the next one may expect the same code and would otherwise
  // pass on the old one.
  IOResultCode = 0;
  EXPECT_EQ(std::string_view(ReadLineText(closed, text)), "");
  EXPECT_EQ(IOResultCode, kFileNotOpenForInput);
  IOResultCode = 0;
  SkipLineEnd(closed);
  EXPECT_EQ(IOResultCode, kFileNotOpenForInput);
  IOResultCode = 0;
  WriteText(closed, "x");
  EXPECT_EQ(IOResultCode, kFileNotOpenForOutput);
  IOResultCode = 0;
  // On a closed channel the line end, the flush and the close leave kFileNotOpen, whereas
  // WriteText leaves kFileNotOpenForOutput.
  WriteLineEnd(closed);
  EXPECT_EQ(IOResultCode, kFileNotOpen);
  IOResultCode = 0;
  FlushText(closed);
  EXPECT_EQ(IOResultCode, kFileNotOpen);
  IOResultCode = 0;
  CloseText(closed);
  EXPECT_EQ(IOResultCode, kFileNotOpen);
  IOResultCode = 0;
  FlushText(StandardOutputChannel());  // closed standard output: nothing
  EXPECT_EQ(IOResultCode, 0);
  EXPECT_TRUE(system_.writes.empty());
}

TEST_F(TextFileTest, OpenFailuresLeaveTheSystemCodeAndAClosedChannel) {
  TTextFile file;
  OpenRead(file, "missing");
  EXPECT_EQ(IOResultCode, platform::kErrorFileNotFound);
  EXPECT_EQ(file.mode, TextMode::kClosed);

  IOResultCode = 0;
  // The query for the handle's kind fails with system code 0, so there is no system error to pass
  // on and OpenWrite leaves its own run-time code.
  system_.faults = {{Op::kKind, 1, 0}};
  OpenWrite(file, "out");
  EXPECT_EQ(IOResultCode, kFileNotOpenForOutput);
  EXPECT_EQ(file.mode, TextMode::kClosed);
  EXPECT_EQ(system_.Count(Op::kClose), 1);  // the handle of unknown kind is closed
}

TEST_F(TextFileTest, PathLongerThan259BytesFailsWithoutAskingTheSystem) {
  TTextFile input;
  system_.files["in"] = "a=1\n";
  OpenRead(input, "in");
  TTextFile output;
  OpenWrite(output, std::string(260, 'p'));
  EXPECT_EQ(IOResultCode, platform::kErrorPathNotFound);
  EXPECT_EQ(output.mode, TextMode::kClosed);
  EXPECT_EQ(system_.Count(Op::kOpenWrite), 0);
  // The refused open touches only its own channel; the input opened before stays usable.
  EXPECT_EQ(input.mode, TextMode::kInput);
  IOResultCode = 0;
  // 259 bytes is the longest path accepted, 260 the first refused.
  OpenWrite(output, std::string(259, 'p'));
  EXPECT_EQ(IOResultCode, 0);
}

TEST_F(TextFileTest, SameFileForReadingAndWritingIsASharingViolation) {
  system_.files["f"] = "a=1\n";
  TTextFile input, output;
  OpenRead(input, "f");
  OpenWrite(output, "f");
  EXPECT_EQ(IOResultCode, platform::kErrorSharingViolation);
  // Opening for writing must be refused before the file is emptied, or the input would lose its
  // data.
  EXPECT_EQ(system_.files["f"], "a=1\n");
}

TEST_F(TextFileTest, OutputGoesInBlocksOf128) {
  struct Case {
    std::size_t bytes;
    std::vector<std::uint32_t> during_run;
    std::vector<std::uint32_t> at_close;
  };
  // A block goes out as soon as it is full, so 256 bytes leave nothing for the close, and an empty
  // buffer causes no write of size 0.
  const Case cases[] = {
      {300, {128, 128}, {44}},
      {256, {128, 128}, {}},
      {0, {}, {}},
      {5, {}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The cases share one fake system, so sizes from the case before would otherwise be counted
    // too.
    system_.writes.clear();
    TTextFile output;
    OpenWrite(output, "out");
    // Lines of 8 bytes plus CR LF, the last one cut to fit.
    std::size_t left = c.bytes;
    while (left >= 2) {
      std::size_t text = left - 2 < 8 ? left - 2 : 8;
      WriteText(output, std::string(text, 'v'));
      WriteLineEnd(output);
      left -= text + 2;
    }
    if (left == 1) WriteText(output, "v");
    EXPECT_EQ(WriteSizes("out"), c.during_run);
    CloseText(output);
    std::vector<std::uint32_t> all = c.during_run;
    all.insert(all.end(), c.at_close.begin(), c.at_close.end());
    EXPECT_EQ(WriteSizes("out"), all);
    EXPECT_EQ(system_.files["out"].size(), c.bytes);
    EXPECT_EQ(IOResultCode, 0);
    EXPECT_EQ(output.mode, TextMode::kClosed);
  }
}

// A piece goes in exactly, with none of the bytes that follow it in its
// storage, wherever in the block it lands, also where it fills or overfills
// the block.
TEST_F(TextFileTest, PiecesLandExactly) {
  for (std::size_t size : {0u, 1u, 7u, 15u, 16u, 17u, 40u, 100u, 128u, 129u}) {
    std::string storage;
    for (std::size_t i = 0; i < size; ++i) storage += static_cast<char>('a' + i % 26);
    // Marks the bytes behind the piece: a copy that takes up to 16 bytes too many would bring a
    // '#' into the file.
    storage += std::string(16, '#');
    for (std::size_t start = 100; start <= 130; ++start) {
      SCOPED_TRACE("a piece of " + std::to_string(size) + " at " + std::to_string(start));
      system_.writes.clear();
      TTextFile output;
      OpenWrite(output, "out");
      WriteText(output, std::string(start, '.'));
      WriteText(output, std::string_view(storage.data(), size));
      // Lands right after the piece, so it shows that the position advanced by exactly `size`,
      // also for 0.
      WriteText(output, "!");
      CloseText(output);
      EXPECT_EQ(system_.files["out"], std::string(start, '.') + storage.substr(0, size) + "!");
      std::vector<std::uint32_t> sizes = WriteSizes("out");
      // Only the last write may be short. A piece of 40 at 100 makes 141 bytes with the "!",
      // written as 128 and 13.
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 128u);
    }
  }
}

TEST_F(TextFileTest, LongTextGoesOutIn128ByteBlocks) {
  TTextFile output;
  OpenWrite(output, "out");
  WriteText(output, std::string(400, 'x'));
  // 400 is 3 * 128 + 16; the last 16 bytes wait in the buffer, as nothing has flushed or closed
  // the channel.
  EXPECT_EQ(WriteSizes("out"), (std::vector<std::uint32_t>{128, 128, 128}));
}

TEST_F(TextFileTest, CharacterDeviceGetsOneWritePerLine) {
  system_.kinds["tty"] = platform::FileKind::kCharacter;
  TTextFile output;
  OpenWrite(output, "tty");
  WriteText(output, "one");
  WriteLineEnd(output);
  WriteText(output, "");
  WriteLineEnd(output);
  // The text and its CR LF leave together, 3 + 2 bytes and then 0 + 2, so it is the line end that
  // flushes and not WriteText.
  EXPECT_EQ(WriteSizes("tty"), (std::vector<std::uint32_t>{5, 2}));
  EXPECT_EQ(system_.files["tty"], "one\r\n\r\n");
}

TEST_F(TextFileTest, FailedWriteLosesItsBlockAndTheRestOfTheCall) {
  system_.faults = {{Op::kWrite, 2, 112}};
  TTextFile output;
  OpenWrite(output, "out");
  WriteText(output, std::string(200, 'a'));
  EXPECT_EQ(IOResultCode, 0);
  // The first call left 72 bytes buffered, so 56 of these fill the block. Its write fails, all 128
  // bytes are lost, and the other 144 are dropped rather than started in a new block.
  WriteText(output, std::string(200, 'b'));  // fills block 2 (fails), drops the rest
  EXPECT_EQ(IOResultCode, 112);
  EXPECT_EQ(output.position, 0u);
  EXPECT_EQ(output.mode, TextMode::kOutput);
  EXPECT_EQ(system_.files["out"], std::string(128, 'a'));
}

// As above, for values that fill the block, whether they end
// within a block's worth of bytes after it or go on past that.
TEST_F(TextFileTest, FailedWriteLosesTheRestOfAValueThatFillsTheBlock) {
  // With 100 bytes buffered, 28 fill the block exactly and have no rest to lose; 200 leave a rest
  // of 172, more than another block.
  for (std::size_t size : {28u, 100u, 128u, 129u, 200u}) {
    SCOPED_TRACE(size);
    // A fresh system for each size starts the count of writes at 1 again, so the fault strikes
    // each time, and starts with no "out" file.
    FakeServices system;
    system.faults = {{Op::kWrite, 1, 112}};
    const std::string storage(size, 'v');
    TTextFile output;
    OpenWrite(output, "out");
    WriteText(output, std::string(100, 'a'));
    WriteText(output, storage);
    EXPECT_EQ(IOResultCode, 112);
    IOResultCode = 0;
    EXPECT_EQ(output.position, 0u);
    WriteText(output, "z");
    CloseText(output);
    EXPECT_EQ(system.files["out"], "z");
  }
}

TEST_F(TextFileTest, FailedWriteOutAtCloseKeepsTheChannelOpen) {
  system_.faults = {{Op::kWrite, 1, 112}};
  TTextFile output;
  OpenWrite(output, "out");
  WriteText(output, "abc");
  // Closing writes out the buffer first and stops when that fails: the three bytes are gone, but
  // the handle is not closed.
  CloseText(output);
  EXPECT_EQ(IOResultCode, 112);
  EXPECT_EQ(output.mode, TextMode::kOutput);
  EXPECT_EQ(output.position, 0u);
  EXPECT_EQ(system_.Count(Op::kClose), 0);
}

TEST_F(TextFileTest, FailedCloseLeavesItsCodeAndClosesAllTheSame) {
  system_.faults = {{Op::kClose, 1, 1117}};
  TTextFile output;
  OpenWrite(output, "out");
  CloseText(output);
  EXPECT_EQ(IOResultCode, 1117);
  EXPECT_EQ(output.mode, TextMode::kClosed);
}

TEST_F(TextFileTest, LaterFailureReplacesEarlierCode) {
  system_.faults = {{Op::kWrite, 1, 112}, {Op::kWrite, 2, 232}};
  TTextFile output;
  OpenWrite(output, "out");
  WriteText(output, std::string(256, 'a'));  // fails at 128, rest dropped
  // This is the second write of the run only because the call above gave up after its first block;
  // had it gone on, it would have used up both faults.
  WriteText(output, std::string(128, 'a'));
  EXPECT_EQ(IOResultCode, 232);
}

TEST_F(TextFileTest, StandardOutputOpensOnFirstWriteAndBuffersForAPipe) {
  TTextFile& out = StandardOutputChannel();
  WriteText(out, "Usage");
  WriteLineEnd(out);
  EXPECT_EQ(out.mode, TextMode::kOutput);
  // The channel is open, yet even a finished line stays in the buffer, since this standard output
  // is no character device.
  EXPECT_TRUE(system_.writes.empty());
  CloseText(out);
  EXPECT_EQ(system_.standard_output, "Usage\r\n");
  EXPECT_EQ(out.mode, TextMode::kOutput);  // closing keeps the standard channel open
}

TEST_F(TextFileTest, StandardOutputOnATerminalFlushesEveryLine) {
  // Has to be set before the first write, which is what opens the channel.
  system_.standard_output_kind = platform::FileKind::kCharacter;
  TTextFile& out = StandardOutputChannel();
  WriteText(out, "Usage");
  WriteLineEnd(out);
  EXPECT_EQ(system_.standard_output, "Usage\r\n");
}

TEST_F(TextFileTest, InvalidStandardOutputLeaves105AndRetries) {
  system_.standard_output_valid = false;
  TTextFile& out = StandardOutputChannel();
  WriteText(out, "Usage");
  EXPECT_EQ(IOResultCode, kFileNotOpenForOutput);
  IOResultCode = 0;
  // Here the code is kFileNotOpenForOutput, unlike for a closed file: the line end first tries to
  // open standard output, and that attempt fails.
  WriteLineEnd(out);
  EXPECT_EQ(IOResultCode, kFileNotOpenForOutput);
  EXPECT_EQ(system_.Count(Op::kStandardOutput), 2);  // each write asks again
  system_.standard_output_valid = true;
  IOResultCode = 0;
  WriteText(out, "x");
  EXPECT_EQ(IOResultCode, 0);
  EXPECT_EQ(out.mode, TextMode::kOutput);
}

}  // namespace
}  // namespace eqtail
