// The failed check: TestFailure with its message, place and backtrace, and the checks'
// messages.
#include "harness/check.h"

#include "harness/failure_notice.h"
#include "platform/backtrace.h"
#include "platform/error.h"

namespace harness {

// Builds the exception that ends a failed test, and the texts it carries. The fail_with_error and
// fail_unexpected forms only compose a message and pass it down to fail, which does the throwing.
// Each hands on the `where` it was given, since the default argument evaluated in here would name
// this code and not the check.
TestFailure::TestFailure(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {
  // The stack is read during construction, because the throw that follows unwinds the frames of
  // interest.
  if (backtraces_enabled()) backtrace_ = platform::capture_backtrace(1);
}

void fail(std::string message, std::source_location where) {
  throw TestFailure(std::move(message), where);
}

void fail_with_error(std::string_view message, std::error_code error, std::source_location where) {
  fail(std::string(message) + ": " + platform::describe_error(error), where);
}

void fail_with_error(std::string_view message, std::string_view doing, std::error_code error,
                     std::source_location where) {
  fail(std::string(message) + ": " + platform::describe_error(error, doing), where);
}

void fail_unexpected(std::error_code error, std::source_location where) {
  fail_with_error("unexpected error", error, where);
}

void fail_unexpected(std::string_view doing, std::error_code error, std::source_location where) {
  fail_with_error("unexpected error", doing, error, where);
}

// The uneven indents before the two labels line up their colons, so differing values stand under
// each other.
std::string equality_failure_text(std::string_view message, std::string_view left,
                                  std::string_view right) {
  std::string text = "assertion `left == right` failed: ";
  text += message;
  text += "\n  left: ";
  text += left;
  text += "\n right: ";
  text += right;
  return text;
}

}  // namespace harness
