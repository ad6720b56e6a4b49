// Writes N MiB to stdout and N MiB to stderr at the same time, in 64 KiB writes.
//   flood N
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

void write_all(int fd, unsigned long long total) {
  const std::string chunk(64 * 1024, 'x');
  while (total > 0) {
    const std::size_t size = total < chunk.size() ? static_cast<std::size_t>(total) : chunk.size();
    const ssize_t done = ::write(fd, chunk.data(), size);
    if (done <= 0) return;
    total -= static_cast<unsigned long long>(done);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const unsigned long long total = std::strtoull(argv[1], nullptr, 10) * 1024 * 1024;
  std::thread err([total] { write_all(2, total); });
  write_all(1, total);
  err.join();
  return 0;
}
