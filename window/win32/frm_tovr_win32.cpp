#include "window/win32/frm_tovr_win32.h"

#include <commdlg.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_system.h"
#include "engine/result_lines.h"
#include "window/win32/resource_ids.h"
#include "window/window_place.h"

namespace tovr {
namespace {

// Sizable, and so with the boxes to minimize and maximize it: "Result" takes the room it gains.
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int kClientWidthTwips = 6180;
constexpr int kClientHeightTwips = 6675;
// Controls of Frame1 are measured from the frame's corner but are children of the window, as on
// the form they were measured from; their twips are offset by the frame's before converting.
constexpr int kFrameLeft = 1485;
constexpr int kFrameTop = 90;
// List1 as measured, at the form's size.
constexpr int kList1Left = 90;
constexpr int kList1Top = 3060;
constexpr int kList1Width = 5985;
constexpr int kList1Height = 3375;

// How each control takes the room the window gains over the form's measured size.
enum class Grow { Wider, Right, WiderAndTaller };
struct Measured {
  int id;
  int left, top, width, height;  // twips
  Grow grow;
};
// Controls placed by LayOut: the boxes take the width, the buttons at the right edge move with it.
constexpr Measured kMeasured[] = {
    {kCmdStart, 4995, 180, 1050, 810, Grow::Right},
    {kText2, 1485, 1080, 4560, 285, Grow::Wider},
    {kText3, 1485, 1395, 4560, 285, Grow::Wider},
    {kText1, 1485, 1710, 4575, 270, Grow::Wider},
    {kText4, 1485, 2295, 4560, 270, Grow::Wider},
    {kCmdPreview, 3585, 2745, 1215, 255, Grow::Right},
    {kCmdListCr, 4860, 2745, 1215, 255, Grow::Right},
    {kList1, kList1Left, kList1Top, kList1Width, kList1Height, Grow::WiderAndTaller},
};
// "Result": up to two lines, up to Preview, for the counts of a run however large; its last line
// in the row of Preview and Clear.
constexpr int kLabel5Left = 135;
constexpr int kLabel5Top = 2610;
constexpr int kLabel5Width = 3405;
constexpr int kLabel5Bottom = 3030;
// "..." takes this much of the end of the box it stands beside, and a gap.
constexpr int kRelFoldTwips = 330;
constexpr int kRelFoldGapTwips = 45;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX;
constexpr DWORD kRightLabel = kChild | SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX;
constexpr DWORD kTextBox = kChild | WS_BORDER | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL;
constexpr DWORD kCommand = kChild | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON;

constexpr UINT_PTR kTimer1Id = 1;
// Posted by the run's thread when it has ended.
constexpr UINT kRunEndedMessage = WM_APP + 1;

ControlId BoxId(TextBox box) {
  switch (box) {
    case TextBox::Text1:
      return kText1;
    case TextBox::Text2:
      return kText2;
    case TextBox::Text3:
      return kText3;
    case TextBox::Text4:
      return kText4;
  }
  return kText1;
}

ControlId ButtonId(Button button) {
  switch (button) {
    case Button::CmdSetFold:
      return kCmdSetFold;
    case Button::CmdStart:
      return kCmdStart;
    case Button::CmdListCr:
      return kCmdListCr;
    case Button::CmdPreview:
      return kCmdPreview;
    case Button::CmdRelFold:
      return kCmdRelFold;
    case Button::CmdPairs:
      return kCmdPairs;
  }
  return kCmdStart;
}

std::wstring WideWindowText(HWND control) {
  std::wstring wide(static_cast<std::size_t>(GetWindowTextLengthW(control)), L'\0');
  const int copied = GetWindowTextW(control, wide.data(), static_cast<int>(wide.size()) + 1);
  wide.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return wide;
}

// The box's text in the code page, converted exactly: a character the code page lacks comes as
// <U+XXXX> (see RefusedTextLine), never as a look-alike, as GetWindowTextA would give it.
std::string WindowText(HWND control, bool* exact = nullptr) {
  std::string text;
  const bool converted = NarrowFromWide(WideWindowText(control), text);
  if (exact != nullptr) *exact = converted;
  return text;
}

// The one line a START gets instead of a run when a box holds a text the code page cannot
// represent (a folder the chooser gave holds its stand-in already), or nothing.
std::optional<std::string> RefusedTextLine(HWND window) {
  for (const int id : {kText1, kText2, kText3, kText4}) {
    bool exact = true;
    const std::string text = WindowText(GetDlgItem(window, id), &exact);
    if (exact && !(id == kText1 && text.find("<U+") != std::string::npos)) continue;
    // The box's text is the user's: escaped as every name in a line is.
    return FailureLine(text, "has characters that code page " + std::to_string(GetACP()) +
                                 " cannot represent; nothing was run");
  }
  return std::nullopt;
}

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

ComPtr<IShellItem> ShellItem(const wchar_t* path) {
  IShellItem* item = nullptr;
  if (FAILED(SHCreateItemFromParsingName(path, nullptr, IID_PPV_ARGS(&item)))) return nullptr;
  return ComPtr<IShellItem>(item);
}

// Where the item dialog opens: at the folder Text1 names, taken from the box in UTF-16 so that a
// folder the code page cannot name is found all the same; else (nothing typed, a file, a path the
// shell cannot parse, as one longer than 260 characters may be) at the user's profile folder,
// rather than wherever the dialog was last left.
ComPtr<IShellItem> StartFolder(const std::wstring& typed) {
  if (!typed.empty()) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD size =
        GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size >= full.size()) {
      full.resize(size);
      size = GetFullPathNameW(typed.c_str(), size, full.data(), nullptr);
    }
    full.resize(size < full.size() ? size : 0);
    const DWORD attributes =
        full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (ComPtr<IShellItem> folder = ShellItem(full.c_str())) return folder;
    }
  }
  PWSTR profile = nullptr;
  ComPtr<IShellItem> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile)))
    folder = ShellItem(profile);
  CoTaskMemFree(profile);
  return folder;
}

// The names of the kept values, one for each box.
constexpr const wchar_t* kTextValueNames[4] = {L"Text1", L"Text2", L"Text3", L"Text4"};

// A string value as this program writes it, or nothing when it is missing or of another type.
std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // The stored string need not end with its terminator; it ends at the first one if it does.
  text.resize(std::min<std::size_t>(bytes / sizeof(wchar_t), text.size()));
  text.resize(std::wstring_view(text.c_str()).size());
  return text;
}

