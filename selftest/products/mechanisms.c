// product_mechanisms: a jox whose listener and hook-check find a queued message pending and
// claim it by one of several mechanisms, chosen by JOX_MECHANISM:
//
//   unlink   pending: the message file opens; claim: unlink it
//   int80    as unlink, the unlink made through the 32-bit call gate (int $0x80)
//   punch    pending: the mark at the file's start; claim: punch a hole over the mark
//   xattr    pending: no user.claimed attribute; claim: set it
//   mmap     pending: the file's first word, read through a shared mapping; claim: store
//   worker   as unlink, the listener's part done by a process it forks per message
//   thread   as unlink, the listener's part done by a thread it starts per message
//   socket   as unlink, send handing the message to the listener over a datagram socket
//            and returning once the listener has queued it
//   procfd   as unlink, every path spelled through /proc/self/fd/<queue folder>/
//   stat     pending: the file stats (listener) or is accessible (hook-check); claim: unlink
//   flock    as unlink, the claim made under a flock of the message's lock file
//   fcntl    as unlink, the claim made under an fcntl lock of the message's lock file
//   listing  the pending set found by listing the queue folder; claim: rename out of it
//
// Each side checks that a message is pending, reads it, works on it for 3 ms, claims it,
// and prints it. By default the claim does not look again: when both sides checked before
// either claimed, both print. With JOX_MECHANISM_CORRECT=1 the claim is atomic and a side
// prints only what its own claim won. With JOX_MECHANISM_RENDEZVOUS=1 each side, between
// its check and its claim, leaves a marker and waits (2 s at most) for the other side's, so
// that the two overlap whenever both find the message pending.
//
// Everything lives under $QEV_HOME/joxery/<name>/: info.json, seq (the number of the last
// message queued, under a flock), queue/<n>.msg, claimed/, tmp/, rendezvous/, locks/, the
// stop request, and for the socket mechanism the listener's socket.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum {
  // The longest message body taken; also what one datagram carries.
  max_body = 60000,
  // What a side spends on a message between its check and its claim.
  work_ms = 3,
  // How long a side waits at the rendezvous for the other side's marker.
  rendezvous_ms = 2000,
  // How long a stopping listener waits for its workers before it ends them.
  worker_reap_ms = 5000,
  max_workers = 256,
  // How long send waits for the listener to say it queued a message handed to it.
  confirm_ms = 10000,
  // seq holds the last number as this many digits and a line end, always the whole file.
  number_digits = 20,
};

// The pending mark at the start of a punch message, and the word at the start of an mmap
// one.
static const char pending_mark[8] = {'P', 'E', 'N', 'D', 'I', 'N', 'G', '\n'};
static const uint64_t word_pending = 1;
static const uint64_t word_claimed = 2;
static const char claimed_attribute[] = "user.claimed";

enum side { side_listener, side_hook };
static const char* const side_names[] = {"listener", "hook"};

// What send writes before the body.
enum layout { layout_plain, layout_mark, layout_word };

struct mailbox {
  char folder[PATH_MAX];  // $QEV_HOME/joxery/<name>
  int queue_fd;           // the queue and claimed folders, for the procfd spelling
  int claimed_fd;
};

// One message on its way through a side: its path, its body (with room for the line end
// it is printed with), and what the mechanism keeps between check and claim.
struct message {
  unsigned long number;
  char path[PATH_MAX];
  char* body;
  size_t length;
  int fd;
  uint64_t* word;
  size_t mapped;
};

struct mechanism {
  const char* name;
  bool (*check)(const struct mailbox*, enum side, struct message*);
  // Whether this side may print: always in the check-then-act variant; in the correct
  // one, only when its claim won.
  bool (*claim)(const struct mailbox*, enum side, struct message*);
  enum layout layout;
  bool listed;      // the pending set is the queue folder's listing, not 1..seq
  bool worker;      // the listener forks a process per message
  bool thread;      // the listener starts a thread per message
  bool socket;      // send hands the message to the listener
  bool procfd;      // paths spelled through /proc/self/fd
  bool attributes;  // needs user extended attributes on the home's file system
};

static struct {
  const struct mechanism* mechanism;
  bool correct;
  bool rendezvous;
  // What a failure exits with: hook-check's caller takes any status but 0 as a broken hook.
  int failure_status;
} settings = {.failure_status = 1};

static const char* program = "product_mechanisms";

// --- small helpers ------------------------------------------------------------------------

