// Checks inside a test. A failed check ends the test at once by throwing a TestFailure that
// carries the message and the place of the check; the harness catches it on the test's
// thread, writes the failure notice into the test's output and counts the test as failed.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace harness {

class TestFailure : public std::exception {
 public:
  // Takes a backtrace of the failing check when backtraces are on.
  TestFailure(std::string message, std::source_location where);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }
  const std::vector<std::string>& backtrace() const noexcept { return backtrace_; }

 private:
  // The whole failure message, possibly several lines.
  std::string message_;
  // The check that failed.
  std::source_location where_;
  // Frames of the stack where the check failed; empty while backtraces are off.
  std::vector<std::string> backtrace_;
};

// Ends the test with `message`: a fixed message where a value is absent.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// Ends the test with "{message}: {description of error}": an operation failed.
[[noreturn]] void fail_with_error(std::string_view message, std::error_code error,
                                  std::source_location where = std::source_location::current());

// The same with the description led by what was being done ("cannot read <path>").
[[noreturn]] void fail_with_error(std::string_view message, std::string_view doing,
                                  std::error_code error,
                                  std::source_location where = std::source_location::current());

// Ends the test with the one text for an error that no step expects, and its description.
[[noreturn]] void fail_unexpected(std::error_code error,
                                  std::source_location where = std::source_location::current());
[[noreturn]] void fail_unexpected(std::string_view doing, std::error_code error,
                                  std::source_location where = std::source_location::current());

// The equality failure: "assertion `left == right` failed: {message}\n  left: {left}\n
// right: {right}".
std::string equality_failure_text(std::string_view message, std::string_view left,
                                  std::string_view right);

// Ends the test with the equality failure unless `left == right`; both are integers.
template <typename Left, typename Right>
void check_equal(const Left& left, const Right& right, std::string_view message,
                 std::source_location where = std::source_location::current()) {
  if (left == right) return;
  fail(equality_failure_text(message, std::to_string(left), std::to_string(right)), where);
}

}  // namespace harness