std::optional<DWORD> ReadNumber(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD number = 0;
  DWORD bytes = sizeof(number);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof(number))
    return std::nullopt;
  return number;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Tahoma 8 pt is the system's own dialog font from Windows 2000 on, and Wine ships a metric
// equivalent; its height follows the dpi like every control does.
HFONT CreateFormFont(int dpi) {
  HFONT font = CreateFontA(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Tahoma");
  return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

constexpr char kChangesClassName[] = "TovrChanges";

// The changes window: its one control fills it, and closing it only hides it.
LRESULT CALLBACK ChangesProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto* view =
      reinterpret_cast<const FrmTovrWin32*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_MEASUREITEM:
      if (view != nullptr && wparam == kChangesText) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight =
            static_cast<UINT>(view->ChangesRowHeight());
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (view != nullptr && wparam == kChangesText) {
        view->DrawChangesLine(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_SIZE:
      MoveWindow(GetDlgItem(window, kChangesText), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_CLOSE:
      ShowWindow(window, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterChangesClass(HINSTANCE instance) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExA(instance, kChangesClassName, &existing)) return;
  WNDCLASSEXA changes{};
  changes.cbSize = sizeof(changes);
  changes.lpfnWndProc = ChangesProc;
  changes.hInstance = instance;
  changes.hCursor = LoadCursor(nullptr, IDC_ARROW);
  changes.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  changes.lpszClassName = kChangesClassName;
  RegisterClassExA(&changes);
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExA(instance, kFrmTovrClassName, &existing)) return;
  WNDCLASSEXA form{};
  form.cbSize = sizeof(form);
  form.lpfnWndProc = procedure;
  form.hInstance = instance;
  form.hIcon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_TOVR), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  form.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_TOVR), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  form.hCursor = LoadCursor(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFrmTovrClassName;
  RegisterClassExA(&form);
}

}  // namespace

FrmTovrWin32::FrmTovrWin32(HINSTANCE instance, std::wstring values_key)
    : dpi_(ScreenDpi()), values_key_(std::move(values_key)) {
  RegisterFormClass(instance, &FrmTovrWin32::WindowProc);
  font_ = CreateFormFont(dpi_);
  // List1 draws its own lines, each one the font's height, so that a preview's can carry a box.
  if (HDC screen = GetDC(nullptr)) {
    HGDIOBJ before = SelectObject(screen, font_);
    TEXTMETRICA metrics{};
    if (GetTextMetricsA(screen, &metrics)) row_height_ = metrics.tmHeight + 1;
    SelectObject(screen, before);
    ReleaseDC(nullptr, screen);
  }
  RECT frame{0, 0, Pixels(kClientWidthTwips), Pixels(kClientHeightTwips)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT);
  // The form as it was measured is the smallest the window gets.
  smallest_ = {frame.right - frame.left, frame.bottom - frame.top};
  // WindowProc keeps `this` from the first message on; window_ is set there.
  CreateWindowExA(WS_EX_CONTROLPARENT, kFrmTovrClassName, kFrmTovrCaption, kWindowStyle,
                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                  nullptr, nullptr, instance, this);
  if (window_ == nullptr) return;
  post_target_.store(window_);
  BuildControls();
  form_.Form_Load();
}

FrmTovrWin32::~FrmTovrWin32() {
  if (window_ != nullptr) {
    owner_destroys_ = true;
    DestroyWindow(window_);
  }
  if (font_ != nullptr && font_ != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(font_);
  if (fixed_font_ != nullptr) DeleteObject(fixed_font_);
}

int FrmTovrWin32::Pixels(int twips) const { return MulDiv(twips, dpi_, 1440); }

int FrmTovrWin32::RunMessageLoop(HWND window) {
  MSG message{};
  // Wide, so that a typed character the code page lacks reaches the boxes as itself, not as "?".
  while (GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(window, message);
  return static_cast<int>(message.wParam);
}

void FrmTovrWin32::Dispatch(HWND window, MSG& message) {
  if (IsWindow(window)) {
    const auto* self = reinterpret_cast<FrmTovrWin32*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && self->DropsInput(message)) return;
    // Gives the form a dialog's keyboard: Tab between controls, arrows within the option group,
    // Space on a button.
    if (IsDialogMessageW(window, &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// During a run the window's thread is free, so input comes to the controls as usual; they take
// none of it but a click or Space on START (which reads STOP then) and the scrolling of List1,
// which changes nothing. What the system does with the window itself (moving it, its close box,
// Alt+F4) still comes through: a close stops the run first.
bool FrmTovrWin32::DropsInput(const MSG& message) const {
  if (busy_depth_ == 0 || message.hwnd == nullptr) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  const HWND start = Control(kCmdStart);
  const UINT id = message.message;
  if (id == WM_SYSKEYDOWN || id == WM_SYSKEYUP || id == WM_SYSCHAR || id == WM_SYSDEADCHAR)
    return false;
  if (id >= WM_KEYFIRST && id <= WM_KEYLAST) {
    const bool space = (id == WM_CHAR && message.wParam == ' ') ||
                       ((id == WM_KEYDOWN || id == WM_KEYUP) && message.wParam == VK_SPACE);
    return !(message.hwnd == start && space);
  }
  if (id == WM_MOUSEWHEEL || id == WM_MOUSEHWHEEL) return message.hwnd != Control(kList1);
  if (id >= WM_MOUSEFIRST && id <= WM_MOUSELAST) {
    return id != WM_MOUSEMOVE && message.hwnd != start;
  }
  if (id >= WM_NCMOUSEMOVE && id <= WM_NCXBUTTONDBLCLK) {
    // The list's scroll bars are its non-client area; the window's own is its caption.
    return message.hwnd != window_ && message.hwnd != Control(kList1);
  }
  return false;
}

HWND FrmTovrWin32::Place(const char* kind, int id, const char* text, DWORD style, int left, int top,
                         int width, int height) {
  const int x = Pixels(left);
  const int y = Pixels(top);
  const int cx = Pixels(left + width) - x;
  const int cy = Pixels(top + height) - y;
  const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE));
  HWND control = nullptr;
  if (std::string_view(kind) == "EDIT") {
    // Wide, so that the box keeps what is typed or pasted in UTF-16 whichever edit control serves
    // it: the system's classic one keeps a box made with the narrow functions in the code page,
    // where a character the page lacks has become a look-alike before WindowText could refuse it.
    std::wstring wide_text;
    WideFromNarrow(text, wide_text);
    control = CreateWindowExW(0, L"EDIT", wide_text.c_str(), style, x, y, cx, cy, window_, menu,
                              instance, nullptr);
  } else {
    control = CreateWindowExA(0, kind, text, style, x, y, cx, cy, window_, menu, instance, nullptr);
  }
  if (control != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return control;
}

void FrmTovrWin32::BuildControls() {
  // Creation order is the tab order: the form from top to bottom, as a user reads it. WS_GROUP
  // closes the option group, so the arrow keys move between the two option buttons only.
  Place("BUTTON", kFrame1, "Choose", kChild | BS_GROUPBOX, kFrameLeft, kFrameTop, 2130, 915);
  // The option buttons are narrower than their caption on purpose: only the labels beside them
  // name the presets.
  Place("BUTTON", kOption1_0, "Option1", kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON,
        kFrameLeft + 270, kFrameTop + 270, 285, 240);
  Place("BUTTON", kOption1_1, "Option1", kChild | BS_AUTORADIOBUTTON, kFrameLeft + 270,
        kFrameTop + 540, 285, 240);
  Place("STATIC", kLabel1_0, "for Network use", kLabel | WS_GROUP, kFrameLeft + 630,
        kFrameTop + 270, 1365, 240);
  Place("STATIC", kLabel1_1, "for local use ", kLabel, kFrameLeft + 630, kFrameTop + 585, 1140,
        240);

  Place("BUTTON", kCmdStart, "START", kCommand, 4995, 180, 1050, 810);
  // In the free corner above "Exchange from : ", in that label's column, left of Frame1: no
  // other control moves for it.
  Place("BUTTON", kCmdPairs, "Pairs...", kCommand, 90, 735, 1365, 255);
  Place("STATIC", kLabel3, "Exchange from : ", kRightLabel | WS_GROUP, 90, 1125, 1365, 240);
  Place("EDIT", kText2, "", kTextBox, 1485, 1080, 4560, 285);
  Place("STATIC", kLabel2, "to  : ", kRightLabel | WS_GROUP, 90, 1440, 1365, 195);
  Place("EDIT", kText3, "", kTextBox, 1485, 1395, 4560, 285);
  // Hidden until "Relative per page" is ticked; LayOut puts it beside the folder's box.
  Place("BUTTON", kCmdRelFold, "...", kCommand & ~WS_VISIBLE, 0, 0, kRelFoldTwips, 285);
  Place("BUTTON", kCmdSetFold, "Target Folder", kCommand, 90, 1710, 1395, 255);
  Place("EDIT", kText1, "", kTextBox, 1485, 1710, 4575, 270);
  Place("BUTTON", kCheck1, "Subfolders", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 1485,
        2025, 1140, 180);
  // Beside Subfolders, on its line.
  Place("BUTTON", kCheck2, "Keep line endings", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX,
        2760, 2025, 1560, 180);
  // The relative text names a folder, and each page gets its own path to it.
  Place("BUTTON", kCheck3, "Relative per page", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX,
        4380, 2025, 1680, 180);
  Place("STATIC", kLabel4, "Target files : ", kRightLabel | WS_GROUP, 90, 2340, 1365, 240);
  Place("EDIT", kText4, "", kTextBox, 1485, 2295, 4560, 270);
  // Beside Clear, in its row and of its height.
  Place("BUTTON", kCmdPreview, "Preview", kCommand, 3585, 2745, 1215, 255);
  Place("BUTTON", kCmdListCr, "Clear", kCommand, 4860, 2745, 1215, 255);
  // Wide enough, up to Preview, for the counts of a run as it goes.
  // Word-wrapped: a label centred on one line would cut a long count.
  Place("STATIC", kLabel5, "Result :", kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP, kLabel5Left,
        kLabel5Top, kLabel5Width, kLabel5Bottom - kLabel5Top);
  // Unsorted, so lines stay in the order the run gives them; no integral height, so the box
  // keeps its measured size whatever the font. Drawn by the window, which keeps the lines' texts
  // in it as any list box does. Shift and Ctrl extend the selection, for Copy.
  HWND list =
      Place("LISTBOX", kList1, "",
            kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_GROUP | LBS_NOTIFY |
                LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_EXTENDEDSEL,
            kList1Left, kList1Top, kList1Width, kList1Height);
  if (list != nullptr) {
    list_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrmTovrWin32::ListProc)));
  }
}

int FrmTovrWin32::CheckBoxWidth() const { return row_height_ + 2; }

LRESULT CALLBACK FrmTovrWin32::ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<FrmTovrWin32*>(GetWindowLongPtrA(GetParent(list), GWLP_USERDATA));
  if (self == nullptr || self->list_proc_ == nullptr)
    return DefWindowProcA(list, message, wparam, lparam);
  const auto line_at_caret = [&] {
    const LRESULT caret = SendMessageA(list, LB_GETCARETINDEX, 0, 0);
    return caret == LB_ERR ? std::optional<std::size_t>() : static_cast<std::size_t>(caret);
  };
  switch (message) {
    case WM_GETDLGCODE: {
      // Enter is the list's own, for the changes of its line, not the dialog's default button.
      const auto* key = reinterpret_cast<const MSG*>(lparam);
      if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE | CallWindowProcA(self->list_proc_, list, message, wparam, lparam);
      break;
    }
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) {
        if (const auto line = line_at_caret()) self->form_.UserTogglesLine(*line);
        return 0;
      }
      if (wparam == VK_RETURN) {
        if (const auto line = line_at_caret()) self->form_.List1_Select(*line);
        return 0;
      }
      // The list box knows neither; they are what a user of any list expects.
      if (GetKeyState(VK_CONTROL) < 0 && wparam == 'A') {
        SendMessageA(list, LB_SETSEL, TRUE, -1);
        return 0;
      }
      if (GetKeyState(VK_CONTROL) < 0 && wparam == 'C') {
        self->CopyList1Lines();
        return 0;
      }
      break;
    case WM_CHAR:
      // Ctrl+A and Ctrl+C come as characters 1 and 3 too; they are no line to search for.
      if (wparam == ' ' || wparam == '\r' || wparam == 1 || wparam == 3) return 0;
      break;
    case WM_RBUTTONDOWN:
      self->SelectForMenu(lparam);
      break;
    case WM_LBUTTONDOWN: {
      const LRESULT hit = SendMessageA(list, LB_ITEMFROMPOINT, 0, lparam);
      const auto line = static_cast<std::size_t>(LOWORD(hit));
      if (HIWORD(hit) == 0 && static_cast<short>(LOWORD(lparam)) < self->CheckBoxWidth() &&
          line < self->checks_.size() && self->checks_[line] != LineCheck::None)
        self->form_.UserTogglesLine(line);
      break;
    }
    default:
      break;
  }
  return CallWindowProcA(self->list_proc_, list, message, wparam, lparam);
}