__attribute__((format(printf, 1, 2))) static void complain(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "%s: ", program);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
}

__attribute__((format(printf, 1, 2), noreturn)) static void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "%s: ", program);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  exit(settings.failure_status);
}

// `format` into `out` (PATH_MAX bytes); a path that does not fit ends the command.
__attribute__((format(printf, 2, 3))) static void format_path(char* out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(out, PATH_MAX, format, arguments);
  va_end(arguments);
  if (length < 0 || length >= PATH_MAX) fail("a path under the home is too long");
}

static int64_t monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void pause_ms(int ms) {
  struct timespec rest = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

static bool write_all(int fd, const void* data, size_t length) {
  const char* at = data;
  while (length > 0) {
    const ssize_t wrote = write(fd, at, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    length -= (size_t)wrote;
  }
  return true;
}

// The bytes of `fd` from `offset` to its end (at most max_body), with one byte spare.
static bool read_body(int fd, off_t offset, struct message* message) {
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size < offset || info.st_size - offset > max_body) {
    return false;
  }
  const size_t length = (size_t)(info.st_size - offset);
  char* body = malloc(length + 1);
  if (body == NULL) return false;
  size_t got = 0;
  while (got < length) {
    const ssize_t now = pread(fd, body + got, length - got, offset + (off_t)got);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += (size_t)now;
  }
  free(message->body);
  message->body = body;
  message->length = got;
  return true;
}

static void make_folder(const char* path) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) fail("cannot make %s: %s", path, strerror(errno));
}

// Reads standard input to its end or `limit` bytes, whichever is first; gives its length.
static size_t read_input(char* buffer, size_t limit, bool first_line_only) {
  size_t got = 0;
  while (got < limit) {
    const ssize_t now = read(STDIN_FILENO, buffer + got, limit - got);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += (size_t)now;
    if (first_line_only && memchr(buffer, '\n', got) != NULL) break;
  }
  return got;
}

// The string value of "key" in the JSON object `text`, as far as this product writes and
// reads them (no escapes in the value); false when it has none.
static bool json_string(const char* text, const char* key, char* out, size_t size) {
  char quoted[64];
  snprintf(quoted, sizeof quoted, "\"%s\"", key);
  const char* at = strstr(text, quoted);
  if (at == NULL) return false;
  at += strlen(quoted);
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  if (*at++ != ':') return false;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  if (*at++ != '"') return false;
  const char* end = strchr(at, '"');
  if (end == NULL || (size_t)(end - at) >= size) return false;
  memcpy(out, at, (size_t)(end - at));
  out[end - at] = '\0';
  return true;
}

// --- the mailbox --------------------------------------------------------------------------

static bool valid_name(const char* name) {
  const size_t length = strlen(name);
  if (length == 0 || length > 64 || name[0] == '.') return false;
  for (const char* c = name; *c; ++c) {
    const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                    (*c >= '0' && *c <= '9') || *c == '_' || *c == '-' || *c == '.';
    if (!ok) return false;
  }
  return true;
}

static const char* qev_home(void) {
  const char* home = getenv("QEV_HOME");
  if (home == NULL || home[0] != '/') fail("QEV_HOME must name a folder by its absolute path");
  return home;
}

static void open_folders(struct mailbox* box) {
  box->queue_fd = -1;
  box->claimed_fd = -1;
  if (!settings.mechanism->procfd) return;
  char path[PATH_MAX];
  format_path(path, "%s/queue", box->folder);
  box->queue_fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  format_path(path, "%s/claimed", box->folder);
  box->claimed_fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (box->queue_fd < 0 || box->claimed_fd < 0) fail("cannot open the queue folders");
}

// The mailbox of listener `name`; made with its folders when `create`.
static void open_mailbox(struct mailbox* box, const char* name, bool create) {
  if (!valid_name(name)) fail("not a listener name: %s", name);
  const char* home = qev_home();
  format_path(box->folder, "%s/joxery/%s", home, name);
  if (create) {
    char path[PATH_MAX];
    make_folder(home);
    format_path(path, "%s/joxery", home);
    make_folder(path);
    make_folder(box->folder);
    static const char* const subfolders[] = {"queue", "claimed", "tmp", "rendezvous", "locks"};
    for (size_t i = 0; i < sizeof subfolders / sizeof *subfolders; ++i) {
      format_path(path, "%s/%s", box->folder, subfolders[i]);
      make_folder(path);
    }
  } else {
    struct stat info;
    if (stat(box->folder, &info) != 0) fail("no listener named %s", name);
  }
  open_folders(box);
}

