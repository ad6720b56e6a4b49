// POSIX backend: the supervisor's removal of a folder tree after this process has died,
// with system calls only, as it runs in the child of a threaded process.
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/posix/process_parts.h"

namespace platform::posix {
namespace {

// Folders nested deeper than this are left; the temporary folders this program makes are
// far shallower.
constexpr int deepest = 32;

bool remove_entry(int parent, const char* name, int depth) noexcept;

#ifdef __linux__
// One directory-entry buffer per depth: a name read at one depth stays valid while the
// entries below it are removed.
alignas(8) char listings[deepest][4096];

struct DirectoryEntry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Removes what the open folder `folder` holds, batch by batch from its start again, until
// it is empty or a batch removes nothing (an entry that cannot go).
void empty_folder(int folder, int depth) noexcept {
  for (;;) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    const long got = ::syscall(SYS_getdents64, folder, listings[depth], sizeof listings[depth]);
    if (got <= 0) return;
    bool any = false;
    bool removed = false;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(listings[depth] + at);
      at += entry->length;
      if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
      any = true;
      removed = remove_entry(folder, entry->name, depth + 1) || removed;
    }
    if (!any || !removed) return;
  }
}
#else
void empty_folder(int, int) noexcept {}
#endif

// Removes the entry `name` of the folder `parent`, a folder with all in it; a link is
// removed, never followed. Whether it is gone.
bool remove_entry(int parent, const char* name, int depth) noexcept {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth >= deepest) return false;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  empty_folder(folder, depth);
  ::close(folder);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

void remove_tree(const char* path) noexcept { (void)remove_entry(AT_FDCWD, path, 0); }

}  // namespace platform::posix
