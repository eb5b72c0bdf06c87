// Finding an image file that a script names.
//
// Windows joins the script folder and the name with a backslash ("%s\\%s"); on
// other systems the folder separator is '/', so the join uses
// sys::PathSeparator() to give a path that opens there. A folder of that name
// is no image file.
//
// A compressed image (zstd, gzip, xz) is measured by its decoded size, and
// decoded then into the run's shared copy; one the program cannot read (lz4,
// bzip2) or whose data is damaged is refused here with the reason.
//
// A path is joined, logged and shown through the formatter, which stops at
// kFormatLimit - 1 characters; a longer path is refused with its own reason
// rather than cut into the name of another file.
#include <cstdio>

#include "common/text.h"
#include "common/trace.h"
#include "imageformat/decoded_images.h"
#include "platform/sys.h"
#include "script/directives.h"

namespace {

bool IsImageFile(const std::u16string& path) {
  return sys::PathFileExists(path.c_str()) && !sys::PathIsDirectory(path.c_str());
}

}  // namespace

int ConfigFileCheck(std::u16string* pFileName, CommandRecord* pRecord, const char16_t* pConfigFolder,
                    std::uint64_t* pqwSize, ScriptContext* pCtx) {
  if (pFileName == nullptr || pRecord == nullptr || pFileName->empty()) {
    return Reject(pCtx, u"the file name is missing.");
  }
  std::u16string path = *pFileName;
  if (!IsImageFile(path)) {
    path = pConfigFolder != nullptr ? pConfigFolder : u"";
    path += sys::PathSeparator();
    path += *pFileName;
    if (path.size() >= kFormatLimit) {
      ScriptMessageBox(pCtx, false, FormatWString(u"the path is too long.\n%s", path.c_str()));
      return Reject(pCtx, u"the path of the file %s is longer than %d characters.", pFileName->c_str(),
                    static_cast<int>(kFormatLimit - 1));
    }
    if (!IsImageFile(path)) {
      ScriptMessageBox(pCtx, false, FormatWString(u"can not find the file.\n%s", path.c_str()));
      return Reject(pCtx, u"can not find the file %s.", path.c_str());
    }
  }

  const std::string ansi = sys::WideToAnsi(path);
  if (SetRecordPayload(pRecord, ansi, static_cast<std::uint32_t>(ansi.size() + 1), pCtx) != 0) return -1;
  *pFileName = path;

  if (pqwSize != nullptr) {
    // A compressed image counts with its decoded size: that is what a board is sent.
    const imageformat::ImageSource src = imageformat::OpenImageSource(path);
    if (src.file != nullptr && src.owned) std::fclose(src.file);
    if (src.file == nullptr) {
      DebugTrace(u"CMD_OXA_STORE _wfopen_s Fail\n");
      if (src.codec != imageformat::Codec::kNone) return Reject(pCtx, u"%s", sys::AnsiToWide(src.error).c_str());
      return Reject(pCtx, u"can not open the file %s.", path.c_str());
    }
    *pqwSize = src.size;
  }
  return 0;
}

int RejectOversizeImage(const std::u16string& path, ScriptContext* pCtx) {
  ScriptMessageBox(pCtx, false, FormatWString(u"the file is too large.\n%s", path.c_str()));
  return Reject(pCtx, u"the file %s is too large.", path.c_str());
}
