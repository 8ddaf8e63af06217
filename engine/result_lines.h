// The text of the run's result lines, made here and nowhere else: a run, an undo, the window and
// the command line all show the same lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovr {

inline constexpr std::string_view kFileLinePrefix = "    ";
inline constexpr std::string_view kFailureLinePrefix = "!   ";
inline constexpr std::string_view kNoticeLinePrefix = "?   ";

// A name as a result line shows it: control characters escaped (\n, \t, \x1b...) and, where
// the system allows it in names, the backslash doubled, so that one result is always one line and
// no name can write to the terminal or pass for another line.
std::string EscapeName(std::string_view name);

// "*" and a folder's path below the target folder, `below` beginning with the separator (empty for
// the target folder itself, typed with a trailing separator).
std::string HeaderLine(std::string_view below);
// Four spaces and a rewritten file's name.
std::string FileLine(std::string_view name);
// "!   ", what could not be handled (a name, a folder below the target, "journal") and why.
std::string FailureLine(std::string_view what, std::string_view reason);
// "?   ", a file's name, and why it is worth a look though nothing failed.
std::string NoticeLine(std::string_view name, std::string_view reason);
// Why one of the run's own files beside a page is gone: a run or an undo over the folder was killed
// and left it, and the journal proved it that session's.
inline constexpr std::string_view kLeftoverRemovedReason = "left by an interrupted run; removed";
// Why a file holding `count` other spellings of the text gets a notice line.
std::string OtherSpellingsReason(std::size_t count);
// Why a file of a run that makes links relative (or takes them back) gets a notice line: the text
// stands `count` times where no link begins (prose, code), left as it is.
std::string NotLinksReason(std::size_t count);

// The run's root: the target folder as given, without one trailing separator.
std::string RootPath(std::string_view target);
// The part of `path` (the root, or a path below it) below the root, "/" between folders, as
// diffs, the journal and JSON lines name it: empty for the root itself.
std::string PathBelow(std::string_view path, std::size_t root_size);

}  // namespace tovr
