// What the Win32 window tests read of List1: its lines, as the list box holds them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tovr::testing {

inline std::vector<std::string> ListBoxLines(HWND list) {
  std::vector<std::string> lines;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::string line(static_cast<std::size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)), '\0');
    SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
    lines.push_back(line.c_str());
  }
  return lines;
}

}  // namespace tovr::testing
