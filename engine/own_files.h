// The run's own files beside a page: the new text waiting to replace it and the copy of its old
// text kept while it is written in place. One rule names them and recognises them, on every system,
// so that a file left by a killed run of either build is never taken for a page by a later run of
// either.
#pragma once

#include <string>
#include <string_view>

namespace tovr {

enum class OwnFileKind { New, Backup };

// ".NAME.tovr-new-XXXXXX" or ".NAME.tovr-backup-XXXXXX", NAME cut to leave room within the usual
// 255-byte limit on names, XXXXXX six letters or digits from `unique`.
std::string OwnFileName(std::string_view name, OwnFileKind kind, std::string_view unique);
// Six random letters and digits.
std::string UniquePart();

// Whether `name` has the form of the run's own files.
bool IsTemporaryName(std::string_view name);

// Whether this process made the file `name` and still has it, as opposed to one left behind by a
// run that was killed.
bool IsOwnTemporary(const std::string& name);
// Records that this process made `name` (`exists`), or no longer has it.
void NoteTemporary(const std::string& name, bool exists);

}  // namespace tovr
