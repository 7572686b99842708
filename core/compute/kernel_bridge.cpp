/*
 * Holds the two interpreter programs as raw string literals and hands them out as views. Both
 * follow one loop: take the descriptor numbers from the environment, read a request line, run the
 * cell in a namespace that outlives it, then write and flush one line of JSON. Cells run strictly
 * one after another, which lets each bridge reuse a single place for its cell: the Python capture
 * file, the R cell file. Python receives the code inside the request and captures output at
 * descriptor level, while R reads the code from a file and diverts output with sink(). Either loop
 * ends when its request input ends.
 */
#include "core/compute/kernel_bridge.hpp"

namespace tep_core::compute {

namespace {

// A trailing expression is cut off the parsed cell and evaluated apart, so its value becomes the
// result: with x = 41, "print('hi')\nx + 1" answers stdout "hi\n" and result "42", and a value of
// None leaves the result null. The capture's stream and descriptors 1 and 2 are duplicates sharing
// one file offset, so writes append in turn and one seek(0) rewinds them all. Flushing before the
// switch keeps earlier buffered output out of this cell; flushing before the restore keeps this
// cell's output in it. json.dumps escapes line feeds, which holds a reply to one line.
constexpr std::string_view kPythonBridge = R"PY(#!/usr/bin/env python3
# Quamor notebook kernel bridge for Python.
#
# Protocol: requests arrive one per line on the descriptor named by
# QUAMOR_KERNEL_REQUEST_FD, as JSON {"id": "<n>", "code": "<cell>"}. Each request is
# answered by one line of JSON on the descriptor named by QUAMOR_KERNEL_REPLY_FD:
# {"id": ..., "ok": bool, "stdout": str, "result": str or null, "error": str or null}.
# Lines that are not JSON are skipped without a reply. All cells share one namespace.
# Standard input is /dev/null; what a cell or its child processes write on descriptors 1
# and 2 is gathered per cell and added to "stdout".
import ast
import contextlib
import io
import json
import os
import sys
import tempfile
import traceback


def _protocol_fd(name, default):
    value = os.environ.pop(name, None)
    try:
        fd = int(value) if value is not None else default
    except ValueError:
        fd = default
    try:
        os.set_inheritable(fd, False)
    except OSError:
        pass
    return fd


def _reconfigure(stream):
    try:
        stream.reconfigure(encoding="utf-8")
    except (AttributeError, ValueError, OSError):
        pass


class _DescriptorCapture:
    """Points descriptors 1 and 2 at one temporary file while a cell runs.

    The cell's own sys.stdout and sys.stderr write through to the same file at once, so
    what Python prints and what child processes or C code write on the descriptors lands
    in the order it was produced."""

    def __init__(self):
        self.file = tempfile.TemporaryFile()
        self.saved = None
        self.stream = io.TextIOWrapper(io.FileIO(os.dup(self.file.fileno()), "w"),
                                       encoding="utf-8", errors="replace", write_through=True)
        try:
            import ctypes
            self.libc = ctypes.CDLL(None)
        except (ImportError, OSError):
            self.libc = None

    def _flush_all(self):
        for stream in (sys.__stdout__, sys.__stderr__, self.stream):
            try:
                stream.flush()
            except (AttributeError, ValueError, OSError):
                pass
        # C code's own buffered output (printf without a flush) belongs to this cell too.
        if self.libc is not None:
            try:
                self.libc.fflush(None)
            except (AttributeError, OSError):
                pass

    def __enter__(self):
        self._flush_all()
        self.file.seek(0)
        self.file.truncate()
        self.saved = (os.dup(1), os.dup(2))
        os.dup2(self.file.fileno(), 1)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        self._flush_all()
        os.dup2(self.saved[0], 1)
        os.dup2(self.saved[1], 2)
        os.close(self.saved[0])
        os.close(self.saved[1])
        return False

