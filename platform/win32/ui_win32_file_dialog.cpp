// The item-based open-file dialog (IFileOpenDialog).
//
// The chosen file must exist and the dialog must not move the process's
// current directory, which is where the "Logs" folder lives. The folder of the
// selection is the one the dialog reports, as a file-system path.
#include <string>

#include "platform/win32/ui_win32_window.h"

namespace ui::win32 {
namespace {

using ::win32::U;
using ::win32::W;

// Releases a COM interface when it goes out of scope.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

bool FileSystemPath(IShellItem* item, std::u16string* out) {
  PWSTR path = nullptr;
  if (item == nullptr || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return false;
  *out = U(path);
  ::CoTaskMemFree(path);
  return true;
}

std::u16string FolderOfPath(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

}  // namespace

bool RunOpenFileDialog(HWND owner, const OpenFileRequest& request, OpenFileResult* result) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.p)))) {
    return false;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  options |= FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM;
  if (request.fileMustExist) options |= FOS_FILEMUSTEXIST;
  dialog.p->SetOptions(options);

  COMDLG_FILTERSPEC specs[2];
  UINT count = 0;
  for (const auto& filter : request.filters) {
    if (filter.pattern.empty()) continue;
    specs[count].pszName = W(filter.label.c_str());
    specs[count].pszSpec = W(filter.pattern.c_str());
    ++count;
  }
  if (count > 0) dialog.p->SetFileTypes(count, specs);
  if (!request.initialName.empty()) dialog.p->SetFileName(W(request.initialName.c_str()));
  if (!request.defaultExtension.empty()) dialog.p->SetDefaultExtension(W(request.defaultExtension.c_str()));

  if (FAILED(dialog.p->Show(owner))) return false;  // cancelled, or the dialog failed

  ComRef<IShellItem> chosen;
  std::u16string path;
  if (FAILED(dialog.p->GetResult(&chosen.p)) || !FileSystemPath(chosen.p, &path)) return false;

  ComRef<IShellItem> folderItem;
  std::u16string folder;
  if (FAILED(dialog.p->GetFolder(&folderItem.p)) || !FileSystemPath(folderItem.p, &folder)) {
    folder = FolderOfPath(path);
  }
  result->path = path;
  result->folder = folder;
  return true;
}

}  // namespace ui::win32
