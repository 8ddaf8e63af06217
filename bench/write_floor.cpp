// tovr-bench-floor: the least a durable rewrite of a given list of files costs on this machine,
// with no engine around it: for each file read it, replace the text, write the new text to a new
// file beside it, and rename that over the old one. It says where the engine's write time could
// go at best; the scan that finds the files is not in it (the scan-only rows time that).
//
//   tovr-bench-floor MODE FIND REPLACE < LIST     (LIST: paths, each ended by a NUL, as grep -lZ)
//
// MODE:
//   nosync   no flush at all: what `sed -i` does to each file, without its processes
//   each     each new file flushed (fdatasync) before its rename, one after the other, then each
//            folder flushed (fsync) once
//   pool     the new files written on this thread, flushed on 8 threads while it writes on, all
//            renamed once all are flushed, then each folder flushed once (the engine's shape)
//   parallel as pool, but each old file is held open across its rename and the folders are flushed
//            on the 8 threads, and then the old files closed on them: where freeing a file's blocks
//            waits on the disk (online discard), that wait is taken off the renames and shared
//   syncfs   the new files written, one syncfs, the renames, another syncfs: every other program's
//            dirty data written out too, so not a way to run; the floor of the flushes themselves
//
// Prints on stderr the files, the bytes and the wall seconds of each phase: read (open, read and
// the replacement in memory), write (create and write the new file, copy its mode), flush (waiting
// for the data flushes once the writes are done), rename, folders (their flushes), release (the
// closes of the old files held open, parallel only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point& t) {
  const auto now = Clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string Replaced(const std::string& text, const std::string& find, const std::string& with) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(find, at)) != std::string::npos; at = hit + find.size()) {
    out.append(text, at, hit - at);
    out += with;
  }
  out.append(text, at, std::string::npos);
  return out;
}

constexpr int kThreads = 8;

// work(0) to work(count - 1) on kThreads threads.
template <typename Work>
void ForEach(std::size_t count, Work work) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < kThreads; ++i)
    pool.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < count;) work(k);
    });
  for (std::thread& thread : pool) thread.join();
}

void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Fail(folder);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: tovr-bench-floor nosync|each|pool|parallel|syncfs FIND REPLACE < LIST\n");
    return 2;
  }
  const std::string mode = argv[1], find = argv[2], with = argv[3];
  if (mode != "nosync" && mode != "each" && mode != "pool" && mode != "parallel" &&
      mode != "syncfs")
    return 2;
  const bool threads = mode == "pool" || mode == "parallel";
  std::vector<std::string> paths;
  for (std::string path; std::getline(std::cin, path, '\0');)
    if (!path.empty()) paths.push_back(path);

  // Each file's new file, until it is renamed into place.
  std::vector<std::string> temps(paths.size());
  // pool: descriptors handed over to the flushing threads, which close them once flushed.
  std::vector<std::thread> pool;
  std::mutex lock;
  std::condition_variable more;
  std::deque<int> to_flush;
  bool done = false;
  if (threads) {
    for (int i = 0; i < kThreads; ++i)
      pool.emplace_back([&] {
        for (;;) {
          int fd;
          {
            std::unique_lock<std::mutex> hold(lock);
            more.wait(hold, [&] { return done || !to_flush.empty(); });
            if (to_flush.empty()) return;
            fd = to_flush.front();
            to_flush.pop_front();
          }
          if (::fdatasync(fd) != 0 || ::close(fd) != 0) Fail("flush");
        }
      });
  }

  double read_s = 0, write_s = 0;
  std::size_t bytes = 0;
  std::set<std::string> folders;
  auto t = Clock::now();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) Fail(path);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t got = 0; got < text.size();) {
      const ssize_t n = ::read(in, text.data() + got, text.size() - got);
      if (n <= 0) Fail(path);
      got += static_cast<std::size_t>(n);
    }
    ::close(in);
    const std::string out = Replaced(text, find, with);
    read_s += Since(t);

    const std::size_t slash = path.rfind('/');
    folders.insert(slash == std::string::npos ? "." : path.substr(0, slash));
    temps[i] = path + ".tovr-floor";
    const int fd = ::open(temps[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail(temps[i]);
    for (std::size_t put = 0; put < out.size();) {
      const ssize_t n = ::write(fd, out.data() + put, out.size() - put);
      if (n <= 0) Fail(temps[i]);
      put += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) Fail("fchmod");
    bytes += out.size();
    if (mode == "each" && ::fdatasync(fd) != 0) Fail("fdatasync");
    if (threads) {
      const std::lock_guard<std::mutex> hold(lock);
      to_flush.push_back(fd);
      more.notify_one();
    } else {
      ::close(fd);
      if (mode == "nosync" || mode == "each") {
        if (::rename(temps[i].c_str(), path.c_str()) != 0) Fail("rename");
        temps[i].clear();
      }
    }
    write_s += Since(t);
  }
  {
    const std::lock_guard<std::mutex> hold(lock);
    done = true;
    more.notify_all();
  }
  for (std::thread& thread : pool) thread.join();
  if (mode == "syncfs" && !paths.empty()) {
    const int any = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (any < 0 || ::syncfs(any) != 0) Fail("syncfs");
    ::close(any);
  }
  const double flush_s = Since(t);
  std::vector<int> held;  // parallel: the old files, open across their renames
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (temps[i].empty()) continue;
    if (mode == "parallel") {
      held.push_back(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
      if (held.back() < 0) Fail(paths[i]);
    }
    if (::rename(temps[i].c_str(), paths[i].c_str()) != 0) Fail("rename");
  }
  const double rename_s = Since(t);
  if (mode == "syncfs" && !paths.empty()) {
    const int any = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (any < 0 || ::syncfs(any) != 0) Fail("syncfs");
    ::close(any);
  } else if (mode == "parallel") {
    const std::vector<std::string> list(folders.begin(), folders.end());
    ForEach(list.size(), [&](std::size_t k) { FlushFolder(list[k]); });
  } else if (mode != "nosync") {
    for (const std::string& folder : folders) FlushFolder(folder);
  }
  const double folders_s = Since(t);
  ForEach(held.size(), [&](std::size_t k) { ::close(held[k]); });
  const double release_s = Since(t);
  std::fprintf(stderr,
               "mode=%s files=%zu folders=%zu bytes=%zu read=%.4f write=%.4f flush=%.4f "
               "rename=%.4f folders_flush=%.4f release=%.4f total=%.4f\n",
               mode.c_str(), paths.size(), folders.size(), bytes, read_s, write_s, flush_s,
               rename_s, folders_s, release_s,
               read_s + write_s + flush_s + rename_s + folders_s + release_s);
  return 0;
}