void FrmTovrWin32::DrawListLine(const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1)) return;
  HDC dc = item.hDC;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  RECT text = item.rcItem;
  const std::size_t line = item.itemID;
  if (line < checks_.size() && checks_[line] != LineCheck::None) {
    RECT box{item.rcItem.left + 2, item.rcItem.top + 1, item.rcItem.left + row_height_ - 1,
             item.rcItem.bottom - 1};
    DrawFrameControl(
        dc, &box, DFC_BUTTON,
        DFCS_BUTTONCHECK | DFCS_FLAT | (checks_[line] == LineCheck::Ticked ? DFCS_CHECKED : 0u));
    text.left += CheckBoxWidth();
  }
  const LRESULT length = SendMessageA(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
  if (length > 0) {
    std::string words(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(words.data()));
    words.resize(static_cast<std::size_t>(length));
    HGDIOBJ before = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    text.left += 2;
    DrawTextA(dc, words.data(), static_cast<int>(words.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, before);
  }
  if ((item.itemState & ODS_FOCUS) != 0) DrawFocusRect(dc, &item.rcItem);
}

LRESULT CALLBACK FrmTovrWin32::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<FrmTovrWin32*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FrmTovrWin32*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->post_target_.store(nullptr);
  }
  return self->HandleMessage(window, message, wparam, lparam);
}