    def text(self):
        self.file.seek(0)
        return self.file.read().decode("utf-8", errors="replace")


def _user_traceback(error):
    """The traceback from the cell's first frame on: the bridge's own frames, which
    compile and run the cell, mean nothing to the person who wrote it."""
    frames = error.__traceback__
    while frames is not None and frames.tb_frame.f_code.co_filename != "<cell>":
        frames = frames.tb_next
    return "".join(traceback.format_exception(type(error), error, frames))


def run_cell(namespace, code, capture):
    try:
        tree = ast.parse(code, filename="<cell>", mode="exec")
    except SyntaxError as error:
        return "", None, "".join(traceback.format_exception_only(type(error), error))
    tail = None
    if tree.body and isinstance(tree.body[-1], ast.Expr):
        tail = tree.body.pop()
    result = None
    error = None
    with capture:
        try:
            with contextlib.redirect_stdout(capture.stream), \
                    contextlib.redirect_stderr(capture.stream):
                if tree.body:
                    module = ast.Module(body=tree.body, type_ignores=[])
                    exec(compile(module, "<cell>", "exec"), namespace)
                if tail is not None:
                    value = eval(compile(ast.Expression(tail.value), "<cell>", "eval"), namespace)
                    if value is not None:
                        result = repr(value)
        # Only ordinary exceptions: exit() and quit() end the kernel, as they end Python.
        except Exception as raised:
            error = _user_traceback(raised)
            result = None
    return capture.text(), result, error


def main():
    request_fd = _protocol_fd("QUAMOR_KERNEL_REQUEST_FD", 0)
    reply_fd = _protocol_fd("QUAMOR_KERNEL_REPLY_FD", 1)
    for stream in (sys.stdin, sys.stdout, sys.stderr):
        if stream is not None:
            _reconfigure(stream)
    requests = os.fdopen(request_fd, "r", encoding="utf-8", errors="replace", closefd=False)
    replies = os.fdopen(reply_fd, "w", encoding="utf-8", closefd=False)
    capture = _DescriptorCapture()
    namespace = {"__name__": "__main__"}
    for line in requests:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if not isinstance(request, dict):
            continue
        stdout, result, error = run_cell(namespace, request.get("code", ""), capture)
        reply = {"id": request.get("id"), "ok": error is None, "stdout": stdout,
                 "result": result, "error": error}
        replies.write(json.dumps(reply) + "\n")
        replies.flush()


if __name__ == "__main__":
    main()
)PY";

// json_escape must double backslashes first: a quote becomes \" afterwards, and a later doubling
// would turn that into \\" and end the JSON string early. Control characters left after the named
// escapes are dropped. A visible value goes to stdout unless it is the last, so "1\n2" gives
// stdout "[1] 1" and result "[1] 2". The handler needs <<- because it is a function of its own;
// with <- the error would stay NULL and the cell would count as ok. The collector is closed before
// `collected` is read, since closing delivers an unfinished last line. warn = 1 makes warnings
// appear while the sinks are still in place.
constexpr std::string_view kRBridge = R"RS(#!/usr/bin/env Rscript
# Quamor notebook kernel bridge for R.
#
# Protocol: the application writes a cell's code into the cell file (the first argument),
# then one line holding only the request id on the descriptor named by
# QUAMOR_KERNEL_REQUEST_FD. Each request is answered by one line of JSON on the descriptor
# named by QUAMOR_KERNEL_REPLY_FD:
# {"id":"<n>","ok":true,"stdout":"...","result":null,"error":null}.
# All cells share the global environment. Standard input is /dev/null; output that child
# processes write on the standard streams is not captured.
local({
  args <- commandArgs(trailingOnly = TRUE)
  cell_file <- if (length(args) >= 1) args[[1]] else ""
  fd_of <- function(name, default) {
    value <- Sys.getenv(name, unset = "")
    Sys.unsetenv(name)
    if (nzchar(value)) value else default
  }
  request_con <- file(paste0("/dev/fd/", fd_of("QUAMOR_KERNEL_REQUEST_FD", "0")), open = "r")
  reply_con <- file(paste0("/dev/fd/", fd_of("QUAMOR_KERNEL_REPLY_FD", "1")), open = "w",
                    encoding = "UTF-8")
  options(warn = 1)

  json_escape <- function(value) {
    if (length(value) != 1) value <- paste(value, collapse = "\n")
    if (is.na(value)) value <- ""
    value <- enc2utf8(as.character(value))
    value <- gsub("\\", "\\\\", value, fixed = TRUE)
    value <- gsub("\"", "\\\"", value, fixed = TRUE)
    value <- gsub("\n", "\\n", value, fixed = TRUE)
    value <- gsub("\r", "\\r", value, fixed = TRUE)
    value <- gsub("\t", "\\t", value, fixed = TRUE)
    gsub("[\001-\037\177]", "", value, perl = TRUE, useBytes = FALSE)
  }

  quoted <- function(value) paste0("\"", json_escape(value), "\"")

  emit <- function(id, ok, stdout, result, error) {
    members <- c(
      paste0("\"id\":", quoted(id)),
      paste0("\"ok\":", if (ok) "true" else "false"),
      paste0("\"stdout\":", quoted(stdout)),
      paste0("\"result\":", if (is.null(result)) "null" else quoted(result)),
      paste0("\"error\":", if (is.null(error)) "null" else quoted(error)))
    writeLines(paste0("{", paste(members, collapse = ","), "}"), reply_con, useBytes = TRUE)
    flush(reply_con)
  }

  run_cell <- function(code) {
    exprs <- tryCatch(parse(text = code, keep.source = FALSE), error = function(e) e)
    if (inherits(exprs, "error"))
      return(list(ok = FALSE, stdout = "", result = NULL,
                  error = paste0("Error: ", conditionMessage(exprs))))
    collected <- character(0)
    collector <- textConnection("collected", "w", local = TRUE)
    sink(collector)
    sink(collector, type = "message")
    result <- NULL
    error <- NULL
    count <- length(exprs)
    tryCatch({
      for (i in seq_len(count)) {
        shown <- withVisible(eval(exprs[[i]], envir = globalenv()))
        if (shown$visible) {
          printed <- paste(capture.output(print(shown$value)), collapse = "\n")
          if (i == count) result <- printed else cat(printed, "\n", sep = "")
        }
      }
    }, error = function(e) {
      error <<- paste0("Error: ", conditionMessage(e))
      result <<- NULL
    })
    sink(type = "message")
    sink()
    close(collector)
    list(ok = is.null(error), stdout = paste(collected, collapse = "\n"), result = result,
         error = error)
  }

  repeat {
    line <- readLines(request_con, n = 1, warn = FALSE)
    if (length(line) == 0) break
    id <- trimws(line)
    if (!nzchar(id)) next
    code <- tryCatch(paste(readLines(cell_file, warn = FALSE, encoding = "UTF-8"),
                           collapse = "\n"),
                     error = function(e) "", warning = function(w) "")
    answer <- run_cell(code)
    emit(id, answer$ok, answer$stdout, answer$result, answer$error)
  }
})
)RS";

}  // namespace

// The view points into static storage, so it stays valid for the whole run and costs no copy. Its
// text starts right after the opening parenthesis, which puts "#!" in the first two bytes; a line
// break there would push the interpreter line down. The literal is raw, so backslashes reach
// Python untouched: the "\n" added to a reply is two characters in the script, and Python turns it
// into the line feed that ends the reply. The script may hold quotes and parentheses freely, but
// not the closing sequence of parenthesis, PY and quote.
std::string_view python_bridge_script() { return kPythonBridge; }
// Also a view of static text, with RS as the delimiter the script must not contain after a closing
// parenthesis and before a quote. Rawness matters more here: the escapes in json_escape, such as
// "\\\\" and the octal range \001-\037, are meant for R's own parser, and an ordinary C++ literal
// would consume one level of them and change what gsub matches. The replies are assembled by hand
// in emit, so a new member there needs its own quoting through quoted(), or a bare null, to keep
// the line valid JSON.
std::string_view r_bridge_script() { return kRBridge; }

}  // namespace tep_core::compute
