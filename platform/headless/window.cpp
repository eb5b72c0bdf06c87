// A shown dialog of the headless model: its controls and the dialog
// manager's default handling of messages.
#include <algorithm>

#include "platform/headless/model.h"

namespace ui::headless::detail {

namespace {

// Packs a WM_COMMAND wParam with the control id in the low 16 bits and the notification code in
// the next 16: id 5 with code 1 gives 0x10005. Both are masked, so an id of -1 becomes 0xFFFF and
// cannot spill into the code.
constexpr WParam MakeCommand(int id, std::uint32_t notify) {
  return (static_cast<WParam>(notify & 0xFFFF) << 16) | (static_cast<WParam>(id) & 0xFFFF);
}

// The kinds Click accepts. Check boxes count here but not in IsPushButton, because Enter must not
// toggle a focused check box.
bool IsButton(res::ControlKind kind) {
  return kind == res::ControlKind::PushButton || kind == res::ControlKind::DefPushButton ||
         kind == res::ControlKind::AutoCheckBox;
}

bool IsPushButton(res::ControlKind kind) {
  return kind == res::ControlKind::PushButton || kind == res::ControlKind::DefPushButton;
}

const char16_t* KindName(res::ControlKind kind) {
  switch (kind) {
    case res::ControlKind::ListView: return u"list view";
    case res::ControlKind::Static: return u"static text";
    case res::ControlKind::Icon: return u"icon";
    case res::ControlKind::PushButton: return u"push button";
    case res::ControlKind::DefPushButton: return u"default push button";
    case res::ControlKind::Edit: return u"edit";
    case res::ControlKind::AutoCheckBox: return u"check box";
  }
  return u"control";
}

// Widening char by char is enough, as to_string yields only ASCII digits and a minus sign.
std::u16string Number(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// Lines as the edit control counts them: one per "\r\n", plus the last line.
int CountEditLines(const std::u16string& text) {
  // Starts at 1, so empty text is one line and "a\r\nb\r\n" is three. A lone '\r' or '\n' adds
  // nothing.
  int lines = 1;
  // The bound is written as i + 1 < size because size() - 1 would wrap around on empty text.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == u'\r' && text[i + 1] == u'\n') ++lines;
  }
  return lines;
}

std::u16string TextOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// One value for the whole process, shared by every window. It is atomic so that Dpi can read it
// without going through a window's thread.
std::atomic<int> g_displayDpi{96};

}  // namespace

int DisplayDpi() { return g_displayDpi.load(std::memory_order_acquire); }
// Zero or a negative value puts the default of 96 back.
void SetDisplayDpi(int dpi) { g_displayDpi.store(dpi > 0 ? dpi : 96, std::memory_order_release); }

// Copies the template's controls in their order. That order matters later: Find takes the first
// match, FocusFirstTabStop the first tab stop and PressEnter the first default button.
HeadlessWindow::HeadlessWindow(Dialog* dialog, const res::DialogTemplate& tmpl, std::shared_ptr<ThreadQueue> queue)
    : dialog_(dialog), tmpl_(tmpl), queue_(std::move(queue)) {
  for (std::size_t i = 0; i < tmpl.controlCount; ++i) {
    const res::ControlTemplate& t = tmpl.controls[i];
    Control c;
    c.id = t.id;
    c.kind = t.kind;
    c.style = t.style;
    c.text = t.text;
    controls_.push_back(std::move(c));
  }
}

// Runs fn through RunOnThread and returns its value, or failed if it did not run. The caller
// cannot tell the two apart when fn itself returns the same value. Capturing out by reference
// relies on RunOnThread not returning while a queued call is still pending.
template <typename R, typename F>
R HeadlessWindow::OnThread(R failed, F&& fn) const {
  R out = failed;
  RunOnThread([&] { out = fn(); });
  return out;
}

// Runs fn on the window's owner thread. The owner calls it directly, in any state but Gone;
// another thread must find the window Open, then queues the call and blocks until it is settled. A
// caller that holds a lock fn needs would therefore deadlock. False means fn did not run.
bool HeadlessWindow::RunOnThread(const std::function<void()>& fn) const {
  if (queue_->IsOwnerThread()) {
    if (GetState() == State::Gone) return false;
    fn();
    return true;
  }
  if (GetState() != State::Open) return false;
  QueueItem item;
  item.kind = QueueItem::Kind::Call;
  item.fn = fn;
  auto waiter = std::make_shared<Waiter>();
  // Shared between the queued item and this thread, since the item is moved away while the result
  // is still to be read here.
  item.waiter = waiter;
  // Without an accepted item nobody would signal the waiter, so a refusal must return before the
  // wait.
  if (!Enqueue(Handle(), std::move(item))) return false;
  waiter->Wait();
  return waiter->ran;
}

// The pointer goes into controls_, so it must not be kept across ClearControls. No thread hop
// happens here: callers from outside wrap the lookup in OnThread or RunOnThread.
Control* HeadlessWindow::Find(int id) {
  for (Control& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Control* HeadlessWindow::Find(int id) const { return const_cast<HeadlessWindow*>(this)->Find(id); }

// An id of the wrong kind is treated like an unknown id, so a list call on an edit control fails
// quietly.
Control* HeadlessWindow::FindKind(int id, res::ControlKind kind) {
  Control* c = Find(id);
  return c != nullptr && c->kind == kind ? c : nullptr;
}

const Control* HeadlessWindow::FindKind(int id, res::ControlKind kind) const {
  return const_cast<HeadlessWindow*>(this)->FindKind(id, kind);
}

Hwnd HeadlessWindow::Handle() const { return const_cast<HeadlessWindow*>(this); }

// The result is stored before the flag, both with release order, so a thread that sees ended_
// through an acquire load also sees the result. The wake comes last, when both are in place.
void HeadlessWindow::End(std::intptr_t result) {
  result_.store(result, std::memory_order_release);
  ended_.store(true, std::memory_order_release);
  queue_->Wake();
}

bool HeadlessWindow::HasControl(int id) const {
  return OnThread(false, [&] { return Find(id) != nullptr; });
}

std::u16string HeadlessWindow::GetText(int id) const {
  return OnThread(std::u16string(), [&] {
    const Control* c = Find(id);
    return c ? c->text : std::u16string();
  });
}

void HeadlessWindow::SetText(int id, const char16_t* text) {
  RunOnThread([&] {
    if (Control* c = Find(id)) {
      c->text = TextOf(text);
      // Old offsets could lie past the end of the new text, and EditReplaceSel uses them as
      // positions in it.
      c->selStart = c->selEnd = 0;
    }
  });
}

bool HeadlessWindow::IsChecked(int id) const {
  return OnThread(false, [&] {
    const Control* c = FindKind(id, res::ControlKind::AutoCheckBox);
    return c != nullptr && c->checked;
  });
}

// Fails when the template has no WS_SYSMENU style. Each success adds two entries, a blank one with
// id 0 and then the command.
bool HeadlessWindow::AppendSystemMenu(std::uint32_t commandId, const char16_t* text) {
  return OnThread(false, [&] {
    if ((tmpl_.style & res::WS_SYSMENU) == 0) return false;
    systemMenu_.push_back(SystemMenuEntry{true, 0, u""});
    systemMenu_.push_back(SystemMenuEntry{false, commandId, TextOf(text)});
    return true;
  });
}

void HeadlessWindow::SetIcon(int id) {
  RunOnThread([&] { bigIcon_ = smallIcon_ = id; });
}

// Shows nothing: it takes the next prepared answer from the registry. It runs on the calling
// thread under the registry's lock, as it touches no window state.
bool HeadlessWindow::ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  // Count and request are recorded first, so they are kept even when no answer is waiting.
  ++reg.fileDialogCount;
  reg.lastFileRequest = request;
  // No prepared answer counts as a cancelled dialog. Here and on an unconfirmed answer, result
  // stays untouched.
  if (reg.fileAnswers.empty()) return false;
  Registry::FileAnswer answer = std::move(reg.fileAnswers.front());
  reg.fileAnswers.pop_front();
  if (!answer.confirm) return false;
  if (result != nullptr) {
    result->path = std::move(answer.path);
    result->folder = std::move(answer.folder);
  }
  return true;
}

// Returns the position actually used: index 9 with three columns is clamped to 3. A negative index
// or an id that is no list view gives -1.
int HeadlessWindow::ListInsertColumn(int id, int index, const char16_t* header, int width) {
  return OnThread(-1, [&] {
    Control* c = FindKind(id, res::ControlKind::ListView);
    if (c == nullptr || index < 0) return -1;
    const std::size_t at = std::min(static_cast<std::size_t>(index), c->headers.size());
    c->headers.insert(c->headers.begin() + static_cast<std::ptrdiff_t>(at), TextOf(header));
    // headers and widths must stay the same length, as Describe reads both with one index.
    c->widths.insert(c->widths.begin() + static_cast<std::ptrdiff_t>(at), width);
    // Rows keep one text per column (and the item text even with no column).
    for (auto& row : c->rows) {
      // A row added before any column already has one cell, so the first column adopts it and
      // nothing is inserted. A second column at position 0 then puts an empty cell in front, and
      // the old text moves to column 1.
      if (row.size() < c->headers.size()) {
        row.insert(row.begin() + static_cast<std::ptrdiff_t>(std::min(at, row.size())), std::u16string());
      }
    }
    return static_cast<int>(at);
  });
}

void HeadlessWindow::ListSetExtendedStyle(int id, std::uint32_t style) {
  RunOnThread([&] {
    if (Control* c = FindKind(id, res::ControlKind::ListView)) c->extendedStyle = style;
  });
}

int HeadlessWindow::ListGetItemCount(int id) const {
  return OnThread(0, [&] {
    const Control* c = FindKind(id, res::ControlKind::ListView);
    return c ? static_cast<int>(c->rows.size()) : 0;
  });
}

int HeadlessWindow::ListInsertItem(int id, int index, const char16_t* text) {
  return OnThread(-1, [&] {
    Control* c = FindKind(id, res::ControlKind::ListView);
    if (c == nullptr || index < 0) return -1;
    const std::size_t at = std::min(static_cast<std::size_t>(index), c->rows.size());
    // At least one cell, so that row[0] exists in a list without columns.
    std::vector<std::u16string> row(std::max<std::size_t>(c->headers.size(), 1));
    row[0] = TextOf(text);
    c->rows.insert(c->rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    return static_cast<int>(at);
  });
}

bool HeadlessWindow::ListSetItemText(int id, int row, int column, const char16_t* text) {
  return OnThread(false, [&] {
    Control* c = FindKind(id, res::ControlKind::ListView);
    if (c == nullptr || row < 0 || column < 0 || static_cast<std::size_t>(row) >= c->rows.size()) return false;
    auto& cells = c->rows[static_cast<std::size_t>(row)];
    // Cells are not created on demand: the column must have been inserted before its text is set.
    if (static_cast<std::size_t>(column) >= cells.size()) return false;
    cells[static_cast<std::size_t>(column)] = TextOf(text);
    return true;
  });
}

// A bad id, row or column gives an empty text, the same as an empty cell.
std::u16string HeadlessWindow::ListGetItemText(int id, int row, int column) const {
  return OnThread(std::u16string(), [&] {
    const Control* c = FindKind(id, res::ControlKind::ListView);
    if (c == nullptr || row < 0 || column < 0 || static_cast<std::size_t>(row) >= c->rows.size()) {
      return std::u16string();
    }
    const auto& cells = c->rows[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                           : std::u16string();
  });
}

bool HeadlessWindow::ListDeleteItem(int id, int row) {
  return OnThread(false, [&] {
    Control* c = FindKind(id, res::ControlKind::ListView);
    if (c == nullptr || row < 0 || static_cast<std::size_t>(row) >= c->rows.size()) return false;
    c->rows.erase(c->rows.begin() + row);
    return true;
  });
}

int HeadlessWindow::EditGetLineCount(int id) const {
  return OnThread(0, [&] {
    const Control* c = FindKind(id, res::ControlKind::Edit);
    return c ? CountEditLines(c->text) : 0;
  });
}

// Counts UTF-16 units, so each "\r\n" adds two.
int HeadlessWindow::EditGetTextLength(int id) const {
  return OnThread(0, [&] {
    const Control* c = FindKind(id, res::ControlKind::Edit);
    return c ? static_cast<int>(c->text.size()) : 0;
  });
}

void HeadlessWindow::EditSetFocus(int id) {
  RunOnThread([&] {
    // Accepts a control of any kind; an unknown id leaves the focus where it was. PressEnter reads
    // focus_.
    if (Find(id) != nullptr) focus_ = id;
  });
}

// Keeps 0 <= selStart <= selEnd <= length, which EditReplaceSel depends on. With a text of length
// 4, (0, -1) selects everything, and (9, 2) is clamped to 4 and 2, then swapped to 2..4.
void HeadlessWindow::EditSetSel(int id, int start, int end) {
  RunOnThread([&] {
    Control* c = FindKind(id, res::ControlKind::Edit);
    if (c == nullptr) return;
    const int length = static_cast<int>(c->text.size());
    if (start < 0) {  // -1 removes the selection and leaves the caret
      c->selStart = c->selEnd;
      return;
    }
    int s = std::min(start, length);
    int e = (end < 0 || end > length) ? length : end;
    if (s > e) std::swap(s, e);
    c->selStart = s;
    c->selEnd = e;
  });
}

void HeadlessWindow::EditScrollCaret(int) {
  // Nothing scrolls in the model: the whole text is always "visible".
}

// Replaces the selection, or inserts at the caret if nothing is selected, and leaves the caret
// after the new text. "abcdef" with 2..4 selected and "X" inserted becomes "abXef" with the caret
// at 3. The last argument is ignored.
void HeadlessWindow::EditReplaceSel(int id, const char16_t* text, bool) {
  RunOnThread([&] {
    Control* c = FindKind(id, res::ControlKind::Edit);
    if (c == nullptr) return;
    const std::u16string insert = TextOf(text);
    const auto start = static_cast<std::size_t>(c->selStart);
    c->text.replace(start, static_cast<std::size_t>(c->selEnd) - start, insert);
    c->selStart = c->selEnd = static_cast<int>(start + insert.size());
  });
}

// Draws nothing; it only reports whether there would be an icon to paint, which takes a minimized
// window and a nonzero id.
bool HeadlessWindow::PaintIconIfMinimized(int id) {
  return OnThread(false, [&] { return minimized_ && id != 0; });
}

LResult HeadlessWindow::IconResult(int id) { return static_cast<LResult>(id); }

bool HeadlessWindow::SetShutdownBlockReason(const char16_t* reason) {
  return OnThread(false, [&] {
    blockReason_ = reason != nullptr ? TextOf(reason) : std::u16string();
    return true;
  });
}

int HeadlessWindow::Dpi() const { return DisplayDpi(); }

// Runs on the calling thread, without the hop RunOnThread makes. The dialog sees a message first,
// and DefaultHandling gets only what OnMessage declines. WM_INITDIALOG goes to OnInitDialog alone.
LResult HeadlessWindow::Dispatch(std::uint32_t msg, WParam wParam, LParam lParam) {
  if (GetState() == State::Gone) return 0;
  if (msg == WM_INITDIALOG) {
    const bool setFocus = dialog_->OnInitDialog();
    // Only when the dialog returns true; on false, a focus it set itself stays.
    if (setFocus) FocusFirstTabStop();
    return setFocus ? 1 : 0;
  }
  LResult result = 0;
  if (dialog_->OnMessage(msg, wParam, lParam, &result)) return result;
  return DefaultHandling(msg, wParam, lParam);
}

// Closing goes through Dispatch again at each step: SC_CLOSE becomes WM_CLOSE, which becomes a
// click on IDCANCEL, which calls OnCancel. OnMessage can thus stop the chain at any of the three.
LResult HeadlessWindow::DefaultHandling(std::uint32_t msg, WParam wParam, LParam) {
  switch (msg) {
    case WM_COMMAND:
      // Other notification codes do nothing, even from IDOK or IDCANCEL.
      if (((wParam >> 16) & 0xFFFF) == BN_CLICKED) {
        const int id = static_cast<int>(wParam & 0xFFFF);
        if (id == IDOK) dialog_->OnOK();
        if (id == IDCANCEL) dialog_->OnCancel();
      }
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a system command itself, so they are masked off:
      // 0xF063 still matches SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: Dispatch(WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: minimized_ = true; break;
        case SC_RESTORE: minimized_ = false; break;
        default: break;
      }
      return 0;
    case WM_QUERYENDSESSION:  // a window lets the session end unless it says otherwise
      return 1;
    case WM_CLOSE:  // a dialog closes as if Cancel were pressed
      Dispatch(WM_COMMAND, MakeCommand(IDCANCEL, BN_CLICKED), 0);
      return 0;
    default:
      return 0;
  }
}

// If no control has the style, focus_ keeps its value.
void HeadlessWindow::FocusFirstTabStop() {
  for (const Control& c : controls_) {
    if (c.style & res::WS_TABSTOP) {
      focus_ = c.id;
      return;
    }
  }
}

void HeadlessWindow::Click(int id) {
  Control* c = Find(id);
  if (c == nullptr || !IsButton(c->kind)) return;
  // Toggled before the command is sent, so the dialog's handler already reads the new state
  // through IsChecked.
  if (c->kind == res::ControlKind::AutoCheckBox) c->checked = !c->checked;
  Dispatch(WM_COMMAND, MakeCommand(id, BN_CLICKED), 0);
}

// Sends no WM_COMMAND, unlike Click, so the dialog is not told of the change.
void HeadlessWindow::SetCheck(int id, bool checked) {
  if (Control* c = FindKind(id, res::ControlKind::AutoCheckBox)) c->checked = checked;
}

// A focused push button wins, then the first default button, then a bare IDOK command, which is
// sent even if no control has that id. With an edit or check box focused, the search starts at the
// default button.
void HeadlessWindow::PressEnter() {
  const Control* focused = Find(focus_);
  if (focused != nullptr && IsPushButton(focused->kind)) {
    Click(focused->id);
    return;
  }
  for (const Control& c : controls_) {
    if (c.kind == res::ControlKind::DefPushButton) {
      Click(c.id);
      // Stops at the first one; going on could click a second default button and would walk
      // controls_ after a handler has run.
      return;
    }
  }
  Dispatch(WM_COMMAND, MakeCommand(IDOK, BN_CLICKED), 0);
}

void HeadlessWindow::ClearControls() {
  controls_.clear();
  systemMenu_.clear();
  // The old id would no longer name a control.
  focus_ = 0;
}

std::vector<std::u16string> HeadlessWindow::ControlIds() const {
  std::vector<std::u16string> out;
  for (const Control& c : controls_) out.push_back(Number(c.id) + u" " + KindName(c.kind) + u" " + c.text);
  return out;
}

// Returns copies, so later changes to the list do not show in the snapshot. An id that is no list
// view gives a default one.
ListSnapshot HeadlessWindow::List(int id) const {
  ListSnapshot snap;
  if (const Control* c = FindKind(id, res::ControlKind::ListView)) {
    snap.headers = c->headers;
    snap.widths = c->widths;
    snap.rows = c->rows;
    snap.extendedStyle = c->extendedStyle;
  }
  return snap;
}

// Writes one entry per control in template order. A list view reads like: 7 list view: columns
// "Name" (120), "Size" (60); 1 row. Its rows follow, indented by four spaces, with " | " between
// cells.
std::u16string HeadlessWindow::Describe() const {
  std::u16string out = u"Caption: " + Quoted(Caption()) + u"\n";
  for (const Control& c : controls_) {
    out += Number(c.id) + u" " + KindName(c.kind) + u": ";
    switch (c.kind) {
      case res::ControlKind::ListView: {
        out += u"columns";
        for (std::size_t i = 0; i < c.headers.size(); ++i) {
          out += (i == 0 ? u" " : u", ") + Quoted(c.headers[i]) + u" (" + Number(c.widths[i]) + u")";
        }
        if (c.headers.empty()) out += u" none";
        out += u"; " + Number(static_cast<long long>(c.rows.size())) + (c.rows.size() == 1 ? u" row\n" : u" rows\n");
        for (const auto& row : c.rows) {
          out += u"    ";
          for (std::size_t i = 0; i < row.size(); ++i) out += (i == 0 ? u"" : u" | ") + row[i];
          out += u"\n";
        }
        break;
      }
      case res::ControlKind::Edit: {
        const int lines = CountEditLines(c.text);
        // The text is written unescaped, so an edit with several lines also spans several lines of
        // the output.
        out += Quoted(c.text) + u" (" + Number(lines) + (lines == 1 ? u" line)\n" : u" lines)\n");
        break;
      }
      case res::ControlKind::AutoCheckBox:
        out += Quoted(c.text) + (c.checked ? u" checked\n" : u" unchecked\n");
        break;
      case res::ControlKind::Icon:
        out += u"icon\n";
        break;
      default:
        out += Quoted(c.text) + u"\n";
        break;
    }
  }
  return out;
}

}  // namespace ui::headless::detail