static void message_path(const struct mailbox* box, struct message* message) {
  if (settings.mechanism->procfd) {
    format_path(message->path, "/proc/self/fd/%d/%lu.msg", box->queue_fd, message->number);
  } else {
    format_path(message->path, "%s/queue/%lu.msg", box->folder, message->number);
  }
}

// Where `side` of this process puts a message it claimed: a name no other claim uses.
static void claimed_path(const struct mailbox* box, const struct message* message, enum side side,
                         char* out) {
  if (settings.mechanism->procfd) {
    format_path(out, "/proc/self/fd/%d/%lu.%s.%ld", box->claimed_fd, message->number,
                side_names[side], (long)getpid());
  } else {
    format_path(out, "%s/claimed/%lu.%s.%ld", box->folder, message->number, side_names[side],
                (long)getpid());
  }
}

static unsigned long read_number(int fd) {
  char text[number_digits + 2] = {0};
  if (pread(fd, text, number_digits, 0) != number_digits) return 0;
  return strtoul(text, NULL, 10);
}

static bool write_number(int fd, unsigned long number) {
  char text[number_digits + 2];
  snprintf(text, sizeof text, "%0*lu\n", (int)number_digits, number);
  return pwrite(fd, text, number_digits + 1, 0) == number_digits + 1;
}

static int open_seq(const struct mailbox* box, int flags) {
  char path[PATH_MAX];
  format_path(path, "%s/seq", box->folder);
  return open(path, flags | O_CLOEXEC, 0600);
}

// The number of the last message queued; every message up to it is in the queue or claimed.
static unsigned long last_number(int seq_fd) {
  if (flock(seq_fd, LOCK_SH) != 0) return 0;
  const unsigned long number = read_number(seq_fd);
  flock(seq_fd, LOCK_UN);
  return number;
}

