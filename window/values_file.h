// The window's values as the Qt view keeps them from one start to the next: the INI text that Qt's
// QSettings writes (IniFormat, Qt 6), so that a file written by an earlier version still loads.
// It is read and written here, on bytes, because QSettings opens its file by path: the text must
// come from the very file whose owner was checked (ReadOwnFile), not from whatever the path leads
// to a moment later.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "window/frm_tovr.h"

namespace tovr {

// The values `text` holds, or none when it is damaged (a section not closed) or holds no Text1 in
// its [General] section: the form then starts with its defaults. A line that is no key is passed
// over, as the window did when QSettings read the file. Texts come out in UTF-8, as the file has
// them. A value of another kind than its key takes (a list, a check box that is neither true nor
// false, an option that is no number) leaves that one value at its default.
std::optional<FormValues> ParseValuesFile(std::string_view text);

// The text of a values file holding `values` (texts in UTF-8), byte for byte as QSettings writes
// it for a new file.
std::string ValuesFileText(const FormValues& values);

}  // namespace tovr
