// The floor of running N tests on threads of their own: create and join N threads with
// 2 MiB stacks that do nothing, keeping K of them started (the oldest is joined before the
// next starts).
//   threads_floor N K
#include <pthread.h>

#include <cstdlib>
#include <vector>

namespace {

void* nothing(void*) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long count = std::strtol(argv[1], nullptr, 10);
  const long at_once = std::strtol(argv[2], nullptr, 10);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  std::vector<pthread_t> ring(static_cast<std::size_t>(at_once));
  for (long started = 0; started < count + at_once; ++started) {
    pthread_t& slot = ring[static_cast<std::size_t>(started % at_once)];
    if (started >= at_once) pthread_join(slot, nullptr);
    if (started < count && pthread_create(&slot, &attributes, nothing, nullptr) != 0) return 1;
  }
  pthread_attr_destroy(&attributes);
  return 0;
}