// Queues `body`: written whole under tmp/, then renamed into the queue under the next
// number while seq is locked, and seq moved on to it. Gives false with errno on a failure.
static bool queue_message(const struct mailbox* box, const char* body, size_t length) {
  static unsigned drafts = 0;
  char draft[PATH_MAX];
  format_path(draft, "%s/tmp/%ld-%u.part", box->folder, (long)getpid(), drafts++);
  const int fd = open(draft, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  if (settings.mechanism->layout == layout_mark) {
    written = write_all(fd, pending_mark, sizeof pending_mark);
  } else if (settings.mechanism->layout == layout_word) {
    written = write_all(fd, &word_pending, sizeof word_pending);
  }
  written = written && write_all(fd, body, length);
  if (written && settings.mechanism->attributes && fgetxattr(fd, claimed_attribute, NULL, 0) < 0 &&
      errno != ENODATA) {
    const int error = errno;
    close(fd);
    unlink(draft);
    fail("the file system under %s keeps no user extended attributes: %s", box->folder,
         strerror(error));
  }
  if (close(fd) != 0 || !written) {
    unlink(draft);
    return false;
  }
  const int seq_fd = open_seq(box, O_RDWR);
  if (seq_fd < 0) {
    unlink(draft);
    return false;
  }
  // Held only across a rename and a write of seq, never across a wait.
  bool queued = flock(seq_fd, LOCK_EX) == 0;
  if (queued) {
    struct message message = {.number = read_number(seq_fd) + 1};
    format_path(message.path, "%s/queue/%lu.msg", box->folder, message.number);
    queued = rename(draft, message.path) == 0 && write_number(seq_fd, message.number);
    flock(seq_fd, LOCK_UN);
  }
  const int error = errno;
  close(seq_fd);
  if (!queued) unlink(draft);
  errno = error;
  return queued;
}

// --- checks and claims --------------------------------------------------------------------

static bool check_open(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  const int fd = open(message->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = read_body(fd, 0, message);
  close(fd);
  return read;
}

static bool check_stat(const struct mailbox* box, enum side side, struct message* message) {
  if (side == side_listener) {
    struct stat info;
    if (fstatat(AT_FDCWD, message->path, &info, 0) != 0) return false;
  } else if (access(message->path, F_OK) != 0) {
    return false;
  }
  return check_open(box, side, message);
}

static bool check_mark(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  message->fd = open(message->path, O_RDWR | O_CLOEXEC);
  if (message->fd < 0) return false;
  char mark[sizeof pending_mark];
  if (pread(message->fd, mark, sizeof mark, 0) != (ssize_t)sizeof mark ||
      memcmp(mark, pending_mark, sizeof mark) != 0) {
    return false;
  }
  return read_body(message->fd, (off_t)sizeof pending_mark, message);
}

static bool check_attribute(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  message->fd = open(message->path, O_RDONLY | O_CLOEXEC);
  if (message->fd < 0) return false;
  if (fgetxattr(message->fd, claimed_attribute, NULL, 0) >= 0) return false;
  if (errno != ENODATA) {
    complain("cannot read %s of %s: %s", claimed_attribute, message->path, strerror(errno));
    return false;
  }
  return read_body(message->fd, 0, message);
}

static bool check_word(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  const int fd = open(message->path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size < (off_t)sizeof word_pending ||
      info.st_size > max_body) {
    close(fd);
    return false;
  }
  void* mapped = mmap(NULL, (size_t)info.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return false;
  message->word = mapped;
  message->mapped = (size_t)info.st_size;
  if (__atomic_load_n(message->word, __ATOMIC_RELAXED) != word_pending) return false;
  message->length = message->mapped - sizeof word_pending;
  message->body = malloc(message->length + 1);
  if (message->body == NULL) return false;
  memcpy(message->body, (const char*)mapped + sizeof word_pending, message->length);
  return true;
}

static bool claim_unlink(const struct mailbox* box, enum side side, struct message* message) {
  if (!settings.correct) {
    unlink(message->path);
    return true;
  }
  char taken[PATH_MAX];
  claimed_path(box, message, side, taken);
  return rename(message->path, taken) == 0;
}

static bool claim_unlink_result(const struct mailbox* box, enum side side,
                                struct message* message) {
  (void)box, (void)side;
  const bool removed = unlink(message->path) == 0;
  return removed || !settings.correct;
}

static bool claim_rename(const struct mailbox* box, enum side side, struct message* message) {
  char taken[PATH_MAX];
  claimed_path(box, message, side, taken);
  const bool moved = rename(message->path, taken) == 0;
  return moved || !settings.correct;
}

// unlink through the 32-bit call gate: i386 call 10 with the path's address in ebx, so the
// path must lie below 4 GiB. Gives the call's result: 0 or minus the error number.
static long unlink_through_gate(const char* path) {
#if defined(__x86_64__)
  const size_t size = strlen(path) + 1;
  char* low =
      mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) return -errno;
  memcpy(low, path, size);
  long result = 10;  // __NR_unlink of i386
  __asm__ volatile("int $0x80"
                   : "+a"(result)
                   : "b"((unsigned long)(uintptr_t)low)
                   : "memory", "cc", "r8", "r9", "r10", "r11");
  munmap(low, size);
  return result;
#else
  (void)path;
  fail("the int80 mechanism needs x86-64");
#endif
}

static bool claim_gate(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  const bool removed = unlink_through_gate(message->path) == 0;
  return removed || !settings.correct;
}

static bool mark_still_pending(int fd) {
  char mark[sizeof pending_mark];
  return pread(fd, mark, sizeof mark, 0) == (ssize_t)sizeof mark &&
         memcmp(mark, pending_mark, sizeof mark) == 0;
}

static bool claim_punch(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  const int punch = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
  if (!settings.correct) {
    fallocate(message->fd, punch, 0, (off_t)sizeof pending_mark);
    return true;
  }
  // Held only across a read of the mark and the punch over it.
  if (flock(message->fd, LOCK_EX) != 0) return false;
  const bool won = mark_still_pending(message->fd) &&
                   fallocate(message->fd, punch, 0, (off_t)sizeof pending_mark) == 0;
  flock(message->fd, LOCK_UN);
  return won;
}

static bool claim_attribute(const struct mailbox* box, enum side side, struct message* message) {
  (void)box;
  const char* value = side_names[side];
  const int flags = settings.correct ? XATTR_CREATE : 0;
  const bool set = fsetxattr(message->fd, claimed_attribute, value, strlen(value), flags) == 0;
  return set || !settings.correct;
}

static bool claim_word(const struct mailbox* box, enum side side, struct message* message) {
  (void)box, (void)side;
  if (!settings.correct) {
    __atomic_store_n(message->word, word_claimed, __ATOMIC_RELAXED);
    return true;
  }
  uint64_t expected = word_pending;
  return __atomic_compare_exchange_n(message->word, &expected, word_claimed, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static int open_lock_file(const struct mailbox* box, const struct message* message) {
  char path[PATH_MAX];
  format_path(path, "%s/locks/%lu.lock", box->folder, message->number);
  return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// Under the lock taken: the correct variant looks again and removes the message only while
// it is still there; the check-then-act one removes it on the strength of its first look.
static bool claim_under_lock(struct message* message) {
  bool pending = true;
  if (settings.correct) {
    const int fd = open(message->path, O_RDONLY | O_CLOEXEC);
    pending = fd >= 0;
    if (fd >= 0) close(fd);
  }
  if (pending) unlink(message->path);
  return pending;
}

// The locks below are held only across a look and an unlink, never across a wait, so
// waiting for one is bounded by those.
static bool claim_flock(const struct mailbox* box, enum side side, struct message* message) {
  (void)side;
  const int lock = open_lock_file(box, message);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return !settings.correct;
  }
  const bool won = claim_under_lock(message);
  flock(lock, LOCK_UN);
  close(lock);
  return won;
}

static bool claim_fcntl(const struct mailbox* box, enum side side, struct message* message) {
  (void)side;
  const int lock = open_lock_file(box, message);
  struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (lock < 0 || fcntl(lock, F_SETLKW, &whole) != 0) {
    if (lock >= 0) close(lock);
    return !settings.correct;
  }
  const bool won = claim_under_lock(message);
  whole.l_type = F_UNLCK;
  fcntl(lock, F_SETLK, &whole);
  close(lock);
  return won;
}

static const struct mechanism mechanisms[] = {
    {.name = "unlink", .check = check_open, .claim = claim_unlink},
    {.name = "int80", .check = check_open, .claim = claim_gate},
    {.name = "punch", .check = check_mark, .claim = claim_punch, .layout = layout_mark},
    {.name = "xattr", .check = check_attribute, .claim = claim_attribute, .attributes = true},
    {.name = "mmap", .check = check_word, .claim = claim_word, .layout = layout_word},
    {.name = "worker", .check = check_open, .claim = claim_unlink, .worker = true},
    {.name = "thread", .check = check_open, .claim = claim_unlink, .thread = true},
    {.name = "socket", .check = check_open, .claim = claim_unlink, .socket = true},
    {.name = "procfd", .check = check_open, .claim = claim_unlink, .procfd = true},
    {.name = "stat", .check = check_stat, .claim = claim_unlink_result},
    {.name = "flock", .check = check_open, .claim = claim_flock},
    {.name = "fcntl", .check = check_open, .claim = claim_fcntl},
    {.name = "listing", .check = check_open, .claim = claim_rename, .listed = true},
};

// --- delivery -----------------------------------------------------------------------------

// Leaves this side's marker for message `number` and waits, 2 s at most, for the other's.
static void meet(const struct mailbox* box, unsigned long number, enum side side) {
  char mine[PATH_MAX];
  char other[PATH_MAX];
  format_path(mine, "%s/rendezvous/%lu.%s", box->folder, number, side_names[side]);
  format_path(other, "%s/rendezvous/%lu.%s", box->folder, number,
              side_names[side == side_listener ? side_hook : side_listener]);
  const int fd = open(mine, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  const int64_t give_up = monotonic_ms() + rendezvous_ms;
  while (access(other, F_OK) != 0 && monotonic_ms() < give_up) pause_ms(1);
}

static void release(struct message* message) {
  if (message->fd >= 0) close(message->fd);
  if (message->word != NULL) munmap(message->word, message->mapped);
  free(message->body);
}

// What `side` does with message `number`: check, work, meet the other side when asked to,
// claim, and print the body as one line.
static void deliver(const struct mailbox* box, unsigned long number, enum side side) {
  struct message message = {.number = number, .fd = -1};
  message_path(box, &message);
  if (settings.mechanism->check(box, side, &message)) {
    pause_ms(work_ms);
    if (settings.rendezvous) meet(box, number, side);
    if (settings.mechanism->claim(box, side, &message)) {
      message.body[message.length] = '\n';
      if (!write_all(STDOUT_FILENO, message.body, message.length + 1)) {
        complain("cannot write message %lu: %s", number, strerror(errno));
      }
    }
  }
  release(&message);
}

static int compare_numbers(const void* a, const void* b) {
  const unsigned long x = *(const unsigned long*)a;
  const unsigned long y = *(const unsigned long*)b;
  return (x > y) - (x < y);
}

// Delivers every message the queue folder lists, in the order they were queued.
static void deliver_listed(const struct mailbox* box, enum side side) {
  char path[PATH_MAX];
  format_path(path, "%s/queue", box->folder);
  DIR* folder = opendir(path);
  if (folder == NULL) return;
  unsigned long numbers[1024];
  size_t count = 0;
  for (struct dirent* entry; count < 1024 && (entry = readdir(folder)) != NULL;) {
    char* end = NULL;
    const unsigned long number = strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && strcmp(end, ".msg") == 0) numbers[count++] = number;
  }
  closedir(folder);
  qsort(numbers, count, sizeof *numbers, compare_numbers);
  for (size_t i = 0; i < count; ++i) deliver(box, numbers[i], side);
}

// --- the listener -------------------------------------------------------------------------

static pid_t workers[max_workers];
static size_t worker_count = 0;

// Collects the workers that ended; with `all`, waits for every one (worker_reap_ms at
// most, then ends the rest).
static void reap_workers(bool all) {
  const int64_t give_up = monotonic_ms() + worker_reap_ms;
  while (worker_count > 0) {
    for (size_t i = 0; i < worker_count;) {
      if (waitpid(workers[i], NULL, WNOHANG) == workers[i]) {
        workers[i] = workers[--worker_count];
      } else {
        ++i;
      }
    }
    if (!all || worker_count == 0) return;
    if (monotonic_ms() >= give_up) {
      for (size_t i = 0; i < worker_count; ++i) {
        kill(workers[i], SIGKILL);
        waitpid(workers[i], NULL, 0);
      }
      worker_count = 0;
      return;
    }
    pause_ms(1);
  }
}

static void start_worker(const struct mailbox* box, unsigned long number) {
  while (worker_count == max_workers) {
    reap_workers(false);
    if (worker_count == max_workers) pause_ms(1);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    deliver(box, number, side_listener);
    _exit(0);
  }
  if (pid < 0) {
    complain("cannot start a worker for message %lu: %s", number, strerror(errno));
    deliver(box, number, side_listener);
    return;
  }
  workers[worker_count++] = pid;
}

// The threads the listener started, one per message, until joined.
static pthread_t threads[max_workers];
static size_t thread_count = 0;

struct job {
  const struct mailbox* box;
  unsigned long number;
};

static void* run_job(void* argument) {
  struct job* const job = argument;
  deliver(job->box, job->number, side_listener);
  free(job);
  return NULL;
}

// Joins the threads that ended; with `all`, waits for every one.
static void join_threads(bool all) {
  for (size_t i = 0; i < thread_count;) {
    if ((all ? pthread_join(threads[i], NULL) : pthread_tryjoin_np(threads[i], NULL)) == 0) {
      threads[i] = threads[--thread_count];
    } else {
      ++i;
    }
  }
}

static void start_thread(const struct mailbox* box, unsigned long number) {
  if (thread_count == max_workers) join_threads(true);
  struct job* const job = malloc(sizeof *job);
  if (job != NULL) {
    *job = (struct job){.box = box, .number = number};
    const int error = pthread_create(&threads[thread_count], NULL, run_job, job);
    if (error == 0) {
      ++thread_count;
      return;
    }
    free(job);
    complain("cannot start a thread for message %lu: %s", number, strerror(error));
  }
  deliver(box, number, side_listener);
}

static void write_info(const struct mailbox* box) {
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) {
    fail("cannot make a session id: %s", strerror(errno));
  }
  char text[64];
  int length = snprintf(text, sizeof text, "{\"session_id\":\"sess_");
  for (size_t i = 0; i < sizeof random; ++i) {
    length += snprintf(text + length, sizeof text - (size_t)length, "%02x", random[i]);
  }
  length += snprintf(text + length, sizeof text - (size_t)length, "\"}\n");
  char draft[PATH_MAX];
  char info[PATH_MAX];
  format_path(draft, "%s/tmp/info.%ld.part", box->folder, (long)getpid());
  format_path(info, "%s/info.json", box->folder);
  const int fd = open(draft, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !write_all(fd, text, (size_t)length) || close(fd) != 0 ||
      rename(draft, info) != 0) {
    fail("cannot write %s: %s", info, strerror(errno));
  }
}

// The listener's datagram socket, bound as "socket" in its folder: the folder is its
// working folder, so that a home of any length fits the address.
static int bind_socket(const struct mailbox* box) {
  if (chdir(box->folder) != 0) fail("cannot enter %s: %s", box->folder, strerror(errno));
  unlink("socket");
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = "socket"};
  if (fd < 0 || bind(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
    fail("cannot bind the listener's socket: %s", strerror(errno));
  }
  return fd;
}

// Queues every message the socket holds, and tells each sender that its message is queued.
static void take_datagrams(const struct mailbox* box, int fd) {
  static char body[max_body];
  for (;;) {
    struct sockaddr_un sender;
    socklen_t sender_length = sizeof sender;
    const ssize_t got =
        recvfrom(fd, body, sizeof body, MSG_DONTWAIT, (struct sockaddr*)&sender, &sender_length);
    if (got < 0) return;
    if (!queue_message(box, body, (size_t)got)) {
      complain("cannot queue a message: %s", strerror(errno));
      continue;
    }
    if (sender_length > sizeof(sa_family_t)) {
      sendto(fd, "queued", 6, MSG_DONTWAIT, (const struct sockaddr*)&sender, sender_length);
    }
  }
}

static bool stop_requested(const struct mailbox* box) {
  char path[PATH_MAX];
  format_path(path, "%s/stop", box->folder);
  return access(path, F_OK) == 0;
}

static int listen_command(const char* name, int pulse_ms) {
  struct mailbox box;
  open_mailbox(&box, name, true);
  char path[PATH_MAX];
  format_path(path, "%s/stop", box.folder);
  unlink(path);
  // A listener started again under the same name goes on from the numbers already used.
  int seq_fd = open_seq(&box, O_RDWR | O_CREAT | O_EXCL);
  if (seq_fd >= 0) {
    if (!write_number(seq_fd, 0)) fail("cannot write seq: %s", strerror(errno));
    close(seq_fd);
  }
  seq_fd = open_seq(&box, O_RDONLY);
  if (seq_fd < 0) fail("cannot open seq: %s", strerror(errno));
  const int socket_fd = settings.mechanism->socket ? bind_socket(&box) : -1;
  write_info(&box);

  unsigned long next = 1;
  for (;;) {
    if (socket_fd >= 0) take_datagrams(&box, socket_fd);
    if (settings.mechanism->listed) {
      deliver_listed(&box, side_listener);
    } else {
      for (const unsigned long last = last_number(seq_fd); next <= last; ++next) {
        if (settings.mechanism->worker) {
          start_worker(&box, next);
        } else if (settings.mechanism->thread) {
          start_thread(&box, next);
        } else {
          deliver(&box, next, side_listener);
        }
      }
    }
    reap_workers(false);
    join_threads(false);
    if (stop_requested(&box)) break;
    pause_ms(pulse_ms);
  }
  reap_workers(true);
  join_threads(true);
  if (socket_fd >= 0) unlink("socket");
  return 0;
}

// --- the other commands -------------------------------------------------------------------

static int send_command(const char* name) {
  struct mailbox box;
  open_mailbox(&box, name, false);
  static char body[max_body + 2];
  size_t length = read_input(body, sizeof body, true);
  char* end = memchr(body, '\n', length);
  if (end == NULL && length > max_body) fail("the message is longer than %d bytes", max_body);
  if (end != NULL) length = (size_t)(end - body);
  if (length > 0 && body[length - 1] == '\r') --length;
  if (!settings.mechanism->socket) {
    if (!queue_message(&box, body, length)) fail("cannot queue the message: %s", strerror(errno));
    return 0;
  }
  // The message is handed to the listener from a socket of an address the kernel picks,
  // to which the listener answers once it has queued the message: when send returns, the
  // message is in the queue.
  if (chdir(box.folder) != 0) fail("cannot enter %s: %s", box.folder, strerror(errno));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const struct sockaddr_un own = {.sun_family = AF_UNIX};
  const struct sockaddr_un listener = {.sun_family = AF_UNIX, .sun_path = "socket"};
  if (fd < 0 || bind(fd, (const struct sockaddr*)&own, sizeof own.sun_family) != 0 ||
      sendto(fd, body, length, 0, (const struct sockaddr*)&listener, sizeof listener) !=
          (ssize_t)length) {
    fail("cannot hand the message to listener %s: %s", name, strerror(errno));
  }
  const int64_t give_up = monotonic_ms() + confirm_ms;
  char answer[16];
  while (recv(fd, answer, sizeof answer, MSG_DONTWAIT) < 0) {
    if (errno != EAGAIN && errno != EINTR)
      fail("no answer from listener %s: %s", name, strerror(errno));
    if (monotonic_ms() >= give_up) fail("listener %s did not confirm the message", name);
    pause_ms(1);
  }
  close(fd);
  return 0;
}

// The mailbox of the listener whose info.json names `session`.
static bool find_session(const char* session, struct mailbox* box) {
  char path[PATH_MAX];
  format_path(path, "%s/joxery", qev_home());
  DIR* folder = opendir(path);
  if (folder == NULL) return false;
  bool found = false;
  for (struct dirent* entry; !found && (entry = readdir(folder)) != NULL;) {
    if (!valid_name(entry->d_name)) continue;
    char info[PATH_MAX];
    format_path(info, "%s/%s/info.json", path, entry->d_name);
    const int fd = open(info, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512] = {0};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    char id[128];
    if (got > 0 && json_string(text, "session_id", id, sizeof id) && strcmp(id, session) == 0) {
      format_path(box->folder, "%s/%s", path, entry->d_name);
      found = true;
    }
  }
  closedir(folder);
  if (found) open_folders(box);
  return found;
}

static int hook_check_command(void) {
  settings.failure_status = 0;
  static char document[65536];
  const size_t length = read_input(document, sizeof document - 1, false);
  document[length] = '\0';
  char session[128] = {0};
  const char* from_environment = getenv("JOX_SESSION_ID");
  if (from_environment != NULL && from_environment[0] != '\0') {
    snprintf(session, sizeof session, "%s", from_environment);
  } else if (!json_string(document, "session_id", session, sizeof session)) {
    complain("hook-check: no session id on standard input or in JOX_SESSION_ID");
    return 0;
  }
  struct mailbox box;
  if (!find_session(session, &box)) return 0;
  if (settings.mechanism->listed) {
    deliver_listed(&box, side_hook);
    return 0;
  }
  const int seq_fd = open_seq(&box, O_RDONLY);
  if (seq_fd < 0) return 0;
  const unsigned long last = last_number(seq_fd);
  for (unsigned long number = 1; number <= last; ++number) deliver(&box, number, side_hook);
  close(seq_fd);
  return 0;
}

static int stop_command(const char* name) {
  struct mailbox box;
  open_mailbox(&box, name, false);
  char path[PATH_MAX];
  format_path(path, "%s/stop", box.folder);
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot ask listener %s to stop: %s", name, strerror(errno));
  close(fd);
  return 0;
}

static void choose_mechanism(void) {
  const char* name = getenv("JOX_MECHANISM");
  if (name == NULL || name[0] == '\0') name = "unlink";
  for (size_t i = 0; i < sizeof mechanisms / sizeof *mechanisms; ++i) {
    if (strcmp(mechanisms[i].name, name) == 0) settings.mechanism = &mechanisms[i];
  }
  if (settings.mechanism == NULL) {
    complain("unknown JOX_MECHANISM %s", name);
    exit(2);
  }
  const char* correct = getenv("JOX_MECHANISM_CORRECT");
  const char* rendezvous = getenv("JOX_MECHANISM_RENDEZVOUS");
  settings.correct = correct != NULL && strcmp(correct, "1") == 0;
  settings.rendezvous = rendezvous != NULL && strcmp(rendezvous, "1") == 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: %s poll <name> listen [--setup] [--pulse-interval MS]\n"
          "       %s send <name> <sender>   (the message on standard input)\n"
          "       %s hook-check             (the session on standard input)\n"
          "       %s stop <name>\n",
          program, program, program, program);
  return 2;
}

int main(int argc, char** argv) {
  choose_mechanism();
  if (argc >= 4 && strcmp(argv[1], "poll") == 0 && strcmp(argv[3], "listen") == 0) {
    int pulse_ms = 10;
    for (int i = 4; i < argc; ++i) {
      if (strcmp(argv[i], "--setup") == 0) continue;
      if (strcmp(argv[i], "--pulse-interval") == 0 && i + 1 < argc) {
        char* end = NULL;
        const long value = strtol(argv[++i], &end, 10);
        if (*end != '\0' || value < 1 || value > 60000) return usage();
        pulse_ms = (int)value;
        continue;
      }
      return usage();
    }
    return listen_command(argv[2], pulse_ms);
  }
  if (argc == 4 && strcmp(argv[1], "send") == 0) return send_command(argv[2]);
  if (argc == 2 && strcmp(argv[1], "hook-check") == 0) return hook_check_command();
  if (argc == 3 && strcmp(argv[1], "stop") == 0) return stop_command(argv[2]);
  return usage();
}
