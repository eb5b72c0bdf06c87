// Control wrappers and dialog helpers that only forward to the platform's window.
#include "platform/ui.h"

namespace ui {

// Without a window this returns -1, the same value as a failed insert, so callers need only one
// check. The test catches default-constructed wrappers only: window_ is the wrapper's own copy of
// the pointer and is not cleared when the dialog ends.
int ListView::InsertColumn(int index, const char16_t* header, int width) {
  return window_ ? window_->ListInsertColumn(id_, index, header, width) : -1;
}
void ListView::SetExtendedStyle(std::uint32_t style) {
  if (window_) window_->ListSetExtendedStyle(id_, style);
}
// An invalid wrapper counts as an empty list, so a loop over its rows simply does not run.
int ListView::GetItemCount() const { return window_ ? window_->ListGetItemCount(id_) : 0; }
int ListView::InsertItem(int index, const char16_t* text) {
  return window_ ? window_->ListInsertItem(id_, index, text) : -1;
}
bool ListView::SetItemText(int row, int column, const char16_t* text) {
  return window_ && window_->ListSetItemText(id_, row, column, text);
}
// An empty result can mean an empty cell or an invalid wrapper; IsValid() tells them apart.
std::u16string ListView::GetItemText(int row, int column) const {
  return window_ ? window_->ListGetItemText(id_, row, column) : std::u16string();
}
bool ListView::DeleteItem(int row) { return window_ && window_->ListDeleteItem(id_, row); }

int EditBox::GetLineCount() const { return window_ ? window_->EditGetLineCount(id_) : 0; }
int EditBox::GetTextLength() const { return window_ ? window_->EditGetTextLength(id_) : 0; }
void EditBox::SetFocus() {
  if (window_) window_->EditSetFocus(id_);
}
void EditBox::SetSel(int start, int end) {
  if (window_) window_->EditSetSel(id_, start, end);
}
void EditBox::ScrollCaret() {
  if (window_) window_->EditScrollCaret(id_);
}
void EditBox::ReplaceSel(const char16_t* text, bool canUndo) {
  if (window_) window_->EditReplaceSel(id_, text, canUndo);
}
// Uses the window's general SetText, the same path as Dialog::SetDlgItemText, rather than an Edit
// call.
void EditBox::SetText(const char16_t* text) {
  if (window_) window_->SetText(id_, text);
}
std::u16string EditBox::GetText() const { return window_ ? window_->GetText(id_) : std::u16string(); }

// With no window attached the result is dropped, not kept for a later DoModal.
void Dialog::EndDialog(std::intptr_t result) {
  if (window_) window_->End(result);
}
Hwnd Dialog::GetSafeHwnd() const { return window_ ? window_->Handle() : nullptr; }
bool Dialog::HasControl(int id) const { return window_ && window_->HasControl(id); }
// Only the id is checked, not the kind of control, so the caller must ask for the wrapper that
// matches the template.
ListView Dialog::GetListView(int id) {
  return HasControl(id) ? ListView(window_, id) : ListView();
}
EditBox Dialog::GetEditBox(int id) { return HasControl(id) ? EditBox(window_, id) : EditBox(); }
std::u16string Dialog::GetDlgItemText(int id) const {
  return window_ ? window_->GetText(id) : std::u16string();
}
void Dialog::SetDlgItemText(int id, const char16_t* text) {
  if (window_) window_->SetText(id, text);
}
bool Dialog::IsDlgButtonChecked(int id) const { return window_ && window_->IsChecked(id); }
bool Dialog::AppendSystemMenu(std::uint32_t commandId, const char16_t* text) {
  return window_ && window_->AppendSystemMenu(commandId, text);
}
void Dialog::SetIcon(int id) {
  if (window_) window_->SetIcon(id);
}
// Without a window, *result is left untouched.
bool Dialog::ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result) {
  return window_ && window_->ShowOpenFileDialog(request, result);
}
// The ui:: is needed, since the plain name would find this three-argument member. Unlike the other
// helpers, this one still acts without a window, passing a null owner.
int Dialog::MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type) {
  return ui::MessageBox(GetSafeHwnd(), text, caption, type);
}

}  // namespace ui
