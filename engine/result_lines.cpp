/*
 * Builds the text of result lines: a name is escaped byte by byte so that newlines, other
 * controls, C1 controls (as C1ControlAt finds them in the narrow code page) and, where the
 * backslash is not the separator, backslashes become visible escapes; each line kind then puts its
 * prefix before it. RootPath and PathBelow give the root and the "/"-separated paths named in
 * those lines.
 */
#include "engine/result_lines.h"

#include <algorithm>

#include "engine/file_system.h"

namespace tovr {

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    const auto byte = static_cast<unsigned char>(c);
    // Only a byte of 0x80 or more can begin a C1 control; in UTF-8, "\xC2\x85" gives 2 and is
    // written as "\xc2\x85", one escape per byte.
    if (const std::size_t control = byte >= 0x80 ? C1ControlAt(name.substr(at)) : 0) {
      for (std::size_t i = 0; i < control; ++i) {
        const auto part = static_cast<unsigned char>(name[at + i]);
        out += "\\x";
        out += kHex[part >> 4];
        out += kHex[part & 15];
      }
      // One less than the control's length, since the loop's ++at steps past its last byte.
      at += control - 1;
    } else if (c == '\\' && kPathSeparator != '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string HeaderLine(std::string_view below) {
  std::string line = "*";
  line.append(EscapeName(below));
  return line;
}

std::string FileLine(std::string_view name) {
  std::string line(kFileLinePrefix);
  line.append(EscapeName(name));
  return line;
}

std::string FailureLine(std::string_view what, std::string_view reason) {
  std::string line(kFailureLinePrefix);
  line.append(EscapeName(what)).append(" : ").append(reason);
  return line;
}

std::string NoticeLine(std::string_view name, std::string_view reason) {
  std::string line(kNoticeLinePrefix);
  line += EscapeName(name);
  line += " : ";
  line += reason;
  return line;
}

std::string NotLinksReason(std::size_t count) {
  return "holds the text where no link begins (" + std::to_string(count) +
         (count == 1 ? " time" : " times") + "), left as it is";
}

std::string OtherSpellingsReason(std::size_t count) {
  return "holds another spelling of the text (" + std::to_string(count) +
         (count == 1 ? " time" : " times") + "), left as it is";
}

std::string RootPath(std::string_view target) {
  // Only one separator is removed: "dir//" becomes "dir/".
  if (!target.empty() && target.back() == kPathSeparator) target.remove_suffix(1);
  return std::string(target);
}

std::string PathBelow(std::string_view path, std::size_t root_size) {
  // The +1 skips the separator after the root, and the min makes the root itself give "": root
  // "/a" (size 2) and "/a/b" give "b".
  std::string below(path.substr(std::min(path.size(), root_size + 1)));
  if (kPathSeparator != '/') std::replace(below.begin(), below.end(), kPathSeparator, '/');
  return below;
}

}  // namespace tovr
