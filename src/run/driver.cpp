// SPDX-License-Identifier: MIT
#include "run/driver.h"

#include <cstddef>
#include <string>

#include "bytes/byte_string.h"
#include "bytes/code_page.h"
#include "failure/outermost.h"
#include "platform/platform.h"
#include "run/arguments.h"
#include "run/value.h"
#include "textfile/io_result.h"
#include "textfile/text_file.h"

namespace eqtail {

namespace {

// The run's channels and the line string live for the whole process; the
// string keeps its capacity, so lines cost no allocation once it has grown.
// It holds only the lines that the input's buffer cannot hand out in place:
// those with a CR of their own, and those whose bytes fall in more than two
// of the file's 128-byte blocks (every line longer than 255 bytes, and a
// shorter one that starts late in a block, such as 250 bytes after a line
// of 10). Any other line is read, searched and written from the input's
// buffer.
TTextFile g_input;
TTextFile g_output;
ByteString g_line;

void StartUp() {
  // First, before any file is opened: a file opened earlier could take the
  // place of a closed standard handle.
  platform::Current().StartProcess();
  ResetStandardOutputChannel();
  g_input = TTextFile{};
  g_output = TTextFile{};
  g_line.Release();
  IOResultCode = 0;
  InitLeadByteSet();
}

// Each CheckIO below is a check site of its own: the failure report tells
// them apart by the address just after the site's call that raises.
void RunSequence() {
  if (ArgumentCount() != 2) {
    TTextFile& standard_output = StandardOutputChannel();
    WriteText(standard_output, kUsageLine);
    WriteLineEnd(standard_output);
    // Written out now, not at the end of the process where a failure would
    // go unreported: a usage line that cannot be written is a failed run.
    FlushText(standard_output);
    CheckIO();
    return;
  }
  std::string input_path = ArgumentAt(1);
  OpenRead(g_input, input_path);
  CheckIO();
  std::string output_path = ArgumentAt(2);
  OpenWrite(g_output, output_path);
  CheckIO();
  // The order within a turn matters: the line's text may point into the
  // input's buffer, which stays as it is until the next block read. The
  // SkipLineEnd after it reads one only after a failed read, and the check
  // right after raises that failure, so the text is searched and written
  // before the buffer can change.
  for (;;) {
    bool at_end = AtEnd(g_input);
    CheckIO();
    if (at_end) break;
    std::string_view line = ReadLineText(g_input, g_line);
    SkipLineEnd(g_input);
    CheckIO();
    std::size_t separator = FindLastSeparator(line);
    if (separator == 0) continue;
    WriteText(g_output, TailAfter(line, separator));
    WriteLineEnd(g_output);
    CheckIO();
  }
  CloseText(g_output);
  CheckIO();
}

}  // namespace

void RunProcess(int argc, const char* const* argv) {
  ConsoleProgram = true;
  StartUp();
  SetArgumentList(argc, argv);
  RunOutermost(&RunSequence);
  EndProcess(0);
}

}  // namespace eqtail
