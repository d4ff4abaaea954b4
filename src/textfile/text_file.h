// SPDX-License-Identifier: MIT
// Line-oriented text channels over 128-byte block transfers.
//
// A failed file step does not raise: it leaves its code in IOResultCode and
// returns, and the caller checks with CheckIO. The one failure an operation
// can raise is memory not to be had, when ReadLineText cannot grow the
// line's text: std::bad_alloc, or std::length_error for a length past what
// a string can hold. The outermost level reports both as EOutOfMemory.
//
// The operations a run makes for every line have their common case here,
// inline: a few loads, compares and stores on the channel's buffer, as
// stdio's getc and putc have. Everything else (an empty buffer, a full one,
// a channel in the wrong state) goes to the complete operation in
// namespace detail.
#pragma once

#include "textfile/text_channel.h"
#include "textfile/text_input.h"
#include "textfile/text_output.h"
