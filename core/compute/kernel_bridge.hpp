#pragma once
// The two bridge scripts a kernel runs, carried as text and written into the kernel
// folder before every start of a kernel of their language.
//
// The wire format: a Python request is one line of JSON {"id": "<n>", "code": "<cell>"};
// an R request is one line holding only the id, after the cell's code was written to the
// cell file. Every reply is one line of JSON with "id", "ok", "stdout", "result" and
// "error", in that order.
//
// The protocol travels on descriptors of its own, never on the standard streams: the
// bridge reads requests from the descriptor named by QUAMOR_KERNEL_REQUEST_FD and writes
// replies to the one named by QUAMOR_KERNEL_REPLY_FD. The bridge's standard input is
// /dev/null and its standard output and error are not read by the application, so a
// cell that runs a program, reads its input or prints from C code cannot break the
// exchange. The Python bridge points descriptors 1 and 2 at a temporary file while a cell
// runs and adds what arrived there to the cell's output.
#include <string_view>

namespace tep_core::compute {

inline constexpr int kRequestFd = 3;
inline constexpr int kReplyFd = 4;

std::string_view python_bridge_script();
std::string_view r_bridge_script();

}  // namespace tep_core::compute
