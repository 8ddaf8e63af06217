#include "engine/own_files.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <unordered_set>

namespace tovr {
namespace {

constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kUnique = 6;
// Room for the dot, the kind and the unique part within 255 bytes.
constexpr std::size_t kMostNameBytes = 200;

bool IsLetterOrDigit(char c) { return kLetters.find(c) != std::string_view::npos; }

std::mutex& TemporariesLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_set<std::string>& Temporaries() {
  static std::unordered_set<std::string> names;
  return names;
}

}  // namespace

std::string OwnFileName(std::string_view name, OwnFileKind kind, std::string_view unique) {
  std::size_t keep = std::min(name.size(), kMostNameBytes);
  // Never half a UTF-8 character: the name must still be text in the system's encoding.
  while (keep < name.size() && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string out = ".";
  out.append(name.substr(0, keep));
  out.append(kind == OwnFileKind::New ? ".tovr-new-" : ".tovr-backup-");
  out.append(unique);
  return out;
}

std::string UniquePart() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string unique(kUnique, 'A');
  for (char& c : unique) c = kLetters[random() % kLetters.size()];
  return unique;
}

bool IsTemporaryName(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dash + 1);
  const std::string_view unique = name.substr(dash + 1);
  if (stem.size() < 2 || (!stem.ends_with(".tovr-new-") && !stem.ends_with(".tovr-backup-")))
    return false;
  if (unique.size() == kUnique) return std::all_of(unique.begin(), unique.end(), IsLetterOrDigit);
  // Windows builds before this rule named theirs with twelve hexadecimal digits; what a killed run
  // of theirs left is still ours.
  return unique.size() == 12 && std::all_of(unique.begin(), unique.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsOwnTemporary(const std::string& name) {
  const std::lock_guard<std::mutex> hold(TemporariesLock());
  return Temporaries().count(name) != 0;
}

void NoteTemporary(const std::string& name, bool exists) {
  const std::lock_guard<std::mutex> hold(TemporariesLock());
  if (exists) {
    Temporaries().insert(name);
  } else {
    Temporaries().erase(name);
  }
}

}  // namespace tovr
