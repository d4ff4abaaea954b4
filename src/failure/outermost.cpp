// SPDX-License-Identifier: MIT
#include "failure/outermost.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "failure/report.h"
#include "platform/platform.h"
#include "textfile/io_result.h"
#include "textfile/text_file.h"

namespace eqtail {

bool ConsoleProgram = false;

void ReportFailure(const Exception& failure, const void* failure_address) {
  platform::Current().OfferFailureToSystem(failure_address);
  char text[kReportBufferSize];
  std::size_t length = FormatFailureReport(failure, failure_address, text, sizeof text);
  if (ConsoleProgram) {
    // What standard output still holds comes out ahead of the report. A
    // failure here is reported in place of the first one; that report's
    // own flush finds the buffer empty (a failed write-out empties it), so
    // the recursion ends there.
    try {
      FlushText(StandardOutputChannel());
      CheckIO();
    } catch (const Exception& flush_failure) {
      ReportFailure(flush_failure, flush_failure.FailureAddress());
    }
  }
  platform::Services& system = platform::Current();
  system.ConvertReport(text, length);
  platform::Handle standard_error = system.StandardError();
  if (standard_error != platform::kInvalidHandle) {
    system.Write(standard_error, text, static_cast<std::uint32_t>(length));
    system.Write(standard_error, "\r\n", 2);
  }
  EndProcess(1);
}

void RunOutermost(void (*sequence)()) {
  try {
    sequence();
  } catch (const Exception& failure) {
    ReportFailure(failure, failure.FailureAddress());
  } catch (const std::bad_alloc&) {
    ReportFailure(OutOfMemory(), OutOfMemory().FailureAddress());
  } catch (const std::length_error&) {
    // A string longer than the address space allows is memory not to be had.
    ReportFailure(OutOfMemory(), OutOfMemory().FailureAddress());
  }
}

void EndProcess(int status) {
  TTextFile& standard_output = StandardOutputChannel();
  if (standard_output.mode != TextMode::kClosed) CloseText(standard_output);
  IOResultCode = 0;
  platform::Current().Exit(status);
  std::abort();  // Exit does not return
}

}  // namespace eqtail