LRESULT FrmTovrWin32::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (lparam != 0) {
        OnCommand(LOWORD(wparam), HIWORD(wparam));
      } else if (LOWORD(wparam) == IDOK) {
        // The dialog keyboard's Enter, from a control that does not take Enter itself.
        OnEnter();
      }
      return 0;
    case WM_GETMINMAXINFO:
      if (smallest_.cx > 0) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {smallest_.cx, smallest_.cy};
        return 0;
      }
      break;
    case WM_SIZE:
      // A minimized window keeps its controls where they were.
      if (wparam != SIZE_MINIMIZED) {
        grown_ = {std::max(0, LOWORD(lparam) - Pixels(kClientWidthTwips)),
                  std::max(0, HIWORD(lparam) - Pixels(kClientHeightTwips))};
        LayOut();
      }
      return 0;
    case WM_ACTIVATE: {
      // The system gives a window it activates the focus itself; a control that waited for its
      // focus back while the window was not active gets it now.
      const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE) GiveFocusBack();
      return result;
    }
    case WM_MEASUREITEM:
      if (wparam == kList1) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = static_cast<UINT>(row_height_);
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (wparam == kList1) {
        DrawListLine(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_SETCURSOR:
      if (busy_depth_ > 0) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (wparam != kTimer1Id) break;
      form_.Timer1_Tick();
      return 0;
    case kRunEndedMessage:
      form_.Timer1_Tick();
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wparam) != Control(kList1)) break;
      ShowList1Menu(lparam);
      return 0;
    case WM_CLOSE:
      // During a run the run is stopped; FrmTovr closes the window once it has ended.
      if (!form_.Form_QueryUnload()) return 0;
      break;
    case WM_DESTROY:
      if (!owner_destroys_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void FrmTovrWin32::ShowList1Menu(LPARAM at) {
  if (busy_depth_ > 0) return;
  POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == static_cast<LPARAM>(-1)) {
    // From the keyboard: at the list's corner.
    RECT list{};
    GetWindowRect(Control(kList1), &list);
    point = {list.left, list.top};
  }
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuA(menu, MF_STRING | (form_.List1().empty() ? MF_GRAYED : 0u),
              static_cast<UINT_PTR>(List1Command::Copy), "Copy");
  AppendMenuA(menu, MF_STRING | (form_.CanUndo() ? 0u : MF_GRAYED),
              static_cast<UINT_PTR>(List1Command::Undo), "Undo this run");
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, point.x,
                                    point.y, 0, window_, nullptr);
  DestroyMenu(menu);
  if (chosen != 0) List1MenuCommand(static_cast<List1Command>(chosen));
}

void FrmTovrWin32::List1MenuCommand(List1Command command) {
  if (command == List1Command::Copy) CopyList1Lines();
  if (command == List1Command::Undo) form_.UndoRun_Click();
}

// As Unicode text, the lines being in the narrow code page, converted exactly; each ended by
// CR LF, as the clipboard's text is.
void FrmTovrWin32::CopyList1Lines() {
  HWND list = Control(kList1);
  std::vector<std::size_t> selected;
  const LRESULT count = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
  if (count > 0) {
    std::vector<int> items(static_cast<std::size_t>(count));
    const LRESULT got = SendMessageA(list, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                     reinterpret_cast<LPARAM>(items.data()));
    for (LRESULT i = 0; i < got; ++i) {
      if (items[static_cast<std::size_t>(i)] >= 0)
        selected.push_back(static_cast<std::size_t>(items[static_cast<std::size_t>(i)]));
    }
  }
  std::string text;
  for (const char c : form_.List1CopyText(std::move(selected))) {
    if (c == '\n') text += '\r';
    text += c;
  }
  std::wstring wide;
  WideFromNarrow(text, wide);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return;
  auto* copy = static_cast<wchar_t*>(GlobalLock(memory));
  std::copy(wide.begin(), wide.end(), copy);
  copy[wide.size()] = L'\0';
  GlobalUnlock(memory);
  if (!OpenClipboard(window_)) {
    GlobalFree(memory);
    return;
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  CloseClipboard();
}

void FrmTovrWin32::SelectForMenu(LPARAM at) {
  HWND list = Control(kList1);
  const LRESULT hit = SendMessageA(list, LB_ITEMFROMPOINT, 0, at);
  if (HIWORD(hit) != 0) return;
  const WPARAM line = LOWORD(hit);
  if (SendMessageA(list, LB_GETSEL, line, 0) > 0) return;
  SendMessageA(list, LB_SETSEL, FALSE, -1);
  SendMessageA(list, LB_SETSEL, TRUE, static_cast<LPARAM>(line));
  SendMessageA(list, LB_SETCARETINDEX, line, FALSE);
  // A selection the window makes itself gets no LBN_SELCHANGE from the list box.
  SendMessageA(window_, WM_COMMAND, MAKEWPARAM(kList1, LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
}

bool FrmTovrWin32::Confirm(const std::string& question) {
  std::wstring text;
  std::wstring caption;
  WideFromNarrow(question, text);
  WideFromNarrow(kFrmTovrCaption, caption);
  return MessageBoxW(window_, text.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void FrmTovrWin32::OnCommand(int id, int code) {
  switch (id) {
    case kOption1_0:
    case kOption1_1:
      if (code == BN_CLICKED) form_.UserSelectsOption1(id == kOption1_1 ? 1 : 0);
      return;
    case kCheck1:
      if (code == BN_CLICKED) {
        form_.UserSetsCheck1(IsDlgButtonChecked(window_, kCheck1) == BST_CHECKED);
      }
      return;
    case kCheck2:
      if (code == BN_CLICKED) {
        form_.UserSetsCheck2(IsDlgButtonChecked(window_, kCheck2) == BST_CHECKED);
      }
      return;
    case kCheck3:
      if (code == BN_CLICKED) {
        form_.UserSetsCheck3(IsDlgButtonChecked(window_, kCheck3) == BST_CHECKED);
      }
      return;
    case kText1:
    case kText2:
    case kText3:
    case kText4:
      // A text FrmTovr set itself is no edit of the user's.
      if (code == EN_CHANGE && setting_text_ == 0) {
        const TextBox box = id == kText1   ? TextBox::Text1
                            : id == kText2 ? TextBox::Text2
                            : id == kText3 ? TextBox::Text3
                                           : TextBox::Text4;
        form_.UserEditsText(box, WindowText(Control(id)));
      }
      return;
    case kCmdSetFold:
      if (code == BN_CLICKED) form_.CmdSetFold_Click();
      return;
    case kCmdStart:
      if (code != BN_CLICKED || RefusesRun()) return;
      form_.CmdStart_Click();
      return;
    case kCmdListCr:
      if (code == BN_CLICKED) form_.CmdListCr_Click();
      return;
    case kCmdPreview:
      if (code != BN_CLICKED || RefusesRun()) return;
      form_.CmdPreview_Click();
      return;
    case kCmdRelFold:
      if (code == BN_CLICKED) form_.CmdRelFold_Click();
      return;
    case kCmdPairs:
      if (code == BN_CLICKED) form_.CmdPairs_Click();
      return;
    case kList1:
      // With several lines selected, the line the user last moved to is the one to show.
      if (code == LBN_SELCHANGE) {
        const LRESULT caret = SendMessageA(Control(kList1), LB_GETCARETINDEX, 0, 0);
        if (caret != LB_ERR && SendMessageA(Control(kList1), LB_GETSEL, caret, 0) > 0)
          form_.List1_Select(static_cast<std::size_t>(caret));
      }
      return;
    default:
      return;
  }
}

// The key is below HKEY_CURRENT_USER, the user's own hive, which other users cannot write (an
// administrator could, but could rewrite the user's files as well); no further owner check is
// made. A key that holds a value of another type than this program writes is not taken at all.
std::optional<FormValues> FrmTovrWin32::LoadValues() {
  if (values_key_.empty()) return std::nullopt;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, values_key_.c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::optional<FormValues> values;
  values.emplace();
  // The texts are stored in UTF-16 and come to the form as the boxes' texts do.
  for (int box = 0; box < 4 && values; ++box) {
    const std::optional<std::wstring> text = ReadString(key, kTextValueNames[box]);
    if (!text) {
      values.reset();
      break;
    }
    NarrowFromWide(*text, values->Texts[box]);
  }
  const std::pair<const wchar_t*, DWORD> numbers[] = {
      {L"Option1", 0},
      {L"Check1", 1},
      {L"Check2", kKeepLineEndingsByDefault ? 1 : 0},
      {L"Check3", 0}};
  DWORD read[4] = {};
  for (std::size_t i = 0; i < 4 && values; ++i) {
    DWORD type = 0;
    if (RegQueryValueExW(key, numbers[i].first, nullptr, &type, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      read[i] = numbers[i].second;  // a value this program did not write yet
    } else if (const std::optional<DWORD> number = ReadNumber(key, numbers[i].first)) {
      read[i] = *number;
    } else {
      values.reset();
    }
  }
  RegCloseKey(key);
  if (!values) return std::nullopt;
  values->Option1 = read[0] == 1 ? 1 : 0;
  values->Check1 = read[1] != 0;
  values->Check2 = read[2] != 0;
  values->Check3 = read[3] != 0;
  return values;
}

void FrmTovrWin32::SaveValues(const FormValues& values) {
  if (values_key_.empty()) return;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, values_key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  for (int box = 0; box < 4; ++box) {
    std::wstring text;
    WideFromNarrow(values.Texts[box], text);
    RegSetValueExW(key, kTextValueNames[box], 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  const std::pair<const wchar_t*, DWORD> numbers[] = {
      {L"Option1", static_cast<DWORD>(values.Option1 == 1 ? 1 : 0)},
      {L"Check1", values.Check1 ? 1u : 0u},
      {L"Check2", values.Check2 ? 1u : 0u},
      {L"Check3", values.Check3 ? 1u : 0u}};
  for (const auto& [name, number] : numbers) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  }
  RegCloseKey(key);
}

bool FrmTovrWin32::RefusesRun() {
  const std::optional<std::string> refused = RefusedTextLine(window_);
  if (!refused) return false;
  ClearList();
  AppendListLines(std::span<const std::string>(&*refused, 1));
  return true;
}

// Enter on a command button is left alone, as it was before: Space presses a button.
void FrmTovrWin32::OnEnter() {
  if (form_.State() != RunState::Idle) return;
  const HWND focus = GetFocus();
  const int id = focus != nullptr && GetParent(focus) == window_ ? GetDlgCtrlID(focus) : 0;
  switch (id) {
    case kText1:
    case kText2:
    case kText3:
    case kText4:
    case kOption1_0:
    case kOption1_1:
    case kCheck1:
    case kCheck2:
    case kCheck3:
      // Where START may not be pressed, Enter does not press it either.
      if (!form_.Enabled(Button::CmdStart) || RefusesRun()) return;
      form_.UserPressesEnter();
      return;
    default:
      return;
  }
}

void FrmTovrWin32::LayOut() {
  for (const Measured& m : kMeasured) {
    HWND control = Control(m.id);
    if (control == nullptr) continue;
    int x = Pixels(m.left);
    const int y = Pixels(m.top);
    int cx = Pixels(m.left + m.width) - x;
    int cy = Pixels(m.top + m.height) - y;
    if (m.grow == Grow::Right) x += grown_.cx;
    if (m.grow != Grow::Right) cx += grown_.cx;
    if (m.grow == Grow::WiderAndTaller) cy += grown_.cy;
    if (rel_fold_beside_ && m.id == BoxId(*rel_fold_beside_)) {
      const int button = Pixels(kRelFoldTwips);
      const int gap = Pixels(kRelFoldGapTwips);
      cx -= button + gap;
      MoveWindow(Control(kCmdRelFold), x + cx + gap, y, button, cy, TRUE);
    }
    MoveWindow(control, x, y, cx, cy, TRUE);
  }
  ShowWindow(Control(kCmdRelFold), rel_fold_beside_ ? SW_SHOWNA : SW_HIDE);
  PlaceLabel5();
}

void FrmTovrWin32::PlaceLabel5() {
  HWND label = Control(kLabel5);
  if (label == nullptr) return;
  const int x = Pixels(kLabel5Left);
  const int cx = Pixels(kLabel5Left + kLabel5Width) - x + grown_.cx;
  const int bottom = Pixels(kLabel5Bottom);
  const int most = bottom - Pixels(kLabel5Top);
  int cy = row_height_;
  if (HDC dc = GetDC(label)) {
    HGDIOBJ before = SelectObject(dc, font_);
    RECT needed{0, 0, cx, 0};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(label)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(label, dc);
    cy = std::clamp(static_cast<int>(needed.bottom), 1, most);
  }
  MoveWindow(label, x, bottom - cy, cx, cy, TRUE);
}

void FrmTovrWin32::SetText(TextBox box, const std::string& text) {
  ++setting_text_;
  // FrmTovr's texts come from the boxes, the presets and the folder chooser, all text in the code
  // page; bytes that are not would still be shown as the system reads them rather than not at all.
  std::wstring wide;
  if (WideFromNarrow(text, wide)) {
    SetWindowTextW(Control(BoxId(box)), wide.c_str());
  } else {
    SetWindowTextA(Control(BoxId(box)), text.c_str());
  }
  --setting_text_;
}

void FrmTovrWin32::SetEnabled(Button button, bool enabled) {
  HWND control = Control(ButtonId(button));
  if (!enabled && GetFocus() == control) {
    if (busy_depth_ > 0) {
      // A run greys it for a while (STOP while stopping); it takes the focus back after.
      KeepFocusOf(control);
    } else {
      // A button that disables itself when clicked (Clear) would keep the keyboard focus and
      // leave the keyboard dead; hand the focus on.
      HWND next = GetNextDlgTabItem(window_, control, FALSE);
      SetFocus(next != nullptr && next != control ? next : window_);
    }
  }
  EnableWindow(control, enabled ? TRUE : FALSE);
  if (enabled) GiveFocusBack();
}

// A control greyed while it has the focus would lose it to nothing, and the dialog keyboard would
// then give it to the first control it finds, "Exchange from" with its text selected whole. The
// window holds the focus meanwhile, so keys still reach it, and the control gets it back once it
// takes input again.
void FrmTovrWin32::KeepFocusOf(HWND control) {
  if (GetFocus() != control) return;
  focus_before_run_ = control;
  // Taken away first, so that it does not pass down the controls being greyed one by one.
  SetFocus(window_);
}

void FrmTovrWin32::GiveFocusBack() {
  if (focus_before_run_ == nullptr || busy_depth_ > 0 || !IsWindowEnabled(focus_before_run_))
    return;
  // Not while another program is in front: it would pull the window before it. WM_ACTIVATE
  // comes back here when the user returns.
  if (GetActiveWindow() != window_) return;
  // Given by the user to another control meanwhile, it stays there.
  const HWND focus = GetFocus();
  if (focus == window_ || focus == nullptr) SetFocus(focus_before_run_);
  focus_before_run_ = nullptr;
}

void FrmTovrWin32::SetCheck1(bool checked) {
  CheckDlgButton(window_, kCheck1, checked ? BST_CHECKED : BST_UNCHECKED);
}

void FrmTovrWin32::SetCheck3(bool checked) {
  CheckDlgButton(window_, kCheck3, checked ? BST_CHECKED : BST_UNCHECKED);
}

void FrmTovrWin32::ShowRelFold(std::optional<TextBox> beside) {
  if (!beside && GetFocus() == Control(kCmdRelFold)) SetFocus(Control(kCheck3));
  rel_fold_beside_ = beside;
  LayOut();
}

void FrmTovrWin32::FocusBox(TextBox box) {
  // Given now, or when the window is first activated (WM_ACTIVATE).
  focus_before_run_ = Control(BoxId(box));
  GiveFocusBack();
}

void FrmTovrWin32::CloseChanges() {
  if (changes_window_ != nullptr) ShowWindow(changes_window_, SW_HIDE);
}

void FrmTovrWin32::SetCheck2(bool checked) {
  CheckDlgButton(window_, kCheck2, checked ? BST_CHECKED : BST_UNCHECKED);
}

void FrmTovrWin32::SetInputEnabled(bool enabled) {
  for (const int id :
       {kText1, kText2, kText3, kText4, kOption1_0, kOption1_1, kCheck1, kCheck2, kCheck3}) {
    HWND control = Control(id);
    if (!enabled) KeepFocusOf(control);
    const bool two_texts =
        id == kText2 || id == kText3 || id == kOption1_0 || id == kOption1_1 || id == kCheck3;
    EnableWindow(control, enabled && (two_texts_enabled_ || !two_texts) ? TRUE : FALSE);
  }
  if (enabled) GiveFocusBack();
}

void FrmTovrWin32::SetTwoTextsEnabled(bool enabled) {
  two_texts_enabled_ = enabled;
  for (const int id : {kText2, kText3, kOption1_0, kOption1_1, kCheck3})
    EnableWindow(Control(id), enabled ? TRUE : FALSE);
}

void FrmTovrWin32::SetOption1(int index) {
  CheckRadioButton(window_, kOption1_0, kOption1_1, index == 1 ? kOption1_1 : kOption1_0);
}

void FrmTovrWin32::AppendListLines(std::span<const std::string> lines) {
  HWND list = Control(kList1);
  // The list follows the newest line, unless the user has scrolled up to read: it does when its
  // last line is in view before the batch comes.
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  const LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  const LRESULT row_height = SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
  RECT rows{};
  GetClientRect(list, &rows);
  const LRESULT in_view = row_height > 0 ? (rows.bottom - rows.top) / row_height : 1;
  const bool follow = top + in_view >= count;
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 1;
  // One allocation and one repaint for the whole batch instead of one per line.
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_INITSTORAGE, static_cast<WPARAM>(lines.size()), static_cast<LPARAM>(bytes));
  for (const std::string& line : lines) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  // The list box keeps its last page full, so asking for the last line on top shows it at the
  // bottom.
  if (follow) SendMessageA(list, LB_SETTOPINDEX, SendMessageA(list, LB_GETCOUNT, 0, 0) - 1, 0);
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void FrmTovrWin32::ClearList() {
  checks_.clear();
  SendMessageA(Control(kList1), LB_RESETCONTENT, 0, 0);
}

void FrmTovrWin32::SetListChecks(std::size_t first, std::span<const LineCheck> checks) {
  if (checks.empty()) return;
  if (checks_.size() < first + checks.size())
    checks_.resize(first + checks.size(), LineCheck::None);
  std::copy(checks.begin(), checks.end(), checks_.begin() + static_cast<std::ptrdiff_t>(first));
  InvalidateRect(Control(kList1), nullptr, TRUE);
}

void FrmTovrWin32::SetResultLabel(const std::string& text) {
  SetWindowTextA(Control(kLabel5), text.c_str());
  PlaceLabel5();
}

void FrmTovrWin32::ShowChanges(const FileChanges& changes) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE));
  const bool opening = changes_window_ == nullptr || IsWindowVisible(changes_window_) == FALSE;
  if (changes_window_ == nullptr) {
    RegisterChangesClass(instance);
    // Owned by the form, beside it; not modal, so the user goes on ticking and choosing lines.
    changes_window_ =
        CreateWindowExA(WS_EX_TOOLWINDOW, kChangesClassName, "Changes", WS_OVERLAPPEDWINDOW, 0, 0,
                        Pixels(8400), Pixels(6675), window_, nullptr, instance, nullptr);
    if (changes_window_ == nullptr) return;
    // The changes window asks this view to measure and draw its lines.
    SetWindowLongPtrA(changes_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    fixed_font_ = CreateFontA(-MulDiv(9, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
    if (HDC screen = GetDC(nullptr)) {
      HGDIOBJ before = SelectObject(screen, fixed_font_ != nullptr ? fixed_font_ : font_);
      TEXTMETRICA metrics{};
      if (GetTextMetricsA(screen, &metrics)) {
        changes_row_height_ = metrics.tmHeight;
        changes_char_width_ = metrics.tmAveCharWidth;
      }
      SelectObject(screen, before);
      ReleaseDC(nullptr, screen);
    }
    // A list that holds no text of its own and draws each line from changes_lines_ when it comes
    // into view: showing a page of any length costs the same, where a rich edit control under
    // Wine took over a minute for 40,000 changed lines.
    constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP |
                             LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT | LBS_NOSEL;
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChangesText));
    RECT client{};
    GetClientRect(changes_window_, &client);
    CreateWindowExW(0, L"LISTBOX", L"", kStyle, 0, 0, client.right, client.bottom, changes_window_,
                    id, instance, nullptr);
  }
  if (opening) {
    // Whole on the form's screen, beside the form where there is room.
    RECT form{};
    GetWindowRect(window_, &form);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT& work = monitor.rcWork;
      const ScreenRect placed =
          PlaceBeside({form.left, form.top, form.right - form.left, form.bottom - form.top},
                      Pixels(8400), form.bottom - form.top,
                      {work.left, work.top, work.right - work.left, work.bottom - work.top}, 8);
      MoveWindow(changes_window_, placed.Left, placed.Top, placed.Width, placed.Height, FALSE);
    }
  }
  HWND list = GetDlgItem(changes_window_, kChangesText);
  if (list == nullptr) return;
  std::wstring title;
  WideFromNarrow("Changes: " + changes.Title, title);
  SetWindowTextW(changes_window_, title.c_str());
  // The marks are byte ranges of the narrow text: each piece is converted on its own, so that its
  // place in the wide text is known, and kept by its line and its place in that line. No mark
  // spans a line.
  changes_lines_.assign(1, std::wstring());
  changes_marks_.assign(1, {});
  const auto append = [&](std::string_view piece) {
    std::wstring converted;
    WideFromNarrow(std::string(piece), converted);
    for (const wchar_t c : converted) {
      if (c == L'\n') {
        changes_lines_.emplace_back();
        changes_marks_.emplace_back();
      } else {
        changes_lines_.back() += c;
      }
    }
  };
  const std::string_view bytes = changes.Text;
  std::size_t at = 0;
  for (const auto& [first, last] : changes.Marks) {
    if (first < at || last > bytes.size()) continue;
    append(bytes.substr(at, first - at));
    const auto start = static_cast<int>(changes_lines_.back().size());
    append(bytes.substr(first, last - first));
    changes_marks_.back().emplace_back(start,
                                       static_cast<int>(changes_lines_.back().size()) - start);
    at = last;
  }
  append(bytes.substr(at));
  if (changes_lines_.size() > 1 && changes_lines_.back().empty()) {
    changes_lines_.pop_back();
    changes_marks_.pop_back();
  }
  std::size_t longest = 0;
  for (const std::wstring& line : changes_lines_) longest = std::max(longest, line.size());
  SendMessageW(list, LB_SETCOUNT, changes_lines_.size(), 0);
  SendMessageW(list, LB_SETHORIZONTALEXTENT,
               static_cast<WPARAM>(longest) * static_cast<WPARAM>(changes_char_width_) + 8, 0);
  SendMessageW(list, LB_SETTOPINDEX, 0, 0);
  InvalidateRect(list, nullptr, TRUE);
  ShowWindow(changes_window_, SW_SHOWNOACTIVATE);
}

void FrmTovrWin32::DrawChangesLine(const DRAWITEMSTRUCT& item) const {
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
  if (item.itemID >= changes_lines_.size()) return;
  const std::wstring& text = changes_lines_[item.itemID];
  HGDIOBJ before = SelectObject(item.hDC, fixed_font_ != nullptr ? fixed_font_ : font_);
  int x = item.rcItem.left + 2;
  const auto draw = [&](int from, int to, bool marked) {
    if (to <= from) return;
    SIZE size{};
    GetTextExtentPoint32W(item.hDC, text.data() + from, to - from, &size);
    const RECT box{x, item.rcItem.top, x + size.cx, item.rcItem.bottom};
    SetBkColor(item.hDC, marked ? RGB(255, 230, 120) : GetSysColor(COLOR_WINDOW));
    SetTextColor(item.hDC, marked ? RGB(0, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
    ExtTextOutW(item.hDC, x, item.rcItem.top, ETO_OPAQUE, &box, text.data() + from,
                static_cast<UINT>(to - from), nullptr);
    x += size.cx;
  };
  int at = 0;
  for (const auto& [start, length] : changes_marks_[item.itemID]) {
    draw(at, start, false);
    draw(start, start + length, true);
    at = start + length;
  }
  draw(at, static_cast<int>(text.size()), false);
  SelectObject(item.hDC, before);
}

void FrmTovrWin32::SetCaption(Button button, const std::string& caption) {
  SetWindowTextA(Control(ButtonId(button)), caption.c_str());
}

void FrmTovrWin32::SetTimer1(bool enabled) {
  if (enabled) {
    SetTimer(window_, kTimer1Id, static_cast<UINT>(kTimer1Interval.count()), nullptr);
  } else {
    KillTimer(window_, kTimer1Id);
  }
}

void FrmTovrWin32::PostTick() {
  // The run's thread: a message to the window's thread, which ticks when it takes it.
  if (HWND target = post_target_.load(); target != nullptr) {
    PostMessageA(target, kRunEndedMessage, 0, 0);
  }
}

void FrmTovrWin32::Unload() { PostMessageA(window_, WM_CLOSE, 0, 0); }

std::optional<std::string> FrmTovrWin32::ChooseFolder(const std::string& start) {
  std::optional<std::wstring> chosen;
  if (!AskFolderDialog(start, chosen)) chosen = BrowseForFolder();
  if (!chosen) return std::nullopt;
  // A folder the code page cannot name exactly shows as its stand-in, which START refuses.
  std::string narrow;
  NarrowFromWide(*chosen, narrow);
  return narrow;
}

std::optional<std::string> FrmTovrWin32::ChoosePairsFile(const std::string& start) {
  // A buffer of the longest path the system names, so that a deep file comes whole.
  std::wstring path(32768, L'\0');
  std::wstring folder;
  WideFromNarrow(start, folder);
  const DWORD attributes =
      folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = L"All files (*.*)\0*.*\0Text files (*.txt, *.tsv)\0*.txt;*.tsv\0";
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  // At `start` when it is a folder, else wherever the system opens the dialog.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    dialog.lpstrInitialDir = folder.c_str();
  dialog.lpstrTitle = L"Pairs file: FROM, a tab and TO on each line";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  path.resize(std::wstring_view(path.c_str()).size());
  // A file the code page cannot name exactly comes as its stand-in, which cannot be read.
  std::string narrow;
  NarrowFromWide(path, narrow);
  return narrow;
}

void FrmTovrWin32::Tell(const std::string& message) {
  std::wstring text;
  std::wstring caption;
  WideFromNarrow(message, text);
  WideFromNarrow(kFrmTovrCaption, caption);
  MessageBoxW(window_, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

HRESULT FrmTovrWin32::NewFolderDialog(IFileOpenDialog** dialog) {
  return CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(dialog));
}

bool FrmTovrWin32::AskFolderDialog(const std::string& start, std::optional<std::wstring>& chosen) {
  IFileOpenDialog* made = nullptr;
  if (FAILED(NewFolderDialog(&made)) || made == nullptr) return false;
  const ComPtr<IFileOpenDialog> dialog(made);
  // A dialog that cannot be held to folders of the file system would hand back files or places
  // without a path; the older chooser serves instead.
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(
          dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
    return false;
  // Text1's own UTF-16 where it is what `start` stands for: it still names a folder whose name
  // the code page lacks characters of, which the narrow text holds only as stand-ins.
  std::wstring typed;
  if (WindowText(Control(kText1)) == start) {
    typed = WideWindowText(Control(kText1));
  } else {
    WideFromNarrow(start, typed);
  }
  if (const ComPtr<IShellItem> folder = StartFolder(typed)) dialog->SetFolder(folder.get());
  // Owned by the window, which takes no input until the dialog is closed.
  const HRESULT shown = dialog->Show(window_);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    chosen.reset();
    return true;
  }
  if (FAILED(shown)) return false;
  // The path comes in a buffer of its own length, so a folder deeper than 260 characters comes
  // whole. A result without a file-system path leaves Text1 empty, as the older chooser does.
  chosen.emplace();
  IShellItem* result = nullptr;
  if (SUCCEEDED(dialog->GetResult(&result)) && result != nullptr) {
    const ComPtr<IShellItem> item(result);
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr)
      chosen->assign(path);
    CoTaskMemFree(path);
  }
  return true;
}

std::optional<std::wstring> FrmTovrWin32::BrowseForFolder() {
  // No owner window, starting at the desktop, files shown beside the folders, only items of the
  // file system. Both buffers have MAX_PATH characters, as the shell expects of them.
  wchar_t display_name[MAX_PATH] = {};
  BROWSEINFOW browse{};
  browse.hwndOwner = nullptr;
  browse.pidlRoot = nullptr;
  browse.pszDisplayName = display_name;
  browse.lpszTitle = nullptr;
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_BROWSEINCLUDEFILES;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
  if (item == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  // Its success is not tested: an item without a file-system path leaves the buffer empty, and
  // Text1 becomes empty.
  SHGetPathFromIDListW(item, path);
  CoTaskMemFree(item);
  return std::wstring(path);
}

void FrmTovrWin32::BeginBusy() {
  if (busy_depth_++ > 0) return;
  // Shown at once; WM_SETCURSOR keeps it over the window while the run goes on.
  cursor_before_busy_ = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void FrmTovrWin32::EndBusy() {
  if (busy_depth_ == 0 || --busy_depth_ > 0) return;
  GiveFocusBack();
  // Clicks and keys given as the run ended may still be queued; drop them, so that a late click on
  // STOP is not replayed as a new START. A quit request met on the way is put back.
  const UINT ranges[][2] = {
      {WM_KEYFIRST, WM_KEYLAST},
      {WM_MOUSEFIRST, WM_MOUSELAST},
      {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
  };
  for (const auto& range : ranges) {
    MSG message{};
    while (PeekMessageA(&message, nullptr, range[0], range[1], PM_REMOVE | PM_NOYIELD)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
    }
  }
  SetCursor(cursor_before_busy_ != nullptr ? cursor_before_busy_ : LoadCursor(nullptr, IDC_ARROW));
  cursor_before_busy_ = nullptr;
}

}  // namespace tovr
